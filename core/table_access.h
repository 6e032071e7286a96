// Table access: the one place that decides whether code reads the host arrays or the device
// symbols.
//
// The move generator is written once over a table set (HostTables or DeviceTables) and an
// entry point picks the set once per call with withTables: device code (nvcc's device pass,
// or a kernel worker of the host stand-in) gets the device symbols, host code the host
// arrays. Inside one call every read then goes straight to its array, with no further test.
#pragma once

#include "core/chess.h"
#include "core/tables.h"

// Device symbols. Under nvcc (whole-program mode) a __device__ variable is addressable only
// from the translation unit that defines it, and an extern declaration would be a second
// definition, so core/tables.cu must come first in the device translation unit. The host
// stand-in compiles them as ordinary globals, declared here and defined in core/tables.cu.
#if defined(__CUDACC__)
#if !defined(BRIX_DEVICE_TABLES_DEFINED)
#error "core/tables.cu must be included before the move generator in the device translation unit"
#endif
#elif defined(BRIX_HOST_BACKEND)
extern __device__ uint64 gBetween[64][64];
extern __device__ uint64 gLine[64][64];
extern __device__ uint64 gRookAttacks[64];
extern __device__ uint64 gBishopAttacks[64];
extern __device__ uint64 gKingAttacks[64];
extern __device__ uint64 gKnightAttacks[64];
extern __device__ uint64 gRookAttacksMasked[64];
extern __device__ uint64 gBishopAttacksMasked[64];
extern __device__ uint64 g_fancy_magic_lookup_table[kFancyMagicTableSlots];
extern __device__ FancyMagicEntry g_rook_magics_fancy[64];
extern __device__ FancyMagicEntry g_bishop_magics_fancy[64];
extern __device__ uint64 gZob[kZobristWords];
extern __device__ uint64 gZob2[kZobristWords];
#endif

#define BRIX_HOST_INLINE inline __attribute__((always_inline))

// The host arrays, read with plain loads. Host code only.
struct HostTables {
    static BRIX_HOST_INLINE uint64 sqsInBetweenLUT(uint8 a, uint8 b) { return hostBetween[a][b]; }
    static BRIX_HOST_INLINE uint64 sqsInLineLUT(uint8 a, uint8 b) { return hostLine[a][b]; }
    static BRIX_HOST_INLINE uint64 sqKnightAttacks(uint8 s) { return hostKnightAttacks[s]; }
    static BRIX_HOST_INLINE uint64 sqKingAttacks(uint8 s) { return hostKingAttacks[s]; }
    static BRIX_HOST_INLINE uint64 sqRookAttacks(uint8 s) { return hostRookAttacks[s]; }
    static BRIX_HOST_INLINE uint64 sqBishopAttacks(uint8 s) { return hostBishopAttacks[s]; }
    static BRIX_HOST_INLINE uint64 sqRookAttacksMasked(uint8 s) { return hostRookAttacksMasked[s]; }
    static BRIX_HOST_INLINE uint64 sqBishopAttacksMasked(uint8 s) { return hostBishopAttacksMasked[s]; }
    static BRIX_HOST_INLINE uint64 sq_fancy_magic_lookup_table(int32 slot) {
        return host_fancy_magic_lookup_table[slot];
    }
    static BRIX_HOST_INLINE FancyMagicEntry sq_rook_magics_fancy(int32 s) { return host_rook_magics_fancy[s]; }
    static BRIX_HOST_INLINE FancyMagicEntry sq_bishop_magics_fancy(int32 s) { return host_bishop_magics_fancy[s]; }
    static BRIX_HOST_INLINE HashKey128b zobristPair(uint32 i) { return HashKey128b{hostZob[i], hostZob2[i]}; }
};

#if defined(__CUDA_ARCH__) || defined(BRIX_HOST_BACKEND)
// The device symbols; the hot ones (between table, fancy table and entries, Zobrist words)
// through the read-only data cache, an entry as one aligned 16-byte load.
struct DeviceTables {
    static DEVICE_INLINE uint64 sqsInBetweenLUT(uint8 a, uint8 b) { return __ldg(&gBetween[a][b]); }
    static DEVICE_INLINE uint64 sqsInLineLUT(uint8 a, uint8 b) { return gLine[a][b]; }
    static DEVICE_INLINE uint64 sqKnightAttacks(uint8 s) { return gKnightAttacks[s]; }
    static DEVICE_INLINE uint64 sqKingAttacks(uint8 s) { return gKingAttacks[s]; }
    static DEVICE_INLINE uint64 sqRookAttacks(uint8 s) { return gRookAttacks[s]; }
    static DEVICE_INLINE uint64 sqBishopAttacks(uint8 s) { return gBishopAttacks[s]; }
    static DEVICE_INLINE uint64 sqRookAttacksMasked(uint8 s) { return gRookAttacksMasked[s]; }
    static DEVICE_INLINE uint64 sqBishopAttacksMasked(uint8 s) { return gBishopAttacksMasked[s]; }
    static DEVICE_INLINE uint64 sq_fancy_magic_lookup_table(int32 slot) {
        return __ldg(&g_fancy_magic_lookup_table[slot]);
    }
    static DEVICE_INLINE FancyMagicEntry sq_rook_magics_fancy(int32 s) {
        return loadEntry(&g_rook_magics_fancy[s]);
    }
    static DEVICE_INLINE FancyMagicEntry sq_bishop_magics_fancy(int32 s) {
        return loadEntry(&g_bishop_magics_fancy[s]);
    }
    static DEVICE_INLINE HashKey128b zobristPair(uint32 i) {
        return HashKey128b{__ldg(&gZob[i]), __ldg(&gZob2[i])};
    }

    // magic and position together in one 16-byte read-only load.
    static DEVICE_INLINE FancyMagicEntry loadEntry(const FancyMagicEntry* entry) {
        const ulonglong2 words = __ldg(reinterpret_cast<const ulonglong2*>(entry));
        FancyMagicEntry e;
        e.magic = words.x;
        e.position = static_cast<int32>(static_cast<uint32>(words.y));
        return e;
    }
};
#endif

// Calls fn with the table set of the calling context and returns its result.
template <typename Fn>
CUDA_CALLABLE decltype(auto) withTables(Fn&& fn) {
#if defined(__CUDA_ARCH__)
    return fn(DeviceTables{});
#elif defined(BRIX_HOST_BACKEND)
    if (BRIX_ON_DEVICE()) return fn(DeviceTables{});
    return fn(HostTables{});
#else
    return fn(HostTables{});
#endif
}

// Table readers for callers outside the generator: each read picks its table set itself.
CUDA_CALLABLE uint64 sqsInBetweenLUT(uint8 a, uint8 b) {
    return withTables([&](auto t) { return decltype(t)::sqsInBetweenLUT(a, b); });
}
CUDA_CALLABLE uint64 sqsInLineLUT(uint8 a, uint8 b) {
    return withTables([&](auto t) { return decltype(t)::sqsInLineLUT(a, b); });
}
CUDA_CALLABLE uint64 sqKnightAttacks(uint8 s) {
    return withTables([&](auto t) { return decltype(t)::sqKnightAttacks(s); });
}
CUDA_CALLABLE uint64 sqKingAttacks(uint8 s) {
    return withTables([&](auto t) { return decltype(t)::sqKingAttacks(s); });
}
CUDA_CALLABLE uint64 sqRookAttacks(uint8 s) {
    return withTables([&](auto t) { return decltype(t)::sqRookAttacks(s); });
}
CUDA_CALLABLE uint64 sqBishopAttacks(uint8 s) {
    return withTables([&](auto t) { return decltype(t)::sqBishopAttacks(s); });
}
CUDA_CALLABLE uint64 sqRookAttacksMasked(uint8 s) {
    return withTables([&](auto t) { return decltype(t)::sqRookAttacksMasked(s); });
}
CUDA_CALLABLE uint64 sqBishopAttacksMasked(uint8 s) {
    return withTables([&](auto t) { return decltype(t)::sqBishopAttacksMasked(s); });
}
CUDA_CALLABLE uint64 sq_fancy_magic_lookup_table(int32 slot) {
    return withTables([&](auto t) { return decltype(t)::sq_fancy_magic_lookup_table(slot); });
}
CUDA_CALLABLE FancyMagicEntry sq_rook_magics_fancy(int32 s) {
    return withTables([&](auto t) { return decltype(t)::sq_rook_magics_fancy(s); });
}
CUDA_CALLABLE FancyMagicEntry sq_bishop_magics_fancy(int32 s) {
    return withTables([&](auto t) { return decltype(t)::sq_bishop_magics_fancy(s); });
}

// The table set behind the free readers, for queries made outside a generator call.
struct ActiveTables {
    static CUDA_CALLABLE uint64 sqsInBetweenLUT(uint8 a, uint8 b) { return ::sqsInBetweenLUT(a, b); }
    static CUDA_CALLABLE uint64 sqsInLineLUT(uint8 a, uint8 b) { return ::sqsInLineLUT(a, b); }
    static CUDA_CALLABLE uint64 sqKnightAttacks(uint8 s) { return ::sqKnightAttacks(s); }
    static CUDA_CALLABLE uint64 sqKingAttacks(uint8 s) { return ::sqKingAttacks(s); }
    static CUDA_CALLABLE uint64 sqRookAttacks(uint8 s) { return ::sqRookAttacks(s); }
    static CUDA_CALLABLE uint64 sqBishopAttacks(uint8 s) { return ::sqBishopAttacks(s); }
    static CUDA_CALLABLE uint64 sqRookAttacksMasked(uint8 s) { return ::sqRookAttacksMasked(s); }
    static CUDA_CALLABLE uint64 sqBishopAttacksMasked(uint8 s) { return ::sqBishopAttacksMasked(s); }
    static CUDA_CALLABLE uint64 sq_fancy_magic_lookup_table(int32 slot) { return ::sq_fancy_magic_lookup_table(slot); }
    static CUDA_CALLABLE FancyMagicEntry sq_rook_magics_fancy(int32 s) { return ::sq_rook_magics_fancy(s); }
    static CUDA_CALLABLE FancyMagicEntry sq_bishop_magics_fancy(int32 s) { return ::sq_bishop_magics_fancy(s); }
    static CUDA_CALLABLE HashKey128b zobristPair(uint32 i) {
        return withTables([&](auto t) { return decltype(t)::zobristPair(i); });
    }
};
