// FEN text check: the fields of the text, each checked in turn; the first fault is reported.
#include "core/fen_check.h"

#include "core/chess.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace {

// Only a space or a tab separates fields; any other byte, a newline included, is part of a field
// and is checked with it.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One field of the text: its bytes and the character number of its first byte.
struct Field {
    const char* begin = nullptr;
    size_t length = 0;
    // Counted from 1 over the whole text, blanks included: a field after two leading blanks starts
    // at character 3.
    size_t position = 0;
};

// Up to 12 bytes as the message shows them: printable ASCII as itself, a backslash doubled,
// any other byte as \xNN; "..." after a longer text. At most 12 * 4 + 3 characters.
struct Shown {
    // The longest result, 51 characters, fits with room for the terminating zero that the
    // zero-initialised array keeps.
    char text[56] = {};
};

Shown Show(const char* begin, size_t length) {
    constexpr size_t kShownBytes = 12;
    Shown shown;
    size_t n = 0;
    for (size_t i = 0; i < length && i < kShownBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(begin[i]);
        if (c == '\\') {
            shown.text[n++] = '\\';
            shown.text[n++] = '\\';
        } else if (c >= 0x20 && c < 0x7f) {
            shown.text[n++] = static_cast<char>(c);
        } else {
            // With a limit of 5, snprintf writes the four characters of \xNN and a zero and
            // returns 4; the next byte or the dots overwrite that zero.
            n += static_cast<size_t>(std::snprintf(shown.text + n, 5, "\\x%02x", c));
        }
    }
    if (length > kShownBytes) {
        for (char dot : {'.', '.', '.'}) shown.text[n++] = dot;
    }
    return shown;
}

Shown Show(const Field& field) { return Show(field.begin, field.length); }
Shown ShowAt(const Field& field, size_t i) { return Show(field.begin + i, 1); }

// Marks the verdict failed with the message, cut to fit its 192 bytes, and returns false so that a
// check can end with return Fail(...).
__attribute__((format(printf, 2, 3))) bool Fail(FenTextVerdict& verdict, const char* format, ...) {
    verdict.ok = false;
    va_list args;
    va_start(args, format);
    std::vsnprintf(verdict.message, sizeof(verdict.message), format, args);
    va_end(args);
    return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Placement: the rank count first, then each rank from the first listed (rank 8), its
// characters in order and then its square count.
bool CheckPlacement(const Field& field, FenTextVerdict& verdict) {
    // Separators plus one: "8/8/8" has 3 ranks and is refused here, before any square is counted.
    size_t ranks = 1;
    for (size_t i = 0; i < field.length; ++i) {
        if (field.begin[i] == '/' || field.begin[i] == '\\') ++ranks;
    }
    if (ranks != 8) return Fail(verdict, "the placement has %zu rank%s", ranks, ranks == 1 ? "" : "s");

    int rank = 8;
    size_t squares = 0;
    bool afterDigit = false;
    // The pass runs one past the end with a made-up '/' there, so the last rank gets the same
    // 8-square test as the others; "3p5" as the first rank sums to 3 + 1 + 5 = 9 and fails as
    // "rank 8 has 9 squares".
    for (size_t i = 0; i <= field.length; ++i) {
        const char c = i < field.length ? field.begin[i] : '/';
        if (c == '/' || c == '\\') {
            if (squares != 8) {
                return Fail(verdict, "rank %d has %zu square%s", rank, squares, squares == 1 ? "" : "s");
            }
            --rank;
            squares = 0;
            afterDigit = false;
        } else if (c >= '1' && c <= '8') {
            // Digits must be parted by a piece letter: "44" fails even though it sums to 8. A '0'
            // or '9' is no digit here and goes on to the letter test.
            if (afterDigit) return Fail(verdict, "rank %d has two digits in a row", rank);
            squares += static_cast<size_t>(c - '0');
            afterDigit = true;
        } else if (PieceCodeFromLetter(c) != 0) {
            ++squares;
            afterDigit = false;
        } else {
            return Fail(verdict, "rank %d has '%s' at character %zu, not a piece letter or a digit 1-8", rank,
                        ShowAt(field, i).text, field.position + i);
        }
    }
    return true;
}

bool CheckSide(const Field& field, FenTextVerdict& verdict) {
    // Every field has at least one byte, since a field starts only at a byte that is neither blank
    // nor the terminating zero, so begin[0] lies inside it.
    const char c = field.begin[0];
    if (field.length == 1 && (c == 'w' || c == 'b' || c == 'W' || c == 'B')) return true;
    return Fail(verdict, "side to move '%s' at character %zu is not w or b", Show(field).text, field.position);
}

bool CheckCastling(const Field& field, FenTextVerdict& verdict) {
    if (field.length == 1 && field.begin[0] == '-') return true;
    // Indices 0 and 1 are white's letters and 2 and 3 black's, as the tests letter < 2 and letter
    // >= 2 below assume.
    static const char kLetters[] = "KQkq";
    bool seen[4] = {};
    bool blackSeen = false;
    for (size_t i = 0; i < field.length; ++i) {
        int letter = 0;
        while (letter < 4 && kLetters[letter] != field.begin[i]) ++letter;
        if (letter == 4) {
            return Fail(verdict, "castling '%s' has '%s' at character %zu, not K, Q, k or q", Show(field).text,
                        ShowAt(field, i).text, field.position + i);
        }
        if (seen[letter]) {
            return Fail(verdict, "castling '%s' has a second '%s' at character %zu", Show(field).text,
                        ShowAt(field, i).text, field.position + i);
        }
        // Only white after black is refused: "kK" fails, while "QK" or "qk" passes.
        if (letter < 2 && blackSeen) {
            return Fail(verdict, "castling '%s' has white's '%s' at character %zu after black's", Show(field).text,
                        ShowAt(field, i).text, field.position + i);
        }
        seen[letter] = true;
        blackSeen = blackSeen || letter >= 2;
    }
    return true;
}

// The square behind a pawn that has just double-pushed: rank 6 when white is to move.
bool CheckEnPassant(const Field& field, bool blackToMove, FenTextVerdict& verdict) {
    if (field.length == 1 && field.begin[0] == '-') return true;
    const char file = field.begin[0];
    const char rank = field.length == 2 ? field.begin[1] : '\0';
    if (field.length != 2 || file < 'a' || file > 'h' || rank < '1' || rank > '8') {
        return Fail(verdict, "en passant '%s' at character %zu is not a square", Show(field).text, field.position);
    }
    // White's double push passes rank 3 and leaves black to move; black's passes rank 6 and leaves
    // white to move. So "e3" with w fails.
    const char wanted = blackToMove ? '3' : '6';
    if (rank != wanted) {
        return Fail(verdict, "en passant '%s' at character %zu is not on rank %c with %s to move", Show(field).text,
                    field.position, wanted, blackToMove ? "black" : "white");
    }
    return true;
}

bool CheckCounter(const Field& field, const char* name, FenTextVerdict& verdict) {
    // The value is not read, so "0000" passes, and so does a number too long for any integer.
    for (size_t i = 0; i < field.length; ++i) {
        if (!IsDigit(field.begin[i])) {
            return Fail(verdict, "%s '%s' has '%s' at character %zu, not a digit 0-9", name, Show(field).text,
                        ShowAt(field, i).text, field.position + i);
        }
    }
    return true;
}

}  // namespace

FenTextVerdict CheckFenText(const char* fen) {
    FenTextVerdict verdict;
    const char* text = fen ? fen : "";

    // Fields: placement, side, castling, en passant, the two counters; a seventh is refused.
    constexpr int kFields = 6;
    // One slot past the six: the loop collects a seventh field only so that it can be reported,
    // then stops.
    Field fields[kFields + 1];
    int count = 0;
    const char* cursor = text;
    while (count <= kFields) {
        while (IsBlank(*cursor)) ++cursor;
        if (!*cursor) break;
        Field& field = fields[count++];
        field.begin = cursor;
        field.position = static_cast<size_t>(cursor - text) + 1;
        while (*cursor && !IsBlank(*cursor)) ++cursor;
        field.length = static_cast<size_t>(cursor - field.begin);
    }

    if (count == 0) {
        Fail(verdict, "empty text");
        return verdict;
    }
    // Taken from the side field's first byte before that field is checked; if that field is bad,
    // CheckSide fails first and en passant is never reached.
    const bool blackToMove = count > 1 && (fields[1].begin[0] == 'b' || fields[1].begin[0] == 'B');
    // Checks run in text order and stop at the first fault, so the message names the earliest one;
    // trailing fields that are absent are not required.
    if (!CheckPlacement(fields[0], verdict)) return verdict;
    if (count > 1 && !CheckSide(fields[1], verdict)) return verdict;
    if (count > 2 && !CheckCastling(fields[2], verdict)) return verdict;
    if (count > 3 && !CheckEnPassant(fields[3], blackToMove, verdict)) return verdict;
    if (count > 4 && !CheckCounter(fields[4], "half-move clock", verdict)) return verdict;
    if (count > 5 && !CheckCounter(fields[5], "full-move number", verdict)) return verdict;
    if (count > 6) {
        Fail(verdict, "'%s' at character %zu follows the full-move number", Show(fields[6]).text, fields[6].position);
    }
    return verdict;
}

void TabsToBlanks(std::string& fen) {
    for (char& c : fen) {
        if (c == '\t') c = ' ';
    }
}
