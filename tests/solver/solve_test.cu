// Persistent solve kernels and the device search, against known perft totals.
#include "core/MoveGeneratorBitboard.h"
#include "core/tables.h"
#include "solver/solve_kernels.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brixtest::Collect;
using brixtest::FromFen;
using brixtest::HostGenerateMoves;
using brixtest::HostMakeMove;
using brixtest::Upload;

enum class Family { Plain, Hashed, Weighted };
enum class Table { None, Guarded, Locked };

// One frontier in device memory with the run's total, work counter, counters and table.
struct Solve {
    std::vector<HexaBitBoardPosition> positions;
    std::vector<uint64> weights;
    HexaBitBoardPosition* d_positions = nullptr;
    HashKey128b* d_hashes = nullptr;
    uint64* d_weights = nullptr;
    uint64* d_total = nullptr;
    uint64* d_next = nullptr;
    FastDeviceMetrics* d_metrics = nullptr;
    FastTtEntry* d_tt = nullptr;
    uint64 tt_mask = 0;
    bool lockless = true;
    uint32 min_depth = 2;
    uint32 banks = 2;

    Solve(std::vector<HexaBitBoardPosition> frontier, Table table, uint64 weight = 1, uint64 slots = 1ull << 16)
        : Solve(frontier, std::vector<uint64>(frontier.size(), weight), table, slots) {}
    Solve(std::vector<HexaBitBoardPosition> frontier, std::vector<uint64> frontier_weights, Table table,
          uint64 slots = 1ull << 16)
        : positions(std::move(frontier)), weights(std::move(frontier_weights)) {
        std::vector<HashKey128b> keys;
        for (const auto& p : positions) keys.push_back(MoveGeneratorBitboard::computeZobristKey128b(&p));
        d_positions = Upload(positions);
        d_hashes = Upload(keys);
        d_weights = Upload(weights);
        d_total = Upload(std::vector<uint64>{0});
        d_next = Upload(std::vector<uint64>{0});
        d_metrics = Upload(std::vector<FastDeviceMetrics>{FastDeviceMetrics{}});
        if (table != Table::None) {
            tt_mask = slots - 1;
            d_tt = Upload(std::vector<FastTtEntry>(tt_mask + 1, FastTtEntry{0, 0, 0}));
            lockless = table == Table::Guarded;
        }
    }
    ~Solve() {
        for (void* p : {static_cast<void*>(d_positions), static_cast<void*>(d_hashes), static_cast<void*>(d_weights),
                        static_cast<void*>(d_total), static_cast<void*>(d_next), static_cast<void*>(d_metrics),
                        static_cast<void*>(d_tt)}) {
            cudaFree(p);
        }
    }

    void Launch(Family family, uint32 depth, bool dynamic, int32 blocks = 2, int32 threads = 64,
                bool resetNext = true) {
        if (resetNext) {
            ASSERT_EQ(cudaMemset(d_next, 0, sizeof(uint64)), cudaSuccess);
        }
        const uint64 n = positions.size();
        const dim3 grid(blocks), block(threads);
        const uint32 minDepth = min_depth;
        switch (family) {
            case Family::Plain:
                if (dynamic) {
                    LaunchKernel(FastSolveKernel, grid, block, d_positions, n, depth, d_tt, tt_mask, minDepth, banks,
                                 lockless, d_total, d_next, d_metrics);
                } else {
                    LaunchSolveStatic(depth, blocks, threads, d_positions, n, d_tt, tt_mask, minDepth, banks, lockless,
                                      d_total, d_next, d_metrics);
                }
                break;
            case Family::Hashed:
                if (dynamic) {
                    LaunchKernel(FastSolveKernelHashed, grid, block, d_positions, d_hashes, n, depth, d_tt, tt_mask,
                                 minDepth, banks, lockless, d_total, d_next, d_metrics);
                } else {
                    LaunchSolveStaticHashed(depth, blocks, threads, d_positions, d_hashes, n, d_tt, tt_mask, minDepth,
                                            banks, lockless, d_total, d_next, d_metrics);
                }
                break;
            case Family::Weighted:
                if (dynamic) {
                    LaunchKernel(FastSolveKernelWeightedHashed, grid, block, d_positions, d_hashes, d_weights, n,
                                 depth, d_tt, tt_mask, minDepth, banks, lockless, d_total, d_next, d_metrics);
                } else {
                    LaunchSolveStaticWeightedHashed(depth, blocks, threads, d_positions, d_hashes, d_weights, n, d_tt,
                                                    tt_mask, minDepth, banks, lockless, d_total, d_next, d_metrics);
                }
                break;
        }
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
    uint64 Total() const {
        uint64 t = 0;
        EXPECT_EQ(cudaMemcpy(&t, d_total, sizeof t, cudaMemcpyDeviceToHost), cudaSuccess);
        return t;
    }
    FastDeviceMetrics Metrics() const {
        FastDeviceMetrics m{};
        EXPECT_EQ(cudaMemcpy(&m, d_metrics, sizeof m, cudaMemcpyDeviceToHost), cudaSuccess);
        return m;
    }
};

// The device tables uploaded; every test on a reset device with the start-up's stack limit.
class SolveKernels : public brixtest::DeviceTest {
protected:
    static void SetUpTestSuite() {
        brixtest::ResetDevice({});
        InitDeviceTables();
    }
    size_t StackBytes() const override { return brixtest::kStartupStackBytes; }
};

// Frontier at `ply`, solved at `depth`: the sum is perft(ply + depth) of the suite's known totals.
struct TotalCase {
    const char* name;
    const char* fen;
    uint32 ply;
    uint32 depth;
    uint64 expected;
};

const TotalCase kTotals[] = {
    {"start", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 2, 2, 197281},
    {"cpw2", "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -", 1, 2, 97862},
    {"cpw3", "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", 2, 3, 674624},
    {"cpw4", "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", 1, 3, 422333},
    {"cpw4m", "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1", 2, 2, 422333},
    {"cpw5", "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", 1, 2, 62379},
    {"cpw6", "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", 1, 2, 89890},
};

TEST_F(SolveKernels, EveryFamilyTableAndDepthFormGivesTheKnownTotals) {
    for (const TotalCase& c : kTotals) {
        std::vector<HexaBitBoardPosition> frontier;
        Collect(FromFen(c.fen), c.ply, frontier);
        for (Family family : {Family::Plain, Family::Hashed, Family::Weighted}) {
            for (Table table : {Table::None, Table::Guarded, Table::Locked}) {
                for (bool dynamic : {false, true}) {
                    Solve s(frontier, table, family == Family::Weighted ? 3 : 1);
                    s.Launch(family, c.depth, dynamic);
                    const uint64 expected = c.expected * (family == Family::Weighted ? 3 : 1);
                    const std::string where = std::string(c.name) + " family " +
                                              std::to_string(static_cast<int>(family)) + " table " +
                                              std::to_string(static_cast<int>(table)) + (dynamic ? " dynamic" : " static");
                    EXPECT_EQ(s.Total(), expected) << where;
                    const FastDeviceMetrics m = s.Metrics();
                    EXPECT_EQ(m.tasks, frontier.size()) << where;
                    EXPECT_EQ(m.tt_probes, m.tt_hits + m.tt_misses) << where;
                    EXPECT_LE(m.tt_stores, m.tt_misses) << where;
                    if (table == Table::None) {
                        EXPECT_EQ(m.tt_probes | m.tt_stores | m.tt_collisions, 0u) << where;
                    } else {
                        EXPECT_GT(m.tt_probes, 0u) << where;
                    }
                    if (table == Table::Guarded) {
                        EXPECT_EQ(m.tt_collisions, 0u) << where;
                    }
                }
            }
        }
    }
}

TEST_F(SolveKernels, StaticAndRuntimeDepthCountTheSameNodesWithoutATable) {
    std::vector<HexaBitBoardPosition> frontier;
    Collect(FromFen(kTotals[1].fen), 1, frontier);
    for (uint32 depth = 1; depth <= 3; ++depth) {
        Solve a(frontier, Table::None), b(frontier, Table::None);
        a.Launch(Family::Hashed, depth, false);
        b.Launch(Family::Hashed, depth, true);
        EXPECT_EQ(a.Total(), b.Total());
        const FastDeviceMetrics ma = a.Metrics(), mb = b.Metrics();
        EXPECT_EQ(ma.movegen_calls, mb.movegen_calls) << depth;
        EXPECT_EQ(ma.count_moves_calls, mb.count_moves_calls) << depth;
    }
    const uint64 perft[] = {48, 2039, 97862};
    for (uint32 depth = 1; depth <= 3; ++depth) {
        Solve s(std::vector<HexaBitBoardPosition>{FromFen(kTotals[1].fen)}, Table::Guarded);
        s.Launch(Family::Plain, depth, false);
        EXPECT_EQ(s.Total(), perft[depth - 1]);
    }
}

TEST_F(SolveKernels, DepthZeroAddsOnePerPositionOrItsWeight) {
    std::vector<HexaBitBoardPosition> frontier;
    Collect(FromFen(kTotals[0].fen), 2, frontier);
    for (bool dynamic : {false, true}) {
        Solve plain(frontier, Table::Guarded), weighted(frontier, Table::Guarded, 5);
        plain.Launch(Family::Plain, 0, dynamic);
        weighted.Launch(Family::Weighted, 0, dynamic);
        EXPECT_EQ(plain.Total(), 400u);
        EXPECT_EQ(weighted.Total(), 2000u);
        const FastDeviceMetrics m = weighted.Metrics();
        EXPECT_EQ(m.tasks, 400u);
        EXPECT_EQ(m.movegen_calls | m.count_moves_calls | m.tt_probes | m.tt_stores, 0u);
    }
}

TEST_F(SolveKernels, LaunchesAddIntoOneTotalAndNeedAFreshWorkCounter) {
    std::vector<HexaBitBoardPosition> frontier;
    Collect(FromFen(kTotals[0].fen), 1, frontier);
    Solve s(frontier, Table::Guarded);
    s.Launch(Family::Hashed, 3, false);
    EXPECT_EQ(s.Total(), 197281u);
    s.Launch(Family::Hashed, 3, false);
    EXPECT_EQ(s.Total(), 2 * 197281u);
    s.Launch(Family::Hashed, 3, false, 2, 64, /*resetNext=*/false);
    EXPECT_EQ(s.Total(), 2 * 197281u);
    EXPECT_EQ(s.Metrics().tasks, 40u);
}

TEST_F(SolveKernels, AnyGridGivesTheSameTotalAndTasks) {
    std::vector<HexaBitBoardPosition> frontier;
    Collect(FromFen(kTotals[5].fen), 1, frontier);
    for (auto [blocks, threads] : {std::pair{1, 1}, std::pair{1, 32}, std::pair{7, 96}}) {
        Solve s(frontier, Table::Locked);
        s.Launch(Family::Plain, 3, false, blocks, threads);
        EXPECT_EQ(s.Total(), 2103487u) << blocks << "x" << threads;
        EXPECT_EQ(s.Metrics().tasks, 44u);
    }
}

TEST_F(SolveKernels, EmptyFrontierAddsNothing) {
    Solve s(std::vector<HexaBitBoardPosition>{}, Table::Guarded);
    s.Launch(Family::Weighted, 4, false);
    EXPECT_EQ(s.Total(), 0u);
    EXPECT_EQ(s.Metrics().tasks, 0u);
}

TEST_F(SolveKernels, MatedAndStalematedPositionsCountZeroAndAreStored) {
    // Fool's mate (white to move, mated) and a stalemate (black to move).
    std::vector<HexaBitBoardPosition> frontier = {
        FromFen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3"),
        FromFen("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1")};
    Solve s(frontier, Table::Guarded);
    s.Launch(Family::Hashed, 3, false);
    EXPECT_EQ(s.Total(), 0u);
    EXPECT_EQ(s.Metrics().tt_stores, 2u);
    s.Launch(Family::Hashed, 3, false);
    const FastDeviceMetrics m = s.Metrics();
    EXPECT_EQ(s.Total(), 0u);
    EXPECT_EQ(m.tt_hits, 2u);
}

// Pawn endings with blocked pawns: small trees up to depth 11. Totals for depths 1 to 11
// from Stockfish 15.1 (`go perft N`); depth 0 is 1.
struct Ending {
    const char* fen;
    uint64 perft[12];
};

const Ending kEndings[] = {
    {"8/5p2/5P1p/1p6/1P2p3/K1p1P3/2P5/1k6 w - - 0 1",
     {1, 1, 3, 7, 25, 54, 248, 1022, 5732, 28492, 179941, 1102368}},
    {"k7/2p5/2P2p2/5P2/1p3p2/1Pp2Pp1/pKP3P1/8 w - - 0 1",  // promotions on a1
     {1, 3, 10, 12, 50, 124, 633, 1558, 9926, 29091, 238215, 755602}},
    {"8/8/1p4p1/1P4P1/p1k5/Pp2p3/1P2P3/K7 b - - 0 1",
     {1, 4, 4, 22, 44, 248, 372, 2265, 4545, 28358, 47825, 305945}},
};

std::vector<HexaBitBoardPosition> EndingRoots() {
    std::vector<HexaBitBoardPosition> roots;
    for (const Ending& e : kEndings) roots.push_back(FromFen(e.fen));
    return roots;
}

std::string FamilyName(Family f) { return f == Family::Plain ? "plain" : f == Family::Hashed ? "hashed" : "weighted"; }
std::string TableName(Table t) { return t == Table::None ? "no table" : t == Table::Guarded ? "guarded" : "locked"; }

TEST_F(SolveKernels, EveryFamilyLaunchAndTableCountsDepthsZeroToEleven) {
    // One root per thread; the weighted family weighs the three roots 1, 2 and 5. Without a
    // table the search's counters follow from the totals alone: a node of remaining depth 2
    // or more generates its moves once, a node of depth 1 is counted once.
    const std::vector<uint64> weights = {1, 2, 5};
    for (uint32 depth = 0; depth <= 11; ++depth) {
        uint64 total = 0, weighted = 0, movegen = 0, counted = 0;
        for (size_t i = 0; i < std::size(kEndings); ++i) {
            total += kEndings[i].perft[depth];
            weighted += weights[i] * kEndings[i].perft[depth];
            for (uint32 k = 0; k + 2 <= depth; ++k) movegen += kEndings[i].perft[k];
            if (depth >= 1) counted += kEndings[i].perft[depth - 1];
        }
        for (Family family : {Family::Plain, Family::Hashed, Family::Weighted}) {
            for (Table table : {Table::None, Table::Guarded, Table::Locked}) {
                for (bool dynamic : {false, true}) {
                    const std::string where = "depth " + std::to_string(depth) + " " + FamilyName(family) + " " +
                                              TableName(table) + (dynamic ? " runtime kernel" : " launcher");
                    Solve s(EndingRoots(), weights, table);
                    s.Launch(family, depth, dynamic, 2, 4);
                    EXPECT_EQ(s.Total(), family == Family::Weighted ? weighted : total) << where;
                    const FastDeviceMetrics m = s.Metrics();
                    EXPECT_EQ(m.tasks, 3u) << where;
                    if (table == Table::None) {
                        EXPECT_EQ(m.movegen_calls, movegen) << where;
                        EXPECT_EQ(m.count_moves_calls, counted) << where;
                        EXPECT_EQ(m.tt_probes | m.tt_hits | m.tt_misses | m.tt_stores | m.tt_collisions, 0u) << where;
                    } else {
                        EXPECT_EQ(m.tt_probes, m.tt_hits + m.tt_misses) << where;
                        EXPECT_EQ(m.tt_stores, m.tt_misses) << where;  // every key of these roots is >= 2
                        if (depth >= 2) {
                            EXPECT_GE(m.tt_probes, 3u) << where;
                        }
                    }
                }
            }
        }
    }
}

// The counters that one thread's search must raise, counted on the host by a plain
// recursion over the same tree with a model of the table: one slot per (key, depth) by the
// table's slot function, always overwritten, a hit only for the same key at the same depth.
struct ModelTable {
    struct Slot {
        bool used = false;
        HashKey128b key{0, 0};
        uint32 depth = 0;
    };
    std::vector<Slot> slots;
    uint64 mask;
    uint32 banks;
    uint32 min_depth;
    FastDeviceMetrics m{};

    ModelTable(uint64 n, uint32 bank_mod, uint32 tt_min_depth)
        : slots(n), mask(n - 1), banks(bank_mod), min_depth(tt_min_depth) {}

    void Visit(const HexaBitBoardPosition& root, uint32 depth) {
        Visit(root, MoveGeneratorBitboard::computeZobristKey128b(&root), depth);
    }

    // Children and their keys made as the device makes them (MakeMoveRt).
    void Visit(const HexaBitBoardPosition& pos, const HashKey128b& key, uint32 depth) {
        if (depth == 0) return;
        if (depth == 1) {
            ++m.count_moves_calls;
            return;
        }
        const bool use = depth >= min_depth;
        Slot* slot = use ? &slots[MakeTtIndex(key, depth, mask, banks)] : nullptr;
        if (use) {
            ++m.tt_probes;
            if (slot->used && slot->key.low == key.low && slot->key.high == key.high && slot->depth == depth) {
                ++m.tt_hits;
                return;
            }
            ++m.tt_misses;
        }
        ++m.movegen_calls;
        CMove moves[kMaxMoves];
        const uint32 n = HostGenerateMoves(&pos, moves);
        for (uint32 i = 0; i < n; ++i) {
            HexaBitBoardPosition child = pos;
            HashKey128b child_key = key;
            HostMakeMove(&child, child_key, moves[i]);
            Visit(child, child_key, depth - 1);
        }
        if (use) {
            if (slot->used && slot->key.low != key.low) ++m.tt_collisions;  // counted by the locked protocol
            *slot = Slot{true, key, depth};
            ++m.tt_stores;
        }
    }
};

TEST_F(SolveKernels, OneThreadRaisesTheCountersOfAHostModelOfTheSearch) {
    // Small tables make replacements and collisions frequent. Each frontier is solved
    // twice into the same table, so the second launch finds what the first stored.
    const struct {
        uint32 depth;
        uint32 min_depth;
        uint32 banks;
        uint64 slots;
    } cases[] = {
        {7, 2, 2, 64}, {7, 4, 1, 64}, {8, 6, 4, 64}, {6, 7, 2, 64}, {9, 3, 2, 1ull << 16}, {11, 9, 2, 1ull << 12},
        {8, 2, 1, 1}, {8, 2, 2, 2}, {8, 3, 4, 4},  // one, two and four slots: only the check word parts depths
    };
    for (const auto& c : cases) {
        for (Table table : {Table::Guarded, Table::Locked}) {
            for (Family family : {Family::Plain, Family::Hashed, Family::Weighted}) {
                for (bool dynamic : {false, true}) {
                    const std::string where = "depth " + std::to_string(c.depth) + " min depth " +
                                              std::to_string(c.min_depth) + " banks " + std::to_string(c.banks) +
                                              " slots " + std::to_string(c.slots) + " " + TableName(table) + " " +
                                              FamilyName(family) + (dynamic ? " runtime kernel" : " launcher");
                    ModelTable model(c.slots, c.banks, c.min_depth);
                    uint64 total = 0;
                    for (const Ending& e : kEndings) total += e.perft[c.depth];
                    Solve s(EndingRoots(), table, 1, c.slots);
                    s.min_depth = c.min_depth;
                    s.banks = c.banks;
                    for (int launch = 0; launch < 2; ++launch) {
                        for (const HexaBitBoardPosition& root : s.positions) model.Visit(root, c.depth);
                        s.Launch(family, c.depth, dynamic, 1, 1);
                    }
                    EXPECT_EQ(s.Total(), 2 * total) << where;
                    const FastDeviceMetrics m = s.Metrics();
                    EXPECT_EQ(m.tasks, 6u) << where;
                    EXPECT_EQ(m.movegen_calls, model.m.movegen_calls) << where;
                    EXPECT_EQ(m.count_moves_calls, model.m.count_moves_calls) << where;
                    EXPECT_EQ(m.tt_probes, model.m.tt_probes) << where;
                    EXPECT_EQ(m.tt_hits, model.m.tt_hits) << where;
                    EXPECT_EQ(m.tt_misses, model.m.tt_misses) << where;
                    EXPECT_EQ(m.tt_stores, model.m.tt_stores) << where;
                    EXPECT_EQ(m.tt_collisions, table == Table::Locked ? model.m.tt_collisions : 0u) << where;
                }
            }
        }
    }
}

TEST_F(SolveKernels, ManyThreadsIntoTablesOfOneTwoAndFourSlotsCountRight) {
    // Every thread stores into and probes the same few slots; kings that walk back and forth
    // bring the same position back at other depths, which only the check word tells apart.
    std::vector<HexaBitBoardPosition> frontier;
    uint64 total = 0;
    for (const Ending& e : kEndings) {
        Collect(FromFen(e.fen), 3, frontier);
        total += e.perft[10];
    }
    for (uint64 slots : {1ull, 2ull, 4ull}) {
        for (uint32 banks : {1u, 2u, 4u}) {
            for (Table table : {Table::Guarded, Table::Locked}) {
                const std::string where = std::to_string(slots) + " slots, " + std::to_string(banks) + " banks, " +
                                          TableName(table);
                Solve s(frontier, table, 1, slots);
                s.banks = banks;
                s.Launch(Family::Hashed, 7, false, 4, 32);
                EXPECT_EQ(s.Total(), total) << where;
                const FastDeviceMetrics m = s.Metrics();
                EXPECT_EQ(m.tasks, frontier.size()) << where;
                EXPECT_EQ(m.tt_probes, m.tt_hits + m.tt_misses) << where;
                EXPECT_GT(m.tt_probes, frontier.size()) << where;
            }
        }
    }
}

}  // namespace
