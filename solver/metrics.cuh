// Device counters of the GPU search, raised by atomic add and read back once per run.
#pragma once

#include "core/chess.h"

struct FastDeviceMetrics {
    uint64 tasks;
    uint64 movegen_calls;
    uint64 count_moves_calls;
    uint64 tt_probes;
    uint64 tt_hits;
    uint64 tt_misses;
    uint64 tt_stores;
    uint64 tt_collisions;
};

static_assert(sizeof(FastDeviceMetrics) == 64, "eight counters");

// The one way a counter is raised; callers test d_metrics for null first.
DEVICE_INLINE void FastMetricAdd(uint64* counter, uint64 value) { atomicAdd(counter, value); }
