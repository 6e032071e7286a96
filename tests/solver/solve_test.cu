// Persistent solve kernels and the device search, against known perft totals.
#include "core/MoveGeneratorBitboard.h"
#include "core/tables.h"
#include "solver/solve_kernels.h"
#include "tests/common/test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brixtest::FromFen;
using brixtest::Upload;

void Collect(const HexaBitBoardPosition& pos, uint32 ply, std::vector<HexaBitBoardPosition>& out) {
    if (ply == 0) {
        out.push_back(pos);
        return;
    }
    HexaBitBoardPosition children[kMaxMoves];
    const uint32 n = pos.sideToMove ? MoveGeneratorBitboard::generateChildPositions<1>(&pos, children)
                                    : MoveGeneratorBitboard::generateChildPositions<0>(&pos, children);
    for (uint32 i = 0; i < n; ++i) Collect(children[i], ply - 1, out);
}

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

    Solve(std::vector<HexaBitBoardPosition> frontier, Table table, uint64 weight = 1)
        : positions(std::move(frontier)), weights(positions.size(), weight) {
        std::vector<HashKey128b> keys;
        for (const auto& p : positions) keys.push_back(MoveGeneratorBitboard::computeZobristKey128b(&p));
        d_positions = Upload(positions);
        d_hashes = Upload(keys);
        d_weights = Upload(weights);
        d_total = Upload(std::vector<uint64>{0});
        d_next = Upload(std::vector<uint64>{0});
        d_metrics = Upload(std::vector<FastDeviceMetrics>{FastDeviceMetrics{}});
        if (table != Table::None) {
            tt_mask = (1ull << 16) - 1;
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
        const uint32 minDepth = 2, banks = 2;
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

}  // namespace
