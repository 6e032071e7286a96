// Host stand-in: what device code sees. Thread indices are thread-local values set by the
// launcher; atomics are the compiler's __atomic builtins, relaxed as on the platform; the
// one fence is a sequentially consistent fence.
#pragma once

#include "platform/hostcuda/types.h"

#define HOSTCUDA_TLS thread_local __attribute__((tls_model("initial-exec")))

namespace hostcuda {
namespace detail {
inline HOSTCUDA_TLS bool tls_on_device = false;
}  // namespace detail

// True on a worker thread while it runs device code (a kernel or a device algorithm),
// false on the host thread.
inline bool OnDevice() { return detail::tls_on_device; }
}  // namespace hostcuda

// Set by the launcher for every emulated thread; meaningful only inside a kernel.
inline HOSTCUDA_TLS uint3 threadIdx = {0, 0, 0};
inline HOSTCUDA_TLS uint3 blockIdx = {0, 0, 0};
inline HOSTCUDA_TLS dim3 blockDim = dim3(1, 1, 1);
inline HOSTCUDA_TLS dim3 gridDim = dim3(1, 1, 1);

// ---- Read-only cached loads -------------------------------------------------------------
inline char __ldg(const char* p) { return *p; }
inline signed char __ldg(const signed char* p) { return *p; }
inline short __ldg(const short* p) { return *p; }
inline int __ldg(const int* p) { return *p; }
inline long long __ldg(const long long* p) { return *p; }
inline unsigned char __ldg(const unsigned char* p) { return *p; }
inline unsigned short __ldg(const unsigned short* p) { return *p; }
inline unsigned int __ldg(const unsigned int* p) { return *p; }
inline unsigned long long __ldg(const unsigned long long* p) { return *p; }
inline float __ldg(const float* p) { return *p; }
inline double __ldg(const double* p) { return *p; }
inline ulonglong2 __ldg(const ulonglong2* p) { return *p; }
inline longlong2 __ldg(const longlong2* p) { return *p; }

// ---- Bit intrinsics ---------------------------------------------------------------------
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
// Leading zeros of a 64-bit word; 64 for 0.
inline int __clzll(long long x) {
    return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x));
}

// ---- 64-bit atomics (relaxed, return the old value) -------------------------------------
inline unsigned long long atomicAdd(unsigned long long* address, unsigned long long val) {
    return __atomic_fetch_add(address, val, __ATOMIC_RELAXED);
}
inline unsigned long long atomicCAS(unsigned long long* address, unsigned long long compare,
                                    unsigned long long val) {
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return compare;
}
inline unsigned long long atomicExch(unsigned long long* address, unsigned long long val) {
    return __atomic_exchange_n(address, val, __ATOMIC_RELAXED);
}

// Device-wide memory fence.
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
