// Helpers of the owner-merge, prefix-bucket and owner-stage tests: a fixture with the
// device tables uploaded and a configurable device, host frontiers with their keys.
#pragma once

#include "core/MoveGeneratorBitboard.h"
#include "core/tables.h"
#include "tests/common/test_util.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>
#if defined(BRIX_HOST_BACKEND)
#include <omp.h>
#endif

#include <cstring>
#include <string>
#include <vector>

namespace ownertest {

using coretest::FromFen;

inline constexpr char kStart[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
inline constexpr char kCpw2[] = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -";

// Every test starts on a reset device of 1024 MiB unless Configure says otherwise, with no
// injected failure, the device tables uploaded and the stack limit the start-up sets.
class OwnerTest : public brixtest::DeviceTest {
protected:
    static void SetUpTestSuite() {
        // Thrust's OpenMP threads spin after each call and starve the stand-in's kernel
        // workers on a loaded machine (bucket loops alternate the two many times); one
        // OpenMP thread keeps these tests fast and changes no result.
#if defined(BRIX_HOST_BACKEND)
        omp_set_num_threads(1);
#endif
        brixtest::ResetDevice({{"HOSTCUDA_DEVICE_MEMORY_MIB", "1024"}});
        InitDeviceTables();
    }
    const char* DeviceMib() const override { return "1024"; }
    size_t StackBytes() const override { return brixtest::kStartupStackBytes; }
};

using brixtest::Collect;
using brixtest::Frontier;

inline HashKey128b KeyOf(const HexaBitBoardPosition& pos) {
    HexaBitBoardPosition copy = pos;
    return MoveGeneratorBitboard::computeZobristKey128b(&copy);
}

inline std::vector<HashKey128b> KeysOf(const std::vector<HexaBitBoardPosition>& positions) {
    std::vector<HashKey128b> keys;
    for (const auto& p : positions) keys.push_back(KeyOf(p));
    return keys;
}

using brixtest::Download;
using brixtest::ErrorText;
using brixtest::Failed;
using brixtest::Upload;

inline bool SamePosition(const HexaBitBoardPosition& a, const HexaBitBoardPosition& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool SameKey(const HashKey128b& a, const HashKey128b& b) { return a.low == b.low && a.high == b.high; }

}  // namespace ownertest
