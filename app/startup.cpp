// Start-up diagnostics, run once before the first device work.
#include "app/startup.h"

#include "app/device_info.h"
#include "app/host_memory.h"
#include "app/run_modes.h"
#include "core/tables.h"
#include "pipeline/cuda_check.h"
#include "pipeline/fastpath.h"
#include "pipeline/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Splits the runtime's encoding of major * 1000 + minor * 10: 12040 gives 12 and 40 / 10 = 4, so
// "12.4".
std::string FormatCudaVersion(int version) {
    if (version <= 0) return "unknown";
    return std::to_string(version / 1000) + "." + std::to_string((version % 1000) / 10);
}

bool DriverSupportsRuntime(int driver_version, int runtime_version) {
    // A plain comparison of the two encoded numbers: driver 12020 against runtime 12040 fails,
    // while a driver of the same or a later version passes.
    return driver_version >= runtime_version;
}

bool ComputeCapabilitySupported(int major, int minor) {
    // With the floor at 7.0, 6.1 fails on the major, 7.0 passes on the minor, and 8.6 passes on
    // the major alone.
    return major > kMinComputeMajor || (major == kMinComputeMajor && minor >= kMinComputeMinor);
}

bool CheckDriverVersion(int driver_version, int runtime_version) {
    if (DriverSupportsRuntime(driver_version, runtime_version)) return true;
    std::fprintf(stderr,
                 "Installed NVIDIA driver only supports CUDA %s, but this binary requires CUDA runtime %s. "
                 "Update the GPU driver.\n",
                 FormatCudaVersion(driver_version).c_str(), FormatCudaVersion(runtime_version).c_str());
    return false;
}

bool CheckGpuFeatures(const cudaDeviceProp& properties) {
    if (!ComputeCapabilitySupported(properties.major, properties.minor)) {
        std::fprintf(stderr, "GPU 0 compute capability %d.%d is below the supported floor.\n", properties.major,
                     properties.minor);
        return false;
    }
    if (properties.canMapHostMemory == 0) {
        std::fprintf(stderr, "GPU 0 does not support mapped host memory.\n");
        return false;
    }
    return true;
}

uint32 DeepestRunDepth(const RunOptions& options) {
    // Without --verify, the single run's depth is used as given. Under it, the deepest depth of
    // any suite (12, the start position) is capped by max_depth, whichever suite is selected, so
    // max_depth 7 gives 7.
    if (!options.verify) return static_cast<uint32>(options.depth);
    int32 deepest = 0;
    for (const VerifySuite& suite : kVerifySuites) deepest = std::max(deepest, suite.max_depth);
    return static_cast<uint32>(std::min(deepest, options.max_depth));
}

uint64 DeviceStackBytes(const KernelResources& kernels, uint32 runtime_solve_depth) {
    // Example: a reported 64 bytes a level is raised to 1536. At solve depth 6 that gives 9216,
    // which beats fixed-frame kernels of 2000 bytes, so the result is 9216 + 1024 = 10240. At
    // depth 0 the runtime term is 0 and the fixed size plus the margin is returned.
    const uint64 level = std::max(kernels.runtime_local_bytes, kRuntimeDepthLevelMinBytes);
    const uint64 runtime = level * runtime_solve_depth;
    return std::max(kernels.fixed_local_bytes, runtime) + kDeviceStackMarginBytes;
}

bool CheckBlockThreads(int32 threads, int32 max_block_threads) {
    // A thread count equal to the kernels' block limit passes; only a larger count fails.
    if (threads <= max_block_threads) return true;
    std::fprintf(stderr, "--threads %d is more than the %d threads a block that the kernels can launch on this GPU\n",
                 threads, max_block_threads);
    return false;
}

namespace {
// n with a comma between groups of three digits.
std::string GroupDigits(uint64 n) {
    std::string digits = std::to_string(n);
    // Inserts from the right end leftwards, so positions still to be visited do not shift: 1234567
    // becomes 1234,567 and then 1,234,567. With three digits or fewer, no comma is added.
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    return digits;
}
}  // namespace

bool RunStartupChecks(const RunOptions& options) {
    // Banner.
    std::printf("Vantiqor_Brix fastpath startup\n");
    std::printf("Version: %s\n", kProductVersion);
    std::printf("Build targets: %s\n", kCudaTargets);
    std::printf("Execution backend: Brix fastpath, persistent kernel + GPU TT\n");
    std::printf("Required device features: compute capability %d.%d+, %s\n", kMinComputeMajor, kMinComputeMinor,
                kMappedHostMemoryRequirement);

    // Host memory: reported when it can be read, never a failure.
    HostMemoryStatus host_memory;
    // A failed host-memory query prints nothing, and the start-up goes on.
    if (QueryHostMemoryStatus(host_memory)) {
        std::printf("Host memory available: physical %s, pagefile %s\n",
                    FormatBytes(host_memory.available_physical_bytes).c_str(),
                    FormatBytes(host_memory.available_pagefile_bytes).c_str());
    }

    // Runtime and driver.
    int runtime_version = 0;
    // Each CUDA query below ends the start-up with false and the runtime's error text at its first
    // failure; the later steps are not tried.
    cudaError_t status = cudaRuntimeGetVersion(&runtime_version);
    if (status != cudaSuccess) {
        std::fprintf(stderr, "cudaRuntimeGetVersion failed: %s\n", cudaGetErrorString(status));
        return false;
    }
    int driver_version = 0;
    status = cudaDriverGetVersion(&driver_version);
    if (status != cudaSuccess) {
        std::fprintf(stderr, "cudaDriverGetVersion failed: %s\n", cudaGetErrorString(status));
        return false;
    }
    std::printf("CUDA runtime version: %s (compiled with %s)\n", FormatCudaVersion(runtime_version).c_str(),
                FormatCudaVersion(kBuildCudaRuntimeVersion).c_str());
    std::printf("CUDA driver version: %s\n", FormatCudaVersion(driver_version).c_str());
    // The driver is checked before any device call, so a driver that is too old is reported by its
    // version numbers rather than by a device error.
    if (!CheckDriverVersion(driver_version, runtime_version)) return false;

    // Devices: the count before the requested GPU count.
    int device_count = 0;
    status = cudaGetDeviceCount(&device_count);
    if (status != cudaSuccess) {
        std::fprintf(stderr, "cudaGetDeviceCount failed: %s\n", cudaGetErrorString(status));
        return false;
    }
    // The device count is checked before --gpus, so a machine without a GPU reports that first.
    // After it, any --gpus value other than 1 stops the run, even when several GPUs are present.
    if (device_count < 1) {
        std::fprintf(stderr, "No CUDA-capable GPUs were detected.\n");
        return false;
    }
    if (options.gpus != 1) {
        std::fprintf(stderr, "The Brix fastpath milestone supports exactly one GPU. Re-run with --gpus 1.\n");
        return false;
    }

    // GPU 0: properties, selection, memory, then the feature checks.
    cudaDeviceProp properties;
    std::memset(&properties, 0, sizeof properties);
    status = cudaGetDeviceProperties(&properties, 0);
    if (status != cudaSuccess) {
        std::fprintf(stderr, "cudaGetDeviceProperties failed: %s\n", cudaGetErrorString(status));
        return false;
    }
    status = cudaSetDevice(0);
    if (status != cudaSuccess) {
        std::fprintf(stderr, "cudaSetDevice(0) failed: %s\n", cudaGetErrorString(status));
        return false;
    }
    size_t free_bytes = 0;
    size_t total_bytes = 0;
    // This first reading only confirms that the device answers; the values recorded are the ones
    // read again after the stack limit is set.
    status = cudaMemGetInfo(&free_bytes, &total_bytes);
    if (status != cudaSuccess) {
        std::fprintf(stderr, "cudaMemGetInfo failed: %s\n", cudaGetErrorString(status));
        return false;
    }
    if (!CheckGpuFeatures(properties)) return false;

    // The kernels: a block they can launch, then the stack limit they need, set before the
    // free memory is read again for the device information (and later for the budget and
    // the table), so that no launch has to grow local memory.
    const KernelResources kernels = QueryKernelResources();
    if (!CheckBlockThreads(options.kernel_threads, kernels.max_block_threads)) return false;
    // The depth passed on is the deepest the run will reach, so the single limit set here serves
    // every launch of the process, verification suites included.
    const uint64 stack_bytes =
        DeviceStackBytes(kernels, FastpathRuntimeSolveDepth(options, DeepestRunDepth(options)));
    CUDA_CHECK(cudaDeviceSetLimit(cudaLimitStackSize, stack_bytes));
    size_t stack_limit = 0;
    // Read back so that the per-thread figure printed below is the limit actually in force.
    CUDA_CHECK(cudaDeviceGetLimit(&stack_limit, cudaLimitStackSize));
    CUDA_CHECK(cudaMemGetInfo(&free_bytes, &total_bytes));

    // Every check passed: record the device information.
    gGpuName.assign(properties.name, strnlen(properties.name, sizeof properties.name));
    gGpuMemoryTotalBytes = total_bytes;
    gGpuMemoryFreeAtStartBytes = free_bytes;
    gGpuSmCount = properties.multiProcessorCount;
    std::printf("GPU 0: %s, cc %d.%d, SMs %d, memory total %s, free %s, map-host yes\n", gGpuName.c_str(),
                properties.major, properties.minor, properties.multiProcessorCount,
                FormatBytes(gGpuMemoryTotalBytes).c_str(), FormatBytes(gGpuMemoryFreeAtStartBytes).c_str());
    int kernel_timeout = 0;
    // A failure of this query ends the start-up, even though the attribute itself only leads to a
    // warning.
    status = cudaDeviceGetAttribute(&kernel_timeout, cudaDevAttrKernelExecTimeout, 0);
    if (status != cudaSuccess) {
        std::fprintf(stderr, "cudaDeviceGetAttribute(cudaDevAttrKernelExecTimeout) failed: %s\n",
                     cudaGetErrorString(status));
        return false;
    }
    if (kernel_timeout != 0) {
        // Told, not acted on: the launch plan stays as it is.
        std::fflush(stdout);
        std::fprintf(stderr,
                     "GPU 0 has a kernel run-time limit (it drives a display): one solve launch of a deep run "
                     "(depth 8 and beyond) can outlast it, and the run then fails with \"%s\"; a GPU without a "
                     "display, or stopping its display, avoids it.\n",
                     cudaGetErrorString(cudaErrorLaunchTimeout));
    }

    // Device set-up: what the stack limit reserves, the tables, a final wait.
    const uint64 resident_threads = static_cast<uint64>(properties.maxThreadsPerMultiProcessor) *
                                    static_cast<uint64>(properties.multiProcessorCount);
    // Every thread that can be resident at once is counted: 1536 threads a multiprocessor on 80
    // multiprocessors gives 122,880 threads, and at 10,240 bytes each that is 1,258,291,200 bytes.
    std::printf("Device stack: %s a thread, %s reserved for %s resident threads\n", FormatBytes(stack_limit).c_str(),
                FormatBytes(stack_limit * resident_threads).c_str(), GroupDigits(resident_threads).c_str());
    // The tables are uploaded only after every check has passed. The synchronisation makes an
    // upload error surface here, through CUDA_CHECK, rather than at the first launch.
    InitDeviceTables();
    CUDA_CHECK(cudaDeviceSynchronize());
    return true;
}
