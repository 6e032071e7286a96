// Device transposition table: slots of {key, check, count}, the slot and check functions,
// depth banks, and the guarded lockless and locked access protocols.
#pragma once

#include "core/chess.h"
#include "solver/metrics.cuh"

constexpr uint64 kTtCheckDepthMul = 0x9E3779B97F4A7C15ull;
constexpr uint64 kTtIndexDepthMul = 0xD1B54A32D192ED03ull;

CUDA_CALLABLE uint64 Rotl64(uint64 x, uint32 r) { return (x << r) | (x >> (64 - r)); }

// SplitMix64 finaliser.
CUDA_CALLABLE uint64 Mix64(uint64 x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// Check word of a position at a depth: an entry stored for one depth never answers another.
CUDA_CALLABLE uint64 MakeTtHigh(HashKey128b hash, uint32 depth) {
    return hash.high ^ (static_cast<uint64>(depth) * kTtCheckDepthMul);
}

// Slot of a position at a depth; with B > 1 banks (and at least B slots) depth d uses only
// bank d mod B.
CUDA_CALLABLE uint64 MakeTtIndex(HashKey128b hash, uint32 depth, uint64 tt_mask, uint32 tt_bank_mod) {
    const uint64 h = Mix64(Rotl64(hash.high, 9) + hash.low + static_cast<uint64>(depth) * kTtIndexDepthMul);
    if (tt_bank_mod > 1 && tt_mask + 1 >= tt_bank_mod) {
        const uint64 bankSize = (tt_mask + 1) / tt_bank_mod;
        const uint64 bank = depth & (tt_bank_mod - 1);
        return (h & (bankSize - 1)) | (bankSize * bank);
    }
    return h & tt_mask;
}

// Guarded probe: the key is read before and after count and check, and the check ties the
// count to the key's high word, so an entry torn by two racing stores is a miss.
DEVICE_INLINE bool FastTtProbeGuarded(const FastTtEntry* d_tt, uint64 tt_mask, HashKey128b hash, uint32 depth,
                                      uint32 tt_bank_mod, uint64* node_count) {
    if (hash.low < 2) return false;
    const uint64 high = MakeTtHigh(hash, depth);
    const volatile FastTtEntry* e = d_tt + MakeTtIndex(hash, depth, tt_mask, tt_bank_mod);
    if (e->key != hash.low) return false;
    const uint64 c = e->count;
    const uint64 x = e->check;
    const uint64 k = e->key;
    if (k != hash.low || x != (high ^ c)) return false;
    *node_count = c;
    return true;
}

// Guarded store: three plain stores, no fence, no atomic.
DEVICE_INLINE void FastTtStoreGuarded(FastTtEntry* d_tt, uint64 tt_mask, HashKey128b hash, uint32 depth,
                                      uint32 tt_bank_mod, uint64 node_count, FastDeviceMetrics* d_metrics) {
    if (hash.low < 2) return;
    const uint64 high = MakeTtHigh(hash, depth);
    volatile FastTtEntry* e = d_tt + MakeTtIndex(hash, depth, tt_mask, tt_bank_mod);
    e->count = node_count;
    e->check = high ^ node_count;
    e->key = hash.low;
    if (d_metrics) FastMetricAdd(&d_metrics->tt_stores, 1);
}

// Locked protocol. The key word is the lock: a store swaps it for 1, writes count and check,
// and publishes the key again; a probe reads the key, check and count, and the key again.
// Every atomic operation is relaxed and the GPU may serve loads and make stores visible out
// of program order, so four device-wide fences give the order, as in a sequence lock:
//
//   store: CAS key -> 1, fence, count, check, fence, exchange key <- low
//   probe: key == low, fence, check, count, fence, key == low
//
// The first fences keep the data accesses after the key accesses before them (without the
// probe's, its data loads could be served before its first key read and pair a new check
// with an old count; without the store's, its new count could be seen while the key still
// reads as the old entry's). The second fences keep them before the key accesses after
// them. So a probe that reads its key on both sides of its data reads has read a check and
// a count that stores of that key wrote, with no store of another key between them. The
// data words are read and written volatile, so no load is served from a stale L1 line.
//
// The key reads cannot tell apart two stores of one key, such as one position stored at two
// depths that share a slot, so a probe may still pair one store's check with the other's
// count. The check word therefore carries the count here too (high XOR count): a check of
// the probe's own depth with another store's count then passes only when the two counts are
// equal, and a check of another depth never passes while counts stay below 2^57 (the check
// words of two depths differ in a bit at or above bit 57); for larger counts it passes only
// when the two counts differ in exactly the bits in which the two depths' words differ.

// Locked probe: a slot being stored holds key 1 and misses at once; the probe never waits.
DEVICE_INLINE bool FastTtProbeLocked(const FastTtEntry* d_tt, uint64 tt_mask, HashKey128b hash, uint32 depth,
                                     uint32 tt_bank_mod, uint64* node_count) {
    if (hash.low < 2) return false;
    const uint64 high = MakeTtHigh(hash, depth);
    FastTtEntry* e = const_cast<FastTtEntry*>(d_tt) + MakeTtIndex(hash, depth, tt_mask, tt_bank_mod);
    if (atomicAdd(&e->key, 0ull) != hash.low) return false;
    __threadfence();
    const uint64 x = reinterpret_cast<volatile uint64*>(&e->check)[0];
    const uint64 c = reinterpret_cast<volatile uint64*>(&e->count)[0];
    __threadfence();
    if (atomicAdd(&e->key, 0ull) != hash.low || x != (high ^ c)) return false;
    *node_count = c;
    return true;
}

// Locked store: lock the slot by swapping its key for 1, fence, write, fence, publish the key.
DEVICE_INLINE void FastTtStoreLocked(FastTtEntry* d_tt, uint64 tt_mask, HashKey128b hash, uint32 depth,
                                     uint32 tt_bank_mod, uint64 node_count, FastDeviceMetrics* d_metrics) {
    if (hash.low < 2) return;
    const uint64 high = MakeTtHigh(hash, depth);
    FastTtEntry* e = d_tt + MakeTtIndex(hash, depth, tt_mask, tt_bank_mod);
    uint64 seen = atomicAdd(&e->key, 0ull);
    uint64 cur;
    for (;;) {
        cur = seen;
        if (cur == 1) {
            seen = atomicAdd(&e->key, 0ull);
            continue;
        }
        seen = atomicCAS(&e->key, cur, 1ull);
        if (seen == cur) break;
    }
    __threadfence();
    if (d_metrics && cur != 0 && cur != hash.low) FastMetricAdd(&d_metrics->tt_collisions, 1);
    reinterpret_cast<volatile uint64*>(&e->count)[0] = node_count;
    reinterpret_cast<volatile uint64*>(&e->check)[0] = high ^ node_count;
    __threadfence();
    atomicExch(&e->key, hash.low);
    if (d_metrics) FastMetricAdd(&d_metrics->tt_stores, 1);
}
