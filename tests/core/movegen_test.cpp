// Legal move generation on the device: move order, pins, checks, en passant, castling,
// promotions; counting equals generation and the list beyond the count stays zero.
#include "tests/core/core_kernels.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace coretest;

// One device generation of a FEN, checked for the invariants every list must keep.
DeviceMoveList Generate(const std::string& fen) {
    // The device tables must be loaded before any device generation.
    EnsureDeviceTables();
    DeviceMoveList result = DeviceGenerateMoves({FromFen(fen)})[0];
    // Counting and generating run separately on the device, and the two totals must match.
    EXPECT_EQ(result.generated, result.counted) << fen;
    // Every slot past the generated moves must hold the zero move, so a write beyond the count
    // shows up.
    for (size_t i = result.generated; i < result.list.size(); ++i) {
        EXPECT_EQ(result.list[i].move, 0) << fen << ": entry " << i << " beyond the count";
    }
    return result;
}

// Moves are written in list order, separated by blanks.
std::string Listed(const DeviceMoveList& r) { return MovesText(r.list.data(), r.generated); }

struct OrderCase {
    const char* name;
    const char* fen;
    const char* moves;  // every move, in generation order
};

// Exact lists; the move sets agree with Stockfish's perft 1 for each position.
const OrderCase kOrderCases[] = {
    {"start position", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
     "b1a3 b1c3 g1f3 g1h3 a2a3 a2a4:1 b2b3 b2b4:1 c2c3 c2c4:1 d2d3 d2d4:1 e2e3 e2e4:1 f2f3 f2f4:1 g2g3 g2g4:1 "
     "h2h3 h2h4:1"},
    {"cpw4 in check from b6", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
     "g1h1 d2d4:1 c4c5 f3d4 b4c5 f1f2"},
    {"pawn pinned on a file pushes only", "4r2k/8/8/8/8/3p1p2/4P3/4K3 w - - 0 1",
     "e1d1 e1f1 e1d2 e1f2 e2e3 e2e4:1"},
    {"pawn pinned on a diagonal takes its pinner", "7k/8/8/8/8/4b3/3P4/2K5 w - - 0 1", "c1b1 c1d1 c1b2 c1c2 d2e3:4"},
    {"pinned pawn takes its pinner on the last rank", "k6b/6P1/5K2/8/8/8/8/8 w - - 0 1",
     "f6e5 f6f5 f6g5 f6e6 f6g6 f6e7 f6f7 g7h8:12 g7h8:13 g7h8:15 g7h8:14"},
    {"pawn pinned on a rank has no move", "8/8/8/K2P3r/8/8/8/7k w - - 0 1", "a5a4 a5b4 a5b5 a5a6 a5b6"},
    {"double check: king steps only", "4r2k/8/8/8/8/Q2n4/8/4K3 w - - 0 1", "e1d1 e1f1 e1d2"},
    {"en passant after the piece moves, before the pawns", "8/8/8/8/4Pp2/8/8/k6K b - e3 0 1",
     "a1b1 a1a2 a1b2 f4e3:5 f4f3"},
    {"every step: king, knight, pinned and free sliders, en passant, pinned and free pawns, castling",
     "4r1k1/8/8/b1Pp4/8/2B1R1b1/P4P2/1N1QK2R w K d6 0 1",
     "e1f1 e1d2 e1e2 b1d2 b1a3 c3d2 c3b4 c3a5 d1c2 d1e2 d1b3 d1f3 d1a4 d1g4 d1h5 e3e2 e3e4 e3e5 e3e6 e3e7 e3e8 "
     "d1c1 d1d2 d1d3 d1d4 d1d5 h1f1 h1g1 h1h2 h1h3 h1h4 h1h5 h1h6 h1h7 h1h8 c5d6:5 f2g3:4 a2a3 a2a4:1 c5c6 e1g1:2"},
    {"cpw2", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -",
     "e1d1 e1f1 c3b1 c3d1 c3a4 c3b5 e5d3 e5c4 e5g4 e5c6 e5g6 e5d7 e5f7 d2c1 d2e3 d2f4 d2g5 d2h6 e2d1 e2f1 e2d3 "
     "e2c4 e2b5 e2a6 f3g4 f3h5 a1b1 a1c1 a1d1 h1f1 h1g1 f3d3 f3e3 f3g3 f3h3 f3f4 f3f5 f3f6 a2a3 a2a4:1 b2b3 g2g3 "
     "g2g4:1 g2h3:4 d5d6 d5e6:4 e1g1:2 e1c1:3"},
    {"in check from a pawn that has just double-pushed: en passant removes it", "4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 1",
     "e4d3 e4e3 e4f3 e4d4 e4f4 e4d5 e4f5 e5d6:5"},
};

// Whole-text equality makes both order and flags count. Flag 1 is a double push, 2 and 3 are
// castling, 4 is a capture, 5 is en passant, 8 is the knight push-promotion, and 12-15 are
// capture-promotions.
TEST(GenerateMoves, OrderAndFlags) {
    for (const OrderCase& c : kOrderCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Listed(Generate(c.fen)), c.moves);
    }
}

struct ContentCase {
    const char* name;
    const char* fen;
    uint32 count;              // Stockfish's perft 1
    const char* present;       // moves in the list
    const char* absent;        // moves not in the list
};

const ContentCase kContentCases[] = {
    {"queen side with b1 attacked", "1r2k2r/8/8/8/8/8/8/R3K2R w KQk - 0 1", 26, "e1g1:2 e1c1:3", ""},
    {"queen side with b1 occupied", "r3k2r/8/8/8/8/8/8/RN2K2R w KQkq - 0 1", 25, "e1g1:2", "e1c1:3"},
    {"king side with f1 attacked", "r3kr2/8/8/8/8/8/8/R3K2R w KQq - 0 1", 23, "e1c1:3", "e1g1:2"},
    {"king side with g1 occupied", "r3k2r/8/8/8/8/8/8/R3K1NR w KQkq - 0 1", 26, "e1c1:3", "e1g1:2"},
    {"king side with g1 attacked", "r3k1r1/8/8/8/8/8/8/R3K2R w KQq - 0 1", 25, "e1c1:3", "e1g1:2"},
    {"queen side with d1 attacked", "r2rk3/8/8/8/8/8/8/R3K2R w KQ - 0 1", 23, "e1g1:2", "e1c1:3"},
    {"queen side with c1 attacked", "r1r1k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", 25, "e1g1:2", "e1c1:3"},
    {"black castles both ways with b8 attacked", "r3k2r/8/8/8/8/8/8/1R2K2R b Kkq - 0 1", 26, "e8g8:2 e8c8:3", ""},
    {"cpw3 after e2-e4: en passant would open the rank", "8/2p5/3p4/KP5r/1R2Pp1k/8/6P1/8 b - e3 0 1", 16, "f4f3",
     "f4e3:5"},
    {"cpw5: capture-promotions then castling last", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 44,
     "d7c8:12", ""},
};

// Padding the list with blanks means a lookup matches only a whole move with its flag. An empty
// absent text checks nothing.
TEST(GenerateMoves, CastlingEnPassantAndPromotionContent) {
    for (const ContentCase& c : kContentCases) {
        SCOPED_TRACE(c.name);
        const DeviceMoveList r = Generate(c.fen);
        EXPECT_EQ(r.generated, c.count);
        const std::string listed = " " + Listed(r) + " ";
        std::istringstream present(c.present), absent(c.absent);
        for (std::string m; present >> m;) EXPECT_NE(listed.find(" " + m + " "), std::string::npos) << m;
        for (std::string m; absent >> m;) EXPECT_EQ(listed.find(" " + m + " "), std::string::npos) << m;
    }
}

TEST(GenerateMoves, Cpw5PromotionOrderAndCastlingLast) {
    const DeviceMoveList r = Generate("rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8");
    const std::string listed = Listed(r);
    // The four capture-promotions come out in flag order 12, 13, 15, 14.
    EXPECT_NE(listed.find("d7c8:12 d7c8:13 d7c8:15 d7c8:14"), std::string::npos) << listed;
    ASSERT_EQ(r.generated, 44u);
    // 0x2184 is from 4, to 6, flag 2: white castling king side.
    EXPECT_EQ(r.list[43].move, 0x2184);  // e1-g1, the last move
}

// Depth-1 totals of the verification suites, counted and generated on the device.
TEST(GenerateMoves, SuiteDepthOneTotals) {
    EnsureDeviceTables();
    std::vector<HexaBitBoardPosition> positions;
    for (const Suite& s : kSuites) positions.push_back(FromFen(s.fen));
    // All suite positions are sent in one batch, one list per position in input order.
    const std::vector<DeviceMoveList> lists = DeviceGenerateMoves(positions);
    for (size_t i = 0; i < positions.size(); ++i) {
        // totals[0] is the depth-one count of the suite.
        const unsigned long long expected = kSuites[i].totals[0];
        EXPECT_EQ(lists[i].generated, expected) << kSuites[i].id;
        EXPECT_EQ(lists[i].counted, expected) << kSuites[i].id;
    }
}

}  // namespace
