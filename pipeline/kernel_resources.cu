// The device needs of the program's kernels, queried from the runtime. Part of the device
// translation unit: it takes the address of every kernel.
#include "pipeline/kernel_resources.h"

#include "pipeline/cuda_check.h"
#include "pipeline/expand_kernels.h"
#include "pipeline/owner_merge.h"
#include "solver/solve_kernels.h"

#include <algorithm>
#include <vector>

KernelResources QueryKernelResources() {
    std::vector<const void*> fixed = FixedDepthSolveKernels();
    for (const void* kernel : {reinterpret_cast<const void*>(CountOnePlyChildrenKernel),
                               reinterpret_cast<const void*>(ExpandOnePlyHashedKernel),
                               reinterpret_cast<const void*>(ExpandOnePlyKernel),
                               reinterpret_cast<const void*>(InitOwnerValuesKernel),
                               reinterpret_cast<const void*>(GatherOwnerFrontierKernel),
                               reinterpret_cast<const void*>(GenerateWeightedOwnerChildrenKernel),
                               reinterpret_cast<const void*>(CountWeightedOwnerChildrenForPrefixKernel),
                               reinterpret_cast<const void*>(GenerateWeightedOwnerChildrenForPrefixKernel)})
        fixed.push_back(kernel);

    KernelResources resources;
    resources.max_block_threads = 1024;
    const auto query = [&resources](const std::vector<const void*>& kernels, uint64* local_bytes) {
        for (const void* kernel : kernels) {
            cudaFuncAttributes attributes{};
            CUDA_CHECK(cudaFuncGetAttributes(&attributes, kernel));
            *local_bytes = std::max<uint64>(*local_bytes, attributes.localSizeBytes);
            resources.max_block_threads = std::min<int32>(resources.max_block_threads, attributes.maxThreadsPerBlock);
        }
    };
    query(fixed, &resources.fixed_local_bytes);
    query(RuntimeDepthSolveKernels(), &resources.runtime_local_bytes);
    return resources;
}
