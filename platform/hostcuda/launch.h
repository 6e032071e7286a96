// Host stand-in: kernel launch on the worker pool.
#pragma once

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/hostcuda/types.h"

namespace hostcuda {
namespace detail {

// Runs one emulated thread of a launch; threadIdx/blockIdx/blockDim/gridDim are set.
using ThreadBody = void (*)(const void* frame);

// Checks the configuration, then runs body(frame) once for every (block, thread) index
// of grid x block, on the calling thread and the pool threads, in chunks of consecutive
// indices, and returns when all have finished. A refused launch runs nothing and leaves
// its error for cudaGetLastError.
void Launch(bool kernel_is_null, dim3 grid, dim3 block, ThreadBody body, const void* frame);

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
template <typename... Params, typename... Args>
inline void LaunchKernel(void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "LaunchKernel: argument count differs from the kernel's");
    struct Frame {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> params;
    };
    const Frame frame{kernel, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    hostcuda::detail::Launch(
        kernel == nullptr, grid, block,
        [](const void* f) {
            const Frame& fr = *static_cast<const Frame*>(f);
            std::apply(fr.kernel, fr.params);
        },
        &frame);
}
