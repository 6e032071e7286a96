// Device information of GPU 0, written once by the start-up diagnostics. Zero (and an
// empty name) until then.
#include "app/device_info.h"

std::string gGpuName;
uint64 gGpuMemoryTotalBytes = 0;
uint64 gGpuMemoryFreeAtStartBytes = 0;
int32 gGpuSmCount = 0;
