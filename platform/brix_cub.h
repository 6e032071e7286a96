// cub::DeviceScan::ExclusiveSum: CCCL's under nvcc, the stand-in's on the host backend.
#pragma once

#include "platform/brix_cuda.h"

#if defined(BRIX_HOST_BACKEND)
#include "platform/hostcuda/cub_scan.h"
#else
#include <cub/device/device_scan.cuh>
#endif
