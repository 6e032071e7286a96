// Host child generator (order, en-passant field, rights, child words) and the CPU
// reference perft against the suites' known totals.
#include "core/MoveGeneratorBitboard.h"
#include "core/cpu_perft.h"
#include "core/tables.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace coretest;

class ChildPositions : public ::testing::Test {
protected:
    // The child generator reads the host tables, so they are built once before any test of the
    // suite runs.
    static void SetUpTestSuite() { BuildHostTables(); }
};

// Fills a buffer of kMaxMoves positions and trims it to the returned count. Bit 63 of the pawns
// word holds the side to move and picks the generator instance: set means black.
std::vector<HexaBitBoardPosition> Children(const HexaBitBoardPosition& parent) {
    // Sized for the largest move list, so the generator can write every child without a bounds
    // check.
    std::vector<HexaBitBoardPosition> children(kMaxMoves);
    const uint32 n = (parent.pawns >> 63) ? MoveGeneratorBitboard::generateChildPositions<1>(&parent, children.data())
                                          : MoveGeneratorBitboard::generateChildPositions<0>(&parent, children.data());
    children.resize(n);
    return children;
}

// The pawns word also carries the side bit and, as the rights test reads it, castling rights in
// its low bits. kPawnSquaresMask keeps only real pawn squares, so those bits are never counted as
// occupied.
uint64 Occupied(const HexaBitBoardPosition& p) {
    return (p.pawns & kPawnSquaresMask) | p.knights | p.bishopQueens | p.rookQueens | p.kings;
}

// The move that turns parent into child, read from the boards of the side that moved:
// "e2e4", a promotion with its piece letter ("d7c8q"), castling as the king's move.
std::string MoveOf(const HexaBitBoardPosition& parent, const HexaBitBoardPosition& child) {
    const bool black = parent.pawns >> 63;
    // Black's set is every occupied square that is not white's.
    const uint64 ownBefore = black ? Occupied(parent) & ~parent.whitePieces : parent.whitePieces;
    const uint64 ownAfter = black ? Occupied(child) & ~child.whitePieces : child.whitePieces;
    // Only the mover's own boards are compared, so a captured enemy piece never shows up. That
    // includes the pawn taken en passant.
    uint64 from = ownBefore & ~ownAfter;
    uint64 to = ownAfter & ~ownBefore;
    // Castling moves two of the mover's pieces. For e1g1, from is {e1, h1} and to is {f1, g1};
    // masking with the kings leaves e1 and g1.
    if (__builtin_popcountll(from) == 2) {  // castling: the king's squares
        from &= parent.kings;
        to &= child.kings;
    }
    std::string text = SquareName(__builtin_ctzll(from)) + SquareName(__builtin_ctzll(to));
    // A promotion is a pawn leaving from with no pawn arriving on to. A queen sits in both
    // bishopQueens and rookQueens, so that intersection is tested before bishopQueens alone.
    // Whatever remains is a rook.
    if ((parent.pawns & kPawnSquaresMask & from) && !(child.pawns & kPawnSquaresMask & to)) {
        if (child.knights & to) text += 'n';
        else if ((child.bishopQueens & child.rookQueens) & to) text += 'q';
        else if (child.bishopQueens & to) text += 'b';
        else text += 'r';
    }
    return text;
}

// Joins the moves blank-separated in the generator's own order, so a comparison checks order as
// well as content.
std::string ChildMoves(const HexaBitBoardPosition& parent, const std::vector<HexaBitBoardPosition>& children) {
    std::string out;
    for (const HexaBitBoardPosition& c : children) out += (out.empty() ? "" : " ") + MoveOf(parent, c);
    return out;
}

struct OrderCase {
    const char* name;
    const char* fen;
    const char* children;
};

// Each expected string lists the children in the exact order the generator emits them. A
// reordering in the generator fails these cases even when the move set is right.
const OrderCase kOrderCases[] = {
    {"start position: pawns first", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     "a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 f2f3 f2f4 g2g3 g2g4 h2h3 h2h4 b1a3 b1c3 g1f3 g1h3"},
    {"cpw4 in check", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
     "g1h1 d2d4 c4c5 f3d4 b4c5 f1f2"},
    {"castling, king steps, then the rooks", "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1",
     "e1g1 e1c1 e1d1 e1f1 e1d2 e1e2 e1f2 a1b1 a1c1 a1d1 a1a2 a1a3 a1a4 a1a5 a1a6 a1a7 a1a8 h1f1 h1g1 h1h2 h1h3 "
     "h1h4 h1h5 h1h6 h1h7 h1h8"},
    {"the pinned pawn before the others", "4r2k/8/8/8/8/8/P3P3/4K3 w - - 0 1",
     "e2e3 e2e4 a2a3 a2a4 e1d1 e1f1 e1d2 e1f2"},
    {"push and both captures promote: twelve children", "2r1r2k/3P4/8/8/8/8/8/K7 w - - 0 1",
     "d7d8n d7d8b d7d8q d7d8r d7c8n d7c8b d7c8q d7c8r d7e8n d7e8b d7e8q d7e8r a1b1 a1a2 a1b2"},
    {"en passant first", "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6 e5e6 e1d1 e1f1 e1d2 e1e2 e1f2"},
    {"every step: pawns and castling, then king, knight, pinned and free sliders",
     "4r1k1/8/8/b1Pp4/8/2B1R1b1/P4P2/1N1QK2R w K d6 0 1",
     "c5d6 f2g3 a2a3 a2a4 c5c6 e1g1 e1f1 e1d2 e1e2 b1d2 b1a3 c3d2 c3b4 c3a5 d1c2 d1e2 d1b3 d1f3 d1a4 d1g4 d1h5 "
     "e3e2 e3e4 e3e5 e3e6 e3e7 e3e8 d1c1 d1d2 d1d3 d1d4 d1d5 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8"},
    {"in check: king steps, then en passant of the checker", "4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 1",
     "e4d3 e4e3 e4f3 e4d4 e4f4 e4d5 e4f5 e5d6"},
};

TEST_F(ChildPositions, Order) {
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        const HexaBitBoardPosition parent = FromFen(c.fen);
        const std::vector<HexaBitBoardPosition> children = Children(parent);
        EXPECT_EQ(ChildMoves(parent, children), c.children);
        // side flipped in every child, and the count agrees with countMoves
        for (const HexaBitBoardPosition& child : children) EXPECT_NE((child.pawns ^ parent.pawns) >> 63, 0u);
        const uint32 counted = (parent.pawns >> 63) ? MoveGeneratorBitboard::countMoves<1>(&parent)
                                                    : MoveGeneratorBitboard::countMoves<0>(&parent);
        // countMoves must agree with the number of children generated for every case, including
        // positions in check.
        EXPECT_EQ(counted, children.size());
    }
}

// From the start, each file gives a single push then a double push, so children 2*file and
// 2*file+1. The four knight moves follow at indices 16 to 19.
TEST_F(ChildPositions, EveryDoublePushSetsEnPassant) {
    const HexaBitBoardPosition start = FromFen(kSuites[0].fen);
    const std::vector<HexaBitBoardPosition> children = Children(start);
    ASSERT_EQ(children.size(), 20u);
    for (int file = 0; file < 8; ++file) {
        EXPECT_EQ(children[2 * file].enPassant, 0u) << file;
        // The double push stores its file plus one, with 0 meaning no en passant. For example,
        // e2e4 is child 9 and gets 5.
        EXPECT_EQ(children[2 * file + 1].enPassant, static_cast<uint64>(file + 1)) << file;
    }
    for (int i = 16; i < 20; ++i) EXPECT_EQ(children[i].enPassant, 0u);
}

TEST_F(ChildPositions, RookMovesClearTheirRights) {
    const HexaBitBoardPosition parent = FromFen("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");
    const std::vector<HexaBitBoardPosition> children = Children(parent);
    // Seven king moves (castling included), ten for the a1 rook and nine for the h1 rook.
    ASSERT_EQ(children.size(), 26u);
    for (const HexaBitBoardPosition& child : children) {
        const std::string move = MoveOf(parent, child);
        uint64 rights = 0xC;  // white's rights go with every king move
        // rfind(prefix, 0) == 0 tests whether the move starts with that square. Worked from 0xF: a
        // king move clears 0x3, giving 0xC. An a1 move clears 0x2, giving 0xD, and a1a8 also takes
        // the a8 rook, clearing 0x8 for 0x5.
        if (move.rfind("a1", 0) == 0) rights = move == "a1a8" ? 0x5 : 0xD;
        // An h1 move clears 0x1, giving 0xE. h1h8 also takes the h8 rook and clears 0x4, giving
        // 0xA.
        if (move.rfind("h1", 0) == 0) rights = move == "h1h8" ? 0xA : 0xE;
        EXPECT_EQ(child.pawns & 0xF, rights) << move;
    }
}

struct ChildCase {
    const char* parent;
    const char* move;
    // For example, after e2e4 the child FEN carries e3 even though no black pawn can capture
    // there.
    const char* child;  // FEN of the child, en-passant field as the host writes it
};

// Compares six words only. The pawns word carries the side and castling rights, so those are
// checked, while the enPassant field and the clocks are not compared.
TEST_F(ChildPositions, ChildWords) {
    const ChildCase cases[] = {
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "e2e4",
         "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1"},
        {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8c8", "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 1 2"},
        {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "a1a8", "R3k2r/8/8/8/8/8/8/4K2R b Kk - 0 1"},
        {"2r1r2k/3P4/8/8/8/8/8/K7 w - - 0 1", "d7c8q", "2Q1r2k/8/8/8/8/8/8/K7 b - - 0 1"},
        {"2r1r2k/3P4/8/8/8/8/8/K7 w - - 0 1", "d7d8n", "2rNr2k/8/8/8/8/8/8/K7 b - - 0 1"},
        {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "4k3/8/3P4/8/8/8/8/4K3 b - - 0 1"},
        {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", "e4d3", "4k3/8/8/8/8/3p4/8/4K3 w - - 0 1"},
        {"4k3/8/8/8/8/2r5/8/1N2K3 b - - 0 1", "c3c1", "4k3/8/8/8/8/8/8/1Nr1K3 w - - 0 1"},
        {"4k3/8/8/8/8/8/1p6/R3K3 b Q - 0 1", "b2a1q", "4k3/8/8/8/8/8/8/q3K3 w - - 0 1"},
    };
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(std::string(c.parent) + " " + c.move);
        const HexaBitBoardPosition parent = FromFen(c.parent);
        const HexaBitBoardPosition expected = FromFen(c.child);
        // A move text that no child produces fails the case through found staying false.
        bool found = false;
        for (const HexaBitBoardPosition& child : Children(parent)) {
            if (MoveOf(parent, child) != c.move) continue;
            found = true;
            EXPECT_EQ(child.whitePieces, expected.whitePieces);
            EXPECT_EQ(child.pawns, expected.pawns);
            EXPECT_EQ(child.knights, expected.knights);
            EXPECT_EQ(child.bishopQueens, expected.bishopQueens);
            EXPECT_EQ(child.rookQueens, expected.rookQueens);
            EXPECT_EQ(child.kings, expected.kings);
        }
        EXPECT_TRUE(found);
    }
}

class CpuPerftTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildHostTables(); }
};

TEST_F(CpuPerftTest, StartPositionSmallDepths) {
    // Depth 0 counts the position itself, so it gives 1.
    const unsigned long long expected[] = {1, 20, 400, 8902, 197281, 4865609};
    for (uint32 depth = 0; depth < 6; ++depth) {
        HexaBitBoardPosition start = FromFen(kSuites[0].fen);
        EXPECT_EQ(CpuPerft(&start, depth), expected[depth]) << "depth " << depth;
    }
}

// Every suite total of up to 200 million nodes (a fraction of a second each).
TEST_F(CpuPerftTest, SuiteTotals) {
    for (const Suite& s : kSuites) {
        // totals[d] is the total for depth d + 1. The loop stops at the first total above 200
        // million.
        for (size_t d = 0; d < s.totals.size() && s.totals[d] <= 200000000ull; ++d) {
            HexaBitBoardPosition pos = FromFen(s.fen);
            EXPECT_EQ(CpuPerft(&pos, static_cast<uint32>(d + 1)), s.totals[d]) << s.id << " depth " << d + 1;
        }
    }
}

// A mate and a stalemate both give 1 at depth 0 and 0 at any deeper depth. The count does not tell
// them apart.
TEST_F(CpuPerftTest, MateStalemateAndDepthZero) {
    const char* mated = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
    const char* stalemated = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
    for (const char* fen : {mated, stalemated}) {
        HexaBitBoardPosition pos = FromFen(fen);
        EXPECT_EQ(CpuPerft(&pos, 0), 1u) << fen;
        EXPECT_EQ(CpuPerft(&pos, 1), 0u) << fen;
        EXPECT_EQ(CpuPerft(&pos, 3), 0u) << fen;
    }
}

}  // namespace
