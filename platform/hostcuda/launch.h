// Host stand-in: kernel launch on the worker pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/hostcuda/types.h"

namespace hostcuda {
namespace detail {

// Runs one emulated thread of a launch; threadIdx/blockIdx/blockDim/gridDim are set.
using ThreadBody = void (*)(const void* frame);

// Checks the configuration and the block's registers and grows the stack limit to the
// kernel's local memory where it is smaller (see hostcuda.h), then runs body(frame) once for
// every (block, thread) index of grid x block, on the calling thread and the pool threads,
// in chunks of consecutive indices, and returns when all have finished. A refused launch
// runs nothing and leaves its error for cudaGetLastError. A launch whose arguments point
// outside device memory runs nothing and faults (cudaErrorIllegalAddress, seen at the next
// synchronising call); so does every launch while a fault is pending.
void Launch(const void* kernel, dim3 grid, dim3 block, ThreadBody body, const void* frame,
            bool argument_outside_device);

// True when p is not null and does not point into a live allocation or a device symbol.
bool OutsideDevice(const volatile void* p);

// A kernel argument that would be an illegal address on the device: a data pointer
// (void* too; not a function pointer) that is neither null nor into device memory.
template <typename T>
bool IllegalArgument(const T& value) {
    if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
        return OutsideDevice(value);
    } else {
        return false;
    }
}

// Device work that is not a kernel (the CUB scan): runs task(ctx, i) for every i in
// [0, tasks) like a launch (OnDevice() true) and returns when all have finished.
using TaskBody = void (*)(const void* ctx, std::uint64_t index);
void ParallelFor(std::uint64_t tasks, TaskBody task, const void* ctx);

// Number of threads that run device work (HOSTCUDA_WORKERS).
int WorkerCount();

}  // namespace detail
}  // namespace hostcuda

// The <<<grid, block>>> launch: arguments are converted to the kernel's parameter types
// and copied once into the launch's frame; every emulated thread calls the kernel with
// that frame's values. Returns when the kernel has finished (default-stream order).
// Pointer parameters are checked against device memory before anything runs.
template <typename... Params, typename... Args>
inline void LaunchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "LaunchKernel: argument count differs from the kernel's");
    struct Frame {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> params;
    };
    const Frame frame{kernel, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    const bool illegal = std::apply(
        [](const auto&... p) { return (false || ... || hostcuda::detail::IllegalArgument(p)); }, frame.params);
    hostcuda::detail::Launch(
        reinterpret_cast<const void*>(kernel), grid, block,
        [](const void* f) {
            const Frame& fr = *static_cast<const Frame*>(f);
            std::apply(fr.kernel, fr.params);
        },
        &frame, illegal);
}

namespace hostcuda {
namespace detail {
void SetKernelRegisters(const void* kernel, int registers);
void SetKernelLocalBytes(const void* kernel, std::size_t bytes);
}  // namespace detail

// Registers a thread of `kernel` takes. Every kernel counts the build's cap (128) unless
// this says less: the stand-in cannot measure device code, so a test kernel that a GPU
// would launch with more than 512 threads a block declares its own small count here.
template <typename... Params>
void SetKernelRegisters(void (*kernel)(Params...), int registers) {
    detail::SetKernelRegisters(reinterpret_cast<const void*>(kernel), registers);
}

// Tests only: the local memory a thread of `kernel` takes, in place of the model's figure
// (kernel_models.h; 0 for a kernel it does not list). cudaFuncGetAttributes reports it as
// localSizeBytes, and a launch grows the stack limit to it when the limit is smaller.
template <typename... Params>
void SetKernelLocalBytes(void (*kernel)(Params...), std::size_t bytes) {
    detail::SetKernelLocalBytes(reinterpret_cast<const void*>(kernel), bytes);
}
}  // namespace hostcuda
