// Host lookup tables: between/line, empty-board sets, masks, the fancy-magic table, Zobrist data.
#include "core/tables.h"

#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace {

using coretest::Names;
using coretest::Set;
using coretest::Sq;

// Builds the host tables once, before any test in the suite reads them.
class HostTablesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BuildHostTables(); }
};

// Attack set of a slider found by stepping along its rays until a blocker or the edge.
uint64 WalkRays(int square, bool rook, uint64 occupancy) {
    static const int kRookDirs[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    static const int kBishopDirs[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    const auto& dirs = rook ? kRookDirs : kBishopDirs;
    uint64 set = 0;
    for (const auto& d : dirs) {
        for (int f = square % 8 + d[0], r = square / 8 + d[1]; f >= 0 && f < 8 && r >= 0 && r < 8;
             f += d[0], r += d[1]) {
            set |= 1ull << (r * 8 + f);
            if (occupancy & (1ull << (r * 8 + f))) break;
        }
    }
    return set;
}

// Every subset of mask, in the builder's subset order.
std::vector<uint64> Subsets(uint64 mask) {
    // (subset - mask) & mask steps through every subset of mask, from the empty set back to zero,
    // so the do-while yields 2^popcount entries. Mask 0b1010 gives 0, 0b0010, 0b1000, 0b1010.
    std::vector<uint64> out;
    uint64 subset = 0;
    do {
        out.push_back(subset);
        subset = (subset - mask) & mask;
    } while (subset);
    return out;
}

struct PairCase {
    const char* a;
    const char* b;
    const char* squares;
};

// The between set excludes both ends. It is empty for adjacent squares and for pairs not sharing a
// rank, file or diagonal, such as a1-b3 or h2-a3.
TEST_F(HostTablesTest, BetweenEntries) {
    const PairCase cases[] = {
        {"a1", "h8", "b2 c3 d4 e5 f6 g7"}, {"h8", "a1", "b2 c3 d4 e5 f6 g7"}, {"a1", "b3", ""},
        {"a1", "a1", ""},                  {"e4", "e5", ""},                  {"e4", "f5", ""},
        {"a1", "h1", "b1 c1 d1 e1 f1 g1"}, {"c2", "c7", "c3 c4 c5 c6"},       {"h1", "a8", "g2 f3 e4 d5 c6 b7"},
        {"h2", "a3", ""},
    };
    for (const PairCase& c : cases) {
        EXPECT_EQ(Names(hostBetween[Sq(c.a)][Sq(c.b)]), c.squares) << c.a << "-" << c.b;
    }
}

// The line set runs from edge to edge and includes both squares. A square paired with itself gives
// its file, and the short diagonal g1-h2 holds only two squares.
TEST_F(HostTablesTest, LineEntries) {
    const PairCase cases[] = {
        {"a1", "c3", "a1 b2 c3 d4 e5 f6 g7 h8"},
        {"a1", "b3", ""},
        {"d4", "d4", "d1 d2 d3 d4 d5 d6 d7 d8"},
        {"e4", "e5", "e1 e2 e3 e4 e5 e6 e7 e8"},
        {"b6", "f6", "a6 b6 c6 d6 e6 f6 g6 h6"},
        {"e4", "c6", "h1 g2 f3 e4 d5 c6 b7 a8"},
        {"g1", "h2", "g1 h2"},
    };
    for (const PairCase& c : cases) {
        EXPECT_EQ(Names(hostLine[Sq(c.a)][Sq(c.b)]), Names(Set(c.squares))) << c.a << "-" << c.b;
    }
}

// ASSERT returns from the test at the first mismatch, so a broken table reports one pair instead
// of up to 4096.
TEST_F(HostTablesTest, BetweenAndLineAreSymmetric) {
    for (int a = 0; a < 64; ++a) {
        for (int b = 0; b < 64; ++b) {
            ASSERT_EQ(hostBetween[a][b], hostBetween[b][a]) << a << " " << b;
            ASSERT_EQ(hostLine[a][b], hostLine[b][a]) << a << " " << b;
            // between lies on the line and holds neither end
            ASSERT_EQ(hostBetween[a][b] & ~hostLine[a][b], 0ull);
            ASSERT_EQ(hostBetween[a][b] & ((1ull << a) | (1ull << b)), 0ull);
        }
    }
}

struct SetCase {
    const char* what;
    uint64 actual;
    const char* squares;
};

// The masked sets drop the last square of each ray, since a piece there cannot change the attack
// set. For example, the a1 rook mask lacks both a8 and h1.
TEST_F(HostTablesTest, EmptyBoardSetsAndMasks) {
    const SetCase cases[] = {
        {"knight a1", hostKnightAttacks[Sq("a1")], "b3 c2"},
        {"knight h8", hostKnightAttacks[Sq("h8")], "g6 f7"},
        {"king h8", hostKingAttacks[Sq("h8")], "g8 g7 h7"},
        {"king e4", hostKingAttacks[Sq("e4")], "d3 e3 f3 d4 f4 d5 e5 f5"},
        {"rook mask a1", hostRookAttacksMasked[Sq("a1")], "a2 a3 a4 a5 a6 a7 b1 c1 d1 e1 f1 g1"},
        {"rook mask e4", hostRookAttacksMasked[Sq("e4")], "e2 e3 e5 e6 e7 b4 c4 d4 f4 g4"},
        {"bishop mask d4", hostBishopAttacksMasked[Sq("d4")], "b2 c3 e5 f6 g7 c5 b6 e3 f2"},
        {"bishop mask a1", hostBishopAttacksMasked[Sq("a1")], "b2 c3 d4 e5 f6 g7"},
        {"bishop d4", hostBishopAttacks[Sq("d4")], "a1 b2 c3 e5 f6 g7 h8 a7 b6 c5 e3 f2 g1"},
    };
    for (const SetCase& c : cases) EXPECT_EQ(Names(c.actual), Names(Set(c.squares))) << c.what;
    // The full rook set from a1 is 7 file squares plus 7 rank squares.
    EXPECT_EQ(__builtin_popcountll(hostRookAttacks[Sq("a1")]), 14);
    EXPECT_EQ(__builtin_popcountll(hostBishopAttacks[Sq("d4")]), 13);
}

// A rook mask drops one end square per ray that leaves the board's interior, giving 12 in a
// corner, 11 on an edge and 10 inside. The ring is 1 for the four centre squares (d4: |6 - 7| = 1,
// size 9), 3 for the next ring (size 7), 6 for corners and 5 elsewhere.
TEST_F(HostTablesTest, MaskSizesBySquare) {
    for (int sq = 0; sq < 64; ++sq) {
        const int f = sq % 8, r = sq / 8;
        const bool fileEdge = f == 0 || f == 7, rankEdge = r == 0 || r == 7;
        const int rookSize = fileEdge && rankEdge ? 12 : (fileEdge || rankEdge ? 11 : 10);
        EXPECT_EQ(__builtin_popcountll(hostRookAttacksMasked[sq]), rookSize) << sq;
        const int ring = std::max(std::abs(2 * f - 7), std::abs(2 * r - 7));  // 1 centre .. 7 edge
        int bishopSize = 5;
        if (ring == 1) bishopSize = 9;
        else if (ring == 3) bishopSize = 7;
        else if (fileEdge && rankEdge) bishopSize = 6;
        EXPECT_EQ(__builtin_popcountll(hostBishopAttacksMasked[sq]), bishopSize) << sq;
    }
}

// The empty-board sets against the ray walk and a step walk: no set wraps around an edge.
TEST_F(HostTablesTest, EmptyBoardSetsEqualWalks) {
    for (int sq = 0; sq < 64; ++sq) {
        EXPECT_EQ(hostRookAttacks[sq], WalkRays(sq, true, 0)) << sq;
        EXPECT_EQ(hostBishopAttacks[sq], WalkRays(sq, false, 0)) << sq;
        uint64 king = 0, knight = 0;
        for (int df = -2; df <= 2; ++df) {
            for (int dr = -2; dr <= 2; ++dr) {
                const int f = sq % 8 + df, r = sq / 8 + dr;
                if (f < 0 || f > 7 || r < 0 || r > 7) continue;
                const int d2 = df * df + dr * dr;
                if (d2 == 1 || d2 == 2) king |= 1ull << (r * 8 + f);
                if (d2 == 5) knight |= 1ull << (r * 8 + f);
            }
        }
        EXPECT_EQ(hostKingAttacks[sq], king) << sq;
        EXPECT_EQ(hostKnightAttacks[sq], knight) << sq;
    }
}

// For every square, every subset of its mask (and the same with random bits outside the
// mask), the set at the scheme's slot equals the ray walk; every slot reached lies in the
// table, the highest is its last one, and no slot outside those reached holds a set.
TEST_F(HostTablesTest, FancySlotsEqualRayWalks) {
    // A fixed seed makes the random outside bits the same on every run. Those bits lie off the
    // rays or on ray ends, so the walk must still match while the mask removes them from the
    // index.
    std::mt19937_64 rng(20240611);
    std::vector<bool> reached(kFancyMagicTableSlots, false);
    int64 highest = -1;
    for (int kind = 0; kind < 2; ++kind) {
        const bool rook = kind == 0;
        for (int sq = 0; sq < 64; ++sq) {
            const uint64 mask = rook ? hostRookAttacksMasked[sq] : hostBishopAttacksMasked[sq];
            const FancyMagicEntry e = rook ? host_rook_magics_fancy[sq] : host_bishop_magics_fancy[sq];
            // Shifting right by 52 keeps the top 12 bits of the product for rooks; shifting by 55
            // keeps the top 9 bits for bishops.
            const int shift = rook ? 52 : 55;
            for (const uint64 subset : Subsets(mask)) {
                const uint64 outside = rng() & ~mask;
                const uint64 occupancy = subset | outside;
                const int64 slot =
                    static_cast<int64>(e.position) + static_cast<int64>(((occupancy & mask) * e.magic) >> shift);
                ASSERT_GE(slot, 0);
                ASSERT_LT(slot, kFancyMagicTableSlots) << (rook ? "rook " : "bishop ") << sq;
                ASSERT_EQ(host_fancy_magic_lookup_table[slot], WalkRays(sq, rook, occupancy))
                    << (rook ? "rook " : "bishop ") << sq << " occupancy " << std::hex << occupancy;
                reached[slot] = true;
                highest = std::max(highest, slot);
            }
        }
    }
    // The highest slot reached being the last slot means the table has no unused tail.
    EXPECT_EQ(highest, kFancyMagicTableSlots - 1);
    for (int slot = 0; slot < kFancyMagicTableSlots; ++slot) {
        if (!reached[slot]) {
            ASSERT_EQ(host_fancy_magic_lookup_table[slot], 0ull) << slot;
        }
    }
}

// Pins a few built-in magics and offsets, and checks that both entry arrays start on a 16-byte
// boundary.
TEST_F(HostTablesTest, BuiltInEntries) {
    EXPECT_EQ(host_rook_magics_fancy[Sq("a1")].magic, 0x00A801F7FBFEFFFFull);
    EXPECT_EQ(host_rook_magics_fancy[Sq("a1")].position, 85487);
    EXPECT_EQ(host_rook_magics_fancy[Sq("c1")].position, 0);
    EXPECT_EQ(host_rook_magics_fancy[Sq("e6")].magic, 0x0000010002002020ull);
    EXPECT_EQ(host_rook_magics_fancy[Sq("e6")].position, 96240);
    EXPECT_EQ(host_bishop_magics_fancy[Sq("a1")].magic, 0x007BFEFFBFEFFBFFull);
    EXPECT_EQ(host_bishop_magics_fancy[Sq("e4")].position, 92656);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host_rook_magics_fancy) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host_bishop_magics_fancy) % 16, 0u);
}

// All 128 built-in entries fill one fresh table without a conflict, into the same table.
TEST_F(HostTablesTest, BuiltInEntriesFillWithoutConflict) {
    // Each build gets the region starting at the entry's offset and the room left up to the
    // table's end. A region that would run past the end is therefore refused, and the filled copy
    // must equal the shared table slot for slot.
    std::vector<uint64> table(kFancyMagicTableSlots, 0);
    for (int sq = 0; sq < 64; ++sq) {
        const FancyMagicEntry r = host_rook_magics_fancy[sq];
        const FancyMagicEntry b = host_bishop_magics_fancy[sq];
        EXPECT_TRUE(BuildRookFancyMagics(sq, table.data() + r.position, r.magic, kFancyMagicTableSlots - r.position))
            << "rook " << sq;
        EXPECT_TRUE(
            BuildBishopFancyMagics(sq, table.data() + b.position, b.magic, kFancyMagicTableSlots - b.position))
            << "bishop " << sq;
    }
    EXPECT_TRUE(std::equal(table.begin(), table.end(), host_fancy_magic_lookup_table));
}

// Fill of one region: the built-in entry fills a scratch region like the shared table; a
// magic that sends different sets to one slot, or a slot past the table, is refused.
TEST_F(HostTablesTest, FillRefusesConflictsAndSlotsOutsideTheTable) {
    const int sq = Sq("a1");
    const FancyMagicEntry e = host_rook_magics_fancy[sq];
    std::vector<uint64> region(1 << kRookIndexBits, 0);
    // A region of 1 << kRookIndexBits slots holds every rook index. Slots left at zero were not
    // filled and are skipped in the comparison.
    ASSERT_TRUE(BuildRookFancyMagics(sq, region.data(), e.magic, static_cast<int64>(region.size())));
    for (size_t i = 0; i < region.size(); ++i) {
        if (region[i]) {
            ASSERT_EQ(region[i], host_fancy_magic_lookup_table[e.position + i]) << i;
        }
    }

    std::vector<uint64> scratch(1 << kRookIndexBits, 0);
    // A zero magic sends every subset to slot 0, where different attack sets collide, so the build
    // is refused.
    EXPECT_FALSE(BuildRookFancyMagics(sq, scratch.data(), 0, static_cast<int64>(scratch.size())));

    // The d4 bishop rays give 4 * 3 * 3 * 3 = 108 distinct attack sets. These fit into 512 slots
    // but cannot all fit into 16, so the second fill is refused.
    const std::vector<uint64> subsets = Subsets(hostBishopAttacksMasked[Sq("d4")]);
    std::vector<uint64> sets;
    for (uint64 s : subsets) sets.push_back(WalkRays(Sq("d4"), false, s));
    const FancyMagicEntry b = host_bishop_magics_fancy[Sq("d4")];
    std::vector<uint64> small(1 << kBishopIndexBits, 0);
    EXPECT_TRUE(FillFancyMagicSlots(subsets.data(), sets.data(), static_cast<int>(subsets.size()), kBishopIndexBits,
                                    b.magic, small.data(), 512));
    // The region is cleared so that the second fill starts from the same zeroed region as the
    // first.
    std::fill(small.begin(), small.end(), 0);
    EXPECT_FALSE(FillFancyMagicSlots(subsets.data(), sets.data(), static_cast<int>(subsets.size()), kBishopIndexBits,
                                     b.magic, small.data(), 16));
}

// Spot-checks the low and high words at a few indices. It then checks that each table's
// kZobristWords words are distinct and nonzero, and that the host copies equal the constant
// tables.
TEST_F(HostTablesTest, ZobristWords) {
    const struct {
        int index;
        uint64 low;
        uint64 high;
    } given[] = {
        {0, 0xe8ffd2d31088b8f1ull, 0x636ffe5614816a4cull},
        {768, 0x4a6a19b29e32a270ull, 0xb596d04538380589ull},
        {772, 0xc90f24ec5a872dbbull, 0xbb1b09722ead36b5ull},
        {780, 0xbd8c19c51bd1395aull, 0xb1236143194b78afull},
    };
    for (const auto& g : given) {
        EXPECT_EQ(kZobTable[g.index], g.low) << g.index;
        EXPECT_EQ(kZob2Table[g.index], g.high) << g.index;
    }
    for (const uint64* table : {kZobTable, kZob2Table}) {
        const std::set<uint64> distinct(table, table + kZobristWords);
        EXPECT_EQ(distinct.size(), static_cast<size_t>(kZobristWords));
        EXPECT_EQ(distinct.count(0), 0u);
    }
    EXPECT_TRUE(std::equal(kZobTable, kZobTable + kZobristWords, hostZob));
    EXPECT_TRUE(std::equal(kZob2Table, kZob2Table + kZobristWords, hostZob2));
}

}  // namespace
