// Device information recorded once by the start-up diagnostics and read by the fastpath
// (memory budget, launch grid) and the JSON report.
#pragma once

#include "core/chess.h"

#include <string>

extern std::string gGpuName;
extern uint64 gGpuMemoryTotalBytes;
extern uint64 gGpuMemoryFreeAtStartBytes;
extern int32 gGpuSmCount;
