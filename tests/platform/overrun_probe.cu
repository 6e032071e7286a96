// A kernel writes to element `index` of a device block of kElements 64-bit words, then the
// host synchronises. Run by the sanitizer build, where a write past the block is reported.
#include "platform/brix_cuda.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr unsigned long long kElements = 5;  // 40 bytes: short of any rounding granule

__global__ void WriteOneKernel(unsigned long long* words, unsigned long long index) {
    if (blockIdx.x == 0 && threadIdx.x == 0) words[index] = 1;
}

}  // namespace

// Usage: overrun_probe last|past
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool past = std::string_view(argv[1]) == "past";
    unsigned long long* words = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&words), kElements * sizeof *words) != cudaSuccess) return 2;
    LaunchKernel(WriteOneKernel, dim3(1), dim3(32), words, past ? kElements : kElements - 1);
    const cudaError_t status = cudaDeviceSynchronize();
    cudaFree(words);
    std::printf("wrote element %llu: %s\n", past ? kElements : kElements - 1, cudaGetErrorString(status));
    return status == cudaSuccess ? 0 : 1;
}
