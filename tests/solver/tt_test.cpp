// Device transposition table: slot and check functions, both access protocols.
#include "solver/tt.cuh"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

struct SlotCase {
    uint32 depth;
    uint32 bankMod;
    uint64 slot;
};

class TtSlot : public ::testing::TestWithParam<SlotCase> {};

// Key {low 2, high 0} in a table of 2^20 slots.
TEST_P(TtSlot, DepthAndBankPickTheSlot) {
    const HashKey128b key{2, 0};
    EXPECT_EQ(MakeTtIndex(key, GetParam().depth, (1ull << 20) - 1, GetParam().bankMod), GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(Figures, TtSlot,
                         ::testing::Values(SlotCase{2, 2, 0x44FBC}, SlotCase{3, 2, 0xC104D}, SlotCase{2, 4, 0x84FBC},
                                           SlotCase{3, 4, 0xC104D}, SlotCase{2, 1, 0x44FBC}));

TEST(TtSlot, CheckWordAndTinyTables) {
    EXPECT_EQ(MakeTtHigh(HashKey128b{2, 0}, 2), 0x3C6EF372FE94F82Aull);
    EXPECT_EQ(10ull * kTtCheckDepthMul, 0x2E2AC13EF8E8D8D2ull);
    EXPECT_EQ(10ull * kTtIndexDepthMul, 0x3114E5FC2FBD421Eull);
    // Fewer slots than banks: no banks, slot = h & mask.
    const HashKey128b key{12345, 678};
    for (uint32 depth = 2; depth < 8; ++depth) {
        EXPECT_EQ(MakeTtIndex(key, depth, 1, 4), MakeTtIndex(key, depth, 1, 1));
        EXPECT_EQ(MakeTtIndex(key, depth, 0, 2), 0u);
    }
    // With two banks even depths stay in the lower half, odd depths in the upper half.
    for (uint64 low = 2; low < 200; ++low) {
        EXPECT_LT(MakeTtIndex(HashKey128b{low, low * 7}, 4, 1023, 2), 512u);
        EXPECT_GE(MakeTtIndex(HashKey128b{low, low * 7}, 5, 1023, 2), 512u);
    }
}

struct Protocol {
    bool lockless;
    const char* name;
};

class TtProtocol : public ::testing::TestWithParam<Protocol> {
protected:
    static constexpr uint64 kMask = 1023;
    std::vector<FastTtEntry> table = std::vector<FastTtEntry>(kMask + 1, FastTtEntry{0, 0, 0});
    FastDeviceMetrics metrics{};

    bool Probe(HashKey128b key, uint32 depth, uint64* count, uint32 banks = 2) {
        return GetParam().lockless ? FastTtProbeGuarded(table.data(), kMask, key, depth, banks, count)
                                   : FastTtProbeLocked(table.data(), kMask, key, depth, banks, count);
    }
    void Store(HashKey128b key, uint32 depth, uint64 count, uint32 banks = 2) {
        if (GetParam().lockless) {
            FastTtStoreGuarded(table.data(), kMask, key, depth, banks, count, &metrics);
        } else {
            FastTtStoreLocked(table.data(), kMask, key, depth, banks, count, &metrics);
        }
    }
    FastTtEntry& SlotOf(HashKey128b key, uint32 depth) { return table[MakeTtIndex(key, depth, kMask, 2)]; }
};

TEST_P(TtProtocol, StoredCountsComeBackAtTheirDepthOnly) {
    const HashKey128b a{0x1111222233334444, 0x5555666677778888};
    uint64 found = 99;
    EXPECT_FALSE(Probe(a, 3, &found));
    Store(a, 3, 8902);
    ASSERT_TRUE(Probe(a, 3, &found));
    EXPECT_EQ(found, 8902u);
    for (uint32 depth : {2u, 4u, 5u, 7u}) EXPECT_FALSE(Probe(a, depth, &found)) << depth;
    // Without banks too: the depth enters the check word, not only the slot.
    Store(a, 4, 1, 1);
    EXPECT_FALSE(Probe(a, 5, &found, 1));
    // A count of 0 is a valid entry.
    const HashKey128b mate{0xABCDEF, 0x1234};
    Store(mate, 2, 0);
    found = 7;
    ASSERT_TRUE(Probe(mate, 2, &found));
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(metrics.tt_stores, 3u);
}

TEST_P(TtProtocol, KeysBelowTwoAreNeverStoredOrFound) {
    for (uint64 low : {0ull, 1ull}) {
        const HashKey128b key{low, 77};
        Store(key, 2, 5);
        uint64 found = 0;
        EXPECT_FALSE(Probe(key, 2, &found));
    }
    for (const FastTtEntry& e : table) EXPECT_EQ(e.key | e.check | e.count, 0u);
    EXPECT_EQ(metrics.tt_stores, 0u);
    EXPECT_EQ(metrics.tt_collisions, 0u);
}

TEST_P(TtProtocol, ReplacementAndCollisionCounting) {
    // Two positions that share a slot at depth 2: equal high word and index input.
    const HashKey128b a{1000, 42};
    HashKey128b b{0, 42};
    for (uint64 low = 1001;; ++low) {
        b.low = low;
        if (MakeTtIndex(b, 2, kMask, 2) == MakeTtIndex(a, 2, kMask, 2)) break;
    }
    Store(a, 2, 10);        // empty slot: no collision
    Store(a, 2, 11);        // same key: no collision
    Store(b, 2, 12);        // another position: a collision in the locked protocol only
    uint64 found = 0;
    EXPECT_FALSE(Probe(a, 2, &found));
    ASSERT_TRUE(Probe(b, 2, &found));
    EXPECT_EQ(found, 12u);
    EXPECT_EQ(metrics.tt_stores, 3u);
    EXPECT_EQ(metrics.tt_collisions, GetParam().lockless ? 0u : 1u);
}

TEST_P(TtProtocol, InAOneSlotTableOnlyTheCheckWordPartsTwoDepths) {
    // Every depth maps to slot 0 with any bank count, and the key word is the same: the
    // depth reaches the probe only through the check word.
    const HashKey128b a{0x1111222233334444, 0x5555666677778888};
    for (uint32 banks : {1u, 2u, 4u}) {
        FastTtEntry slot{0, 0, 0};
        const auto probe = [&](uint32 depth, uint64* count) {
            return GetParam().lockless ? FastTtProbeGuarded(&slot, 0, a, depth, banks, count)
                                       : FastTtProbeLocked(&slot, 0, a, depth, banks, count);
        };
        const auto store = [&](uint32 depth, uint64 count) {
            if (GetParam().lockless) {
                FastTtStoreGuarded(&slot, 0, a, depth, banks, count, &metrics);
            } else {
                FastTtStoreLocked(&slot, 0, a, depth, banks, count, &metrics);
            }
        };
        uint64 found = 0;
        store(3, 100);
        ASSERT_TRUE(probe(3, &found)) << banks;
        EXPECT_EQ(found, 100u);
        for (uint32 depth : {2u, 4u, 5u, 7u}) EXPECT_FALSE(probe(depth, &found)) << banks << " depth " << depth;
        store(4, 200);
        EXPECT_FALSE(probe(3, &found)) << banks;
        ASSERT_TRUE(probe(4, &found)) << banks;
        EXPECT_EQ(found, 200u);
    }
    EXPECT_EQ(metrics.tt_collisions, 0u);  // the same key replaced itself
}

TEST_P(TtProtocol, OneKeyMixedAcrossTwoDepthsIsAMiss) {
    // One position stored at depths 3 and 5 into a one-slot table: both stores publish the
    // same key, so only the check word can refuse a slot left with the check of one store and
    // the count of the other (as a probe racing the second store may read it).
    const HashKey128b a{0x1111222233334444, 0x5555666677778888};
    FastTtEntry slot{0, 0, 0};
    const auto store = [&](uint32 depth, uint64 count) {
        if (GetParam().lockless) {
            FastTtStoreGuarded(&slot, 0, a, depth, 1, count, nullptr);
        } else {
            FastTtStoreLocked(&slot, 0, a, depth, 1, count, nullptr);
        }
    };
    const auto probe = [&](uint32 depth, uint64* count) {
        return GetParam().lockless ? FastTtProbeGuarded(&slot, 0, a, depth, 1, count)
                                   : FastTtProbeLocked(&slot, 0, a, depth, 1, count);
    };
    store(3, 8902);
    const FastTtEntry atThree = slot;
    store(5, 4865609);
    const FastTtEntry atFive = slot;
    uint64 found = 0;
    for (const auto& [check, count] : {std::pair{atThree.check, atFive.count}, std::pair{atFive.check, atThree.count}}) {
        slot.check = check;
        slot.count = count;
        EXPECT_FALSE(probe(3, &found)) << found;
        EXPECT_FALSE(probe(5, &found)) << found;
    }
}

INSTANTIATE_TEST_SUITE_P(Both, TtProtocol, ::testing::Values(Protocol{true, "guarded"}, Protocol{false, "locked"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TtGuarded, TornEntryIsAMissForBothPositions) {
    std::vector<FastTtEntry> table(1024, FastTtEntry{0, 0, 0});
    // Two positions (different high words) on one slot at depth 3 without banks.
    const HashKey128b a{5000, 0xAAAA};
    HashKey128b b{5001, 0xBBBB};
    while (MakeTtIndex(b, 3, 1023, 1) != MakeTtIndex(a, 3, 1023, 1)) ++b.low;
    FastTtEntry& slot = table[MakeTtIndex(a, 3, 1023, 1)];
    FastTtStoreGuarded(table.data(), 1023, b, 3, 1, 777, nullptr);
    const FastTtEntry fromB = slot;
    FastTtStoreGuarded(table.data(), 1023, a, 3, 1, 555, nullptr);
    // Key of a's store, count and check of b's.
    slot.count = fromB.count;
    slot.check = fromB.check;
    uint64 found = 0;
    EXPECT_FALSE(FastTtProbeGuarded(table.data(), 1023, a, 3, 1, &found));
    EXPECT_FALSE(FastTtProbeGuarded(table.data(), 1023, b, 3, 1, &found));
    // A count torn from its own check word is refused as well.
    FastTtStoreGuarded(table.data(), 1023, a, 3, 1, 555, nullptr);
    ASSERT_TRUE(FastTtProbeGuarded(table.data(), 1023, a, 3, 1, &found));
    slot.count = 556;
    EXPECT_FALSE(FastTtProbeGuarded(table.data(), 1023, a, 3, 1, &found));
}

TEST(TtLocked, ALockedSlotMissesWithoutWaiting) {
    std::vector<FastTtEntry> table(1024, FastTtEntry{0, 0, 0});
    const HashKey128b a{5000, 0xAAAA};
    FastTtStoreLocked(table.data(), 1023, a, 3, 2, 99, nullptr);
    table[MakeTtIndex(a, 3, 1023, 2)].key = 1;  // a store in progress
    uint64 found = 0;
    EXPECT_FALSE(FastTtProbeLocked(table.data(), 1023, a, 3, 2, &found));
}

}  // namespace
