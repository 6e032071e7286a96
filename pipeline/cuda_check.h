// Run-path error handling: a failing CUDA call raises a runtime error whose text is the
// call as written, " failed: ", and the runtime's error string.
#pragma once

#include "platform/brix_cuda.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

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

// A device allocation of a run stage that did not fit: what() is the failure's own text,
// hint() one more line for the user (what was asked, what was free, and the options that
// make the stage smaller).
class DeviceMemoryError : public std::runtime_error {
  public:
    DeviceMemoryError(const std::string& what, std::string hint)
        : std::runtime_error(what), hint_(std::move(hint)) {}
    const std::string& hint() const noexcept { return hint_; }

  private:
    std::string hint_;
};

// Throws a DeviceMemoryError of `what` with the hint for `asked` (a size or a description)
// when an option of the run in progress makes the stage smaller; returns when none does.
void RaiseWithMemoryHint(const std::string& what, const std::string& asked);

// Throws the failure of a run stage's cudaMalloc of `bytes` as CUDA_CHECK does, with the
// memory hint when the device is out of memory.
[[noreturn]] void ThrowAllocationFailure(const char* call, cudaError_t status, size_t bytes);

// CUDA_CHECK(cudaMalloc(ptr, bytes)) for the arrays of the split, the expansions and the
// merges, whose size the run's options decide: the same text, and the memory hint.
#define CUDA_MALLOC(ptr, bytes)                                                                  \
    do {                                                                                         \
        const size_t brix_bytes_ = (bytes);                                                      \
        const cudaError_t brix_status_ = cudaMalloc(ptr, brix_bytes_);                           \
        if (brix_status_ != cudaSuccess)                                                         \
            ThrowAllocationFailure("cudaMalloc(" #ptr ", " #bytes ")", brix_status_, brix_bytes_); \
    } while (0)
