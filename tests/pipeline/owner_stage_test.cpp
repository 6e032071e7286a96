// Prefix buckets and the owner stage: bucketed and continued solves reproduce the known
// perft totals, the lines name buckets and levels as they run, and the owner stage picks
// the solve route, the pending prefix route or the budget routing.
#include "app/device_info.h"
#include "pipeline/memory_budget.h"
#include "pipeline/owner_merge.h"
#include "pipeline/owner_stage.h"
#include "solver/solve_kernels.h"

#include <map>
#include <regex>
#include <sstream>
#include <utility>

#include "tests/pipeline/owner_test_util.h"

namespace {

using namespace ownertest;

// Seconds in a line, which vary from run to run, read as "T".
std::string WithoutTimes(const std::string& text) {
    // Six decimals followed by s, such as 0.012345s, become Ts, so captured output can be compared
    // as text.
    return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]{6}s"), "Ts");
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline and yields no empty entry after a final one, so n printed lines
    // give n entries.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A weighted owner frontier in device memory: the distinct positions `ply` moves from the
// root with the number of move sequences that reach each, merged on the host.
struct HostOwners {
    std::vector<HexaBitBoardPosition> positions;
    std::vector<HashKey128b> keys;
    std::vector<uint64> weights;
    uint64 raw_children = 0;  // legal moves summed over the owners

    // Walks the raw frontier in order. try_emplace succeeds only for a key's first occurrence,
    // which stores the position, its key and a zero weight and adds its legal moves once. Every
    // occurrence, the first included, then adds one to the weight. From the start at ply 2 all 400
    // positions are distinct, so each weight is 1.
    HostOwners(const char* fen, uint32 ply) {
        std::map<std::pair<uint64, uint64>, size_t> index;
        for (const HexaBitBoardPosition& p : Frontier(fen, ply)) {
            const HashKey128b key = KeyOf(p);
            auto [it, fresh] = index.try_emplace({key.high, key.low}, positions.size());
            if (fresh) {
                positions.push_back(p);
                keys.push_back(key);
                weights.push_back(0);
                raw_children += brixtest::HostCountMoves(&p);
            }
            ++weights[it->second];
        }
    }
};

// The run's total, work counter and table around one prefix-route call.
struct PrefixRun {
    // Out values of the prefix route: raw children, merged owners and the largest bucket's raw
    // count over all buckets, then the same three for continuation levels.
    uint64 raw_children = 0, owners = 0, max_bucket = 0;
    uint64 cont_raw = 0, cont_unique = 0, cont_max = 0;
    // seconds starts negative so the checks can tell it was written.
    double seconds = -1, cont_seconds = 0;
    uint64 total = 0;
    std::string out;
};

// Uploads the owners with a zero total, a next counter of 7 and a zeroed table of 2^14 entries
// passed with mask 2^14 - 1. It runs one prefix-route call with stdout captured, reads the total
// back from the device and frees everything.
PrefixRun RunPrefix(const HostOwners& h, uint32 bits, uint32 depth, uint32 cap, int32 continuation_bits,
                    bool release_early = true) {
    HexaBitBoardPosition* d_positions = Upload(h.positions);
    HashKey128b* d_hashes = Upload(h.keys);
    uint64* d_weights = Upload(h.weights);
    uint64* d_total = Upload(std::vector<uint64>{0});
    uint64* d_next = Upload(std::vector<uint64>{7});
    FastTtEntry* d_tt = Upload(std::vector<FastTtEntry>(1u << 14, FastTtEntry{0, 0, 0}));
    PrefixRun r;
    testing::internal::CaptureStdout();
    try {
        RunOwnerPrefixBands(d_positions, d_hashes, d_weights, h.positions.size(), bits, 4, 64, depth, d_tt,
                            (1u << 14) - 1, 2, 2, true, d_total, d_next, nullptr, release_early, &r.raw_children,
                            &r.owners, &r.max_bucket, &r.seconds, cap, continuation_bits, 0, &r.cont_raw,
                            &r.cont_unique, &r.cont_max, &r.cont_seconds);
    } catch (...) {
        // The capture must be ended before rethrowing, or it would stay open for whatever runs
        // next.
        testing::internal::GetCapturedStdout();
        throw;
    }
    r.out = WithoutTimes(testing::internal::GetCapturedStdout());
    r.total = Download(d_total, 1)[0];
    for (void* p : {static_cast<void*>(d_positions), static_cast<void*>(d_hashes), static_cast<void*>(d_weights),
                    static_cast<void*>(d_total), static_cast<void*>(d_next), static_cast<void*>(d_tt)}) {
        cudaFree(p);
    }
    return r;
}

class PrefixBands : public OwnerTest {};

// Each case solves the children of the owners at `ply` to `depth` more plies; for example, ply 1
// plus one band plus depth 3 gives perft 5. The cap of 4 is above every depth here, so no
// continuation level runs, and the continuation counters must stay zero.
TEST_F(PrefixBands, BucketsTogetherMakeTheWholePlyAndTheKnownTotal) {
    const struct {
        const char* fen;
        uint32 ply, bits, depth;
        uint64 perft;  // perft(ply + 1 + depth)
    } cases[] = {
        {kStart, 1, 3, 3, 4865609},    // start perft 5
        {kStart, 3, 5, 1, 4865609},    // start perft 5
        {kCpw2, 1, 2, 2, 4085603},     // cpw2 perft 4
    };
    for (const auto& c : cases) {
        const HostOwners h(c.fen, c.ply);
        // Both release orders must give the same totals and the same lines.
        for (bool release_early : {true, false}) {
            const PrefixRun r = RunPrefix(h, c.bits, c.depth, 4, 2, release_early);
            const std::string where = std::string(c.fen) + " ply " + std::to_string(c.ply);
            EXPECT_EQ(r.total, c.perft) << where;
            EXPECT_EQ(r.raw_children, h.raw_children) << where;
            EXPECT_LE(r.owners, r.raw_children) << where;
            EXPECT_GT(r.max_bucket, 0u) << where;
            EXPECT_GE(r.seconds, 0.0) << where;
            EXPECT_EQ(r.cont_raw | r.cont_unique | r.cont_max, 0u) << where;
            // One completion line per bucket in order; nothing else at a terminal level.
            const std::vector<std::string> lines = Lines(r.out);
            // 2^bits buckets, one completion line each.
            ASSERT_EQ(lines.size(), 1u << c.bits) << where;
            uint64 raw_sum = 0, owner_sum = 0, largest = 0;
            for (uint32 k = 0; k < lines.size(); ++k) {
                unsigned long long raw = 0, owners = 0;
                const std::string head = "Prefix band bucket " + std::to_string(k + 1) + "/" +
                                         std::to_string(1u << c.bits) + ": raw %llu -> %llu owners in Ts";
                // The text up to the second number must match the expected head, with the bucket's
                // number and the bucket count; 2 means both the raw and owner counts were read.
                ASSERT_EQ(std::sscanf(lines[k].c_str(), head.c_str(), &raw, &owners), 2) << lines[k];
                raw_sum += raw;
                owner_sum += owners;
                largest = std::max<uint64>(largest, raw);
            }
            // The bucket sums must equal the route's totals and the largest bucket its maximum, so
            // no child is lost or counted in two buckets.
            EXPECT_EQ(raw_sum, r.raw_children) << where;
            EXPECT_EQ(owner_sum, r.owners) << where;
            EXPECT_EQ(largest, r.max_bucket) << where;
        }
    }
}

TEST_F(PrefixBands, OwnersOfTheBucketsAreTheOwnersOfTheUnbucketedBand) {
    const HostOwners h(kStart, 3);
    // With depth 0 each owner adds only its weight. The buckets' owner counts sum to the 72078
    // distinct positions of ply four, as a single merge would give, because equal keys share a
    // prefix and never fall into different buckets.
    const PrefixRun r = RunPrefix(h, 4, 0, 4, 2);
    // Distinct positions four plies from the start, merged on the host.
    const HostOwners next(kStart, 4);
    EXPECT_EQ(next.positions.size(), 72078u);  // distinct positions four plies from the start
    EXPECT_EQ(r.owners, next.positions.size());
    EXPECT_EQ(r.raw_children, h.raw_children);
    EXPECT_EQ(r.total, 197281u);  // depth 0 counts each owner's weight: perft 4
}

TEST_F(PrefixBands, ContinuationLevelSplitsEachBucketIntoFourAndNamesL1) {
    // Children at ply 2 with 4 plies left and a cap of 3: one continuation level of 2 bits.
    const HostOwners h(kStart, 1);
    // One top bit gives two buckets of ply-2 children. With depth 4 above the cap of 3, each
    // bucket goes through one continuation level, whose 2 bits split it into four.
    const PrefixRun r = RunPrefix(h, 1, 4, 3, 2);
    EXPECT_EQ(r.total, 119060324u);  // start perft 6
    EXPECT_EQ(r.raw_children, 400u);
    EXPECT_EQ(r.cont_raw, 8902u);  // the whole of ply 3
    EXPECT_GT(r.cont_unique, 0u);
    EXPECT_LE(r.cont_unique, r.cont_raw);
    EXPECT_GT(r.cont_max, 0u);
    EXPECT_GE(r.cont_seconds, 0.0);

    const std::vector<std::string> lines = Lines(r.out);
    // For each parent bucket there is a from line, four sub-bucket lines and then the parent's
    // completion line, 6 lines in all.
    ASSERT_EQ(lines.size(), 2u * (1 + 4 + 1));
    for (uint32 parent = 0; parent < 2; ++parent) {
        const std::string* l = &lines[parent * 6];
        unsigned long long owners = 0, raw = 0, merged = 0;
        const std::string from = "Prefix continuation L1 from bucket " + std::to_string(parent + 1) +
                                 "/2: %llu owners, suffix depth 4 -> 3 using 2 prefix bits";
        ASSERT_EQ(std::sscanf(l[0].c_str(), from.c_str(), &owners), 1) << l[0];
        for (uint32 k = 0; k < 4; ++k) {
            const std::string sub =
                "Prefix continuation L1 bucket " + std::to_string(k + 1) + "/4: raw %llu -> %llu owners in Ts";
            EXPECT_EQ(std::sscanf(l[1 + k].c_str(), sub.c_str(), &raw, &merged), 2) << l[1 + k];
        }
        const std::string done = "Prefix band bucket " + std::to_string(parent + 1) + "/2: raw %llu -> %llu owners in Ts";
        EXPECT_EQ(std::sscanf(l[5].c_str(), done.c_str(), &raw, &merged), 2) << l[5];
        // The parent's completion line reports as its owners the count its continuation started
        // from.
        EXPECT_EQ(merged, owners) << l[5];
    }
}

TEST_F(PrefixBands, ContinuationBitsZeroOrLessKeepTheLevelsBits) {
    const HostOwners h(kStart, 0);
    // The root alone, with 2 bits and depth 2 above the cap of 1: continuation bits of 0 must fall
    // back to the level's 2 bits and never print 0.
    const PrefixRun r = RunPrefix(h, 2, 2, 1, 0);
    EXPECT_EQ(r.total, 8902u);  // start perft 3
    EXPECT_NE(r.out.find("suffix depth 2 -> 1 using 2 prefix bits\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("using 0 prefix bits"), std::string::npos) << r.out;
}

TEST_F(PrefixBands, EmptyBucketsPrintTheirLineAtEveryLevelAndCountNothing) {
    // The start position alone: 20 children over 32 buckets, then 5-bit continuation buckets
    // of at most 20 children each.
    const HostOwners h(kStart, 0);
    const PrefixRun r = RunPrefix(h, 5, 2, 1, 5);
    EXPECT_EQ(r.total, 8902u);  // start perft 3
    EXPECT_EQ(r.raw_children, 20u);
    EXPECT_EQ(r.owners, 20u);
    EXPECT_EQ(r.cont_raw, 400u);
    // Empty lines read "Prefix band bucket k/32: empty" at both levels.
    const std::regex empty("Prefix band bucket [0-9]+/32: empty");
    const std::regex filled_sub("Prefix continuation L1 bucket [0-9]+/32: raw [0-9]+ -> [0-9]+ owners in Ts");
    size_t empty_top = 0, empty_sub = 0, filled_top = 0, filled_subs = 0, starts = 0;
    // Set by a continuation's from line and cleared by a filled top-level line, so each empty line
    // is counted at the level where it appears.
    bool inside = false;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("Prefix continuation L1 from", 0) == 0) {
            inside = true;
            ++starts;
        } else if (std::regex_match(line, empty)) {
            (inside ? empty_sub : empty_top) += 1;
        } else if (std::regex_match(line, filled_sub)) {
            ++filled_subs;
        } else if (line.rfind("Prefix band bucket", 0) == 0 && line.find(": raw ") != std::string::npos) {
            ++filled_top;
            inside = false;
        } else {
            // Any other line is unexpected output.
            ADD_FAILURE() << line;
        }
    }
    EXPECT_EQ(filled_top + empty_top, 32u);
    EXPECT_GT(empty_top, 0u);
    // Each filled top bucket opens exactly one continuation; empty ones open none.
    EXPECT_EQ(starts, filled_top);
    // Each continuation prints one line per 5-bit sub-bucket, filled or empty.
    EXPECT_EQ(filled_subs + empty_sub, 32u * filled_top);
    // The sub-buckets hold grandchildren of the root, of which there are 400.
    EXPECT_LE(filled_subs, 400u);
    EXPECT_GT(empty_sub, 0u);
}

TEST_F(PrefixBands, FailuresBeforeAnyAllocation) {
    Inject("cudaMalloc:1");
    uint64 a = 0, b = 0, c = 0;
    double s = 0;
    // Bit counts outside 1 to 16, and a count of 2^31 - 1, are refused with their texts while the
    // first allocation is armed to fail. One less than that count passes the check, reaches
    // d_child_counts, the first allocation, and fails there.
    auto call = [&](uint64 count, uint32 bits) {
        return ErrorText([&] {
            RunOwnerPrefixBands(nullptr, nullptr, nullptr, count, bits, 1, 64, 1, nullptr, 0, 2, 2, true, nullptr,
                                nullptr, nullptr, true, &a, &b, &c, &s, 4, 2, 0, nullptr, nullptr, nullptr, nullptr);
        });
    };
    EXPECT_EQ(call(10, 0), "prefix owner band requires --owner-prefix-bits between 1 and 16");
    EXPECT_EQ(call(10, 17), "prefix owner band requires --owner-prefix-bits between 1 and 16");
    EXPECT_EQ(call(2147483647ull, 5), "prefix owner band currently requires owner count to fit CUB's int item count");
    EXPECT_EQ(call(2147483646ull, 5),
              Failed("cudaMalloc(&d_child_counts, scan_items * sizeof(uint64))", cudaErrorMemoryAllocation));
}

TEST_F(PrefixBands, CallTexts) {
    const HostOwners h(kStart, 1);
    // RunPrefix's six uploads take allocations 1 to 6 and copies 1 to 6, so the route's own calls
    // start at cudaMalloc:7 and cudaMemcpy:7. The rows follow the order of calls in a run with 1
    // bit and depth 1, and each failure here raises a text.
    const struct {
        const char* failure;
        const char* call;
        cudaError_t code;
    } cases[] = {
        // Allocations 1 to 6 and copies 1 to 6 are the test's uploads.
        {"cudaMalloc:8", "cudaMalloc(&d_child_offsets, scan_items * sizeof(uint64))", cudaErrorMemoryAllocation},
        {"ExclusiveSum:1",
         "cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items)",
         cudaErrorLaunchFailure},
        {"cudaMalloc:9", "cudaMalloc(&d_scan_temp, scan_temp_bytes)", cudaErrorMemoryAllocation},
        // The count kernel's fault, seen by the next synchronising call.
        {"launch:1", "cudaMemcpy(&raw_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost)",
         cudaErrorLaunchFailure},
        {"cudaMemset:1", "cudaMemset(d_child_counts + count, 0, sizeof(uint64))", cudaErrorInvalidValue},
        {"cudaMemcpy:7", "cudaMemcpy(&raw_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost)",
         cudaErrorInvalidValue},
        {"cudaMalloc:10",
         "cudaMalloc(&d_child_positions, static_cast<size_t>(raw_count * sizeof(HexaBitBoardPosition)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:12", "cudaMalloc(&d_child_values, static_cast<size_t>(raw_count * sizeof(OwnerValue)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:14", "cudaMalloc(&d_unique_hashes, static_cast<size_t>(raw_count * sizeof(HashKey128b)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:15",
         "cudaMalloc(&d_bucket_positions, static_cast<size_t>(bucket_unique_count * sizeof(HexaBitBoardPosition)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:16", "cudaMalloc(&d_bucket_weights, static_cast<size_t>(bucket_unique_count * sizeof(uint64)))",
         cudaErrorMemoryAllocation},
        {"cudaMemset:2", "cudaMemset(next_index, 0, sizeof(uint64))", cudaErrorInvalidValue},
        {"cudaDeviceSynchronize:2", "cudaDeviceSynchronize()", cudaErrorLaunchFailure},
    };
    for (const auto& c : cases) {
        Inject(c.failure);
        PrefixRun r;
        // RunPrefix ends the capture before rethrowing, so ErrorText receives the failure.
        const std::string text = ErrorText([&] { r = RunPrefix(h, 1, 1, 4, 2); });
        EXPECT_EQ(text, Failed(c.call, c.code)) << c.failure;
    }
}

// ---- The owner stage ---------------------------------------------------------------------

struct Stage {
    OwnerStageResult result;
    // Value-initialised, so fields the stage does not set read as zero.
    FastpathMetrics metrics{};
    std::string out;
};

// Uploads the raw frontier `ply` moves from `fen` with its keys and runs the owner stage.
Stage RunStage(const char* fen, uint32 ply, uint32 suffix, int32 band_suffix, bool band_auto, int32 bits,
               bool greedy, bool with_keys = true) {
    // Fills the metrics the stage reads: whether keys came from the GPU split, the suffix depth in
    // both fields, and the split size. Without keys the hash pointer stays null. Output is
    // captured with times normalised, and the capture is ended before a rethrow.
    const std::vector<HexaBitBoardPosition> raw = Frontier(fen, ply);
    Stage s;
    s.metrics.gpu_root_split = with_keys;  // only the GPU split makes keys
    s.metrics.suffix_depth = suffix;
    s.metrics.solve_suffix_depth = suffix;
    s.metrics.split_positions = raw.size();
    HexaBitBoardPosition* d_positions = Upload(raw);
    HashKey128b* d_hashes = with_keys ? Upload(KeysOf(raw)) : nullptr;
    testing::internal::CaptureStdout();
    try {
        s.result = RunOwnerStage(d_positions, d_hashes, raw.size(), 64, band_suffix, band_auto, bits, greedy,
                                 s.metrics);
    } catch (...) {
        s.out = testing::internal::GetCapturedStdout();
        throw;
    }
    s.out = WithoutTimes(testing::internal::GetCapturedStdout());
    return s;
}

// The weighted total of the stage's frontier: solved directly at R, or bucketed from R - 1.
uint64 Finish(const Stage& s) {
    uint64* d_total = Upload(std::vector<uint64>{0});
    uint64* d_next = Upload(std::vector<uint64>{0});
    const OwnerStageResult& o = s.result;
    testing::internal::CaptureStdout();
    // On the prefix route the owners are bucketed with remaining_depth - 1, since their children
    // are one ply deeper. Otherwise they are solved at remaining_depth, and an empty result
    // launches nothing and gives 0.
    if (o.prefix_route) {
        uint64 a = 0, b = 0, c = 0;
        double t = 0;
        RunOwnerPrefixBands(o.positions, o.hashes, o.weights, o.count, o.prefix_bits, 4, 64, o.remaining_depth - 1,
                            nullptr, 0, 2, 2, true, d_total, d_next, nullptr, true, &a, &b, &c, &t, 4, 2, 0, nullptr,
                            nullptr, nullptr, nullptr);
    } else if (o.count != 0) {
        LaunchSolveStaticWeightedHashed(o.remaining_depth, 4, 64, o.positions, o.hashes, o.weights, o.count, nullptr,
                                        0, 2, 2, true, d_total, d_next, nullptr);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
    // Bucket lines printed by the route are discarded.
    testing::internal::GetCapturedStdout();
    const uint64 total = Download(d_total, 1)[0];
    cudaFree(d_total);
    cudaFree(d_next);
    // Finish takes over the stage's output arrays; the null arrays of an empty stage free as
    // no-ops.
    cudaFree(o.positions);
    cudaFree(o.hashes);
    cudaFree(o.weights);
    return total;
}

class OwnerStage : public OwnerTest {
protected:
    void SetUp() override {
        OwnerTest::SetUp();
        gGpuMemoryTotalBytes = 0;  // reserve 2 GiB
    }
};

TEST_F(OwnerStage, BandsThatFitRunUntilTheBandSuffixThenTheSolveRoute) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "4096"}});
    const HostOwners ply2(kStart, 2), ply3(kStart, 3), ply4(kStart, 4);
    // Distinct positions two, three and four plies from the start.
    ASSERT_EQ(ply2.positions.size(), 400u);
    ASSERT_EQ(ply3.positions.size(), 5362u);
    ASSERT_EQ(ply4.positions.size(), 72078u);
    // Split at ply 2 with suffix 3 and band suffix 1: two bands run, 3 to 2 and 2 to 1. The owners
    // become ply 4's 72078 distinct positions, and one more ply gives perft 5. The largest band is
    // the second, whose raw children are those of ply 3's owners.
    Stage s = RunStage(kStart, 2, 3, 1, false, 0, false);
    EXPECT_FALSE(s.result.prefix_route);
    EXPECT_EQ(s.result.scratch_bytes, 0u);
    EXPECT_EQ(s.result.remaining_depth, 1u);
    EXPECT_EQ(s.metrics.solve_suffix_depth, 1u);
    EXPECT_EQ(s.metrics.owner_bands, 2u);
    EXPECT_EQ(s.result.count, ply4.positions.size());
    EXPECT_EQ(s.metrics.owner_positions, ply4.positions.size());
    EXPECT_EQ(s.metrics.owner_max_raw_children, ply3.raw_children);
    EXPECT_GT(s.metrics.owner_s, 0.0);
    EXPECT_EQ(s.out, "Owner split: 400 raw -> 400 owners in Ts\n"
                     "Owner band 1: raw children " + std::to_string(ply2.raw_children) + " -> 5362 owners in Ts, "
                     "suffix depth now 2\n"
                     "Owner band 2: raw children " + std::to_string(ply3.raw_children) + " -> 72078 owners in Ts, "
                     "suffix depth now 1\n");
    EXPECT_EQ(Finish(s), 4865609u);  // start perft 5
}

TEST_F(OwnerStage, NoBandWhenTheBandSuffixIsZeroOrNotBelowTheSuffixDepth) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "4096"}});
    // 0 and -1 disable bands, and 3 and 4 are not below the suffix of 3, so the owners stay at ply
    // 2 with depth 3 and the planned 5 bits go unused.
    for (int32 band_suffix : {0, -1, 3, 4}) {
        Stage s = RunStage(kStart, 2, 3, band_suffix, false, 5, false);
        EXPECT_FALSE(s.result.prefix_route) << band_suffix;
        EXPECT_EQ(s.metrics.owner_bands, 0u) << band_suffix;
        EXPECT_EQ(s.result.remaining_depth, 3u) << band_suffix;
        EXPECT_EQ(s.out, "Owner split: 400 raw -> 400 owners in Ts\n") << band_suffix;
        EXPECT_EQ(Finish(s), 4865609u) << band_suffix;  // start perft 5
    }
}

TEST_F(OwnerStage, PlannedPrefixBitsMakeTheSecondBandPending) {
    // The depth 10 plan (suffix 5, automatic band suffix 3, 5 prefix bits), here from ply 1.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "4096"}});
    // Band 1 takes the 20 owners of ply 1 to the 400 of ply 2 and the suffix to 4. The second
    // band, 4 to 3, is left pending on the prefix route, so Finish buckets ply-3 children with
    // depth 3: 2 + 1 + 3 = 6 plies, perft 6.
    Stage s = RunStage(kStart, 1, 5, 3, true, 5, false);
    EXPECT_TRUE(s.result.prefix_route);
    EXPECT_EQ(s.result.prefix_bits, 5);
    EXPECT_EQ(s.result.remaining_depth, 4u);
    EXPECT_EQ(s.metrics.solve_suffix_depth, 4u);
    EXPECT_EQ(s.metrics.owner_bands, 1u);
    EXPECT_EQ(s.result.count, 400u);
    EXPECT_EQ(s.result.scratch_bytes, EstimateOwnerBucketPeak(400, 13));  // ceil(400 / 32)
    const std::vector<std::string> lines = Lines(s.out);
    ASSERT_EQ(lines.size(), 4u) << s.out;
    EXPECT_EQ(lines[0], "Owner split: 20 raw -> 20 owners in Ts");
    const std::string second = "Owner second-band budget: owners 400, projected raw 400, flat peak " +
                               FormatBytes(EstimateFlatBandPeak(400, 400)) + ", free ";
    EXPECT_EQ(lines[1].rfind(second, 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", reserve 2.00 GiB, prefix bits 5"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Owner band 1: raw children 400 -> 400 owners in Ts, suffix depth now 4");
    EXPECT_EQ(lines[3], "Owner prefix band pending: 5 prefix bits, suffix depth 4 -> 3");
    EXPECT_EQ(Finish(s), 119060324u);  // start perft 6
}

TEST_F(OwnerStage, NothingFitsFailsBeforeAnyBandAndTheSecondBandLineFallsBackToThePlannedBits) {
    // Free memory at or below the reserve after the first band: no bit count fits.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "2048"}});
    Stage s;
    const std::string text = ErrorText([&] { s = RunStage(kStart, 1, 4, 2, true, 0, false); });
    // The first band itself does not fit either: the stage stops before any band.
    EXPECT_EQ(text,
              "owner band cannot fit even after prefix bucketing; reduce launch depth or use a smaller verification depth");

    ResetAfterError({{"HOSTCUDA_DEVICE_MEMORY_MIB", "4096"}});
    s = RunStage(kStart, 1, 4, 2, true, 17, true);  // greedy: no budget lines at all
    EXPECT_EQ(s.out.find("budget"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("Owner prefix band pending: 17 prefix bits"), std::string::npos) << s.out;
    // Finish is not called on these runs, so the stage's outputs are freed by hand.
    cudaFree(s.result.positions);
    cudaFree(s.result.hashes);
    cudaFree(s.result.weights);

    s = RunStage(kStart, 1, 4, 2, true, 17, false);
    EXPECT_NE(s.out.find(", reserve 2.00 GiB, prefix bits 17\n"), std::string::npos) << s.out;
    EXPECT_EQ(s.result.scratch_bytes, EstimateOwnerBucketPeak(400, 1));  // ceil(400 / 2^17)
    cudaFree(s.result.positions);
    cudaFree(s.result.hashes);
    cudaFree(s.result.weights);

    // Planned bits far beyond 16 reach the prefix route, which refuses them; the scratch
    // estimate is that of one child per bucket.
    s = RunStage(kStart, 1, 4, 2, true, 100, true);
    EXPECT_TRUE(s.result.prefix_route);
    EXPECT_EQ(s.result.prefix_bits, 100);
    EXPECT_EQ(s.result.scratch_bytes, EstimateOwnerBucketPeak(400, 1));
    cudaFree(s.result.positions);
    cudaFree(s.result.hashes);
    cudaFree(s.result.weights);
}

TEST_F(OwnerStage, ABandThatDoesNotFitIsRoutedToPrefixBuckets) {
    // About 513 MiB above the reserve: one 5-bit bucket fits, the whole band does not.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "2562"}});
    const HostOwners ply3(kStart, 3);
    const uint64 owners = ply3.positions.size(), raw = ply3.raw_children;
    // Ply 3 owners, suffix 2, band suffix 1, no automatic band and no planned bits: the one band
    // does not fit, so no band runs. The owners go to the prefix route with 5 bits, and each
    // bucket's scratch is sized for ceil(raw / 32) children.
    Stage s = RunStage(kStart, 3, 2, 1, false, 0, false);
    EXPECT_TRUE(s.result.prefix_route);
    EXPECT_EQ(s.result.prefix_bits, 5);
    EXPECT_EQ(s.metrics.owner_bands, 0u);
    EXPECT_EQ(s.result.remaining_depth, 2u);
    EXPECT_EQ(s.result.count, owners);
    EXPECT_EQ(s.result.scratch_bytes, EstimateOwnerBucketPeak(owners, (raw + 31) / 32));
    const std::vector<std::string> lines = Lines(s.out);
    ASSERT_EQ(lines.size(), 2u) << s.out;
    const std::string routed = "Owner band routed to prefix buckets: owners " + std::to_string(owners) +
                               ", projected raw " + std::to_string(raw) + ", flat peak " +
                               FormatBytes(EstimateFlatBandPeak(owners, raw)) + ", free ";
    EXPECT_EQ(lines[1].rfind(routed, 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(", free 2.50 GiB, reserve 2.00 GiB, prefix bits 5, count Ts"), std::string::npos)
        << lines[1];
    // Bucketing ply-3 owners with depth 1 reaches ply 5: perft 5.
    EXPECT_EQ(Finish(s), 4865609u);  // start perft 5
}

TEST_F(OwnerStage, GreedySkipsTheBudgetButKeepsThePendingRule) {
    Configure({});  // no budget at all: only greedy can run bands here
    // Both bands run without any budget line, ending with ply 4 owners and depth 1.
    Stage s = RunStage(kStart, 2, 3, 1, true, 0, true);
    EXPECT_FALSE(s.result.prefix_route);
    EXPECT_EQ(s.metrics.owner_bands, 2u);
    EXPECT_EQ(s.out.find("budget"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("routed"), std::string::npos) << s.out;
    EXPECT_EQ(Finish(s), 4865609u);  // start perft 5

    // From ply 1 with suffix 4 and band suffix 2, band 1 runs and the second band is left pending
    // with the planned 5 bits, even though greedy skips the budget.
    s = RunStage(kStart, 1, 4, 2, true, 5, true);
    EXPECT_TRUE(s.result.prefix_route);
    EXPECT_EQ(s.metrics.owner_bands, 1u);
    const std::vector<std::string> lines = Lines(s.out);
    ASSERT_EQ(lines.size(), 3u) << s.out;
    EXPECT_EQ(lines[2], "Owner prefix band pending: 5 prefix bits, suffix depth 3 -> 2");
    // Prefix buckets of ply-2 children with depth 2 reach ply 5: perft 5.
    EXPECT_EQ(Finish(s), 4865609u);
}

TEST_F(OwnerStage, CpuSplitWithoutKeysFails) {
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "4096"}});
    Stage s;
    // Without GPU keys the stage refuses before it splits anything.
    EXPECT_EQ(ErrorText([&] { s = RunStage(kStart, 2, 3, 1, false, 0, false, false); }),
              "owner-split requires GPU root split hashes; use --gpu-root-split");
    ResetAfterError();
    // An empty CPU split (a root without legal moves) has no positions and no keys, as an
    // empty GPU split has; the split that ran decides.
    s.metrics.gpu_root_split = false;
    s.metrics.suffix_depth = 3;
    EXPECT_EQ(ErrorText([&] { s.result = RunOwnerStage(nullptr, nullptr, 0, 64, 1, false, 0, false, s.metrics); }),
              "owner-split requires GPU root split hashes; use --gpu-root-split");
}

TEST_F(OwnerStage, EmptyFrontierGivesNoOwners) {
    // A mated root: the split has no positions and no keys.
    Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", "4096"}});
    Stage s;
    s.metrics.gpu_root_split = true;
    s.metrics.suffix_depth = 3;
    testing::internal::CaptureStdout();
    // A zero count with gpu_root_split set is accepted, and the stage prints an empty split line.
    s.result = RunOwnerStage(nullptr, nullptr, 0, 64, 1, false, 0, false, s.metrics);
    s.out = WithoutTimes(testing::internal::GetCapturedStdout());
    EXPECT_EQ(s.result.count, 0u);
    EXPECT_EQ(s.out.rfind("Owner split: 0 raw -> 0 owners in Ts\n", 0), 0u) << s.out;
    // Finish launches nothing for zero owners and frees the null outputs.
    EXPECT_EQ(Finish(s), 0u);
}

}  // namespace
