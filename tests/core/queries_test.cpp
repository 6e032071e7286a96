// Attack queries: bit functions, shifts, slider lookups, set-wise attacks, fills, pins and
// attacked squares.
#include "core/MoveGeneratorBitboard.h"
#include "core/tables.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

namespace {

using coretest::Names;
using coretest::Set;
using G = MoveGeneratorBitboard;

// Builds the host tables once, before any test in the suite runs. Several expectations below
// compare the queries with the host tables or read those tables directly.
class Queries : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildHostTables(); }
};

// getOne keeps only the lowest set bit, so 0xF0F000 gives 0x1000, which is bit 12, and zero stays
// zero. isSingular accepts zero as well as a single bit. isMultiple needs at least two bits.
// bitScan returns the index of the lowest set bit.
TEST_F(Queries, BitFunctions) {
    EXPECT_EQ(G::getOne(0), 0u);
    EXPECT_EQ(G::getOne(0x0000000000F0F000ull), 0x0000000000001000ull);
    EXPECT_TRUE(G::isSingular(0));
    EXPECT_TRUE(G::isSingular(0x8000000000000000ull));
    EXPECT_FALSE(G::isSingular(0x8000000000000001ull));
    EXPECT_FALSE(G::isMultiple(0));
    EXPECT_FALSE(G::isMultiple(0x10));
    EXPECT_TRUE(G::isMultiple(0x11));
    EXPECT_EQ(bitScan(0x8000000000000000ull), 63);
    EXPECT_EQ(bitScan(1), 0);
    EXPECT_EQ(bitScan(0x0000000000F0F000ull), 12);
    EXPECT_EQ(popCount(0xFFFFFFFFFFFFFFFFull), 64u);
    EXPECT_EQ(popCount(0), 0u);
    EXPECT_EQ(popCount(0x8000000000000001ull), 2u);
    // The three nonzero byte groups hold 8, 8 and 4 bits, which makes 20.
    EXPECT_EQ(popCount(0x00FF00000000FF0Full), 20u);
}

// Each shift drops any square that would leave the board. North loses h8, and east loses both h1
// and h5. North-east of h1, a1 and d8 therefore leaves only b2.
TEST_F(Queries, OneStepShiftsDoNotWrap) {
    const struct {
        const char* what;
        uint64 actual;
        const char* squares;
    } cases[] = {
        {"north", G::northOne(Set("a1 h8 d4")), "a2 d5"},
        {"south", G::southOne(Set("a1 h8 d4")), "h7 d3"},
        {"east", G::eastOne(Set("a1 h1 h5 d4")), "b1 e4"},
        {"west", G::westOne(Set("a1 h1 a5 d4")), "g1 c4"},
        {"north-east", G::northEastOne(Set("h1 a1 d8")), "b2"},
        {"north-west", G::northWestOne(Set("a1 h1")), "g2"},
        {"south-east", G::southEastOne(Set("h8 a8")), "b7"},
        {"south-west", G::southWestOne(Set("a8 h8 a1")), "g7"},
    };
    // Comparing square-name lists rather than raw words makes a failure print the squares that
    // differ.
    for (const auto& c : cases) EXPECT_EQ(Names(c.actual), Names(Set(c.squares))) << c.what;
}

TEST_F(Queries, SliderAttacks) {
    EXPECT_EQ(Names(G::rookAttacks(Set("a1"), Set("b1 a2"))), Names(Set("b1 a2")));
    // Both blockers sit at the far end of their rays, so the rook sees all of file a and rank 1
    // except its own square a1.
    EXPECT_EQ(G::rookAttacks(Set("a1"), Set("h1 a8")), (0x0101010101010101ull | 0xFFull) & ~1ull);
    EXPECT_EQ(Names(G::rookAttacks(Set("e4"), Set("e6 c4 e1 h4 a1"))), Names(Set("e1 e2 e3 e5 e6 d4 c4 f4 g4 h4")));
    const uint64 diagonals = Set("a1 b2 c3 e5 f6 g7 h8 a7 b6 c5 e3 f2 g1");
    EXPECT_EQ(G::bishopAttacks(Set("d4"), 0), diagonals);
    // pieces outside the mask (on the edge) never change the set
    const uint64 edges = 0xFF818181818181FFull;
    EXPECT_EQ(G::bishopAttacks(Set("d4"), edges), diagonals);
    // The rook blockers a4, h4, d1 and d8 each end a ray anyway, so the result equals the
    // empty-board set.
    EXPECT_EQ(G::rookAttacks(Set("d4"), Set("a4 h4 d1 d8")), G::rookAttacks(Set("d4"), 0));
    // the first blocker is in the set, whatever its colour; what lies beyond it is not
    EXPECT_EQ(Names(G::bishopAttacks(Set("d4"), Set("f6 b2 g7"))), Names(Set("c3 b2 e5 f6 a7 b6 c5 e3 f2 g1")));
    // a queen is the union of both
    EXPECT_EQ(G::multiRookAttacks(Set("a1 h8"), 0), G::rookAttacks(Set("a1"), 0) | G::rookAttacks(Set("h8"), 0));
    // The union also holds with a shared blocker: d2 stops c1's north-east ray but does not touch
    // f1's rays.
    EXPECT_EQ(G::multiBishopAttacks(Set("c1 f1"), Set("d2")),
              G::bishopAttacks(Set("c1"), Set("d2")) | G::bishopAttacks(Set("f1"), Set("d2")));
    // An empty source set yields no attacks, even on a fully occupied board.
    EXPECT_EQ(G::multiBishopAttacks(0, ~0ull), 0u);
}

// Set-wise attacks are the union of each square's attacks. The corners a1 and h8 contribute two
// knight squares each.
TEST_F(Queries, SetWiseKingAndKnightAttacks) {
    EXPECT_EQ(Names(G::knightAttacks(Set("a1 h8"))), Names(Set("b3 c2 g6 f7")));
    EXPECT_EQ(Names(G::knightAttacks(Set("h4"))), Names(Set("g2 f3 f5 g6")));
    EXPECT_EQ(Names(G::kingAttacks(Set("a1"))), Names(Set("a2 b1 b2")));
    EXPECT_EQ(Names(G::kingAttacks(Set("h4"))), Names(Set("g3 h3 g4 g5 h5")));
    // Every single-square result equals the host table entry, so the shifts and the tables agree
    // on the board edges.
    for (int sq = 0; sq < 64; ++sq) {
        EXPECT_EQ(G::kingAttacks(1ull << sq), hostKingAttacks[sq]) << sq;
        EXPECT_EQ(G::knightAttacks(1ull << sq), hostKnightAttacks[sq]) << sq;
    }
}

// The second argument is the set of empty squares. The fill includes the first occupied square
// (c1, e1) and then stops. A source on the far edge yields zero.
TEST_F(Queries, RankFills) {
    const uint64 empty = ~Set("c1");
    EXPECT_EQ(Names(G::eastAttacks(Set("a1"), empty)), "b1 c1");
    EXPECT_EQ(G::eastAttacks(Set("h3"), ~0ull), 0u);
    EXPECT_EQ(Names(G::eastAttacks(Set("a2"), ~0ull)), "b2 c2 d2 e2 f2 g2 h2");
    EXPECT_EQ(Names(G::westAttacks(Set("h1"), ~Set("e1"))), "e1 f1 g1");
    EXPECT_EQ(G::westAttacks(Set("a6"), ~0ull), 0u);
    EXPECT_EQ(Names(G::westAttacks(Set("h8"), ~0ull)), "a8 b8 c8 d8 e8 f8 g8");
}

// With the king on e1, a piece of either colour is pinned only when it is the only piece between
// the king and an enemy slider moving along that line. A rook next to the king gives check, which
// is not a pin.
TEST_F(Queries, PinnedPieces) {
    const uint8 e1 = static_cast<uint8>(coretest::Sq("e1"));
    const struct {
        const char* what;
        uint64 enemyBishops;
        uint64 enemyRooks;
        uint64 all;
        const char* pinned;
    } cases[] = {
        {"knight on e2, rook on e8", 0, Set("e8"), Set("e1 e2 e8"), "e2"},
        {"an enemy pawn on e2 counts too", 0, Set("e8"), Set("e1 e2 e8"), "e2"},
        {"two pieces between: none", 0, Set("e8"), Set("e1 e2 e3 e8"), ""},
        {"rook on e2 checks: none", 0, Set("e2"), Set("e1 e2"), ""},
        {"bishop on a5 pins c3", Set("a5"), 0, Set("e1 c3 a5"), "c3"},
        {"a rook does not pin along a diagonal", 0, Set("a5"), Set("e1 c3 a5"), ""},
        {"pins on two lines", Set("h4"), Set("a1"), Set("e1 f2 c1 a1 h4"), "c1 f2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Names(G::findPinnedPieces(e1, c.enemyBishops, c.enemyRooks, c.all)), Names(Set(c.pinned))) << c.what;
    }
}

TEST_F(Queries, AttackedSquares) {
    // White to move: king e4, black rook e8 and black king a8, black knight b6 defended by
    // the black pawn a7.
    const uint64 all = Set("e4 e8 a8 b6 a7");
    const uint64 attacked = G::findAttackedSquares(~all, 0, Set("e8"), Set("a7"), Set("b6"), Set("a8"), Set("e4"), 1);
    EXPECT_TRUE(attacked & Set("e3"));  // behind the king on the rook's file
    EXPECT_TRUE(attacked & Set("e1"));
    EXPECT_TRUE(attacked & Set("b6"));  // defended black piece
    EXPECT_TRUE(attacked & Set("d5 c4"));
    // The knight on b6 covers a4, c4, d5, d7, a8 and c8, and the rook covers only file e. No black
    // piece reaches d4, f4 or f3.
    EXPECT_FALSE(attacked & Set("d4 f4 f3"));
    // White attackers: pawn attacks go north
    const uint64 byWhite = G::findAttackedSquares(~Set("d4 a1 h8"), 0, 0, Set("d4"), 0, Set("a1"), Set("h8"), 0);
    EXPECT_EQ(Names(byWhite), Names(Set("c5 e5 a2 b1 b2")));
}

// The sq-prefixed readers return the host table entries. sqsInLine of a square with itself gives
// that square's file: 27 is d4, so file d. a1 and b3 share no line, so sqsInLineLUT gives zero.
TEST_F(Queries, TableReaders) {
    EXPECT_EQ(Names(G::sqsInBetween(0, 63)), "b2 c3 d4 e5 f6 g7");
    EXPECT_EQ(G::sqsInLine(27, 27), 0x0808080808080808ull);
    EXPECT_EQ(sqsInLineLUT(0, 17), 0u);
    EXPECT_EQ(Names(sqKnightAttacks(0)), "c2 b3");
    EXPECT_EQ(sqKingAttacks(63), Set("g8 g7 h7"));
    EXPECT_EQ(sq_rook_magics_fancy(2).position, 0);
    EXPECT_EQ(sq_bishop_magics_fancy(28).magic, 0x0000404004010040ull);
    EXPECT_EQ(sq_fancy_magic_lookup_table(97263), host_fancy_magic_lookup_table[97263]);
    EXPECT_NE(sq_fancy_magic_lookup_table(97263), 0u);
}

}  // namespace
