// Run-path error handling: a failing CUDA call raises a runtime error whose text is the
// call as written, " failed: ", and the runtime's error string.
#pragma once

#include "platform/brix_cuda.h"

#include <stdexcept>
#include <string>

[[noreturn]] inline void ThrowCudaFailure(const char* call, cudaError_t status) {
    throw std::runtime_error(std::string(call) + " failed: " + cudaGetErrorString(status));
}

// The call's text comes from the source, so call sites are written exactly as the
// messages must read.
#define CUDA_CHECK(call)                                      \
    do {                                                      \
        const cudaError_t brix_status_ = (call);              \
        if (brix_status_ != cudaSuccess) ThrowCudaFailure(#call, brix_status_); \
    } while (0)
