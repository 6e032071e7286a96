// CPU reference perft.
#pragma once

#include "core/chess.h"

// Number of leaf nodes of the legal-move tree of `depth` plies from `position`. Needs the
// host tables (InitDeviceTables).
uint64 CpuPerft(HexaBitBoardPosition* position, uint32 depth);
