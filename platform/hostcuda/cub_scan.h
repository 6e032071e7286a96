// Host stand-in for cub::DeviceScan::ExclusiveSum, with CUB's two-call protocol: a null
// d_temp_storage only sets temp_storage_bytes (never 0); the second call, given storage
// of at least that size, writes out[i] = in[0] + ... + in[i - 1] (out[0] = 0). In place
// (in == out) works. It runs on the worker pool, as device work: its execution faults (an
// illegal address, an injected 7xx error of the second call) are not returned but surface
// at the next synchronising call, as a kernel's do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "platform/hostcuda/hostcuda.h"

namespace hostcuda {
namespace detail {
// Entry of a scan call: counts it for HOSTCUDA_FAIL ("ExclusiveSum") and answers a sticky
// error or an injected failure; cudaSuccess means "go on". When the call would run device
// work (`runs`), an injected execution fault is left pending instead and *skip is set, as
// it is while any fault is pending.
cudaError_t ScanEnter(bool runs, bool* skip);
// Records a scan's error as the last error.
cudaError_t ScanFail(cudaError_t error);
// Leaves an execution fault of the scan pending; returns cudaSuccess, as the call does.
cudaError_t ScanFault(cudaError_t error);
bool ScanDeviceRange(const void* p, std::size_t bytes);

constexpr std::uint64_t kScanMaxParts = 256;
constexpr std::uint64_t kScanSerialItems = std::uint64_t{1} << 15;
}  // namespace detail
}  // namespace hostcuda

namespace cub {

struct DeviceScan {
    template <typename InputIt, typename OutputIt, typename NumItemsT>
    static cudaError_t ExclusiveSum(void* d_temp_storage, size_t& temp_storage_bytes, InputIt d_in, OutputIt d_out,
                                    NumItemsT num_items, cudaStream_t stream = 0) {
        static_assert(std::is_integral<NumItemsT>::value, "ExclusiveSum: the item count is an integer");
        using T = typename std::iterator_traits<InputIt>::value_type;
        static_assert(std::is_trivially_copyable<T>::value, "ExclusiveSum: trivially copyable items only");
        namespace d = hostcuda::detail;
        constexpr std::size_t kNeed = (d::kScanMaxParts * sizeof(T) + 255) / 256 * 256 + 256;

        bool skip = false;
        if (cudaError_t e = d::ScanEnter(d_temp_storage != nullptr, &skip)) return e;
        if (stream != nullptr) return d::ScanFail(cudaErrorInvalidResourceHandle);
        if (d_temp_storage == nullptr) {
            temp_storage_bytes = kNeed;
            return cudaSuccess;
        }
        if (temp_storage_bytes < kNeed || num_items < 0) return d::ScanFail(cudaErrorInvalidValue);
        if (num_items == 0 || skip) return cudaSuccess;
        const std::uint64_t n = static_cast<std::uint64_t>(num_items);
        // What a GPU would meet as an illegal address is refused before anything is written.
        if (!d::ScanDeviceRange(d_temp_storage, kNeed)) return d::ScanFault(cudaErrorIllegalAddress);
        if constexpr (std::is_pointer<InputIt>::value) {
            if (!d::ScanDeviceRange(static_cast<const void*>(d_in), n * sizeof(T)))
                return d::ScanFault(cudaErrorIllegalAddress);
        }
        if constexpr (std::is_pointer<OutputIt>::value) {
            using O = typename std::iterator_traits<OutputIt>::value_type;
            if (!d::ScanDeviceRange(static_cast<const void*>(d_out), n * sizeof(O)))
                return d::ScanFault(cudaErrorIllegalAddress);
        }

        struct Ctx {
            InputIt in;
            OutputIt out;
            T* partial;  // one entry per part, in the temporary storage
            std::uint64_t n;
            std::uint64_t parts;
            // First item of part p (balanced split, no overflow).
            std::uint64_t Begin(std::uint64_t p) const { return n / parts * p + std::min(p, n % parts); }
        };
        const std::uint64_t workers = static_cast<std::uint64_t>(d::WorkerCount());
        const std::uint64_t parts = n < d::kScanSerialItems ? 1 : std::min(d::kScanMaxParts, workers * 4);
        const Ctx ctx{d_in, d_out, static_cast<T*>(d_temp_storage), n, parts};
        ctx.partial[0] = T();
        if (parts > 1) {
            // Pass 1: the sum of every part; then the parts' offsets, in order.
            d::ParallelFor(
                parts,
                [](const void* v, std::uint64_t p) {
                    const Ctx& c = *static_cast<const Ctx*>(v);
                    T sum = T();
                    for (std::uint64_t i = c.Begin(p), end = c.Begin(p + 1); i < end; ++i) sum = sum + c.in[i];
                    c.partial[p] = sum;
                },
                &ctx);
            T running = T();
            for (std::uint64_t p = 0; p < parts; ++p) {
                const T sum = ctx.partial[p];
                ctx.partial[p] = running;
                running = running + sum;
            }
        }
        // Pass 2: each part scans from its offset, reading in[i] before writing out[i].
        d::ParallelFor(
            parts,
            [](const void* v, std::uint64_t p) {
                const Ctx& c = *static_cast<const Ctx*>(v);
                T acc = c.partial[p];
                for (std::uint64_t i = c.Begin(p), end = c.Begin(p + 1); i < end; ++i) {
                    const T x = c.in[i];
                    c.out[i] = acc;
                    acc = acc + x;
                }
            },
            &ctx);
        return cudaSuccess;
    }
};

}  // namespace cub
