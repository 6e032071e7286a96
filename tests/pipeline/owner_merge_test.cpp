// Owner merge: the functors, the owner split of raw frontiers (worked example, distinct and
// equal keys, empty input, limits and call texts) and owner bands, whose weighted frontiers
// must reproduce the start position's known perft totals.
#include "pipeline/cuda_check.h"
#include "pipeline/memory_budget.h"
#include "pipeline/owner_merge.h"
#include "solver/solve_kernels.h"

#include <map>
#include <new>
#include <optional>
#include <utility>

#include "tests/pipeline/owner_test_util.h"

namespace {

using namespace ownertest;

TEST(OwnerFunctors, OrderEqualityAndReduction) {
    const struct {
        HashKey128b a, b;
        bool less, equal;
    } cases[] = {
        {{5, 0}, {5, 0}, false, true},
        {{9, 0}, {5, 1}, true, false},        // high decides first
        {{1, 7}, {2, 7}, true, false},        // then low
        {{2, 7}, {1, 7}, false, false},
        {{0, ~0ull}, {~0ull, 1}, false, false},  // unsigned comparison of the high words
        {{~0ull, 3}, {~0ull, 3}, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HashKey128Less()(c.a, c.b), c.less) << c.a.high << ":" << c.a.low;
        EXPECT_EQ(HashKey128Eq()(c.a, c.b), c.equal) << c.a.high << ":" << c.a.low;
    }
    // OwnerValue's fields are weight, owner and reserved here: the reduction adds the weights, 3 +
    // 5 = 8, and keeps the left operand's owner, 7 rather than 2, the same first-entry rule the
    // worked example below expects from the split.
    const OwnerValue r = OwnerValueReduce()(OwnerValue{3, 7, 0}, OwnerValue{5, 2, 0});
    EXPECT_EQ(r.weight, 8u);
    EXPECT_EQ(r.owner, 7u);
    EXPECT_EQ(r.reserved, 0u);
}

// Only the top bits of the high word count. The high word starts 0xB6, binary 1011 0110, so 1 bit
// gives 1, 2 bits give 0b10 = 2, 4 bits give 0xB, 5 bits give 0b10110 = 0x16 and 16 bits give
// 0xB6F0, while zero bits give bucket 0.
TEST(OwnerFunctors, HashPrefixBitsReadsTheTopOfTheHighWord) {
    const HashKey128b key{0xFFFFFFFFFFFFFFFFull, 0xB6F0123456789ABCull};
    const struct {
        uint32 bits, bucket;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 0xB}, {5, 0x16}, {16, 0xB6F0}};
    for (const auto& c : cases) {
        EXPECT_EQ(HashPrefixBits(key, c.bits), c.bucket) << c.bits;
        // The same high word with a zero low word must land in the same bucket.
        EXPECT_EQ(HashPrefixBits(HashKey128b{0, key.high}, c.bits), c.bucket) << "low plays no part " << c.bits;
    }
    // An all-ones low word does not matter: a clear top bit in the high word puts the key in
    // bucket 0.
    EXPECT_EQ(HashPrefixBits(HashKey128b{~0ull, 0x7FFFFFFFFFFFFFFFull}, 1), 0u);
}

// The result of one OwnerSplitFrontier, downloaded.
struct Owners {
    std::vector<HexaBitBoardPosition> positions;
    std::vector<HashKey128b> hashes;
    std::vector<uint64> weights;
    // The caller's key array as it stands after the split, which sorts it in place.
    std::vector<HashKey128b> sorted_raw;
    // Number of owners the split reported; each owner array above is downloaded at this length.
    uint64 count = 0;
    // Set when the split left both the position and the weight outputs null.
    bool null_arrays = false;
};

// Uploads the raw positions and keys, runs the split, downloads the owners and the caller's key
// array, then frees every device buffer, including the three owner arrays the split allocated, so
// whoever calls OwnerSplitFrontier owns its outputs.
Owners Split(const std::vector<HexaBitBoardPosition>& raw, const std::vector<HashKey128b>& keys) {
    HexaBitBoardPosition* d_positions = Upload(raw);
    HashKey128b* d_hashes = Upload(keys);
    HexaBitBoardPosition* owner_positions = nullptr;
    HashKey128b* owner_hashes = nullptr;
    uint64* owner_weights = nullptr;
    Owners o;
    // Starts negative so the check below shows the split wrote its time.
    double seconds = -1;
    OwnerSplitFrontier(d_positions, d_hashes, raw.size(), 64, &owner_positions, &owner_hashes, &owner_weights,
                       &o.count, &seconds);
    EXPECT_GE(seconds, 0.0);
    o.positions = Download(owner_positions, o.count);
    o.hashes = Download(owner_hashes, o.count);
    o.weights = Download(owner_weights, o.count);
    o.sorted_raw = Download(d_hashes, raw.size());
    o.null_arrays = owner_positions == nullptr && owner_weights == nullptr;
    // cudaFree of a null pointer does nothing, so owner arrays left null are freed the same way as
    // filled ones.
    for (void* p : {static_cast<void*>(d_positions), static_cast<void*>(d_hashes),
                    static_cast<void*>(owner_positions), static_cast<void*>(owner_hashes),
                    static_cast<void*>(owner_weights)}) {
        cudaFree(p);
    }
    return o;
}

class OwnerMerge : public OwnerTest {};

// The keys are chosen by hand, not taken from the positions, so the split groups only by the keys
// it is given. Sorted by high word then low word, raw indices 1 and 3 share (0,5), index 4 alone
// has (0,7), and indices 0 and 2 share (1,9). That gives weights 2, 1, 2 and owner positions from
// raw entries 1, 4 and 0, the first raw entry of each run.
TEST_F(OwnerMerge, WorkedExampleKeepsTheFirstRawEntryOfEachKey) {
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 1);  // five distinct positions used
    const std::vector<HexaBitBoardPosition> five(raw.begin(), raw.begin() + 5);
    const std::vector<HashKey128b> keys = {{9, 1}, {5, 0}, {9, 1}, {5, 0}, {7, 0}};  // (high, low) = (1,9), (0,5), ...
    const Owners o = Split(five, keys);
    ASSERT_EQ(o.count, 3u);
    const HashKey128b want_keys[] = {{5, 0}, {7, 0}, {9, 1}};
    const uint64 want_weights[] = {2, 1, 2};
    // Raw index whose position each owner must carry.
    const int want_raw[] = {1, 4, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(SameKey(o.hashes[i], want_keys[i])) << i;
        EXPECT_EQ(o.weights[i], want_weights[i]) << i;
        EXPECT_TRUE(SamePosition(o.positions[i], five[want_raw[i]])) << i;
    }
    // The caller's raw keys come back sorted.
    const HashKey128b sorted[] = {{5, 0}, {5, 0}, {7, 0}, {9, 1}, {9, 1}};
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(SameKey(o.sorted_raw[i], sorted[i])) << i;
}

TEST_F(OwnerMerge, DistinctKeysGiveOneOwnerEachInKeyOrder) {
    // 400 positions two plies from the start, all distinct.
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 2);
    const std::vector<HashKey128b> keys = KeysOf(raw);
    const Owners o = Split(raw, keys);
    ASSERT_EQ(o.count, raw.size());
    // Maps each key back to its raw index, so each owner's position can be checked against the raw
    // position that has the same key.
    std::map<std::pair<uint64, uint64>, size_t> index;
    for (size_t i = 0; i < raw.size(); ++i) index[{keys[i].high, keys[i].low}] = i;
    for (uint64 i = 0; i < o.count; ++i) {
        EXPECT_EQ(o.weights[i], 1u);
        if (i > 0) {
            // Strictly increasing keys show both the order and that no two owners share a key.
            EXPECT_TRUE(HashKey128Less()(o.hashes[i - 1], o.hashes[i])) << i;
        }
        EXPECT_TRUE(SamePosition(o.positions[i], raw[index.at({o.hashes[i].high, o.hashes[i].low})])) << i;
    }
}

// Twenty raw positions that all carry the key {42, 42} collapse into one owner. Its weight is the
// raw count and its position is raw[0], the first in raw order.
TEST_F(OwnerMerge, EqualKeysGiveOneOwnerWithTheFirstPosition) {
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 1);
    const Owners o = Split(raw, std::vector<HashKey128b>(raw.size(), HashKey128b{42, 42}));
    ASSERT_EQ(o.count, 1u);
    EXPECT_EQ(o.weights[0], raw.size());
    EXPECT_TRUE(SamePosition(o.positions[0], raw[0]));
}

TEST_F(OwnerMerge, TranspositionsAtPlyFourMergeIntoWeightedOwners) {
    // Oracle: a host count of the keys of the 197281 positions four plies from the start.
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 4);
    const std::vector<HashKey128b> keys = KeysOf(raw);
    // std::map orders pairs by first member then second, that is by high word then low word as
    // HashKey128Less does, so walking the map meets the owners in their order one by one.
    std::map<std::pair<uint64, uint64>, std::pair<uint64, size_t>> groups;  // key -> weight, first index
    for (size_t i = 0; i < raw.size(); ++i) {
        // try_emplace leaves an existing group untouched, so each group keeps the index of its
        // first raw entry while the weight counts every entry.
        auto it = groups.try_emplace({keys[i].high, keys[i].low}, 0, i).first;
        ++it->second.first;
    }
    const Owners o = Split(raw, keys);
    ASSERT_EQ(o.count, groups.size());
    // At ply four some positions are reached by more than one move order, so at least one key must
    // merge; otherwise the check would not exercise merging at all.
    ASSERT_LT(o.count, raw.size());
    uint64 i = 0, total = 0;
    for (const auto& [key, group] : groups) {
        EXPECT_EQ(o.hashes[i].high, key.first);
        EXPECT_EQ(o.hashes[i].low, key.second);
        EXPECT_EQ(o.weights[i], group.first);
        EXPECT_TRUE(SamePosition(o.positions[i], raw[group.second])) << i;
        total += o.weights[i];
        ++i;
    }
    // The weights sum back to the raw count, so no raw entry is lost or counted twice.
    EXPECT_EQ(total, 197281u);
}

// With a zero count the split must return before any launch: the output count is reset from 99 to
// 0, the owner arrays stay null and no launch error is left pending.
TEST_F(OwnerMerge, EmptyFrontierLaunchesNothing) {
    Inject("launch:1");  // any launch would fail
    HexaBitBoardPosition* owner_positions = nullptr;
    HashKey128b* owner_hashes = nullptr;
    uint64* owner_weights = nullptr;
    uint64 owner_count = 99;
    double seconds = -1;
    OwnerSplitFrontier(nullptr, nullptr, 0, 64, &owner_positions, &owner_hashes, &owner_weights, &owner_count,
                       &seconds);
    EXPECT_EQ(owner_count, 0u);
    EXPECT_EQ(owner_positions, nullptr);
    EXPECT_EQ(owner_weights, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Each limit text must come out while the first cudaMalloc is armed to fail, which shows the
// checks run before any allocation. 4294967296 is 2^32, one past what uint32 owner indices hold.
// The band scans cover count + 1 items (the extra slot is the one the cudaMemset of d_child_counts
// + count clears), so 2147483647 already overflows CUB's int item count while 2147483646 is
// accepted.
TEST_F(OwnerMerge, LimitsFailWithTheirTextBeforeAnyAllocation) {
    Inject("cudaMalloc:1");
    HexaBitBoardPosition* p = nullptr;
    HashKey128b* h = nullptr;
    uint64* w = nullptr;
    uint64 n = 0, raw = 0;
    double s = 0;
    EXPECT_EQ(ErrorText([&] { OwnerSplitFrontier(nullptr, nullptr, 4294967296ull, 64, &p, &h, &w, &n, &s); }),
              "owner-split currently requires frontier count to fit uint32 owner indices");
    EXPECT_EQ(ErrorText([&] { CountOwnerBandChildren(nullptr, 2147483647ull, 64, &raw, &s); }),
              "owner band count currently requires owner count to fit CUB's int item count");
    EXPECT_EQ(ErrorText([&] { ExpandOwnerBand(nullptr, nullptr, nullptr, 2147483647ull, 64, &p, &h, &w, &raw, &n,
                                              &s); }),
              "owner band expansion currently requires owner count to fit CUB's int item count");
    EXPECT_EQ(ErrorText([&] { ExpandOwnerBand(nullptr, nullptr, nullptr, ~0ull, 64, &p, &h, &w, &raw, &n, &s); }),
              "owner band expansion currently requires owner count to fit CUB's int item count");

    // One below each limit passes the check and reaches the first allocation, the one set to fail.
    EXPECT_EQ(ErrorText([&] { OwnerSplitFrontier(nullptr, nullptr, 4294967295ull, 64, &p, &h, &w, &n, &s); }),
              Failed("cudaMalloc(&d_values, static_cast<size_t>(count * sizeof(OwnerValue)))",
                     cudaErrorMemoryAllocation));
    // The armed failure was used by the split call above, so it is armed again for
    // ExpandOwnerBand.
    Inject("cudaMalloc:1");
    EXPECT_EQ(ErrorText([&] { ExpandOwnerBand(nullptr, nullptr, nullptr, 2147483646ull, 64, &p, &h, &w, &raw, &n,
                                              &s); }),
              Failed("cudaMalloc(&d_child_counts, scan_items * sizeof(uint64))", cudaErrorMemoryAllocation));
}

// The phase raised "call failed: error", or (call null) raised nothing and left the error
// sticky for the next call.
void ExpectRaised(const std::string& text, const char* call, cudaError_t code, const char* failure) {
    if (call) {
        EXPECT_EQ(text, Failed(call, code)) << failure;
    } else {
        // With no call text, the phase must raise nothing and the injected error must still be
        // pending, so the next synchronisation returns it.
        EXPECT_EQ(text, "") << failure;
        EXPECT_EQ(cudaDeviceSynchronize(), code) << failure;
    }
}

// Each row arms the n-th call of one kind, counted from its Inject. The rows follow the split's
// own order: the value array, the unique values and hashes, the first kernel, the two owner
// outputs, then the last kernel.
TEST_F(OwnerMerge, OwnerSplitCallTexts) {
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 2);
    const std::vector<HashKey128b> keys = KeysOf(raw);
    const struct {
        const char* failure;
        const char* call;
        cudaError_t code;
    } cases[] = {
        {"cudaMalloc:3", "cudaMalloc(&d_values, static_cast<size_t>(count * sizeof(OwnerValue)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:4", "cudaMalloc(&d_unique_values, static_cast<size_t>(count * sizeof(OwnerValue)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:5", "cudaMalloc(&d_unique_hashes, static_cast<size_t>(count * sizeof(HashKey128b)))",
         cudaErrorMemoryAllocation},
        // Kernel faults: nullptr where only the phase's timer, which does not check, sees one
        // (it stays sticky for the caller's next call).
        {"launch:1", nullptr, cudaErrorLaunchFailure},
        {"cudaMalloc:6",
         "cudaMalloc(owner_positions, static_cast<size_t>(*owner_count * sizeof(HexaBitBoardPosition)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:7", "cudaMalloc(owner_weights, static_cast<size_t>(*owner_count * sizeof(uint64)))",
         cudaErrorMemoryAllocation},
        {"launch:2", nullptr, cudaErrorLaunchFailure},
    };
    for (const auto& c : cases) {
        Inject(c.failure);
        // Allocations 1 and 2 are the test's uploads.
        HexaBitBoardPosition* d_positions = Upload(raw);
        HashKey128b* d_hashes = Upload(keys);
        HexaBitBoardPosition* p = nullptr;
        HashKey128b* h = nullptr;
        uint64* w = nullptr;
        uint64 n = 0;
        double s = 0;
        const std::string text =
            ErrorText([&] { OwnerSplitFrontier(d_positions, d_hashes, raw.size(), 64, &p, &h, &w, &n, &s); });
        ExpectRaised(text, c.call, c.code, c.failure);
    }
}

// Thrust's temporary storage for the owner split's merge does not fit: the failure keeps
// Thrust's own text, and inside a run it carries the hint that names the split ply.
TEST_F(OwnerMerge, MergeStorageThatDoesNotFitNamesTheSplitPlyInARun) {
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 3);
    const std::vector<HashKey128b> keys = KeysOf(raw);
    // The same shortage is met once outside a run and once with RunMemoryLevers for split ply 3 in
    // scope; only the second must add the hint.
    for (const bool in_run : {false, true}) {
        // Clears the device state the previous iteration's failure left behind before uploading
        // again.
        ResetAfterError();
        HexaBitBoardPosition* d_positions = Upload(raw);
        HashKey128b* d_hashes = Upload(keys);
        // Room for the merge's three arrays of 16 bytes a key, none for Thrust's storage.
        size_t free_bytes = 0, total = 0;
        ASSERT_EQ(cudaMemGetInfo(&free_bytes, &total), cudaSuccess);
        // 8902 positions three plies out: each of the three key-sized arrays takes 8902 × 16 =
        // 142432 bytes, rounded up to whole 256-byte units as 142592, so 427776 bytes stay free
        // and the filler takes the rest.
        const size_t arrays = 3 * ((raw.size() * 16 + 255) / 256 * 256);
        void* filler = nullptr;
        ASSERT_EQ(cudaMalloc(&filler, free_bytes - arrays), cudaSuccess);
        std::optional<RunMemoryLevers> levers;
        if (in_run) levers.emplace(3);
        HexaBitBoardPosition* p = nullptr;
        HashKey128b* h = nullptr;
        uint64* w = nullptr;
        uint64 n = 0;
        double s = 0;
        std::string what, hint = "(no DeviceMemoryError)";
        // DeviceMemoryError is caught first so its hint can be read; a plain std::bad_alloc leaves
        // the hint at its marker text.
        try {
            OwnerSplitFrontier(d_positions, d_hashes, raw.size(), 64, &p, &h, &w, &n, &s);
        } catch (const DeviceMemoryError& e) {
            what = e.what();
            hint = e.hint();
        } catch (const std::bad_alloc& e) {
            what = e.what();
        }
        EXPECT_EQ(what, "std::bad_alloc: cudaErrorMemoryAllocation: out of memory") << in_run;
        EXPECT_EQ(hint, in_run ? "Device memory: asked Thrust's temporary storage to merge 8902 keys, free 0.00 B; "
                                 "a smaller --launch-depth (split ply 3 now) needs less."
                               : "(no DeviceMemoryError)");
    }
    ResetAfterError();
}

// The zero at d_child_counts + count makes the exclusive scan's last offset the total. For
// example, counts {3, 5} become {3, 5, 0} and offsets {0, 3, 8}, so d_child_offsets[count] = 8 is
// the value the copy reads as raw_child_count.
TEST_F(OwnerMerge, OwnerBandCallTexts) {
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 2);
    const std::vector<HashKey128b> keys = KeysOf(raw);
    const std::vector<uint64> weights(raw.size(), 1);
    // The rows follow the band's order of calls. The first ExclusiveSum call comes before
    // d_scan_temp is allocated, so it is CUB's size query and is checked where it is made. A
    // failure in the second call, the scan itself, is first seen by the copy of the total. The
    // child arrays are sized by that total, and the unique arrays and next frontier come after the
    // expansion kernel.
    const struct {
        const char* failure;
        const char* call;
        cudaError_t code;
    } cases[] = {
        {"cudaMalloc:4", "cudaMalloc(&d_child_counts, scan_items * sizeof(uint64))", cudaErrorMemoryAllocation},
        {"cudaMalloc:5", "cudaMalloc(&d_child_offsets, scan_items * sizeof(uint64))", cudaErrorMemoryAllocation},
        // Kernel faults surface at the next synchronising call; nullptr where only the phase's
        // timer, which does not check, sees one (it stays sticky for the caller's next call).
        {"launch:1", "cudaMemcpy(raw_child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost)",
         cudaErrorLaunchFailure},
        {"cudaMemset:1", "cudaMemset(d_child_counts + count, 0, sizeof(uint64))", cudaErrorInvalidValue},
        {"ExclusiveSum:1",
         "cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items)",
         cudaErrorLaunchFailure},
        {"cudaMalloc:6", "cudaMalloc(&d_scan_temp, scan_temp_bytes)", cudaErrorMemoryAllocation},
        {"ExclusiveSum:2", "cudaMemcpy(raw_child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost)",
         cudaErrorLaunchFailure},
        {"cudaMemcpy:4", "cudaMemcpy(raw_child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost)",
         cudaErrorInvalidValue},
        {"cudaMalloc:7",
         "cudaMalloc(&d_child_positions, static_cast<size_t>(*raw_child_count * sizeof(HexaBitBoardPosition)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:8", "cudaMalloc(&d_child_hashes, static_cast<size_t>(*raw_child_count * sizeof(HashKey128b)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:9", "cudaMalloc(&d_child_values, static_cast<size_t>(*raw_child_count * sizeof(OwnerValue)))",
         cudaErrorMemoryAllocation},
        {"launch:2", nullptr, cudaErrorLaunchFailure},
        {"cudaMalloc:10", "cudaMalloc(&d_unique_values, static_cast<size_t>(*raw_child_count * sizeof(OwnerValue)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:11",
         "cudaMalloc(&d_unique_hashes, static_cast<size_t>(*raw_child_count * sizeof(HashKey128b)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:12",
         "cudaMalloc(next_positions, static_cast<size_t>(*next_count * sizeof(HexaBitBoardPosition)))",
         cudaErrorMemoryAllocation},
        {"cudaMalloc:13", "cudaMalloc(next_weights, static_cast<size_t>(*next_count * sizeof(uint64)))",
         cudaErrorMemoryAllocation},
        {"launch:3", nullptr, cudaErrorLaunchFailure},
    };
    for (const auto& c : cases) {
        // Allocations 1 to 3 and copies 1 to 3 are the test's uploads.
        Inject(c.failure);
        HexaBitBoardPosition* d_positions = Upload(raw);
        HashKey128b* d_hashes = Upload(keys);
        uint64* d_weights = Upload(weights);
        HexaBitBoardPosition* p = nullptr;
        HashKey128b* h = nullptr;
        uint64* w = nullptr;
        uint64 n = 0, m = 0;
        double s = 0;
        const std::string text = ErrorText([&] {
            ExpandOwnerBand(d_positions, d_hashes, d_weights, raw.size(), 64, &p, &h, &w, &m, &n, &s);
        });
        ExpectRaised(text, c.call, c.code, c.failure);
    }
    // The counting pass alone fails with the same texts for its calls.
    Inject("cudaMemcpy:4");
    HexaBitBoardPosition* d_positions = Upload(raw);
    HashKey128b* d_hashes = Upload(keys);
    uint64* d_weights = Upload(weights);
    uint64 m = 0;
    double s = 0;
    EXPECT_EQ(ErrorText([&] { CountOwnerBandChildren(d_positions, raw.size(), 64, &m, &s); }),
              Failed("cudaMemcpy(raw_child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost)",
                     cudaErrorInvalidValue));
    (void)d_hashes;
    (void)d_weights;
}

// One owner band over a device owner frontier, downloaded.
struct Band {
    HexaBitBoardPosition* d_positions = nullptr;
    HashKey128b* d_hashes = nullptr;
    uint64* d_weights = nullptr;
    // Children the expansion generated, one per legal move of each owner, before merging.
    uint64 raw = 0;
    // Children reported by the separate counting pass, which must equal raw.
    uint64 counted = 0;
    // Distinct children after merging, which is the length of the three device arrays above.
    uint64 count = 0;

    // Runs the counting pass and then the expansion on uploaded copies of the inputs, frees the
    // inputs, and keeps the expansion's three output arrays, which the destructor frees.
    Band(const std::vector<HexaBitBoardPosition>& positions, const std::vector<uint64>& weights) {
        HexaBitBoardPosition* in_positions = Upload(positions);
        HashKey128b* in_hashes = Upload(KeysOf(positions));
        uint64* in_weights = Upload(weights);
        double s = 0;
        CountOwnerBandChildren(in_positions, positions.size(), 64, &counted, &s);
        ExpandOwnerBand(in_positions, in_hashes, in_weights, positions.size(), 64, &d_positions, &d_hashes,
                        &d_weights, &raw, &count, &s);
        cudaFree(in_positions);
        cudaFree(in_hashes);
        cudaFree(in_weights);
    }
    ~Band() {
        cudaFree(d_positions);
        cudaFree(d_hashes);
        cudaFree(d_weights);
    }

    // The weighted perft of the band's owners at `depth`.
    uint64 Solve(uint32 depth) const {
        uint64* d_total = Upload(std::vector<uint64>{0});
        uint64* d_next = Upload(std::vector<uint64>{0});
        LaunchSolveStaticWeightedHashed(depth, 4, 64, d_positions, d_hashes, d_weights, count, nullptr, 0, 2, 2, true,
                                        d_total, d_next, nullptr);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        // The total is read only after synchronising, so it covers every owner.
        const uint64 total = Download(d_total, 1)[0];
        cudaFree(d_total);
        cudaFree(d_next);
        return total;
    }
};

TEST_F(OwnerMerge, BandFromTheStartAtPlyThreeGivesTheKnownTotals) {
    // Owner split at ply 3, one band to ply 4, solved at 1 and 2: perft 5 and 6 of the start.
    const std::vector<HexaBitBoardPosition> raw = Frontier(kStart, 3);
    const Owners o = Split(raw, KeysOf(raw));
    uint64 raw_children = 0;
    // The host generates each owner's moves once, unweighted, with the template chosen by side to
    // move; that sum is what the band's raw count must equal.
    for (uint64 i = 0; i < o.count; ++i) {
        HexaBitBoardPosition children[kMaxMoves];
        raw_children += o.positions[i].sideToMove
                            ? MoveGeneratorBitboard::generateChildPositions<1>(&o.positions[i], children)
                            : MoveGeneratorBitboard::generateChildPositions<0>(&o.positions[i], children);
    }
    const Band band(o.positions, o.weights);
    EXPECT_EQ(band.raw, raw_children);
    EXPECT_EQ(band.counted, band.raw);
    // At ply four transpositions exist, so merging must remove some children.
    EXPECT_LT(band.count, band.raw);
    uint64 weight_sum = 0;
    // Each child carries the summed weights of the owners that reach it, so the weights add up to
    // the number of four-move sequences.
    for (uint64 w : Download(band.d_weights, band.count)) weight_sum += w;
    EXPECT_EQ(weight_sum, 197281u);  // perft 4
    const std::vector<HashKey128b> keys = Download(band.d_hashes, band.count);
    const std::vector<HexaBitBoardPosition> positions = Download(band.d_positions, band.count);
    for (uint64 i = 0; i < band.count; ++i) {
        // Each key must be the one KeyOf gives for its position, and the keys must strictly
        // increase, so the hashes stay paired with their positions through the merge.
        ASSERT_TRUE(SameKey(keys[i], KeyOf(positions[i]))) << i;
        if (i > 0) {
            ASSERT_TRUE(HashKey128Less()(keys[i - 1], keys[i])) << i;
        }
    }
    // One and two more plies from ply four give perft 5 and perft 6 of the start.
    EXPECT_EQ(band.Solve(1), 4865609u);
    EXPECT_EQ(band.Solve(2), 119060324u);
}

TEST_F(OwnerMerge, BandFromCpw2GivesTheKnownTotal) {
    // Split at ply two of cpw2, then one band to ply three: the weights sum to perft 3, and one
    // more ply gives perft 4.
    const std::vector<HexaBitBoardPosition> raw = Frontier(kCpw2, 2);
    const Owners o = Split(raw, KeysOf(raw));
    const Band band(o.positions, o.weights);
    EXPECT_EQ(band.raw, band.counted);
    uint64 weight_sum = 0;
    for (uint64 w : Download(band.d_weights, band.count)) weight_sum += w;
    EXPECT_EQ(weight_sum, 97862u);       // perft 3
    EXPECT_EQ(band.Solve(1), 4085603u);  // perft 4
}

TEST_F(OwnerMerge, ChildWeightsAddOverTheOwnersThatReachThem) {
    // 1.Nf3 Nf6 (weight 3) and 1.Nc3 Nf6 (weight 5) both reach 1.Nf3 Nf6 2.Nc3, and both
    // reach the start position with ...Nf6 played by retreating their knight.
    const std::vector<HexaBitBoardPosition> owners = {
        FromFen("rnbqkb1r/pppppppp/5n2/8/8/5N2/PPPPPPPP/RNBQKB1R w KQkq - 2 2"),
        FromFen("rnbqkb1r/pppppppp/5n2/8/8/2N5/PPPPPPPP/R1BQKBNR w KQkq - 2 2")};
    const HashKey128b shared[] = {
        KeyOf(FromFen("rnbqkb1r/pppppppp/5n2/8/8/2N2N2/PPPPPPPP/R1BQKB1R b KQkq - 3 2")),
        KeyOf(FromFen("rnbqkb1r/pppppppp/5n2/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 3 2"))};
    // Each owner has 22 legal moves, so there are 44 raw children; the two shared children merge,
    // leaving 42, and each gets weight 3 + 5 = 8.
    const Band band(owners, {3, 5});
    EXPECT_EQ(band.raw, 22u + 22u);
    EXPECT_EQ(band.count, band.raw - 2);
    const std::vector<HashKey128b> keys = Download(band.d_hashes, band.count);
    const std::vector<uint64> weights = Download(band.d_weights, band.count);
    uint64 sum = 0;
    int eights = 0;
    for (uint64 i = 0; i < band.count; ++i) {
        sum += weights[i];
        const bool is_shared = SameKey(keys[i], shared[0]) || SameKey(keys[i], shared[1]);
        // Unshared children keep the weight of their only owner, 3 or 5.
        EXPECT_EQ(weights[i], is_shared ? 8u : (weights[i] == 3 ? 3u : 5u)) << i;
        eights += is_shared ? 1 : 0;
    }
    EXPECT_EQ(eights, 2);
    // Merging moves weight between entries but leaves the total unchanged: 3·22 + 5·22 = 176.
    EXPECT_EQ(sum, 3u * 22 + 5u * 22);
}

TEST_F(OwnerMerge, BandWithoutLegalMovesReturnsNothing) {
    // Fool's mate: white is mated. A fourth allocation (the children) would fail.
    Inject("cudaMalloc:7");
    const std::vector<HexaBitBoardPosition> owners = {
        FromFen("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3")};
    HexaBitBoardPosition* in_positions = Upload(owners);
    HashKey128b* in_hashes = Upload(KeysOf(owners));
    uint64* in_weights = Upload(std::vector<uint64>{4});
    // The outputs start as non-null markers, the counts as 9 and the time as -1, so the checks
    // below show that the call wrote null pointers, zero counts and a time.
    HexaBitBoardPosition* p = reinterpret_cast<HexaBitBoardPosition*>(1);
    HashKey128b* h = reinterpret_cast<HashKey128b*>(1);
    uint64* w = reinterpret_cast<uint64*>(1);
    uint64 raw = 9, n = 9;
    double s = -1;
    // A total of zero children must end the call before the child arrays are allocated, so the
    // armed seventh allocation is never reached and nothing is raised.
    ExpandOwnerBand(in_positions, in_hashes, in_weights, 1, 64, &p, &h, &w, &raw, &n, &s);
    EXPECT_EQ(raw, 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(w, nullptr);
    EXPECT_GE(s, 0.0);
}

}  // namespace
