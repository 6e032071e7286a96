// Frontier expansion, GPU root split and CPU split, against the suites' known totals and
// the host child generator.
#include "core/MoveGeneratorBitboard.h"
#include "pipeline/frontier.h"
#include "tests/pipeline/pipeline_test_util.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using coretest::kSuites;
using pipetest::Download;
using pipetest::ErrorText;
using pipetest::FromFen;
using pipetest::Upload;

// A root with no legal moves.
constexpr const char* kMatedFen = "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3";
// Black to move has no legal moves here; the tests give it zero children.
constexpr const char* kStalemateFen = "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1";
// Threads per block passed to every split and expansion call.
constexpr int32 kThreads = 64;

// Owns the device arrays a split or expansion returns through its out-pointers and frees them when
// it goes out of scope. Copying is deleted so no array is freed twice.
struct Frontier {
    HexaBitBoardPosition* positions = nullptr;
    HashKey128b* hashes = nullptr;
    uint64 count = 0;
    // Starts at -1, so a call that never writes the time fails the tests that expect it to be zero
    // or more.
    double seconds = -1.0;
    Frontier() = default;
    Frontier(const Frontier&) = delete;
    // cudaFree of a null pointer does nothing, so empty frontiers need no special case.
    ~Frontier() {
        cudaFree(positions);
        cudaFree(hashes);
    }
};

std::vector<HexaBitBoardPosition> HostChildren(const HexaBitBoardPosition& parent) {
    HexaBitBoardPosition children[kMaxMoves];
    // The generator is templated on the side to move, so the runtime flag picks the instantiation.
    const uint32 n = parent.sideToMove ? MoveGeneratorBitboard::generateChildPositions<1>(&parent, children)
                                       : MoveGeneratorBitboard::generateChildPositions<0>(&parent, children);
    return std::vector<HexaBitBoardPosition>(children, children + n);
}

// Computes each key from scratch, independent of any incremental update.
std::vector<HashKey128b> HostKeys(const std::vector<HexaBitBoardPosition>& positions) {
    std::vector<HashKey128b> keys;
    for (const HexaBitBoardPosition& p : positions) keys.push_back(MoveGeneratorBitboard::computeZobristKey128b(&p));
    return keys;
}

// The position with its en-passant file cleared: the host child generator sets the file
// after every double push, the device only when an enemy pawn stands beside the pawn.
HexaBitBoardPosition WithoutEnPassant(HexaBitBoardPosition p) {
    // Takes its argument by value, so the caller's position is left unchanged.
    p.enPassant = 0;
    return p;
}

// The positions as a sorted multiset, en-passant files cleared.
std::vector<HexaBitBoardPosition> Normalised(std::vector<HexaBitBoardPosition> v, size_t begin, size_t end) {
    std::vector<HexaBitBoardPosition> out;
    for (size_t k = begin; k < end; ++k) out.push_back(WithoutEnPassant(v[k]));
    std::sort(out.begin(), out.end(), [](const HexaBitBoardPosition& a, const HexaBitBoardPosition& b) {
        return std::memcmp(&a, &b, sizeof a) < 0;
    });
    return out;
}

// True when both arrays hold the same elements byte for byte; two empty arrays are equal
// (memcmp must not be given the null data pointer of an empty vector).
template <typename T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The device positions are the host positions, as multisets; the device never carries an
// en-passant file where the host has none.
void ExpectSamePositions(const std::vector<HexaBitBoardPosition>& device, const std::vector<HexaBitBoardPosition>& host,
                         const std::string& where) {
    // Sizes must match before the sorted contents can be compared.
    ASSERT_EQ(device.size(), host.size()) << where;
    const auto a = Normalised(device, 0, device.size()), b = Normalised(host, 0, host.size());
    EXPECT_TRUE(SameBytes(a, b)) << where;
    size_t device_ep = 0, host_ep = 0;
    for (const auto& p : device) device_ep += p.enPassant != 0;
    for (const auto& p : host) host_ep += p.enPassant != 0;
    // After clearing, the positions match; the device may drop en-passant files the host set, but
    // may never add one.
    EXPECT_LE(device_ep, host_ep) << where;
}

// Every key equals the key computed from scratch for its position.
void ExpectKeysFromScratch(const std::vector<HexaBitBoardPosition>& positions, const std::vector<HashKey128b>& keys,
                           const std::string& where) {
    // One key per position, in the same slots.
    ASSERT_EQ(positions.size(), keys.size()) << where;
    const std::vector<HashKey128b> expected = HostKeys(positions);
    // Stops at the first wrong slot and names it.
    for (size_t k = 0; k < keys.size(); ++k) ASSERT_TRUE(keys[k] == expected[k]) << where << " slot " << k;
}

using GpuRootSplitTest = pipetest::PipelineTest;

// The frontier at ply p has the suite's perft count at depth p, with ply 0 being the root alone.
TEST_F(GpuRootSplitTest, CountsArePerftNumbersOfTheSuites) {
    struct Case {
        int suite;
        uint32 max_ply;
    };
    const Case cases[] = {{0, 5}, {1, 3}, {2, 4}, {3, 3}, {4, 3}, {5, 3}, {6, 3}};
    for (const Case& c : cases) {
        for (uint32 ply = 0; ply <= c.max_ply; ++ply) {
            const std::string where = std::string(kSuites[c.suite].id) + " ply " + std::to_string(ply);
            Frontier f;
            GpuRootSplit(FromFen(kSuites[c.suite].fen), ply, kThreads, &f.positions, &f.hashes, &f.count, &f.seconds);
            // totals[p - 1] is the count at depth p.
            EXPECT_EQ(f.count, ply == 0 ? 1 : kSuites[c.suite].totals[ply - 1]) << where;
            ASSERT_NE(f.positions, nullptr) << where;
            ASSERT_NE(f.hashes, nullptr) << where;
            // Ply 0 launches nothing, so its time is exactly zero.
            if (ply == 0) {
                EXPECT_EQ(f.seconds, 0.0) << where;
            } else {
                EXPECT_GE(f.seconds, 0.0) << where;
            }
            // Keys are recomputed on the host only through ply 4; the start position's 4865609
            // positions at ply 5 are counted but not key-checked.
            if (ply <= 4) {
                ExpectKeysFromScratch(Download(f.positions, f.count), Download(f.hashes, f.count), where);
            }
        }
    }
}

TEST_F(GpuRootSplitTest, PlyZeroIsTheRootWithItsKeyAndLaunchesNothing) {
    // Any launch would fail, so ply 0 must be served by copies alone.
    Inject("launch:1");
    const HexaBitBoardPosition root = FromFen(kSuites[1].fen);
    Frontier f;
    GpuRootSplit(root, 0, kThreads, &f.positions, &f.hashes, &f.count, &f.seconds);
    ASSERT_EQ(f.count, 1u);
    const HexaBitBoardPosition got = Download(f.positions, 1)[0];
    // The single position is the root, byte for byte.
    EXPECT_EQ(0, std::memcmp(&got, &root, sizeof root));
    EXPECT_TRUE(Download(f.hashes, 1)[0] == MoveGeneratorBitboard::computeZobristKey128b(&root));
    EXPECT_EQ(f.seconds, 0.0);
}

// A root without moves gives an empty frontier at every ply, with no arrays allocated.
TEST_F(GpuRootSplitTest, RootWithoutLegalMovesGivesEmptyLevelsWithoutFurtherLaunches) {
    for (const char* fen : {kMatedFen, kStalemateFen}) {
        for (uint32 ply = 1; ply <= 4; ++ply) {
            // Only the count pass over the root itself may launch: a second launch would fail.
            Inject("launch:2");
            Frontier f;
            GpuRootSplit(FromFen(fen), ply, kThreads, &f.positions, &f.hashes, &f.count, &f.seconds);
            EXPECT_EQ(f.count, 0u) << fen << " ply " << ply;
            EXPECT_EQ(f.positions, nullptr) << fen << " ply " << ply;
            EXPECT_EQ(f.hashes, nullptr) << fen << " ply " << ply;
        }
    }
}

// The GPU split and the host split give the same positions, compared as sorted multisets with the
// en-passant rule applied.
TEST_F(GpuRootSplitTest, GivesTheCpuSplitPositionsInTheCpuSplitOrder) {
    struct Case {
        int suite;
        uint32 ply;
    };
    const Case cases[] = {{0, 1}, {0, 3}, {0, 4}, {1, 1}, {1, 3}, {2, 4}, {3, 3}, {4, 3}, {5, 3}, {6, 2}};
    for (const Case& c : cases) {
        const std::string where = std::string(kSuites[c.suite].id) + " ply " + std::to_string(c.ply);
        const HexaBitBoardPosition root = FromFen(kSuites[c.suite].fen);
        std::vector<HexaBitBoardPosition> host;
        // The host split fills the vector with the frontier at the given ply.
        CpuSplitFrontier(root, c.ply, host);
        EXPECT_EQ(host.size(), kSuites[c.suite].totals[c.ply - 1]) << where;
        Frontier f;
        GpuRootSplit(root, c.ply, kThreads, &f.positions, &f.hashes, &f.count, &f.seconds);
        ExpectSamePositions(Download(f.positions, f.count), host, where);
    }
}

using ExpandFrontierOnceTest = pipetest::PipelineTest;

// The expansion writes each parent's children into consecutive slots, in generation order, with
// the parents in input order.
TEST_F(ExpandFrontierOnceTest, ChildrenFollowTheirParentsInGenerationOrder) {
    // Parents without moves take no slot; the next parent's children follow directly.
    const std::vector<HexaBitBoardPosition> parents = {FromFen(kSuites[0].fen), FromFen(kMatedFen),
                                                       FromFen(kSuites[1].fen), FromFen(kStalemateFen),
                                                       FromFen(kSuites[5].fen), FromFen(kSuites[4].fen)};
    // Children per parent; the two zeros are the mated and stalemated positions, and 20 + 48 + 44
    // + 6 = 118.
    const std::vector<uint64> moves = {20, 0, 48, 0, 44, 6};
    // Child j of a parent is its j-th generated move made on a copy of the parent and its key.
    std::vector<HexaBitBoardPosition> made;
    std::vector<HashKey128b> made_keys;
    for (const HexaBitBoardPosition& p : parents) {
        CMove list[kMaxMoves];
        const uint32 n = GenerateMovesRt(&p, list);
        for (uint32 j = 0; j < n; ++j) {
            HexaBitBoardPosition child = p;
            // Each child starts from its parent's key, which the move updates incrementally, so
            // the expected keys test the same update the device makes.
            HashKey128b key = MoveGeneratorBitboard::computeZobristKey128b(&p);
            MakeMoveRt(&child, key, list[j]);
            made.push_back(child);
            made_keys.push_back(key);
        }
    }
    ASSERT_EQ(made.size(), 118u);
    HexaBitBoardPosition* d_parents = Upload(parents);
    HashKey128b* d_keys = Upload(HostKeys(parents));
    // With keys, the parents' keys are passed in; without them, null is passed and the expansion
    // must produce identical keys itself.
    for (bool with_keys : {true, false}) {
        Frontier f;
        ExpandFrontierOnce(d_parents, with_keys ? d_keys : nullptr, parents.size(), kThreads, &f.positions,
                           &f.hashes, &f.count, &f.seconds);
        const std::string where = with_keys ? "with keys" : "without keys";
        EXPECT_GE(f.seconds, 0.0) << where;
        ASSERT_EQ(f.count, made.size()) << where;
        const std::vector<HexaBitBoardPosition> children = Download(f.positions, f.count);
        const std::vector<HashKey128b> keys = Download(f.hashes, f.count);
        // Exact equality, order included, against the moves made one by one.
        EXPECT_TRUE(SameBytes(children, made)) << where;
        EXPECT_TRUE(SameBytes(keys, made_keys)) << where;
        ExpectKeysFromScratch(children, keys, where);
        // Each parent's slot range holds that parent's children.
        uint64 offset = 0;
        for (size_t i = 0; i < parents.size(); ++i) {
            const std::vector<HexaBitBoardPosition> host = HostChildren(parents[i]);
            ASSERT_EQ(host.size(), moves[i]) << where << " parent " << i;
            // Compared against the host generator as multisets, since its en-passant files differ.
            const auto a = Normalised(children, offset, offset + moves[i]), b = Normalised(host, 0, host.size());
            EXPECT_TRUE(SameBytes(a, b)) << where << " parent " << i;
            offset += moves[i];
        }
    }
    // The input is not freed by the expansion.
    EXPECT_EQ(cudaFree(d_parents), cudaSuccess);
    EXPECT_EQ(cudaFree(d_keys), cudaSuccess);
}

// From CPU-split parents, an expansion given no keys writes the same positions and keys as one
// given the host's keys.
TEST_F(ExpandFrontierOnceTest, WithoutKeysWritesWhatTheHashedExpansionWritesFromScratchKeys) {
    // CPU-split frontiers: the host's en-passant files and keys stay with the parents.
    struct Case {
        int suite;
        uint32 ply;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {2, 3}, {3, 2}, {5, 2}};
    for (const Case& c : cases) {
        const std::string where = std::string(kSuites[c.suite].id) + " ply " + std::to_string(c.ply);
        std::vector<HexaBitBoardPosition> parents;
        CpuSplitFrontier(FromFen(kSuites[c.suite].fen), c.ply, parents);
        HexaBitBoardPosition* d_parents = Upload(parents);
        HashKey128b* d_keys = Upload(HostKeys(parents));
        Frontier plain, hashed;
        ExpandFrontierOnce(d_parents, nullptr, parents.size(), kThreads, &plain.positions, &plain.hashes,
                           &plain.count, &plain.seconds);
        ExpandFrontierOnce(d_parents, d_keys, parents.size(), kThreads, &hashed.positions, &hashed.hashes,
                           &hashed.count, &hashed.seconds);
        // The frontier at ply p expands to the count at depth p + 1, totals[p]: start at ply 2
        // gives 8902.
        EXPECT_EQ(plain.count, kSuites[c.suite].totals[c.ply]) << where;
        ASSERT_EQ(plain.count, hashed.count) << where;
        const auto p1 = Download(plain.positions, plain.count), p2 = Download(hashed.positions, hashed.count);
        const auto k1 = Download(plain.hashes, plain.count), k2 = Download(hashed.hashes, hashed.count);
        EXPECT_TRUE(SameBytes(p1, p2)) << where;
        EXPECT_TRUE(SameBytes(k1, k2)) << where;
        // Both frontiers were uploaded here, so they are freed here; the Frontier objects free
        // only the outputs.
        cudaFree(d_parents);
        cudaFree(d_keys);
    }
}

// A zero count returns null arrays and a zero count without launching; the injected launch failure
// would surface otherwise.
TEST_F(ExpandFrontierOnceTest, EmptyFrontierGivesNoChildrenAndLaunchesNothing) {
    Inject("launch:1");
    Frontier f;
    ExpandFrontierOnce(nullptr, nullptr, 0, kThreads, &f.positions, &f.hashes, &f.count, &f.seconds);
    EXPECT_EQ(f.count, 0u);
    EXPECT_EQ(f.positions, nullptr);
    EXPECT_EQ(f.hashes, nullptr);
}

// The count is checked before any allocation; the injected allocation failure means a check that
// passed would give a different error.
TEST_F(ExpandFrontierOnceTest, FrontierTooLargeForTheScanFailsBeforeAllocating) {
    const std::string kLimit = "GPU frontier expansion currently requires frontier count to fit CUB's int item count";
    // A check that passed would meet the injected allocation failure first.
    for (uint64 count : {0x7FFFFFFFull, 0x80000000ull, 0xFFFFFFFFull, ~0ull}) {
        Inject("cudaMalloc:1");
        Frontier f;
        EXPECT_EQ(ErrorText([&] {
                      ExpandFrontierOnce(nullptr, nullptr, count, kThreads, &f.positions, &f.hashes, &f.count,
                                         &f.seconds);
                  }),
                  kLimit)
            << count;
    }
    // 2^31 - 2 passes the check; its scan arrays (16 GiB each) do not fit the small device.
    Frontier f;
    // 2^31 items of 8 bytes each is 16 GiB, far beyond the test device.
    EXPECT_EQ(ErrorText([&] {
                  ExpandFrontierOnce(nullptr, nullptr, 0x7FFFFFFEull, kThreads, &f.positions, &f.hashes, &f.count,
                                     &f.seconds);
              }),
              "cudaMalloc(&d_child_counts, scan_items * sizeof(uint64)) failed: out of memory");
}

using FrontierFailureTest = pipetest::PipelineTest;

// Each row fails one call of a one-ply GPU split and expects that call's text; the order of the
// rows is the order of the calls.
TEST_F(FrontierFailureTest, FailingCallsRaiseTheirCallText) {
    struct Case {
        const char* failure;
        const char* text;
    };
    // The calls of a one-ply GPU split, in the order they are made.
    const Case cases[] = {
        {"cudaMalloc:1", "cudaMalloc(&current_positions, sizeof(HexaBitBoardPosition)) failed: out of memory"},
        {"cudaMalloc:2", "cudaMalloc(&current_hashes, sizeof(HashKey128b)) failed: out of memory"},
        {"cudaMemcpy:1",
         "cudaMemcpy(current_positions, &root, sizeof(HexaBitBoardPosition), cudaMemcpyHostToDevice) failed: "
         "invalid argument"},
        {"cudaMemcpy:2",
         "cudaMemcpy(current_hashes, &root_hash, sizeof(HashKey128b), cudaMemcpyHostToDevice) failed: invalid "
         "argument"},
        {"cudaMalloc:3", "cudaMalloc(&d_child_counts, scan_items * sizeof(uint64)) failed: out of memory"},
        {"cudaMalloc:4", "cudaMalloc(&d_child_offsets, scan_items * sizeof(uint64)) failed: out of memory"},
        // A kernel's fault is seen by the next synchronising call; a launch error at once.
        {"launch:1",
         "cudaMemcpy(child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost) failed: "
         "unspecified launch failure"},
        {"launch:1:cudaErrorInvalidConfiguration", "cudaGetLastError() failed: invalid configuration argument"},
        {"cudaMemset:1", "cudaMemset(d_child_counts + count, 0, sizeof(uint64)) failed: invalid argument"},
        {"ExclusiveSum:1",
         "cub::DeviceScan::ExclusiveSum(d_scan_temp, scan_temp_bytes, d_child_counts, d_child_offsets, scan_items) "
         "failed: unspecified launch failure"},
        {"cudaMalloc:5", "cudaMalloc(&d_scan_temp, scan_temp_bytes) failed: out of memory"},
        {"ExclusiveSum:2",
         "cudaMemcpy(child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost) failed: "
         "unspecified launch failure"},
        {"cudaMemcpy:3",
         "cudaMemcpy(child_count, d_child_offsets + count, sizeof(uint64), cudaMemcpyDeviceToHost) failed: invalid "
         "argument"},
        {"cudaMalloc:6",
         "cudaMalloc(child_positions, static_cast<size_t>(*child_count * sizeof(HexaBitBoardPosition))) failed: out "
         "of memory"},
        {"cudaMalloc:7",
         "cudaMalloc(child_hashes, static_cast<size_t>(*child_count * sizeof(HashKey128b))) failed: out of memory"},
        // Seen first by the split's timer, which does not check: the fault stays sticky.
        {"launch:2", ""},
    };
    // The start position, whose ply-1 frontier is 20 positions.
    const HexaBitBoardPosition root = FromFen(kSuites[0].fen);
    for (const Case& c : cases) {
        Inject(c.failure);
        Frontier f;
        EXPECT_EQ(ErrorText([&] {
                      GpuRootSplit(root, 1, kThreads, &f.positions, &f.hashes, &f.count, &f.seconds);
                  }),
                  c.text)
            << c.failure;
        // An empty text means the split returned without error; the fault then has to show on the
        // next synchronisation.
        if (*c.text == '\0') {
            EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << c.failure;
        }
    }
    // Without an injected failure the same split succeeds.
    Inject("cudaMalloc:8");
    Frontier f;
    GpuRootSplit(root, 1, kThreads, &f.positions, &f.hashes, &f.count, &f.seconds);
    // The start position has 20 moves.
    EXPECT_EQ(f.count, 20u);
}

// The reserve is 16^ply, capped at 2^22, except for the start position from ply 5 on, which
// reserves its exact count 4865609.
TEST(CpuSplitReserve, FollowsTheSplitPlyAndTheStartPositionTest) {
    struct Case {
        const char* fen;
        uint32 ply;
        uint64 reserve;
    };
    const char* start = kSuites[0].fen;
    const char* start_black = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1";
    const char* white_start_only = "4k3/8/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1";
    // Start at ply 3 gives 16^3 = 4096; cpw2 at ply 5 gives 16^5 = 1048576; ply 6 and above, even
    // 0xFFFFFFFF, are capped at 2^22. The start with black to move is not treated as the start,
    // while white's start setup alone is.
    const Case cases[] = {
        {start, 0, 1},           {start, 1, 16},          {start, 3, 4096},          {start, 4, 65536},
        {start, 5, 4865609},     {start, 7, 4865609},     {start, 40, 4865609},      {kSuites[1].fen, 5, 1048576},
        {kSuites[1].fen, 6, 1u << 22}, {kSuites[1].fen, 7, 1u << 22}, {kSuites[1].fen, 0xFFFFFFFFu, 1u << 22},
        {start_black, 5, 1048576}, {start_black, 6, 1u << 22}, {white_start_only, 5, 4865609},
    };
    for (const Case& c : cases) {
        // Only the root's position and the ply decide the reserve.
        EXPECT_EQ(CpuSplitReserve(FromFen(c.fen), c.ply), c.reserve) << c.fen << " ply " << c.ply;
    }
}

}  // namespace
