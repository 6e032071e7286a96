// FEN reader and board conversion.
#include "core/chess.h"
#include "tests/common/position.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using brixtest::FromFen;

// The castling, en-passant and side-to-move fields share storage with the pawn word. Each write
// below adds its bits on top of the earlier ones: whiteCastle takes bits 0-1, blackCastle bits
// 2-3, enPassant bits 4-7 and sideToMove bit 63.
TEST(PositionLayout, BitFieldsSitWhereThePawnWordSays) {
    HexaBitBoardPosition pos{};
    pos.pawns = 0;
    pos.whiteCastle = 3;
    EXPECT_EQ(pos.pawns, 0x3ull);
    pos.blackCastle = 2;
    // blackCastle 2 lands at bits 2-3 as 0x8, so with white's 0x3 the word reads 0xB.
    EXPECT_EQ(pos.pawns, 0xBull);
    pos.enPassant = 5;
    // enPassant 5 is shifted by four to 0x50, giving 0x5B with both castling fields intact.
    EXPECT_EQ(pos.pawns, 0x5Bull);
    pos.sideToMove = 1;
    EXPECT_EQ(pos.pawns, 0x800000000000005Bull);
    // Side to move sits in the top bit, so a black-to-move word is negative when read as signed.
    EXPECT_LT(static_cast<long long>(pos.pawns), 0);
}

// A move packs from into bits 0-5, to into bits 6-11 and flags into bits 12-15. For example,
// 0x2184 splits into from 4, to (0x2184 >> 6) & 63 = 6 and flags 0x2184 >> 12 = 2.
TEST(CMoveEncoding, PacksFromToFlags) {
    // The four castling moves are written as the king's move.
    EXPECT_EQ(CMove(4, 6, CMoveFlag::KingSideCastle).move, 0x2184);
    EXPECT_EQ(CMove(4, 2, CMoveFlag::QueenSideCastle).move, 0x3084);
    EXPECT_EQ(CMove(60, 62, CMoveFlag::KingSideCastle).move, 0x2FBC);
    EXPECT_EQ(CMove(60, 58, CMoveFlag::QueenSideCastle).move, 0x3EBC);
    // Out-of-range squares are masked to six bits, so 0xFF and 0x7F both become 63 and cannot
    // spill into the flag nibble, which keeps 15.
    CMove m(0xFF, 0x7F, CMoveFlag::CapturePromoteQueen);  // from and to keep six bits
    EXPECT_EQ(m.getFrom(), 63);
    EXPECT_EQ(m.getTo(), 63);
    EXPECT_EQ(m.getFlags(), 15);
    // A default move is the all-zero word.
    EXPECT_EQ(CMove().move, 0);
}

// XOR and equality act on both halves. Here 0x1234 ^ 0x1000 = 0x0234 and 0xF0F0 ^ 0x00F0 = 0xF000,
// and a difference in the high half alone breaks equality.
TEST(HashKey, XorAndEquality) {
    HashKey128b a{0x1234, 0xF0F0};
    a ^= HashKey128b{0x1000, 0x00F0};
    EXPECT_EQ(a.low, 0x0234u);
    EXPECT_EQ(a.high, 0xF000u);
    EXPECT_TRUE((a == HashKey128b{0x0234, 0xF000}));
    EXPECT_FALSE((a == HashKey128b{0x0234, 0xF001}));
}

// The code is four times the type (pawn 1 through king 6) plus 1 for white or 2 for black, so P is
// 5 and p is 6.
TEST(PieceCode, LettersAndOthers) {
    const std::string letters = "PNBRQKpnbrqk";
    const uint8 codes[] = {5, 9, 13, 17, 21, 25, 6, 10, 14, 18, 22, 26};
    for (size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(PieceCodeFromLetter(letters[i]), codes[i]);
    // Digits, separators, the backslash, file letters and the side letters w and W all give code
    // 0, so none of them place a piece.
    for (char c : std::string("0123456789 -/xXaAwW\\")) EXPECT_EQ(PieceCodeFromLetter(c), 0) << c;
}

// Bit 0 is a1 and bit 63 is h8. The pawn word also carries 0x0F for KQkq in its low byte, and the
// queen on d1 appears in both bishopQueens (c1 d1 f1 = 0x2C) and rookQueens (a1 d1 h1 = 0x89).
TEST(FenReader, StartPosition) {
    const auto pos = FromFen("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    EXPECT_EQ(pos.whitePieces, 0xFFFFull);
    EXPECT_EQ(pos.pawns, 0x00FF00000000FF0Full);
    EXPECT_EQ(pos.knights, 0x4200000000000042ull);
    EXPECT_EQ(pos.bishopQueens, 0x2C0000000000002Cull);
    EXPECT_EQ(pos.rookQueens, 0x8900000000000089ull);
    EXPECT_EQ(pos.kings, 0x1000000000000010ull);
}

struct StateCase {
    const char* fen;
    uint64 flags;  // pawn word bits 0-7 and 63
};

class FenGameState : public ::testing::TestWithParam<StateCase> {};

// Clearing the pawn squares leaves only the game-state bits, and they are compared whole, so any
// stray bit fails the case.
TEST_P(FenGameState, OuterBytesOfThePawnWord) {
    const auto pos = FromFen(GetParam().fen);
    EXPECT_EQ(pos.pawns & ~kPawnSquaresMask, GetParam().flags) << GetParam().fen;
}

// The side-to-move bit of the pawn word.
constexpr uint64 kBlack = 1ull << 63;

// 'b' or 'B' means black and every other side letter means white. The rights are K=1, Q=2, k=4,
// q=8, so Kq is 0x09 and Qk is 0x06. The en-passant file is stored in bits 4-7 counted from a=1,
// so e is 5 and c is 3. A file past h gives 0, and the rank is ignored, so h9 still gives 8. Each
// case is named by its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, FenGameState,
    ::testing::Values(
        StateCase{"4k3/8/8/8/8/8/8/4K3 b - - 0 1", kBlack},
        StateCase{"4k3/8/8/8/8/8/8/4K3 B - - 0 1", kBlack},
        StateCase{"4k3/8/8/8/8/8/8/4K3 W - - 0 1", 0},
        StateCase{"4k3/8/8/8/8/8/8/4K3 x - - 0 1", 0},
        StateCase{"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 0x0F},
        StateCase{"r3k2r/8/8/8/8/8/8/R3K2R w Kq - 0 1", 0x09},
        StateCase{"r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1", 0x00},
        // The en-passant file is stored whether or not a capture exists; the rank is not read.
        StateCase{"4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", kBlack | 5 << 4},
        StateCase{"4k3/8/8/8/8/8/8/4K3 w - h9", 8 << 4},
        StateCase{"4k3/8/8/8/8/8/8/4K3 w - i3", 0},
        // Texts that end early: after castling, after the side, inside the placement.
        StateCase{"r3k2r/8/8/8/8/8/8/R3K2R b KQkq", kBlack | 0x0F},
        StateCase{"r3k2r/8/8/8/8/8/8/R3K2R b", kBlack},
        StateCase{"r3k2r/8/8/8/8/8/8/R3K2R", 0},
        StateCase{"r3k2r/8/8/8", 0},
        StateCase{"", 0},
        // Extra blanks between fields are skipped.
        StateCase{"4k3/8/8/8/8/8/8/4K3   b   Qk   c6", kBlack | 0x06 | 3 << 4}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return "fen" + std::to_string(info.index); });

// The whole structs are compared byte for byte, so clocks, their absence and backslash rank
// separators must leave every byte equal.
TEST(FenReader, MoveCountersAndBackslashesChangeNothing) {
    const auto a = FromFen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -");
    const auto b = FromFen("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
    const auto c = FromFen("r3k2r\\p1ppqpb1\\bn2pnp1\\3PN3\\1p2P3\\2N2Q1p\\PPPBBPPP\\R3K2R w KQkq -");
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(std::memcmp(&a, &c, sizeof a), 0);
}

// Rank 1 and rank 8 bits of the pawn word are never set from pawns, since its low byte holds game
// state and its top bit the side. Here the word also has no rights, no en-passant file and white
// to move, so it is 0.
TEST(FenReader, PawnsOnTheBackRanksLoseTheirPawnBit) {
    const auto pos = FromFen("P3k3/8/8/8/8/8/8/p3K3 w - - 0 1");
    EXPECT_EQ(pos.pawns, 0ull);
    EXPECT_EQ(pos.whitePieces, (1ull << 56) | (1ull << 4));  // the white pawn keeps its colour bit
}

// After eight empty squares the three pawns fall at files 8-10 of rank 8's row, which is the
// off-board half of the 0x88 layout. The array keeps them, but the bitboard conversion takes no
// pawn from them, and the side field after them is still read.
TEST(FenReader, SquaresPastFileHStayOffTheBoard) {
    BoardArray0x88 board;
    FenToBoardArray("8ppp/8/8/8/8/8/8/4K3 b - - 0 1", board);
    EXPECT_EQ(board.board[7 * 16 + 8], PieceCodeFromLetter('p'));
    HexaBitBoardPosition pos;
    BoardArrayToHexaBitBoard(pos, board);
    EXPECT_EQ(pos.pawns & kPawnSquaresMask, 0ull);
    EXPECT_EQ(pos.sideToMove, 1u);
}

TEST(FenReader, MalformedPlacementNeverTouchesTheGameStateBytes) {
    // The last rank listed runs to file 9 and goes on: its pieces would land on bytes 11-14.
    BoardArray0x88 board;
    FenToBoardArray("8/8/8/8/8/8/8/4K4qqqqqqq", board);
    // The loop covers every game-state byte, so a placement that runs past file h can fill only
    // the off-board bytes below them.
    for (int i = BoardState::kSideToMove; i <= BoardState::kEnPassant; ++i) EXPECT_EQ(board.board[i], 0) << i;
    EXPECT_EQ(board.board[9], PieceCodeFromLetter('q'));
    EXPECT_EQ(board.board[10], PieceCodeFromLetter('q'));
}

// A text that ends exactly at a page boundary followed by an inaccessible page: any read
// past the terminating NUL faults. The board sits between canaries that must survive.
class GuardedText {
public:
    // Maps the text area plus one more page and makes that last page inaccessible.
    GuardedText() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // 128 pages leave room for the longest fuzz text, 300001 bytes with its NUL, when the
        // pages are 4 KiB.
        size_ = 128 * page_;
        base_ = static_cast<char*>(mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + size_, page_, PROT_NONE);
    }
    ~GuardedText() { munmap(base_, size_ + page_); }
    const char* Place(const std::string& text) {
        // Places the text so its NUL is the last readable byte before the guard page.
        char* start = base_ + size_ - text.size() - 1;
        std::memcpy(start, text.data(), text.size());
        start[text.size()] = '\0';
        return start;
    }
    // One byte is kept back for the terminating NUL.
    size_t Capacity() const { return size_ - 1; }

private:
    size_t page_ = 0;
    size_t size_ = 0;
    char* base_ = nullptr;
};

// The 0xA5 canaries on both sides of the board catch writes outside it, and the guard page catches
// reads past the text. The fixed seed makes the 20000 random texts the same on every run.
TEST(FenReader, HostileTextsStayInBounds) {
    GuardedText guard;
    struct {
        uint8 before[64];
        BoardArray0x88 board;
        uint8 after[64];
    } frame;
    std::memset(&frame, 0xA5, sizeof frame);

    std::mt19937_64 rng(20261215);
    const std::string alphabet = "pnbrqkPNBRQK12345678/\\ -wbKQkqabcdefgh09xyz\t";
    std::vector<std::string> texts = {
        "",
        "/",
        std::string(1000, '8'),
        std::string(5000, '/') + "K",
        std::string(100, 'k'),
        "8/8/8/8/8/8/8/8/8/8/8/8/8/8/8/8/8/8/8/qqqqqqqqqqqqqqqqqqqq",
        "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq",
        std::string(300000, '8') + "p",  // file counter far past 127
        "8/8/8/8/8/8/8/8 ",
        "8/8/8/8/8/8/8/8 b KQkq",
    };
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 119.
        std::string t(rng() % 120, ' ');
        // About one character in eight is an arbitrary byte from 1 to 255, never 0, so the NUL
        // placed by Place is the only terminator. The rest are drawn from FEN-like characters.
        for (char& c : t) c = (rng() % 8 == 0) ? static_cast<char>(1 + rng() % 255) : alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        ASSERT_LE(t.size(), guard.Capacity());
        FenToBoardArray(guard.Place(t), frame.board);
        HexaBitBoardPosition pos;
        BoardArrayToHexaBitBoard(pos, frame.board);
        // Whatever the text, bits 56-62 of the pawn word stay clear, so rank-8 pawn bits never
        // appear and only the side bit may be set in the top byte.
        EXPECT_EQ(pos.pawns & 0x7F00000000000000ull, 0ull);
    }
    // The canaries are checked once after all texts, so an overrun by any of them shows here.
    for (uint8 b : frame.before) ASSERT_EQ(b, 0xA5);
    for (uint8 b : frame.after) ASSERT_EQ(b, 0xA5);
}

// Prefilling with 0x55 proves that a null text zero-fills every byte of the board, game-state
// bytes included.
TEST(FenReader, NullTextIsAnEmptyBoard) {
    BoardArray0x88 board;
    std::memset(&board, 0x55, sizeof board);
    FenToBoardArray(nullptr, board);
    for (uint8 b : board.board) EXPECT_EQ(b, 0);
}

}  // namespace
