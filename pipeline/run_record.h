// The record of one fastpath run, and the event pair that times one GPU phase.
#pragma once

#include "core/chess.h"
#include "solver/solver_types.h"

struct FastpathMetrics {
    uint32 depth;
    uint32 split_ply;
    uint32 suffix_depth;
    uint32 solve_suffix_depth;
    uint64 split_positions;
    uint64 result;
    double split_s;
    double wall_s;
    double gpu_s;
    double wall_nps;
    double gpu_nps;
    uint64 tt_entries;
    uint64 tt_bytes;
    bool gpu_root_split;
    bool gpu_expand_once;
    bool owner_split;
    uint64 expanded_positions;
    uint64 owner_positions;
    uint64 owner_max_raw_children;
    uint64 owner_prefix_raw_children;
    uint64 owner_prefix_max_bucket;
    uint64 owner_continuation_raw_children;
    uint64 owner_continuation_unique;
    uint64 owner_continuation_max_bucket;
    uint32 owner_prefix_bits;
    uint32 owner_continuation_levels;
    uint32 terminal_suffix_cap;
    uint32 owner_bands;
    double expand_s;
    double owner_s;
    double owner_prefix_s;
    double owner_continuation_s;
    FastDeviceMetrics device;
    bool validation_known;
    bool validation_passed;
};

// Times one GPU phase on the default stream with a pair of events; the events are
// destroyed with the timer, also when an error leaves the phase.
struct GpuEventTimer {
    cudaEvent_t start = nullptr;
    cudaEvent_t stop = nullptr;

    GpuEventTimer() {
        cudaEventCreate(&start);
        cudaEventCreate(&stop);
    }
    ~GpuEventTimer() {
        cudaEventDestroy(start);
        cudaEventDestroy(stop);
    }
    GpuEventTimer(const GpuEventTimer&) = delete;
    GpuEventTimer& operator=(const GpuEventTimer&) = delete;

    void Start() { cudaEventRecord(start, 0); }

    // Records the stop event, waits for it and returns the seconds since Start.
    double ElapsedSeconds() {
        cudaEventRecord(stop, 0);
        cudaEventSynchronize(stop);
        float ms = 0.0f;
        cudaEventElapsedTime(&ms, start, stop);
        return ms / 1000.0;
    }
};
