// Plain types of the GPU solver shared with host code: the transposition-table slot and
// the device counters.
#pragma once

#include "core/chess.h"

// key: HashKey128b::low of the stored position; 0 = empty, 1 = locked (locked protocol).
// check: MakeTtHigh(hash, depth), XOR count in the guarded protocol.
struct FastTtEntry {
    uint64 key;
    uint64 check;
    uint64 count;
};

static_assert(sizeof(FastTtEntry) == 24, "a slot is three words");

// Device counters of the GPU search, raised by atomic add and read back once per run.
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
