// Properties over every node of perft trees of the suite positions: the count equals the
// generated moves (host and device), the list beyond the count stays zero, the key kept
// move by move equals the key from scratch, both expansion kernels write the same children
// and keys, and the host children equal the device's made moves (en passant cleared).
#include "core/MoveGeneratorBitboard.h"
#include "tests/core/core_kernels.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

using namespace coretest;

uint32 HostChildren(const HexaBitBoardPosition& p, HexaBitBoardPosition* children) {
    return (p.pawns >> 63) ? MoveGeneratorBitboard::generateChildPositions<1>(&p, children)
                           : MoveGeneratorBitboard::generateChildPositions<0>(&p, children);
}

uint32 HostCount(const HexaBitBoardPosition& p) {
    return (p.pawns >> 63) ? MoveGeneratorBitboard::countMoves<1>(&p) : MoveGeneratorBitboard::countMoves<0>(&p);
}

// Every node of the tree of `depth` plies below root, root included.
void CollectNodes(const HexaBitBoardPosition& root, uint32 depth, std::vector<HexaBitBoardPosition>& nodes) {
    nodes.push_back(root);
    if (depth == 0) return;
    HexaBitBoardPosition children[kMaxMoves];
    const uint32 n = HostChildren(root, children);
    for (uint32 i = 0; i < n; ++i) CollectNodes(children[i], depth - 1, nodes);
}

auto Words(const HexaBitBoardPosition& p) {
    return std::make_tuple(p.whitePieces, p.pawns, p.knights, p.bishopQueens, p.rookQueens, p.kings);
}

bool Less(const HexaBitBoardPosition& a, const HexaBitBoardPosition& b) { return Words(a) < Words(b); }

void ClearEnPassant(HexaBitBoardPosition& p) { p.pawns &= ~0xF0ull; }

// All properties for one batch of parents.
void CheckBatch(const std::vector<HexaBitBoardPosition>& parents, const char* id) {
    const size_t n = parents.size();

    // Host: counts, children and keys from scratch
    std::vector<uint32> hostCounts(n);
    std::vector<HashKey128b> hostKeys(n);
    std::vector<std::vector<HexaBitBoardPosition>> hostChildren(n);
    for (size_t i = 0; i < n; ++i) {
        HexaBitBoardPosition children[kMaxMoves];
        const uint32 made = HostChildren(parents[i], children);
        hostCounts[i] = HostCount(parents[i]);
        ASSERT_EQ(made, hostCounts[i]) << id << " node " << i;
        hostChildren[i].assign(children, children + made);
        hostKeys[i] = MoveGeneratorBitboard::computeZobristKey128b(&parents[i]);
    }

    // Device: generation against counting, zeros beyond the count
    const std::vector<DeviceMoveList> lists = DeviceGenerateMoves(parents);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(lists[i].generated, hostCounts[i]) << id << " node " << i;
        ASSERT_EQ(lists[i].counted, hostCounts[i]) << id << " node " << i;
        for (size_t m = lists[i].generated; m < kMaxMoves; ++m) ASSERT_EQ(lists[i].list[m].move, 0) << id;
    }

    // Device keys from scratch equal the host's
    const std::vector<HashKey128b> deviceKeys = DeviceZobristKeys(parents);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(deviceKeys[i], hostKeys[i]) << id << " node " << i;

    // Expansion kernels: the keyless one and the keyed one agree; every child key made move
    // by move equals the child's key from scratch
    const DeviceExpansion plain = DeviceExpandOnePly(parents, {});
    const DeviceExpansion keyed = DeviceExpandOnePly(parents, hostKeys);
    ASSERT_EQ(plain.children.size(), keyed.children.size());
    ASSERT_EQ(0, std::memcmp(plain.children.data(), keyed.children.data(),
                             plain.children.size() * sizeof(HexaBitBoardPosition)));
    ASSERT_EQ(0, std::memcmp(plain.keys.data(), keyed.keys.data(), plain.keys.size() * sizeof(HashKey128b)));
    for (size_t k = 0; k < plain.children.size(); ++k) {
        ASSERT_EQ(plain.keys[k], MoveGeneratorBitboard::computeZobristKey128b(&plain.children[k]))
            << id << " child " << k;
    }

    // Host children equal the device's made moves, as sets, with en passant cleared
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(plain.counts[i], hostCounts[i]) << id << " node " << i;
        std::vector<HexaBitBoardPosition> device(plain.children.begin() + plain.offsets[i],
                                                 plain.children.begin() + plain.offsets[i + 1]);
        std::vector<HexaBitBoardPosition> host = hostChildren[i];
        for (auto& c : device) ClearEnPassant(c);
        for (auto& c : host) ClearEnPassant(c);
        std::sort(device.begin(), device.end(), Less);
        std::sort(host.begin(), host.end(), Less);
        ASSERT_EQ(device.size(), host.size());
        for (size_t j = 0; j < host.size(); ++j) ASSERT_TRUE(Words(device[j]) == Words(host[j])) << id << " node " << i;
    }
}

struct TreeCase {
    int suite;
    uint32 depth;
};

TEST(TreeProperties, EveryNodeOfTheSuiteTrees) {
    EnsureDeviceTables();
    const TreeCase trees[] = {{0, 3}, {1, 3}, {2, 4}, {3, 3}, {4, 3}, {5, 3}, {6, 2}};
    constexpr size_t kBatch = 8192;
    size_t total = 0;
    for (const TreeCase& t : trees) {
        const Suite& s = kSuites[t.suite];
        std::vector<HexaBitBoardPosition> nodes;
        CollectNodes(FromFen(s.fen), t.depth, nodes);
        total += nodes.size();
        for (size_t begin = 0; begin < nodes.size(); begin += kBatch) {
            const std::vector<HexaBitBoardPosition> batch(nodes.begin() + begin,
                                                          nodes.begin() + std::min(nodes.size(), begin + kBatch));
            CheckBatch(batch, s.id);
            if (HasFatalFailure()) return;
        }
    }
    RecordProperty("nodes", static_cast<int>(total));
}

}  // namespace
