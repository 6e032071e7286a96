// Host stand-in internals shared by its .cpp files: configuration, failure injection,
// error state and the device-range check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/hostcuda/types.h"

namespace hostcuda {
namespace detail {

// Every call of the stand-in that HOSTCUDA_FAIL can name, in one list.
#define HOSTCUDA_CALLS(X)                                                                     \
    X(cudaMalloc, cudaErrorMemoryAllocation)                                                  \
    X(cudaFree, cudaErrorInvalidValue)                                                        \
    X(cudaMemcpy, cudaErrorInvalidValue)                                                      \
    X(cudaMemset, cudaErrorInvalidValue)                                                      \
    X(cudaMemGetInfo, cudaErrorInvalidValue)                                                  \
    X(cudaDeviceGetDefaultMemPool, cudaErrorNotSupported)                                     \
    X(cudaMemPoolTrimTo, cudaErrorNotSupported)                                               \
    X(cudaMemcpyToSymbol, cudaErrorInvalidSymbol)                                             \
    X(cudaMemcpyFromSymbol, cudaErrorInvalidSymbol)                                           \
    X(cudaGetSymbolAddress, cudaErrorInvalidSymbol)                                           \
    X(cudaEventCreate, cudaErrorInvalidResourceHandle)                                        \
    X(cudaEventRecord, cudaErrorInvalidResourceHandle)                                        \
    X(cudaEventSynchronize, cudaErrorInvalidResourceHandle)                                   \
    X(cudaEventElapsedTime, cudaErrorInvalidResourceHandle)                                   \
    X(cudaEventDestroy, cudaErrorInvalidResourceHandle)                                       \
    X(cudaGetDeviceCount, cudaErrorNoDevice)                                                  \
    X(cudaGetDeviceProperties, cudaErrorInvalidDevice)                                        \
    X(cudaDeviceGetAttribute, cudaErrorInvalidDevice)                                         \
    X(cudaSetDevice, cudaErrorInvalidDevice)                                                  \
    X(cudaSetDeviceFlags, cudaErrorSetOnActiveProcess)                                        \
    X(cudaDeviceSetLimit, cudaErrorMemoryAllocation)                                          \
    X(cudaDeviceGetLimit, cudaErrorUnsupportedLimit)                                          \
    X(cudaDeviceSynchronize, cudaErrorLaunchFailure)                                          \
    X(cudaDeviceReset, cudaErrorUnknown)                                                      \
    X(cudaRuntimeGetVersion, cudaErrorInitializationError)                                    \
    X(cudaDriverGetVersion, cudaErrorInitializationError)                                     \
    X(cudaFuncGetAttributes, cudaErrorInvalidDeviceFunction)                                  \
    X(launch, cudaErrorLaunchFailure)                                                         \
    X(ExclusiveSum, cudaErrorLaunchFailure)

enum class Call : int {
#define HOSTCUDA_CALL_ENUM(name, error) name,
    HOSTCUDA_CALLS(HOSTCUDA_CALL_ENUM)
#undef HOSTCUDA_CALL_ENUM
    kCount
};

struct FailRule {
    Call call;
    std::uint64_t nth;  // 1-based
    cudaError_t error;
};

struct Config {
    std::size_t device_bytes = 0;
    int workers = 1;
    int multiprocessors = 1;  // reported, and charged by the stack limit
    std::vector<FailRule> fail;
    bool kernel_timeout = false;  // the device reports a kernel run-time limit
};

// The configuration, read from the environment at the first call.
const Config& GetConfig();
// Re-reads the environment and restarts every call count (tests only).
void ReloadConfig();

// Counts one call of `call`; returns the error HOSTCUDA_FAIL injects for it, or cudaSuccess.
cudaError_t Injected(Call call);

// Execution errors that poison the context until cudaDeviceReset.
bool IsStickyError(cudaError_t error);
// Records error as the calling thread's last error (and as the context's sticky error
// when it is an execution error); returns it.
cudaError_t Fail(cudaError_t error);
// The context's sticky error, or cudaSuccess.
cudaError_t StickyError();
void ClearErrors();

// An execution fault of device work (a kernel, the scan): kept pending, unseen by
// cudaGetLastError, until the next synchronising call makes it the sticky error.
void RaiseFault(cudaError_t error);
// True while a fault waits for a synchronising call (no device work runs meanwhile).
bool FaultPending();

// Entry of a call that works on the device: counts it, then answers a sticky error or an
// injected failure. cudaSuccess means "go on".
cudaError_t EnterDeviceCall(Call call);
// Entry of a call that waits for the device (cudaDeviceSynchronize, cudaMemcpy, ...): as
// EnterDeviceCall, after a pending fault has become the sticky error.
cudaError_t EnterSyncCall(Call call);
// Entry of a query that a sticky error does not stop.
cudaError_t EnterQueryCall(Call call);

// True when [p, p + bytes) lies inside one live allocation or one known device symbol.
bool InDeviceRange(const void* p, std::size_t bytes);

// Stack of every worker thread (the device search recurses).
constexpr std::size_t kWorkerStackBytes = std::size_t{16} << 20;

// The launch of a kernel whose threads take `local_bytes` of local memory: when that is more
// than the stack limit, raises the limit to it (rounded up to 16 bytes, as
// cudaDeviceSetLimit rounds) and the device memory reserved for it with it, in place of the
// previous reservation. Returns cudaErrorMemoryAllocation, changing nothing, when the larger
// reservation does not fit beside the allocations; records no error itself.
cudaError_t GrowStackForLaunch(std::size_t local_bytes);

// Stops the worker pool; the next launch starts one with GetConfig().workers threads.
void StopPool();

// Stops the process (abort) with a message on standard error: a fault inside the stand-in.
[[noreturn]] void Die(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the process with exit code 1 after a message on standard error: a malformed
// HOSTCUDA_* setting, which is the user's to mend.
[[noreturn]] void BadSetting(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace detail
}  // namespace hostcuda
