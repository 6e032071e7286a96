// Host stand-in: the CUDA runtime calls this program makes, with the platform's
// documented semantics (see hostcuda.h for what differs).
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/hostcuda/types.h"

// ---- Errors and versions ----------------------------------------------------------------
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);
cudaError_t cudaDriverGetVersion(int* driverVersion);

// ---- Device -----------------------------------------------------------------------------
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
// cudaDevAttrKernelExecTimeout only; any other attribute is cudaErrorInvalidValue.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value);
cudaError_t cudaDeviceGetLimit(size_t* pValue, cudaLimit limit);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaDeviceReset();

// Attributes of a kernel, found by its host function pointer (platform/hostcuda/kernel_models.h
// says what is modelled and how).
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func);
template <class T>
inline cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, T* entry) {
    return cudaFuncGetAttributes(attr, reinterpret_cast<const void*>(entry));
}

// ---- Memory -----------------------------------------------------------------------------
cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep);

// Typed form of cudaMalloc, as the runtime's C++ header has it.
template <class T>
inline cudaError_t cudaMalloc(T** devPtr, size_t size) {
    return ::cudaMalloc(reinterpret_cast<void**>(static_cast<void*>(devPtr)), size);
}

// ---- Events (default stream only) -------------------------------------------------------
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);

// ---- Symbols ----------------------------------------------------------------------------
// A symbol is a __device__ global named directly (an lvalue); the stand-in learns its
// address and size from the call. Passing an address or any other temporary does not
// compile (the runtime would answer cudaErrorInvalidSymbol).
namespace hostcuda {
namespace detail {
cudaError_t MemcpyToSymbol(const void* symbol, size_t symbol_size, const void* src, size_t count, size_t offset,
                           cudaMemcpyKind kind);
cudaError_t MemcpyFromSymbol(void* dst, const void* symbol, size_t symbol_size, size_t count, size_t offset,
                             cudaMemcpyKind kind);
cudaError_t GetSymbolAddress(void** devPtr, const void* symbol, size_t symbol_size);
}  // namespace detail
}  // namespace hostcuda

template <class T>
inline cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, size_t count, size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return hostcuda::detail::MemcpyToSymbol(static_cast<const void*>(&symbol), sizeof(T), src, count, offset, kind);
}
template <class T>
cudaError_t cudaMemcpyToSymbol(const T&& symbol, const void* src, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) = delete;

template <class T>
inline cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                        cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return hostcuda::detail::MemcpyFromSymbol(dst, static_cast<const void*>(&symbol), sizeof(T), count, offset, kind);
}
template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T&& symbol, size_t count, size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) = delete;

template <class T>
inline cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
    return hostcuda::detail::GetSymbolAddress(devPtr, static_cast<const void*>(&symbol), sizeof(T));
}
template <class T>
cudaError_t cudaGetSymbolAddress(void** devPtr, const T&& symbol) = delete;

// ---- Stand-in only ----------------------------------------------------------------------
namespace hostcuda {
// Tests only: resets the device as cudaDeviceReset does, then reads HOSTCUDA_* again
// (device size, worker count, failure list) and restarts every call count at 0. The
// program never calls it.
void ReloadConfigForTesting();
}  // namespace hostcuda
