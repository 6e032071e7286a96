// Start-up diagnostics: banner, host memory, CUDA runtime and driver versions, GPU 0, the
// device-information globals, the device stack limit and the device tables.
#pragma once

#include "app/options.h"
#include "platform/brix_cuda.h"

#include <string>

// The CUDA runtime version this executable is built against.
constexpr int kBuildCudaRuntimeVersion = CUDART_VERSION;

// Oldest compute capability the program runs on.
constexpr int kMinComputeMajor = 7;
constexpr int kMinComputeMinor = 0;

// The requirement that cudaSetDeviceFlags(cudaDeviceMapHost) and the start-up check serve.
inline constexpr char kMappedHostMemoryRequirement[] = "mapped host memory (cudaDeviceMapHost + canMapHostMemory)";

// "major.minor" of a CUDA version number (13020 -> "13.2"); "unknown" for 0 or below.
std::string FormatCudaVersion(int version);

// True when the driver version can run a runtime of the given version.
bool DriverSupportsRuntime(int driver_version, int runtime_version);

// True when compute capability (major, minor) is at least the supported floor.
bool ComputeCapabilitySupported(int major, int minor);

// The driver check of the start-up: false, with the message on standard error, when the
// driver is older than the runtime.
bool CheckDriverVersion(int driver_version, int runtime_version);

// The feature checks of GPU 0, compute capability first, then mapped host memory: false,
// with the message on standard error, at the first that fails.
bool CheckGpuFeatures(const cudaDeviceProp& properties);

// Prints the start-up lines, checks the runtime, the driver and GPU 0, records the device
// information, sets the device stack limit, uploads the device tables and synchronises.
// False after a failed check, whose message went to standard error. A failure to set the
// stack limit or of the final synchronisation raises std::runtime_error.
bool RunStartupChecks(const RunOptions& options);
