// FEN reader: text -> BoardArray0x88 -> HexaBitBoardPosition.
#include "core/chess.h"

#include <cstring>

uint8 PieceCodeFromLetter(char letter) {
    switch (letter) {
        case 'P': return Pawn << 2 | kColorWhite;
        case 'N': return Knight << 2 | kColorWhite;
        case 'B': return Bishop << 2 | kColorWhite;
        case 'R': return Rook << 2 | kColorWhite;
        case 'Q': return Queen << 2 | kColorWhite;
        case 'K': return King << 2 | kColorWhite;
        case 'p': return Pawn << 2 | kColorBlack;
        case 'n': return Knight << 2 | kColorBlack;
        case 'b': return Bishop << 2 | kColorBlack;
        case 'r': return Rook << 2 | kColorBlack;
        case 'q': return Queen << 2 | kColorBlack;
        case 'k': return King << 2 | kColorBlack;
        default: return 0;
    }
}

namespace {

const char* SkipBlanks(const char* cursor) {
    while (*cursor == ' ') ++cursor;
    return cursor;
}

// Bytes 11-14 of row 0 carry the game state; a malformed placement never writes them.
bool IsPlacementByte(uint32 row, uint32 file) {
    if (row > 7 || file > 15) return false;
    return !(row == 0 && file >= BoardState::kSideToMove && file <= BoardState::kEnPassant);
}

}  // namespace

// Reads the text with one cursor and stops at its end; missing fields stay 0. Placement
// squares that fall outside the 128-byte board (or onto the game-state bytes) are dropped.
void FenToBoardArray(const char* fen, BoardArray0x88& board) {
    std::memset(board.board, 0, sizeof(board.board));
    const char* cursor = fen ? fen : "";

    // Piece placement: row counter 0 is the first rank listed (rank 8).
    uint32 rowCounter = 0;
    uint32 file = 0;
    constexpr uint32 kCounterCap = 1u << 20;  // saturate; any value above 15 is off the board
    while (*cursor) {
        const char c = *cursor++;
        if (c == '/' || c == '\\') {
            if (rowCounter < kCounterCap) ++rowCounter;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += static_cast<uint32>(c - '0');
            if (file > kCounterCap) file = kCounterCap;
        } else if (uint8 code = PieceCodeFromLetter(c)) {
            if (rowCounter <= 7 && IsPlacementByte(7 - rowCounter, file)) {
                board.board[(7 - rowCounter) * 16 + file] = code;
            }
            if (file < kCounterCap) ++file;
        }
        if (rowCounter >= 7 && file == 8) break;
    }

    // Side to move.
    cursor = SkipBlanks(cursor);
    if (!*cursor) return;
    const char side = *cursor++;
    board.board[BoardState::kSideToMove] = (side == 'b' || side == 'B') ? 1 : 0;
    board.board[BoardState::kWhiteCastle] = 0;
    board.board[BoardState::kBlackCastle] = 0;

    // Castling rights, up to the next blank.
    cursor = SkipBlanks(cursor);
    for (; *cursor && *cursor != ' '; ++cursor) {
        switch (*cursor) {
            case 'K': board.board[BoardState::kWhiteCastle] |= 1; break;
            case 'Q': board.board[BoardState::kWhiteCastle] |= 2; break;
            case 'k': board.board[BoardState::kBlackCastle] |= 1; break;
            case 'q': board.board[BoardState::kBlackCastle] |= 2; break;
            default: break;
        }
    }

    // En-passant file; the rank digit and the move counters are not read.
    board.board[BoardState::kEnPassant] = 0;
    cursor = SkipBlanks(cursor);
    if (*cursor >= 'a' && *cursor <= 'h') {
        board.board[BoardState::kEnPassant] = static_cast<uint8>(*cursor - 'a' + 1);
    }
}

void BoardArrayToHexaBitBoard(HexaBitBoardPosition& out, const BoardArray0x88& board) {
    std::memset(&out, 0, sizeof(out));
    for (uint32 n = 0; n < 64; ++n) {
        const uint8 code = board.board[(n >> 3) * 16 + (n & 7)];
        if (!code) continue;
        const uint64 bit = 1ull << n;
        if (!(code & kColorBlack)) out.whitePieces |= bit;
        switch (code >> 2) {
            case Pawn: out.pawns |= bit; break;
            case Knight: out.knights |= bit; break;
            case Bishop: out.bishopQueens |= bit; break;
            case Rook: out.rookQueens |= bit; break;
            case Queen: out.bishopQueens |= bit; out.rookQueens |= bit; break;
            case King: out.kings |= bit; break;
            default: break;
        }
    }
    // The game state replaces both outer bytes of the pawn word.
    uint64 flags = static_cast<uint64>(board.board[BoardState::kWhiteCastle] & 3) |
                   static_cast<uint64>(board.board[BoardState::kBlackCastle] & 3) << 2 |
                   static_cast<uint64>(board.board[BoardState::kEnPassant] & 15) << 4 |
                   static_cast<uint64>(board.board[BoardState::kSideToMove] & 1) << 63;
    out.pawns = (out.pawns & kPawnSquaresMask) | flags;
}
