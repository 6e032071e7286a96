// FEN text check: refused texts with their exact messages, the accepted forms, and that a
// message is always one printable line. The oracle test (position_check_oracle.py) compares
// the verdicts over a generated corpus with python-chess.
#include "core/fen_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// A macro rather than a constant so adjacent string literals can join it to the rest of a FEN at
// compile time.
#define START_PLACEMENT "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR"

// One refused text with the exact message CheckFenText must return. Positions in messages count
// from 1 over the whole text, leading blanks included, as the leading-blanks case shows.
struct Refused {
    // Label used only in failure output, to say which row failed.
    const char* what;
    // Text handed to CheckFenText. It may contain tabs, line feeds, vertical tabs and non-ASCII
    // bytes, none of which count as field separators.
    const char* fen;
    // In the expected text, non-printable or non-ASCII bytes appear as \xNN and a backslash as two
    // backslashes. A long field is shown cut with "..." after twelve characters.
    const char* message;
};

// Start position fields: placement 1-43, side 45, castling 47-50, en passant 52, clocks 54, 56.
const Refused kRefused[] = {
    // Placement.
    {"empty", "", "empty text"},
    {"blanks and tabs only", " \t  ", "empty text"},
    {"seven ranks", "rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "the placement has 7 ranks"},
    {"one rank", "kkkkkkkkKKKKKKKK w", "the placement has 1 rank"},
    {"nine ranks", "rnbqkbnr/pppppppp/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "the placement has 9 ranks"},
    {"a 9", "rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     "rank 6 has '9' at character 19, not a piece letter or a digit 1-8"},
    {"a 0", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/0RNBQKBNR w", "rank 1 has '0' at character 36, not a piece letter or a digit 1-8"},
    {"a ninth square", "rnbqkbnr/pppppppp/8p/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "rank 6 has 9 squares"},
    {"seven squares", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBN w KQkq - 0 1", "rank 1 has 7 squares"},
    {"one square", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/K w", "rank 1 has 1 square"},
    {"an empty rank", "rnbqkbnr/pppppppp//8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "rank 6 has 0 squares"},
    {"two digits in a row", "rnbqkbnr/pppppppp/8/8/8/44/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     "rank 3 has two digits in a row"},
    {"an unknown letter", START_PLACEMENT "X w KQkq", "rank 1 has 'X' at character 44, not a piece letter or a digit 1-8"},
    {"an unknown letter in the last square", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq",
     "rank 1 has 'X' at character 43, not a piece letter or a digit 1-8"},
    {"~ after a piece", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQ~KBNR w KQkq - 0 1",
     "rank 1 has '~' at character 40, not a piece letter or a digit 1-8"},
    {"a line feed for a blank", START_PLACEMENT "\nw KQkq - 0 1",
     "rank 1 has '\\x0a' at character 44, not a piece letter or a digit 1-8"},
    {"leading blanks count", "  8/8/8/8/8/8/8/8x", "rank 1 has 'x' at character 18, not a piece letter or a digit 1-8"},
    // Side to move.
    {"side x", START_PLACEMENT " x KQkq - 0 1", "side to move 'x' at character 45 is not w or b"},
    {"side white", START_PLACEMENT " white", "side to move 'white' at character 45 is not w or b"},
    {"side n", START_PLACEMENT " n", "side to move 'n' at character 45 is not w or b"},
    {"no side field", START_PLACEMENT " KQkq - 0 1", "side to move 'KQkq' at character 45 is not w or b"},
    {"a vertical tab for a blank", START_PLACEMENT " w\vKQkq - 0 1",
     "side to move 'w\\x0bKQkq' at character 45 is not w or b"},
    {"a no-break space for a blank", START_PLACEMENT " w\xc2\xa0KQkq - 0 1",
     "side to move 'w\\xc2\\xa0KQkq' at character 45 is not w or b"},
    // Castling.
    {"castling KQkZ", START_PLACEMENT " w KQkZ - 0 1", "castling 'KQkZ' has 'Z' at character 50, not K, Q, k or q"},
    {"Chess960 letters", START_PLACEMENT " w HAha - 0 1", "castling 'HAha' has 'H' at character 47, not K, Q, k or q"},
    {"a letter twice", START_PLACEMENT " w KK - 0 1", "castling 'KK' has a second 'K' at character 48"},
    {"black's before white's", START_PLACEMENT " w kK - 0 1", "castling 'kK' has white's 'K' at character 48 after black's"},
    {"- with a letter", START_PLACEMENT " w K- - 0 1", "castling 'K-' has '-' at character 48, not K, Q, k or q"},
    {"a backslash", START_PLACEMENT " w K\\ - 0 1", "castling 'K\\\\' has '\\\\' at character 48, not K, Q, k or q"},
    {"a long field shown cut", START_PLACEMENT " w KQkqKQkqKQkqKQkq - 0 1",
     "castling 'KQkqKQkqKQkq...' has a second 'K' at character 51"},
    // En passant.
    {"ep on rank 3, white to move", "4k3/8/8/3Pp3/8/8/8/4K3 w - e3 0 1",
     "en passant 'e3' at character 28 is not on rank 6 with white to move"},
    {"ep on rank 6, black to move", "4k3/8/8/8/3pP3/8/8/4K3 b - e6 0 1",
     "en passant 'e6' at character 28 is not on rank 3 with black to move"},
    {"ep z9", START_PLACEMENT " w KQkq z9 0 1", "en passant 'z9' at character 52 is not a square"},
    {"ep E6", START_PLACEMENT " w KQkq E6 0 1", "en passant 'E6' at character 52 is not a square"},
    {"ep e", START_PLACEMENT " w KQkq e 0 1", "en passant 'e' at character 52 is not a square"},
    {"ep e9", START_PLACEMENT " w KQkq e9 0 1", "en passant 'e9' at character 52 is not a square"},
    {"ep i6", START_PLACEMENT " w KQkq i6 0 1", "en passant 'i6' at character 52 is not a square"},
    {"ep 66", START_PLACEMENT " w KQkq 66 0 1", "en passant '66' at character 52 is not a square"},
    {"ep e66", START_PLACEMENT " w KQkq e66 0 1", "en passant 'e66' at character 52 is not a square"},
    // Clocks.
    {"half-move -1", START_PLACEMENT " w KQkq - -1 1", "half-move clock '-1' has '-' at character 54, not a digit 0-9"},
    {"half-move 1.5", START_PLACEMENT " w KQkq - 1.5 1", "half-move clock '1.5' has '.' at character 55, not a digit 0-9"},
    {"half-move +5", START_PLACEMENT " w KQkq - +5 1", "half-move clock '+5' has '+' at character 54, not a digit 0-9"},
    {"half-move 1_0", START_PLACEMENT " w KQkq - 1_0 1", "half-move clock '1_0' has '_' at character 55, not a digit 0-9"},
    {"full-move abc", START_PLACEMENT " w KQkq - 0 abc", "full-move number 'abc' has 'a' at character 56, not a digit 0-9"},
    {"full-move -0", START_PLACEMENT " w KQkq - 0 -0", "full-move number '-0' has '-' at character 56, not a digit 0-9"},
    {"garbage after the number", START_PLACEMENT " w KQkq - 0 1garbage",
     "full-move number '1garbage' has 'g' at character 57, not a digit 0-9"},
    // Past the full-move number.
    {"a trailing word", START_PLACEMENT " w KQkq - 0 1 garbage", "'garbage' at character 58 follows the full-move number"},
    {"a depth inside the quotes", START_PLACEMENT " w KQkq - 0 1 5", "'5' at character 58 follows the full-move number"},
    {"bytes past the fields", START_PLACEMENT " w KQkq - 0 1 \xff\x80\xc3\xa9",
     "'\\xff\\x80\\xc3\\xa9' at character 58 follows the full-move number"},
};

// Forms a FEN may take, some that python-chess refuses (backslashes, W and B) kept because
// users and stored files rely on them.
const char* const kAccepted[] = {
    START_PLACEMENT " w KQkq - 0 1",
    "rnbqkbnr\\pppppppp\\8\\8\\8\\8\\PPPPPPPP\\RNBQKBNR w KQkq - 0 1",  // backslashes
    "rnbqkbnr/pppppppp\\8/8/8/8/PPPPPPPP\\RNBQKBNR w KQkq - 0 1",      // mixed separators
    START_PLACEMENT " W KQkq - 0 1",
    "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR B KQkq e3 0 1",
    START_PLACEMENT,                          // the placement only
    START_PLACEMENT " b",                     // ends after the side
    START_PLACEMENT " w KQkq",                // after the castling field
    START_PLACEMENT " w KQkq -",              // after the en-passant field: no clocks
    START_PLACEMENT " w KQkq - 7",            // after the half-move clock
    START_PLACEMENT "\tw\tKQkq\t-\t0\t1",     // tabs
    "  \t" START_PLACEMENT "   w  KQkq \t - 0 1 \t ",  // blanks and tabs before, between, after
    START_PLACEMENT " w - - 00 0",
    START_PLACEMENT " w KQkq - 0 123456789012345678901234567890",  // a number of any length
    START_PLACEMENT " w QKqk - 0 1",          // a side's letters in either order
    START_PLACEMENT " w Kq - 0 1",
    START_PLACEMENT " b q - 0 1",
    "8/8/8/8/8/8/8/8 w - - 0 1",              // the position check's to refuse
    "4k3/8/8/8/8/8/8/4K3 w - a6 0 1",         // en passant on the right rank, no pawn: likewise
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq h6",
};

TEST(FenText, RefusedWithWhatAndWhere) {
    for (const Refused& row : kRefused) {
        // Each refused text must come back not ok with its message matched byte for byte.
        // Rewording any message breaks these rows.
        const FenTextVerdict verdict = CheckFenText(row.fen);
        EXPECT_FALSE(verdict.ok) << row.what;
        // EXPECT_STREQ compares the message text itself, so both wording and character positions
        // must stay exactly as listed.
        EXPECT_STREQ(verdict.message, row.message) << row.what;
    }
}

// Accepted forms include backslash or mixed separators, upper-case W and B, stopping after any
// field, and any run of blanks or tabs. They also include texts that are well formed but left for
// the position check to refuse, such as an empty board.
TEST(FenText, TheFormsAFenTakes) {
    for (const char* fen : kAccepted) {
        const FenTextVerdict verdict = CheckFenText(fen);
        // The message is printed on failure so the row shows why it was refused.
        EXPECT_TRUE(verdict.ok) << fen << ": " << verdict.message;
        // An accepted text must leave the message empty.
        EXPECT_STREQ(verdict.message, "") << fen;
    }
    // A null pointer is refused rather than read.
    EXPECT_FALSE(CheckFenText(nullptr).ok);
}

// Whatever the bytes, a refusal is one non-empty line of printable ASCII.
TEST(FenText, MessagesAreOnePrintableLine) {
    // A fixed seed makes every run try the same 20000 texts, so a failure can be reproduced.
    std::mt19937 rng(20261216);
    // Mostly FEN characters, so edits often land near valid fields and reach the deeper checks
    // rather than failing on the first byte.
    const std::string pieces = "PNBRQKpnbrqk12345678/\\ \t-wbWBKQkqace36~";
    for (int n = 0; n < 20000; ++n) {
        std::string text = START_PLACEMENT " w KQkq - 0 1";
        // Between one and six edits are applied to the start position's full FEN.
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % (text.size() + 1);
            // Half the bytes come from the FEN alphabet, the other half from 1 to 255. A zero byte
            // never appears, so c_str() passes the whole text.
            const char byte = rng() % 2 ? pieces[rng() % pieces.size()] : static_cast<char>(1 + rng() % 255);
            // An erase needs a byte at that index. When at equals the size, the insert branch,
            // which can append at the end, is the only one that acts.
            if (rng() % 3 == 0 && at < text.size()) {
                text.erase(at, 1);
            } else if (rng() % 2) {
                // Inserts a run of 1 to 40 copies, which exercises long fields and the cut with
                // "...".
                text.insert(at, std::string(1 + rng() % 40, byte));
            } else if (at < text.size()) {
                text[at] = byte;
            }
        }
        const FenTextVerdict verdict = CheckFenText(text.c_str());
        // Only refusals are checked here. Accepted texts are covered by the fixed lists above.
        if (verdict.ok) continue;
        const std::string message = verdict.message;
        ASSERT_FALSE(message.empty()) << text;
        // The message plus its terminator must be strictly smaller than the message buffer, so a
        // message never fills it.
        ASSERT_LT(message.size() + 1, sizeof(verdict.message)) << message;
        // Every byte must be printable ASCII, so no line feed, tab or raw input byte leaks into a
        // message.
        for (char c : message) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << message;
    }
}

}  // namespace
