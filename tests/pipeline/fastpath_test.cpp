// The fastpath run below the owner depths: plans, routes, record fields, progress lines and
// run-path errors, against the suites' known totals.
#include "app/device_info.h"
#include "pipeline/fastpath.h"
#include "tests/pipeline/pipeline_test_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using coretest::kSuites;
using pipetest::Captured;
using pipetest::FromFen;
using pipetest::RunCaptured;
using pipetest::SplitLine;

// A root with no legal moves: the tests expect a split count of 0 at ply 1 and a total of 0 at
// every depth, so no solve has any work.
constexpr const char* kMatedFen = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
// 2^20 = 1048576 entries, the table size every default run reports; at 24 bytes an entry that is
// 25165824 bytes, the "TT 24.00 MiB" of the launch lines.
constexpr uint64 kSmallestTtEntries = 1ull << 20;

// Rebuilds the expand-once progress line from the record's own fields. The tests compare the run's
// output with it byte for byte, so a change to the printed format has to be mirrored here.
std::string ExpandLine(const FastpathMetrics& m) {
    // 256 bytes holds the fixed text plus two 64-bit counts, a six-decimal time and a 32-bit
    // depth; snprintf would truncate anything longer instead of overflowing.
    char line[256];
    std::snprintf(line, sizeof line, "GPU expand-once: %llu -> %llu positions in %.6fs, suffix depth now %u\n",
                  m.split_positions, m.expanded_positions, m.expand_s, m.solve_suffix_depth);
    return line;
}

using FastpathTest = pipetest::PipelineTest;

// Record fields every run below the owner depths leaves at zero.
void ExpectNoOwnerFields(const FastpathMetrics& m, const std::string& where) {
    // An owner split flag left set would mean the run took the owner stage that these depths must
    // skip.
    EXPECT_FALSE(m.owner_split) << where;
    // ORing the counters checks all of them against zero in one comparison; a failure does not say
    // which field was nonzero.
    EXPECT_EQ(m.owner_positions | m.owner_max_raw_children | m.owner_prefix_raw_children | m.owner_prefix_max_bucket |
                  m.owner_continuation_raw_children | m.owner_continuation_unique | m.owner_continuation_max_bucket,
              0u)
        << where;
    // The narrower owner fields are ORed and checked apart from the 64-bit counters.
    EXPECT_EQ(m.owner_prefix_bits | m.owner_continuation_levels | m.owner_bands, 0u) << where;
    // Exact comparison with 0.0: an owner timer that never ran must stay exactly zero, not merely
    // small.
    EXPECT_EQ(m.owner_s, 0.0) << where;
    EXPECT_EQ(m.owner_prefix_s, 0.0) << where;
    EXPECT_EQ(m.owner_continuation_s, 0.0) << where;
    // Validation is never run below the owner depths, so it is neither known nor passed.
    EXPECT_FALSE(m.validation_known) << where;
    EXPECT_FALSE(m.validation_passed) << where;
}

// One solve route with its expected counts. A launch_depth of zero or less leaves the split at ply
// 5, and split_positions is the frontier count at the split ply.
struct SolveCase {
    const char* name;
    const char* fen;
    uint32 depth;
    int32 launch_depth;
    bool gpu_split;
    bool expand_once;
    bool static_depth;
    bool no_tt;
    bool lockless;
    uint64 split_positions;
    uint64 expanded_positions;  // 0 without expand-once
    uint64 total;
};

// Each row fixes the route flags and checks the total, the split geometry, the timers and the
// table size; all of these follow from the options alone.
TEST_F(FastpathTest, SolvesToTheKnownTotalsOnEveryRouteBelowTheOwnerDepths) {
    const char* endgame = "8/k1P5/8/1K6/8/8/8/8 w - - 0 1";  // Stockfish: 567584 at depth 7
    // For example, "start expand-once" splits at ply 3 into 8902 positions, expands them once to
    // 197281 and solves the remaining 5 - 3 - 1 = 1 ply to reach 4865609.
    const SolveCase cases[] = {
        {"start hashed", kSuites[0].fen, 4, 2, true, false, true, false, true, 400, 0, 197281},
        {"start split 5 by default", kSuites[0].fen, 6, -1, true, false, true, false, true, 4865609, 0, 119060324},
        {"start expand-once", kSuites[0].fen, 5, 3, true, true, true, false, true, 8902, 197281, 4865609},
        {"cpw2 hashed runtime depth", kSuites[1].fen, 3, 1, true, false, false, false, true, 48, 0, 97862},
        {"cpw2 expand-once runtime depth", kSuites[1].fen, 4, 2, true, true, false, false, true, 2039, 97862, 4085603},
        {"cpw3 launch depth 0", kSuites[2].fen, 6, 0, true, false, true, false, true, 674624, 0, 11030083},
        {"cpw3 launch depth -7", kSuites[2].fen, 6, -7, true, false, true, false, false, 674624, 0, 11030083},
        {"cpw4 plain", kSuites[3].fen, 4, 2, false, false, true, false, true, 264, 0, 422333},
        {"cpw4m plain runtime depth", kSuites[4].fen, 4, 2, false, false, false, false, true, 264, 0, 422333},
        {"cpw5 plain expand-once", kSuites[5].fen, 4, 2, false, true, true, false, true, 1486, 62379, 2103487},
        {"cpw5 plain expand-once runtime depth", kSuites[5].fen, 4, 1, false, true, false, true, true, 44, 1486,
         2103487},
        {"cpw6 without table", kSuites[6].fen, 4, 2, true, false, true, true, true, 2079, 0, 3894594},
        {"cpw6 locked table", kSuites[6].fen, 3, 1, true, false, true, false, false, 46, 0, 89890},
        {"endgame depth 7", endgame, 7, 3, true, false, true, false, true, 268, 0, 567584},
        {"endgame plain depth 7", endgame, 7, 4, false, false, true, false, true, 926, 0, 567584},
    };
    // Fresh options per row, so nothing set by one route leaks into the next.
    for (const SolveCase& c : cases) {
        RunOptions options;
        options.launch_depth = c.launch_depth;
        options.gpu_root_split = c.gpu_split;
        options.gpu_expand_once = c.expand_once;
        options.static_depth = c.static_depth;
        options.no_tt = c.no_tt;
        options.tt_lockless = c.lockless;
        // RunCaptured returns the error text, the printed output and the metrics record; an empty
        // error means the run completed.
        const Captured r = RunCaptured(options, c.fen, c.depth);
        ASSERT_EQ(r.error, "") << c.name;
        const FastpathMetrics& m = r.m;
        // The split ply is the launch depth when positive, else 5, capped by the depth: depth 6
        // with launch -1 gives 5, and launch 0 or -7 at depth 6 also give 5.
        const uint32 split_ply = std::min<uint32>(c.depth, c.launch_depth > 0 ? c.launch_depth : 5);
        EXPECT_EQ(m.result, c.total) << c.name;
        EXPECT_EQ(m.depth, c.depth) << c.name;
        EXPECT_EQ(m.split_ply, split_ply) << c.name;
        // The suffix is what remains below the split: depth 6 split at 5 leaves 1.
        EXPECT_EQ(m.suffix_depth, c.depth - split_ply) << c.name;
        // Expand-once consumes one ply of the suffix on the device, so the solve runs one ply
        // shallower: depth 5 split at 3 gives 2, minus 1 gives 1.
        EXPECT_EQ(m.solve_suffix_depth, c.depth - split_ply - (c.expand_once ? 1 : 0)) << c.name;
        EXPECT_EQ(m.split_positions, c.split_positions) << c.name;
        EXPECT_EQ(m.expanded_positions, c.expanded_positions) << c.name;
        EXPECT_EQ(m.gpu_root_split, c.gpu_split) << c.name;
        EXPECT_EQ(m.gpu_expand_once, c.expand_once) << c.name;
        // Every route in this table expects a terminal suffix cap of 4.
        EXPECT_EQ(m.terminal_suffix_cap, 4u) << c.name;
        // Without a table nothing is allocated; otherwise the smallest table of 2^20 entries is
        // used.
        EXPECT_EQ(m.tt_entries, c.no_tt ? 0 : kSmallestTtEntries) << c.name;
        // 24 bytes per entry, so 2^20 entries take 24 MiB and no table takes 0 bytes.
        EXPECT_EQ(m.tt_bytes, m.tt_entries * 24) << c.name;
        EXPECT_GT(m.wall_s, 0.0) << c.name;
        // The GPU time includes the split time only when the split ran on the GPU; a CPU split
        // adds nothing to it.
        EXPECT_GE(m.gpu_s, c.gpu_split ? m.split_s : 0.0) << c.name;
        // The expand-once time is part of the GPU time.
        EXPECT_GE(m.gpu_s, m.expand_s) << c.name;
        // Exact floating equality holds because the test divides the same two stored values the
        // run divided.
        EXPECT_EQ(m.wall_nps, static_cast<double>(m.result) / m.wall_s) << c.name;
        // The GPU rate is derived only when GPU time was measured; otherwise it is 0 rather than a
        // division by zero.
        if (m.gpu_s > 0.0) {
            EXPECT_EQ(m.gpu_nps, static_cast<double>(m.result) / m.gpu_s) << c.name;
        } else {
            EXPECT_EQ(m.gpu_nps, 0.0) << c.name;
        }
        // Without expand-once the expansion timer must stay exactly zero.
        if (!c.expand_once) {
            EXPECT_EQ(m.expand_s, 0.0) << c.name;
        }
        // options.metrics is not set here, so the device counters are never read back and must
        // stay all zero, compared as raw bytes.
        const FastDeviceMetrics zero{};
        EXPECT_EQ(0, std::memcmp(&m.device, &zero, sizeof zero)) << c.name;
        ExpectNoOwnerFields(m, c.name);
    }
}

// With launch depth 1 the solve depth is the requested depth minus 1, so 12 gives 11 and 11 gives
// 10, both above ten.
TEST_F(FastpathTest, SolveDepthsAboveTenTakeTheRuntimeDepthKernels) {
    // A blocked pawn ending with one legal move, split at ply 1: the solve runs at depth 10
    // or 11 (Stockfish 15.1: 1102368 at depth 11, 7466382 at depth 12), without the owner
    // stage.
    const char* blocked = "8/5p2/5P1p/1p6/1P2p3/K1p1P3/2P5/1k6 w - - 0 1";
    // Each row combines a depth with the table and the compile-time or runtime depth choice; all
    // rows of one depth share one total.
    const struct {
        uint32 depth;
        bool static_depth;
        bool no_tt;
        uint64 total;
    } cases[] = {{12, true, false, 7466382}, {12, false, false, 7466382}, {12, true, true, 7466382},
                 {11, true, true, 1102368},  {11, false, false, 1102368}};
    for (const auto& c : cases) {
        const std::string where = "depth " + std::to_string(c.depth) + (c.static_depth ? "" : ", runtime depth") +
                                  (c.no_tt ? ", no table" : "");
        RunOptions options;
        options.launch_depth = 1;
        // The owner stage is switched off explicitly, so the route under test is the plain solve.
        options.owner_split = false;
        options.static_depth = c.static_depth;
        options.no_tt = c.no_tt;
        const Captured r = RunCaptured(options, blocked, c.depth);
        ASSERT_EQ(r.error, "") << where;
        EXPECT_EQ(r.m.result, c.total) << where;
        // The blocked ending has a single legal move, so the ply-1 frontier holds exactly one
        // position.
        EXPECT_EQ(r.m.split_positions, 1u) << where;
        EXPECT_EQ(r.m.solve_suffix_depth, c.depth - 1) << where;
    }
}

// When the requested depth does not exceed the split ply, the split count is the answer and
// nothing after the split runs.
TEST_F(FastpathTest, DepthAtOrBelowTheSplitPlyEndsWithTheSplitCount) {
    struct Case {
        const char* fen;
        uint32 depth;
        int32 launch_depth;
        bool gpu_split;
        uint64 total;
    };
    // Depth 0 gives the root alone (1). Launch 0 at depth 4 splits at min(4, 5) = 4, and launch 9
    // at depth 5 splits at 5. The mated root gives 0.
    const Case cases[] = {
        {kSuites[0].fen, 3, -1, true, 8902},   {kSuites[0].fen, 3, -1, false, 8902},
        {kSuites[0].fen, 0, -1, true, 1},      {kSuites[0].fen, 0, 3, false, 1},
        {kSuites[0].fen, 4, 0, true, 197281},  {kSuites[2].fen, 5, -1, true, 674624},
        {kSuites[2].fen, 5, -1, false, 674624}, {kSuites[1].fen, 2, 4, true, 2039},
        {kSuites[3].fen, 3, 3, false, 9467},   {kMatedFen, 2, 2, true, 0},
        {kMatedFen, 2, -1, false, 0},          {kSuites[2].fen, 5, 9, true, 674624},
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.fen) + " depth " + std::to_string(c.depth) +
                                  (c.gpu_split ? " GPU split" : " CPU split");
        // Nothing of the run after the split is allocated, cleared or launched.
        Inject(c.gpu_split ? nullptr : "cudaMalloc:1,cudaMemset:1,launch:1");
        RunOptions options;
        options.launch_depth = c.launch_depth;
        options.gpu_root_split = c.gpu_split;
        // Expand-once is requested but must end up off (checked below), since no ply is left to
        // expand.
        options.gpu_expand_once = true;
        // Metrics are on, yet the output must stay empty: the split and launch lines are printed
        // only when a solve follows.
        options.metrics = true;
        const Captured r = RunCaptured(options, c.fen, c.depth);
        ASSERT_EQ(r.error, "") << where;
        EXPECT_EQ(r.out, "") << where;
        const FastpathMetrics& m = r.m;
        EXPECT_EQ(m.result, c.total) << where;
        // The result and the frontier count are the same number on this path.
        EXPECT_EQ(m.split_positions, c.total) << where;
        EXPECT_EQ(m.split_ply, c.depth) << where;
        EXPECT_EQ(m.suffix_depth, 0u) << where;
        EXPECT_EQ(m.solve_suffix_depth, 0u) << where;
        EXPECT_FALSE(m.gpu_expand_once) << where;
        // No table is allocated when nothing is solved.
        EXPECT_EQ(m.tt_entries, 0u) << where;
        EXPECT_EQ(m.tt_bytes, 0u) << where;
        EXPECT_EQ(m.device.tasks, 0u) << where;
        EXPECT_GT(m.wall_s, 0.0) << where;
        EXPECT_EQ(m.wall_nps, static_cast<double>(m.result) / m.wall_s) << where;
        if (c.gpu_split) {
            // With a GPU split and no solve, the split is the only GPU work, so the two timers are
            // equal.
            EXPECT_EQ(m.gpu_s, m.split_s) << where;
        } else {
            EXPECT_EQ(m.gpu_s, 0.0) << where;
            EXPECT_EQ(m.gpu_nps, 0.0) << where;
        }
        if (m.gpu_s > 0.0) {
            EXPECT_EQ(m.gpu_nps, static_cast<double>(m.result) / m.gpu_s) << where;
        } else {
            EXPECT_EQ(m.gpu_nps, 0.0) << where;
        }
        ExpectNoOwnerFields(m, where);
        // Clears the injected failures so the next row starts with none.
        Inject(nullptr);
    }
}

// Checks the printed lines byte for byte: the split line, then the launch line, then the
// expand-once line when expand-once runs.
TEST_F(FastpathTest, PrintsTheSplitAndLaunchLinesAndTheExpandOnceLine) {
    struct Case {
        const char* name;
        uint32 depth;
        bool expand_once;
        bool no_tt;
        bool lockless;
        int32 bank_mod;
        int32 threads;
        int32 blocks_per_sm;
        const char* launch_line;
        bool expand_line;
    };
    // 8 blocks at 2 per SM, 12 at 3 and 4 at 1 all follow from the same 4 SMs the test device
    // reports.
    const Case cases[] = {
        {"expand-once", 4, true, false, true, 2, 512, 2,
         "Fastpath GPU launch: 8 blocks x 512 threads, TT 24.00 MiB (1048576 entries, bank mod 2, guarded "
         "lockless), gpu-expand-once on\n",
         true},
        {"expand-once with one ply left is off", 3, true, false, false, 4, 64, 3,
         "Fastpath GPU launch: 12 blocks x 64 threads, TT 24.00 MiB (1048576 entries, bank mod 4, locked), "
         "gpu-expand-once off\n",
         false},
        {"no table", 4, false, true, true, 1, 128, 1,
         "Fastpath GPU launch: 4 blocks x 128 threads, TT disabled (0 entries, bank mod 1, guarded lockless), "
         "gpu-expand-once off\n",
         false},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.launch_depth = 2;
        options.gpu_expand_once = c.expand_once;
        options.no_tt = c.no_tt;
        options.tt_lockless = c.lockless;
        options.tt_bank_mod = c.bank_mod;
        options.kernel_threads = c.threads;
        options.blocks_per_sm = c.blocks_per_sm;
        const Captured r = RunCaptured(options, kSuites[1].fen, c.depth);
        ASSERT_EQ(r.error, "") << c.name;
        // totals[k] holds the count at depth k + 1, so depth 4 reads totals[3].
        EXPECT_EQ(r.m.result, kSuites[1].totals[c.depth - 1]) << c.name;
        EXPECT_EQ(r.m.gpu_expand_once, c.expand_line) << c.name;
        // The expected output is exact: any extra line, or a different order, fails.
        EXPECT_EQ(r.out, SplitLine(r.m) + c.launch_line + (c.expand_line ? ExpandLine(r.m) : "")) << c.name;
        if (c.expand_line) {
            // Depth 4 split at 2 leaves 2 plies; expand-once takes one, leaving 1.
            EXPECT_EQ(r.m.solve_suffix_depth, 1u) << c.name;
            // The expansion from ply 2 reaches ply 3, whose count is totals[2].
            EXPECT_EQ(r.m.expanded_positions, kSuites[1].totals[2]) << c.name;
        }
    }
    // The split line names the depth below the split ply.
    RunOptions options;
    options.launch_depth = 2;
    const Captured r = RunCaptured(options, kSuites[1].fen, 4);
    // The first line of the output, with its newline, is the split line.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), SplitLine(r.m));
    EXPECT_EQ(SplitLine(r.m).find("Fastpath split: ply 2 -> 2039 positions in "), 0u);
    // Depth 4 split at ply 2 names suffix depth 2.
    EXPECT_NE(SplitLine(r.m).find("s, suffix depth 2\n"), std::string::npos);
}

// A mated root split at ply 1 gives an empty frontier: the lines are still printed, but no solve
// kernel runs on any of the eight flag combinations.
TEST_F(FastpathTest, AnEmptyFrontierLaunchesNoSolve) {
    for (bool gpu_split : {true, false}) {
        for (bool expand_once : {false, true}) {
            for (bool static_depth : {true, false}) {
                const std::string where = std::string(gpu_split ? "GPU" : "CPU") + " split" +
                                          (expand_once ? " expand-once" : "") + (static_depth ? "" : " runtime depth");
                // The GPU split counts the root's moves once; nothing else may launch.
                Inject(gpu_split ? "launch:2" : "launch:1");
                RunOptions options;
                options.launch_depth = 1;
                options.gpu_root_split = gpu_split;
                options.gpu_expand_once = expand_once;
                options.static_depth = static_depth;
                options.metrics = true;
                // Depth 4 from a split at ply 1 gives a suffix of 3, or 2 after expand-once.
                const Captured r = RunCaptured(options, kMatedFen, 4);
                ASSERT_EQ(r.error, "") << where;
                EXPECT_EQ(r.m.result, 0u) << where;
                EXPECT_EQ(r.m.split_positions, 0u) << where;
                EXPECT_EQ(r.m.expanded_positions, 0u) << where;
                // No solve ran, so no task was taken.
                EXPECT_EQ(r.m.device.tasks, 0u) << where;
                // The depth is recorded as if a solve would run, even over an empty frontier.
                EXPECT_EQ(r.m.solve_suffix_depth, expand_once ? 2u : 3u) << where;
                const std::string launch =
                    std::string("Fastpath GPU launch: 8 blocks x 512 threads, TT 24.00 MiB (1048576 entries, bank mod "
                                "2, guarded lockless), gpu-expand-once ") +
                    (expand_once ? "on\n" : "off\n");
                // The expand-once line is still printed, with its counts of 0 and 0.
                EXPECT_EQ(r.out, SplitLine(r.m) + launch + (expand_once ? ExpandLine(r.m) : "")) << where;
                // Clears the injection before the next combination.
                Inject(nullptr);
            }
        }
    }
}

// The printed grid is blocks per SM times the SM count, raised to 1 when that is not positive.
TEST_F(FastpathTest, TheGridHasBlocksPerSmTimesTheSmCountAndAtLeastOneBlock) {
    struct Case {
        int32 sm_count;
        int32 blocks_per_sm;
        const char* blocks;
    };
    // A mated root: the launch line is printed, but no solve is launched with the grid.
    const Case cases[] = {
        {0, 2, "1"},          {4, 2, "8"},          {3, 1, "3"},           {80, 16, "1280"},
        {1, 0x7FFFFFFF, "2147483647"}, {2, 0x7FFFFFFF, "1"}, {3, 0x40000000, "1"}, {5, 0x40000000, "1073741824"},
    };
    for (const Case& c : cases) {
        // The SM count the run reads is overridden per row.
        gGpuSmCount = c.sm_count;
        RunOptions options;
        options.launch_depth = 1;
        options.blocks_per_sm = c.blocks_per_sm;
        // A mated root never launches the solve, so even the largest grids only reach the printed
        // line.
        const Captured r = RunCaptured(options, kMatedFen, 3);
        ASSERT_EQ(r.error, "") << c.sm_count << " x " << c.blocks_per_sm;
        EXPECT_NE(r.out.find(std::string("Fastpath GPU launch: ") + c.blocks + " blocks x 512 threads,"),
                  std::string::npos)
            << c.sm_count << " x " << c.blocks_per_sm << ": " << r.out;
    }
}

// The device counters are read only with options.metrics; their values are checked against the
// suite's known counts.
TEST_F(FastpathTest, CountersAreReadBackOnlyWithMetrics) {
    // cpw2 to depth 4 from ply 1. Without a table the counters follow from its known totals:
    // every node of remaining depth 2 or more below the frontier generates moves once (plies
    // 1 and 2: 48 + 2039, or ply 2 alone after expand-once), every node at ply 3 is counted.
    struct Case {
        bool gpu_split;
        bool expand_once;
        bool no_tt;
        uint64 tasks;
        uint64 movegen_calls;  // checked without a table
    };
    // Tasks are the frontier handed to the solve: 48 positions at ply 1, or 2039 after
    // expand-once.
    const Case cases[] = {{true, false, false, 48, 0},     {false, false, false, 48, 0},
                          {true, true, false, 2039, 0},    {false, true, false, 2039, 0},
                          {true, false, true, 48, 2087},   {false, false, true, 48, 2087},
                          {true, true, true, 2039, 2039},  {false, true, true, 2039, 2039}};
    for (const Case& c : cases) {
        const std::string where = std::string(c.gpu_split ? "GPU" : "CPU") + " split" +
                                  (c.expand_once ? ", expand-once" : "") + (c.no_tt ? ", no table" : "");
        RunOptions options;
        options.launch_depth = 1;
        options.gpu_root_split = c.gpu_split;
        options.gpu_expand_once = c.expand_once;
        options.no_tt = c.no_tt;
        options.metrics = true;
        const Captured r = RunCaptured(options, kSuites[1].fen, 4);
        ASSERT_EQ(r.error, "") << where;
        const FastDeviceMetrics& d = r.m.device;
        // 4085603 is cpw2 at depth 4, whatever the route.
        EXPECT_EQ(r.m.result, 4085603u) << where;
        EXPECT_EQ(d.tasks, c.tasks) << where;
        if (c.no_tt) {
            EXPECT_EQ(d.movegen_calls, c.movegen_calls) << where;
            // 97862 is cpw2's count at depth 3: every ply-3 node counts its moves once.
            EXPECT_EQ(d.count_moves_calls, 97862u) << where;
            // Without a table, no table counter may move.
            EXPECT_EQ(d.tt_probes | d.tt_hits | d.tt_misses | d.tt_stores | d.tt_collisions, 0u) << where;
        } else {
            EXPECT_GT(d.tt_probes, 0u) << where;
            // Every probe is either a hit or a miss.
            EXPECT_EQ(d.tt_probes, d.tt_hits + d.tt_misses) << where;
            // Each miss is followed by exactly one store.
            EXPECT_EQ(d.tt_stores, d.tt_misses) << where;
            EXPECT_EQ(d.tt_collisions, 0u) << where;  // the guarded protocol counts none
        }
    }
    // Without --metrics no counter buffer is allocated: a CPU split without a table makes
    // three allocations (frontier, total, work counter).
    Inject("cudaMalloc:4");
    // With "cudaMalloc:4" injected, a fourth allocation would fail. The run succeeding proves that
    // only three were made.
    RunOptions options;
    options.launch_depth = 1;
    options.gpu_root_split = false;
    options.no_tt = true;
    const Captured r = RunCaptured(options, kSuites[1].fen, 3);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.m.result, 97862u);
}

// Each row injects one failing call and expects the error to quote that call's text, in the order
// the run makes its calls.
TEST_F(FastpathTest, FailingCallsRaiseTheirCallText) {
    struct Case {
        const char* failure;
        bool with_table;
        const char* text;
        bool lines;  // the split and launch lines came before the failure
    };
    // A CPU split with counters: the calls of the run after the split, in order.
    const Case cases[] = {
        {"cudaMalloc:1", false, "cudaMalloc(&d_positions, split_positions_bytes) failed: out of memory", false},
        {"cudaMemcpy:1", false,
         "cudaMemcpy(d_positions, split_positions.data(), split_positions_bytes, cudaMemcpyHostToDevice) failed: "
         "invalid argument",
         false},
        {"cudaMalloc:2", false, "cudaMalloc(&d_total, sizeof(uint64)) failed: out of memory", false},
        {"cudaMalloc:3", false, "cudaMalloc(&d_next, sizeof(uint64)) failed: out of memory", false},
        {"cudaMalloc:4", false, "cudaMalloc(&d_metrics, sizeof(FastDeviceMetrics)) failed: out of memory", false},
        {"cudaMemset:1", true, "cudaMemset(d_tt, 0, tt_bytes) failed: invalid argument", false},
        {"cudaMemset:1", false, "cudaMemset(d_total, 0, sizeof(uint64)) failed: invalid argument", false},
        {"cudaMemset:2", false, "cudaMemset(d_next, 0, sizeof(uint64)) failed: invalid argument", false},
        {"cudaMemset:3", false, "cudaMemset(d_metrics, 0, sizeof(FastDeviceMetrics)) failed: invalid argument", false},
        {"launch:1", false, "cudaDeviceSynchronize() failed: unspecified launch failure", true},  // kernel fault
        {"cudaDeviceSynchronize:1", false, "cudaDeviceSynchronize() failed: unspecified launch failure", true},
        {"cudaMemcpy:2", false,
         "cudaMemcpy(&metrics.result, d_total, sizeof(uint64), cudaMemcpyDeviceToHost) failed: invalid argument",
         true},
        {"cudaMemcpy:3", false,
         "cudaMemcpy(&metrics.device, d_metrics, sizeof(FastDeviceMetrics), cudaMemcpyDeviceToHost) failed: invalid "
         "argument",
         true},
    };
    // A CPU split at ply 2 to depth 3 leaves one ply to solve.
    for (const Case& c : cases) {
        const std::string where = std::string(c.failure) + (c.with_table ? " with table" : "");
        Inject(c.failure);
        RunOptions options;
        options.launch_depth = 2;
        options.gpu_root_split = false;
        // With a table, the table's clear is the first memset, ahead of the total's.
        options.no_tt = !c.with_table;
        options.metrics = true;
        const Captured r = RunCaptured(options, kSuites[1].fen, 3);
        EXPECT_EQ(r.error, c.text) << where;
        // The lines are printed after every allocation and clear and before the launch, so only
        // failures from the launch onward leave output.
        EXPECT_EQ(r.out.empty(), !c.lines) << where << ": " << r.out;
        if (c.lines) {
            // rfind from position 0 tests that the output starts with the split line.
            EXPECT_EQ(r.out.rfind("Fastpath split: ply 2 -> 2039 positions in ", 0), 0u) << where;
            EXPECT_NE(r.out.find("\nFastpath GPU launch: "), std::string::npos) << where;
        }
        // Clears the injection so the next row fails only where it says.
        Inject(nullptr);
    }
    // The same run without a failure.
    RunOptions options;
    options.launch_depth = 2;
    options.gpu_root_split = false;
    options.no_tt = true;
    options.metrics = true;
    EXPECT_EQ(RunCaptured(options, kSuites[1].fen, 3).m.result, 97862u);
}

}  // namespace

// A device of 512 MiB: a 1 GiB table does not fit.
class FastpathSmallDeviceTest : public FastpathTest {
protected:
    // The fixture reports 512 MiB of device memory, too small for a 1 GiB table.
    const char* DeviceMib() const override { return "512"; }
};

// A table that does not fit is retried smaller before the split line is printed; a table that
// fails to allocate is dropped, and the run continues without one.
TEST_F(FastpathSmallDeviceTest, TableRetriesComeBeforeTheSplitLineAndADroppedTableShowsAsEmpty) {
    struct Case {
        const char* name;
        int32 tt_gib;
        const char* failure;  // or null
        const char* before;   // lines before the split line
        const char* table;    // the launch line's table text
        uint64 entries;
    };
    // 384 MiB / 24 bytes = 16777216 = 2^24 entries. With tt_gib 0 the second allocation fails and
    // the table is reported as 0 entries.
    const Case cases[] = {
        {"1 GiB halved once", 1, nullptr,
         "TT allocation failed; retrying with 384.00 MiB to preserve scratch/reserve\n",
         "TT 384.00 MiB (16777216 entries,", 1ull << 24},
        // The CPU split's upload is the first allocation, the table the second.
        {"smallest table dropped", 0, "cudaMalloc:2", "", "TT 0.00 B (0 entries,", 0},
    };
    for (const Case& c : cases) {
        // A null failure leaves nothing injected.
        Inject(c.failure);
        RunOptions options;
        options.launch_depth = 2;
        options.gpu_root_split = false;
        options.tt_gib = c.tt_gib;
        const Captured r = RunCaptured(options, kSuites[1].fen, 4);
        ASSERT_EQ(r.error, "") << c.name;
        // The result is the same whether the table shrank or was dropped.
        EXPECT_EQ(r.m.result, 4085603u) << c.name;
        EXPECT_EQ(r.m.tt_entries, c.entries) << c.name;
        EXPECT_EQ(r.m.tt_bytes, c.entries * 24) << c.name;
        // Retry lines come first, then the split line, then the launch line with the table's final
        // size.
        const std::string expected = std::string(c.before) + SplitLine(r.m) + "Fastpath GPU launch: 8 blocks x 512 " +
                                     "threads, " + c.table + " bank mod 2, guarded lockless), gpu-expand-once off\n";
        EXPECT_EQ(r.out, expected) << c.name;
    }
}
