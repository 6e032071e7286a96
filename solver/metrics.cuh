// Raising the device counters of the GPU search.
#pragma once

#include "solver/solver_types.h"

// The one way a counter is raised; callers test d_metrics for null first.
DEVICE_INLINE void FastMetricAdd(uint64* counter, uint64 value) { atomicAdd(counter, value); }
