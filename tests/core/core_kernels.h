// Test kernels over the move generator and host wrappers that run them on device copies
// of their inputs, so every call reads the device tables.
#pragma once

#include "core/chess.h"

#include <vector>

namespace coretest {

// Builds the host tables and uploads them, once per process.
void EnsureDeviceTables();

// One position's move list as GenerateMovesRt writes it (all kMaxMoves entries, the list
// zeroed before the call), its returned count and CountMovesRt's count.
struct DeviceMoveList {
    std::vector<CMove> list;
    uint32 generated = 0;
    uint32 counted = 0;
};

std::vector<DeviceMoveList> DeviceGenerateMoves(const std::vector<HexaBitBoardPosition>& positions);

// MakeMoveRt applied on the device to a copy of `parent` and its key.
struct DeviceMadeMove {
    HexaBitBoardPosition child;
    HashKey128b key;
};
DeviceMadeMove DeviceMakeMove(const HexaBitBoardPosition& parent, const HashKey128b& parentKey, CMove move);

// computeZobristKey128b on the device.
std::vector<HashKey128b> DeviceZobristKeys(const std::vector<HexaBitBoardPosition>& positions);

// One ply of expansion through the pipeline kernels: CountOnePlyChildrenKernel, an
// exclusive scan on the host, then ExpandOnePlyKernel (parentKeys empty) or
// ExpandOnePlyHashedKernel (one key per parent).
struct DeviceExpansion {
    std::vector<uint64> counts;
    std::vector<uint64> offsets;  // counts.size() + 1 entries
    std::vector<HexaBitBoardPosition> children;
    std::vector<HashKey128b> keys;
};
DeviceExpansion DeviceExpandOnePly(const std::vector<HexaBitBoardPosition>& parents,
                                   const std::vector<HashKey128b>& parentKeys);

}  // namespace coretest
