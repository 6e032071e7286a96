// The fastpath run at the owner depths (8 and more): owner split, owner bands and the prefix
// route, against Stockfish's totals for small endgames (tests/data/tricky*.epd).
#include "app/device_info.h"
#include "pipeline/fastpath.h"
#include "pipeline/memory_budget.h"
#include "tests/pipeline/pipeline_test_util.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pipetest::Captured;
using pipetest::FromFen;
using pipetest::RunCaptured;
using pipetest::SplitLine;

// Stockfish 15.1 `go perft`: depths 8, 9 and 10.
struct Endgame {
    const char* fen;
    uint64 totals[3];
};
const Endgame kPromotion = {"8/k1P5/8/1K6/8/8/8/8 w - - 0 1", {2518905, 37109897, 173596091}};
const Endgame kPawnDoublePushed = {"4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1", {3618246, 22911838, 176208692}};
const Endgame kEnPassantPair = {"8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1", {5359664, 40745061, 262957331}};
const Endgame kBlocked = {"8/5p2/5P1p/1p6/1P2p3/K1p1P3/2P5/1k6 w - - 0 1", {5732, 28492, 179941}};

uint64 Total(const Endgame& e, uint32 depth) { return e.totals[depth - 8]; }

std::string LaunchLine(const FastpathMetrics& m, bool expand_once) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "Fastpath GPU launch: 8 blocks x 512 threads, TT %s (%llu entries, bank mod 2, guarded lockless), "
                  "gpu-expand-once %s\n",
                  FormatBytes(m.tt_bytes).c_str(), m.tt_entries, expand_once ? "on" : "off");
    return line;
}

std::string PrefixLines(const FastpathMetrics& m) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "Owner prefix band complete: %u buckets, raw children %llu -> %llu owners in %.6fs, suffix depth "
                  "now %u\n",
                  1u << m.owner_prefix_bits, m.owner_prefix_raw_children, m.owner_positions, m.owner_prefix_s,
                  m.solve_suffix_depth);
    std::string lines = line;
    if (m.owner_continuation_levels != 0) {
        std::snprintf(line, sizeof line,
                      "Owner continuation complete: %u levels, raw children %llu -> %llu owners, max bucket %llu, "
                      "time %.6fs, terminal suffix cap %u\n",
                      m.owner_continuation_levels, m.owner_continuation_raw_children, m.owner_continuation_unique,
                      m.owner_continuation_max_bucket, m.owner_continuation_s, m.terminal_suffix_cap);
        lines += line;
    }
    return lines;
}

// What the bucket lines of a run's output add up to: level 0 ("Prefix band bucket") and the
// continuation levels ("Prefix continuation L<n> bucket"), and the bucket counts B of the
// continuation levels' "k/B".
struct BucketLines {
    uint64 raw = 0, owners = 0, max_raw = 0;
    double seconds = 0;  // sum of the printed bucket seconds
    uint64 lines = 0;    // of either kind: each printed time is rounded by up to 0.5 us
    uint64 continuation_raw = 0, continuation_owners = 0, continuation_max_raw = 0;
    double continuation_seconds = 0;
    std::vector<uint32> continuation_bucket_counts;
};

BucketLines ReadBucketLines(const std::string& out) {
    BucketLines b;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned level = 0, k = 0, buckets = 0;
        unsigned long long raw = 0, owners = 0;
        double seconds = 0;
        if (std::sscanf(line.c_str(), "Prefix band bucket %u/%u: raw %llu -> %llu owners in %lfs", &k, &buckets, &raw,
                        &owners, &seconds) == 5) {
            b.raw += raw;
            b.owners += owners;
            b.max_raw = std::max<uint64>(b.max_raw, raw);
            b.seconds += seconds;
            ++b.lines;
        } else if (std::sscanf(line.c_str(), "Prefix continuation L%u bucket %u/%u: raw %llu -> %llu owners in %lfs",
                               &level, &k, &buckets, &raw, &owners, &seconds) == 6) {
            b.continuation_raw += raw;
            b.continuation_owners += owners;
            b.continuation_max_raw = std::max<uint64>(b.continuation_max_raw, raw);
            b.continuation_seconds += seconds;
            b.continuation_bucket_counts.push_back(buckets);
            ++b.lines;
        }
    }
    return b;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A device with room for owner bands above the 2 GiB reserve.
class FastpathOwnerTest : public pipetest::PipelineTest {
protected:
    const char* DeviceMib() const override { return "2600"; }
};

struct PlanCase {
    const char* name;
    const Endgame* endgame;
    uint32 depth;
    int32 launch_depth;
    int32 band_suffix;  // option value; -1 automatic
    int32 prefix_bits;  // option value; 0 automatic
    int32 continuation_prefix_bits;
    int32 terminal_suffix_cap;
    bool greedy;
    bool static_depth;
    // expected plan
    uint32 owner_bands;
    uint32 solve_suffix_depth;
    uint32 owner_prefix_bits;  // 0: solve route
    uint32 continuation_levels;
};

TEST_F(FastpathOwnerTest, OwnerRoutesCountTheKnownTotals) {
    // Few prefix bits keep the bucket passes few where the plan does not need the default 5.
    const PlanCase cases[] = {
        {"depth 8: owner split, weighted solve at 3", &kPromotion, 8, -1, -1, 0, 2, 4, false, true, 0, 3, 0, 0},
        {"depth 9: one band, solve at 3", &kPawnDoublePushed, 9, -1, -1, 0, 2, 4, false, true, 1, 3, 0, 0},
        {"depth 9 runtime depth", &kPromotion, 9, -1, -1, 0, 2, 4, false, false, 1, 3, 0, 0},
        {"depth 10: one band, prefix route from 4", &kPromotion, 10, -1, -1, 0, 2, 4, false, true, 2, 3, 5, 0},
        {"depth 10 greedy", &kEnPassantPair, 10, -1, -1, 1, 2, 4, true, true, 2, 3, 1, 0},
        {"depth 10, 2 prefix bits", &kPawnDoublePushed, 10, -1, -1, 2, 2, 4, false, true, 2, 3, 2, 0},
        {"depth 10 from ply 3: one continuation level", &kPawnDoublePushed, 10, 3, -1, 1, 1, 4, false, true, 3, 4, 1,
         1},
        {"depth 10 from ply 3, cap 5: no continuation", &kPromotion, 10, 3, -1, 2, 2, 5, false, true, 2, 5, 2, 0},
        {"depth 10 owner split only", &kEnPassantPair, 10, -1, 0, 0, 2, 4, false, true, 0, 5, 0, 0},
        {"depth 9 from ply 7: automatic band suffix 1", &kBlocked, 9, 7, -1, 0, 2, 4, false, true, 1, 1, 0, 0},
        {"depth 10 from ply 8: automatic band suffix 1", &kBlocked, 10, 8, -1, 0, 2, 4, false, true, 1, 1, 0, 0},
        {"depth 10 from ply 3, cap 2: two continuation levels of 1 bit", &kBlocked, 10, 3, 1, 2, 1, 3, false, true,
         4, 3, 2, 2},
    };
    for (const PlanCase& c : cases) {
        RunOptions options;
        options.launch_depth = c.launch_depth;
        options.owner_band_suffix = c.band_suffix;
        options.owner_prefix_bits = c.prefix_bits;
        options.continuation_prefix_bits = c.continuation_prefix_bits;
        options.terminal_suffix_cap = c.terminal_suffix_cap;
        options.greedy = c.greedy;
        options.static_depth = c.static_depth;
        options.metrics = true;
        const Captured r = RunCaptured(options, c.endgame->fen, c.depth);
        ASSERT_EQ(r.error, "") << c.name;
        const FastpathMetrics& m = r.m;
        EXPECT_EQ(m.result, Total(*c.endgame, c.depth)) << c.name;
        EXPECT_TRUE(m.owner_split) << c.name;
        EXPECT_EQ(m.split_ply, c.launch_depth > 0 ? static_cast<uint32>(c.launch_depth) : 5u) << c.name;
        EXPECT_EQ(m.suffix_depth, c.depth - m.split_ply) << c.name;
        EXPECT_EQ(m.owner_bands, c.owner_bands) << c.name;
        EXPECT_EQ(m.solve_suffix_depth, c.solve_suffix_depth) << c.name;
        EXPECT_EQ(m.owner_prefix_bits, c.owner_prefix_bits) << c.name;
        EXPECT_EQ(m.owner_continuation_levels, c.continuation_levels) << c.name;
        EXPECT_EQ(m.terminal_suffix_cap, static_cast<uint32>(c.terminal_suffix_cap)) << c.name;
        EXPECT_GT(m.owner_positions, 0u) << c.name;
        EXPECT_GT(m.device.tasks, 0u) << c.name;
        EXPECT_GE(m.gpu_s, m.split_s + m.owner_s) << c.name;
        EXPECT_EQ(m.expanded_positions, 0u) << c.name;
        EXPECT_FALSE(m.validation_known) << c.name;
        // Output: the owner stage's lines, the split and launch lines, then the route's lines.
        EXPECT_EQ(r.out.rfind("Owner split: ", 0), 0u) << c.name;
        const std::string split_and_launch = SplitLine(m) + LaunchLine(m, false);
        EXPECT_NE(r.out.find(split_and_launch), std::string::npos) << c.name << ":\n" << r.out;
        if (c.owner_prefix_bits != 0) {
            EXPECT_GT(m.owner_prefix_raw_children, 0u) << c.name;
            EXPECT_GE(m.owner_max_raw_children, m.owner_prefix_max_bucket) << c.name;
            EXPECT_TRUE(EndsWith(r.out, PrefixLines(m))) << c.name << ":\n" << r.out;
            // The record sums the bucket lines, takes the largest bucket over all of them,
            // and its times cover the buckets' (printed to the microsecond).
            const BucketLines b = ReadBucketLines(r.out);
            EXPECT_EQ(m.owner_prefix_raw_children, b.raw) << c.name;
            EXPECT_EQ(m.owner_positions, b.owners) << c.name;
            EXPECT_EQ(m.owner_prefix_max_bucket, b.max_raw) << c.name;
            const double rounding = 1e-6 * static_cast<double>(b.lines);
            EXPECT_GE(m.owner_prefix_s + rounding, b.seconds) << c.name;
            EXPECT_EQ(m.owner_continuation_raw_children, b.continuation_raw) << c.name;
            EXPECT_EQ(m.owner_continuation_unique, b.continuation_owners) << c.name;
            EXPECT_EQ(m.owner_continuation_max_bucket, b.continuation_max_raw) << c.name;
            EXPECT_GE(m.owner_continuation_s + rounding, b.continuation_seconds) << c.name;
            const uint32 continuation_bits = c.continuation_prefix_bits > 0 ? c.continuation_prefix_bits
                                                                            : c.owner_prefix_bits;
            for (uint32 buckets : b.continuation_bucket_counts) {
                EXPECT_EQ(buckets, 1u << continuation_bits) << c.name;
            }
            EXPECT_EQ(b.continuation_bucket_counts.empty(), c.continuation_levels == 0) << c.name;
            // The table is sized with the prefix route's scratch estimate (at least 512 MiB)
            // kept free beside it.
            if (!c.greedy) {
                EXPECT_LE(m.tt_bytes + (512ull << 20), (2600ull << 20) - (2ull << 30)) << c.name;
            }
        } else {
            EXPECT_EQ(m.owner_prefix_raw_children | m.owner_prefix_max_bucket, 0u) << c.name;
            EXPECT_TRUE(EndsWith(r.out, split_and_launch)) << c.name << ":\n" << r.out;
        }
        if (c.continuation_levels != 0) {
            EXPECT_GT(m.owner_continuation_raw_children, 0u) << c.name;
            EXPECT_GT(m.owner_continuation_unique, 0u) << c.name;
            EXPECT_GT(m.owner_continuation_max_bucket, 0u) << c.name;
        } else {
            EXPECT_EQ(m.owner_continuation_raw_children | m.owner_continuation_unique |
                          m.owner_continuation_max_bucket,
                      0u)
                << c.name;
        }
    }
}

TEST_F(FastpathOwnerTest, TheGpuTimeAddsTheSplitAndTheOwnerStageToTheRoutesTimer) {
    // Depth 8 from ply 5: five split plies and the owner split time themselves, then the
    // route's timer is read last (the seventh elapsed-time call). With that one failing, the
    // route reads 0 and the GPU time is exactly the split's and the owner stage's.
    Inject("cudaEventElapsedTime:7");
    const Captured r = RunCaptured(RunOptions{}, kBlocked.fen, 8);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.m.result, Total(kBlocked, 8));
    ASSERT_TRUE(r.m.owner_split);
    EXPECT_GT(r.m.split_s, 0.0);
    EXPECT_GT(r.m.owner_s, 0.0);
    EXPECT_EQ(r.m.gpu_s, r.m.split_s + r.m.owner_s);
}

TEST_F(FastpathOwnerTest, ARootWithoutLegalMovesCountsZeroOnEveryOwnerRoute) {
    const char* mated = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
    struct Case {
        uint32 depth;
        int32 launch_depth;
    };
    // Owner split and solve; one band; bands and the prefix route; the prefix route with a
    // continuation level.
    const Case cases[] = {{8, -1}, {9, -1}, {10, -1}, {10, 3}, {12, 1}};
    for (const Case& c : cases) {
        Inject(nullptr);
        RunOptions options;
        options.launch_depth = c.launch_depth;
        const Captured r = RunCaptured(options, mated, c.depth);
        ASSERT_EQ(r.error, "") << c.depth << " from ply " << c.launch_depth;
        EXPECT_EQ(r.m.result, 0u) << c.depth << " from ply " << c.launch_depth;
        EXPECT_TRUE(r.m.owner_split) << c.depth << " from ply " << c.launch_depth;
        EXPECT_EQ(r.m.split_positions | r.m.owner_positions, 0u) << c.depth << " from ply " << c.launch_depth;
    }
    // On the CPU split the same root stops with the owner stage's error, as any CPU split
    // from depth 8 does.
    Inject(nullptr);
    RunOptions options;
    options.gpu_root_split = false;
    const Captured r = RunCaptured(options, mated, 8);
    EXPECT_EQ(r.error, "owner-split requires GPU root split hashes; use --gpu-root-split");
    EXPECT_EQ(r.out, "");
}

TEST_F(FastpathOwnerTest, WithoutTheOwnerSplitDeepRunsSolveTheSplitFrontier) {
    RunOptions options;
    options.owner_split = false;
    const Captured r = RunCaptured(options, kEnPassantPair.fen, 9);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.m.result, Total(kEnPassantPair, 9));
    EXPECT_FALSE(r.m.owner_split);
    EXPECT_EQ(r.m.solve_suffix_depth, 4u);
    EXPECT_EQ(r.m.owner_positions | r.m.owner_bands, 0u);
    EXPECT_EQ(r.out, SplitLine(r.m) + LaunchLine(r.m, false));
}

TEST_F(FastpathOwnerTest, ExpandOnceAndTheCpuSplitDoNotCombineWithTheOwnerSplit) {
    struct Case {
        const char* name;
        uint32 depth;
        bool gpu_split;
        const char* error;
        bool after_launch_line;
    };
    const Case cases[] = {
        {"expand-once after the owner split", 8, true, "gpu-expand-once after owner-split is not supported yet", true},
        {"expand-once on the prefix route", 10, true, "owner-prefix band and gpu-expand-once cannot be combined",
         true},
        {"CPU split", 8, false, "owner-split requires GPU root split hashes; use --gpu-root-split", false},
    };
    for (const Case& c : cases) {
        RunOptions options;
        options.gpu_root_split = c.gpu_split;
        options.gpu_expand_once = c.gpu_split;
        // Each case starts on a reset device, as after the entry point's reset.
        Inject(nullptr);
        const Captured r = RunCaptured(options, kPromotion.fen, c.depth);
        ResetAfterError();
        EXPECT_EQ(r.error, c.error) << c.name;
        if (c.after_launch_line) {
            EXPECT_TRUE(EndsWith(r.out, ", gpu-expand-once on\n")) << c.name << ":\n" << r.out;
            EXPECT_NE(r.out.find("Fastpath split: ply 5 -> 10857 positions in "), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

}  // namespace
