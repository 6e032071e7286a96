// The one include for CUDA runtime and device facilities.
//
// CUDA backend: the real runtime. Host backend (BRIX_HOST_BACKEND): the stand-in in
// platform/hostcuda, which runs kernels on a pool of host threads.
//
// Every kernel launch goes through LaunchKernel(kernel, grid, block, args...): the
// <<<grid, block>>> syntax under nvcc, the worker pool on the host.
#pragma once

#if defined(BRIX_HOST_BACKEND)
#include "platform/hostcuda/hostcuda.h"
#else
#include <cuda_runtime.h>
#if defined(__CUDACC__)
#include <utility>
template <typename... Params, typename... Args>
inline void LaunchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args) {
    kernel<<<grid, block>>>(std::forward<Args>(args)...);
}
#endif
#endif

// True while the calling code runs as device code: always in the device pass of nvcc,
// on a worker thread of the host stand-in, never in host code.
#if defined(__CUDA_ARCH__)
#define BRIX_ON_DEVICE() true
#elif defined(BRIX_HOST_BACKEND)
#define BRIX_ON_DEVICE() (hostcuda::OnDevice())
#else
#define BRIX_ON_DEVICE() false
#endif
