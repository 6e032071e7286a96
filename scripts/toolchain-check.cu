// Compiled and linked by scripts/setup.sh for every GPU target before a CUDA toolkit is
// accepted: it exercises the CCCL paths the program depends on (Thrust's device sort of a
// 16-byte key under a custom order, CUB's 64-bit exclusive scan) and the CUDA runtime.
// It is only built, never run: the build machines have no GPU.
#include <cub/device/device_scan.cuh>
#include <thrust/device_vector.h>
#include <thrust/execution_policy.h>
#include <thrust/sort.h>

#include <cstdint>
#include <cstdio>

struct Key16 {
    std::uint64_t hi;
    std::uint64_t lo;
};
static_assert(sizeof(Key16) == 16, "key must be 16 bytes");

struct Key16Less {
    __host__ __device__ bool operator()(const Key16& a, const Key16& b) const {
        return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
    }
};

int main() {
    const int n = 1024;
    thrust::device_vector<Key16> keys(n);
    thrust::device_vector<std::uint32_t> values(n);
    thrust::sort_by_key(thrust::device, keys.begin(), keys.end(), values.begin(), Key16Less());

    thrust::device_vector<std::uint64_t> counts(n), offsets(n);
    std::size_t temp_bytes = 0;
    cub::DeviceScan::ExclusiveSum(nullptr, temp_bytes, thrust::raw_pointer_cast(counts.data()),
                                  thrust::raw_pointer_cast(offsets.data()), n);
    thrust::device_vector<unsigned char> temp(temp_bytes);
    cub::DeviceScan::ExclusiveSum(thrust::raw_pointer_cast(temp.data()), temp_bytes,
                                  thrust::raw_pointer_cast(counts.data()),
                                  thrust::raw_pointer_cast(offsets.data()), n);
    cudaError_t err = cudaDeviceSynchronize();
    std::printf("%s\n", cudaGetErrorString(err));
    return err == cudaSuccess ? 0 : 1;
}
