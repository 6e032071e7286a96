// Make-move on the device and the 128-bit keys: the child's words, the pairs that enter and
// leave the key, and the key from scratch.
#include "core/MoveGeneratorBitboard.h"
#include "core/tables.h"
#include "tests/core/core_kernels.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using namespace coretest;

// One index selects the matching entries of both tables, which form the low and high halves of a
// key pair.
HashKey128b Pair(int index) { return HashKey128b{kZobTable[index], kZob2Table[index]}; }

// XOR makes the order irrelevant, and an index listed twice cancels out.
HashKey128b XorOfPairs(std::initializer_list<int> indexes) {
    HashKey128b key{0, 0};
    for (int i : indexes) key ^= Pair(i);
    return key;
}

// Pair index of a piece: colour 0 white / 1 black, type 1 pawn .. 6 king.
int PieceIndex(int colour, int type, const char* square) { return colour * 384 + (type - 1) * 64 + Sq(square); }

// Only the six board words are compared. The castling, en-passant and side bits are still checked
// because they live in the pawn word.
void ExpectSamePosition(const HexaBitBoardPosition& actual, const HexaBitBoardPosition& expected) {
    EXPECT_EQ(actual.whitePieces, expected.whitePieces);
    EXPECT_EQ(actual.pawns, expected.pawns);
    EXPECT_EQ(actual.knights, expected.knights);
    EXPECT_EQ(actual.bishopQueens, expected.bishopQueens);
    EXPECT_EQ(actual.rookQueens, expected.rookQueens);
    EXPECT_EQ(actual.kings, expected.kings);
}

// Pair 780 is the side pair, present in the start key with white to move, and pairs 768-771 are
// the four castling rights. Each piece adds the pair colour*384 + (type-1)*64 + square.
TEST(ZobristKey, StartPositionFromScratch) {
    EnsureDeviceTables();
    HashKey128b expected = XorOfPairs({780, 768, 769, 770, 771});
    const int backTypes[8] = {Rook, Knight, Bishop, Queen, King, Bishop, Knight, Rook};
    for (int file = 0; file < 8; ++file) {
        expected ^= Pair(0 * 384 + 0 * 64 + 8 + file);                       // white pawn, rank 2
        expected ^= Pair(1 * 384 + 0 * 64 + 48 + file);                      // black pawn, rank 7
        expected ^= Pair(0 * 384 + (backTypes[file] - 1) * 64 + file);       // white piece, rank 1
        expected ^= Pair(1 * 384 + (backTypes[file] - 1) * 64 + 56 + file);  // black piece, rank 8
    }
    // The host and device computations must both equal the hand-built key.
    const HexaBitBoardPosition start = FromFen(kSuites[0].fen);
    EXPECT_EQ(MoveGeneratorBitboard::computeZobristKey128b(&start), expected);
    EXPECT_EQ(DeviceZobristKeys({start})[0], expected);
}

// A move's text is from and to squares, with the flag number after a colon when it is not 0.
struct MoveCase {
    const char* name;
    const char* parent;
    const char* move;
    const char* child;                  // FEN of the resulting position
    std::initializer_list<int> pairs;   // pairs the move XORs into the key
};

// Pair numbers beyond the pieces: 768-771 are the rights K, Q, k, q, and 772-779 are the
// en-passant files a-h, so e is 776. Pair 780 toggles with every move. A double push adds its file
// pair only when an enemy pawn stands beside the arrival square, and an h-file push must not treat
// an a-file pawn as its neighbour. A capture removes the victim's pair, for example 639 for the
// rook on h8.
const MoveCase kMoveCases[] = {
    {"e2-e4 from the start: no en passant", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4:1",
     "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", {12, 28, 780}},
    {"double push beside an enemy pawn", "4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1", "e2e4:1",
     "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", {12, 28, 780, 776}},
    {"the next move takes the en-passant pair out", "4k3/8/8/8/3pP3/8/8/4K3 b - e3 0 1", "e8e7",
     "8/4k3/8/8/3pP3/8/8/4K3 w - - 0 1", {764, 756, 780, 776}},
    {"h2-h4 with a black pawn on a5: no wrap", "4k3/8/8/p7/8/8/7P/4K3 w - - 0 1", "h2h4:1",
     "4k3/8/8/p7/7P/8/8/4K3 b - - 0 1", {15, 31, 780}},
    {"h2-h4 with a black pawn on g4", "4k3/8/8/8/6p1/8/7P/4K3 w - - 0 1", "h2h4:1",
     "4k3/8/8/8/6pP/8/8/4K3 b - h3 0 1", {15, 31, 780, 779}},
    {"king step clears both rights", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1f1",
     "r3k2r/8/8/8/8/8/8/R4K1R b kq - 1 1", {324, 325, 780, 768, 769}},
    {"rook leaving h1 clears the king side", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h2",
     "r3k2r/8/8/8/8/8/7R/R3K3 b Qkq - 1 1", {199, 207, 780, 768}},
    {"rook leaving a1 clears the queen side", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a2",
     "r3k2r/8/8/8/8/8/R7/4K2R b Kkq - 1 1", {192, 200, 780, 769}},
    {"capture on h8 clears black's king side", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "h1h8",
     "r3k2R/8/8/8/8/8/8/R3K3 b Qq - 0 1", {199, 255, 639, 780, 768, 770}},
    {"b7xa8=Q clears black's queen side", "r3k3/1P6/8/8/8/8/8/4K3 w q - 0 1", "b7a8:15",
     "Q3k3/8/8/8/8/8/8/4K3 b - - 0 1", {49, 632, 312, 780, 771}},
    {"white castles king side", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1:2",
     "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1", {324, 326, 199, 197, 780, 768, 769}},
    {"black castles queen side", "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8:3",
     "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 1 2", {764, 762, 632, 635, 780, 770, 771}},
    {"white takes en passant onto d6", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6:5",
     "4k3/8/3P4/8/8/8/8/4K3 b - - 0 1", {36, 43, 419, 780, 775}},
    {"black takes en passant onto d3", "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "e4d3:5",
     "4k3/8/8/8/8/3p4/8/4K3 w - - 0 1", {412, 403, 27, 780, 775}},
    {"knight captures a rook (flags 0)", "4k3/8/8/8/8/2r5/8/1N2K3 w - - 0 1", "b1c3",
     "4k3/8/8/8/8/2N5/8/4K3 b - - 0 1", {65, 82, 384 + 192 + 18, 780}},
    {"push promotion to a knight", "4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8:8", "N3k3/8/8/8/8/8/8/4K3 b - - 0 1",
     {48, 64 + 56, 780}},
};

// Each child key is checked two ways: as the parent key XOR the listed pairs, and as the
// from-scratch key of the expected child. Thus the incremental update and computeZobristKey128b
// must agree.
TEST(MakeMove, ChildWordsAndKeyPairs) {
    EnsureDeviceTables();
    for (const MoveCase& c : kMoveCases) {
        SCOPED_TRACE(c.name);
        const HexaBitBoardPosition parent = FromFen(c.parent);
        const HashKey128b parentKey = MoveGeneratorBitboard::computeZobristKey128b(&parent);
        // The parent key goes in so the device can update it incrementally instead of recomputing
        // it.
        const DeviceMadeMove made = DeviceMakeMove(parent, parentKey, MoveFromText(c.move));
        const HexaBitBoardPosition expected = FromFen(c.child);
        ExpectSamePosition(made.child, expected);
        HashKey128b expectedKey = parentKey;
        expectedKey ^= XorOfPairs(c.pairs);
        EXPECT_EQ(made.key, expectedKey);
        EXPECT_EQ(made.key, MoveGeneratorBitboard::computeZobristKey128b(&expected));
    }
}

TEST(MakeMove, PieceIndexesOfTheCases) {
    // The pair numbers above, spelled out from the index layout.
    EXPECT_EQ(PieceIndex(0, King, "e1"), 324);
    EXPECT_EQ(PieceIndex(0, Rook, "h1"), 199);
    EXPECT_EQ(PieceIndex(0, Pawn, "b7"), 49);
    EXPECT_EQ(PieceIndex(1, Rook, "a8"), 632);
    EXPECT_EQ(PieceIndex(0, Queen, "a8"), 312);
    // The pawn removed by e5xd6 en passant stands on d5, not on the arrival square: 384 + 35 =
    // 419.
    EXPECT_EQ(PieceIndex(1, Pawn, "d5"), 419);
    EXPECT_EQ(PieceIndex(1, King, "e8"), 764);
}

// A right is cleared only when the square is that side's own rook corner: h1 and a1 for white, h8
// and a8 for black. The wrong side's corner, the king square and other squares change nothing.
TEST(UpdateCastleFlag, ClearsTheRightOfTheCorner) {
    const struct {
        const char* square;
        uint8 side;
        uint64 cleared;
    } cases[] = {
        {"h1", 0, 0x1}, {"a1", 0, 0x2}, {"h8", 1, 0x4}, {"a8", 1, 0x8},
        {"h8", 0, 0x0}, {"a1", 1, 0x0}, {"e1", 0, 0x0}, {"b8", 1, 0x0},
    };
    for (const auto& c : cases) {
        HexaBitBoardPosition pos = FromFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
        const uint64 before = pos.pawns;
        MoveGeneratorBitboard::updateCastleFlag(&pos, 1ull << Sq(c.square), c.side);
        // The XOR of the words before and after must equal exactly the cleared bit, so touching
        // any other bit fails.
        EXPECT_EQ(before ^ pos.pawns, c.cleared) << c.square << " side " << int(c.side);
    }
}

}  // namespace
