// Start-up diagnostics: banner, host memory, CUDA runtime and driver versions, GPU 0, the
// device-information globals, the device stack limit and the device tables.
#pragma once

#include "app/options.h"
#include "pipeline/kernel_resources.h"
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

// Stack a device thread gets beyond what the kernels' local sizes say: the 1 KiB a fresh
// context gives. The compiler's figure leaves out the frames of calls it cannot see into
// (device-side printf and assert call into the device runtime), and a kernel that needs more
// than the limit makes the runtime grow local memory at its launch, from memory that the
// transposition table may have taken by then.
constexpr uint64 kDeviceStackMarginBytes = 1024;

// The frame a level of the runtime-depth search, at the least. The CUDA build's machine code
// moves the stack pointer by 944 to 960 bytes a level on every target, but from sm_100 on the
// compiler reports only 64 bytes for the runtime-depth kernels (their recursion's frames are
// left out of the figure), so the reported size alone would leave their deep runs short of
// stack there. Where the reported size is larger (1,624 to 1,656 bytes on sm_75 to sm_90, the
// kernel's own frame and one level), it is taken instead.
constexpr uint64 kRuntimeDepthLevelMinBytes = 1536;

// The deepest depth the run counts: the single run's depth, or under --verify the deepest
// depth of any suite, up to --max-depth.
uint32 DeepestRunDepth(const RunOptions& options);

// The stack limit for kernels needing `kernels`: the largest local size of the fixed-frame
// kernels, or the runtime-depth kernels' frame a level (their local size, at least
// kRuntimeDepthLevelMinBytes) times the deepest remaining depth they are launched with (0:
// never), whichever is more, plus kDeviceStackMarginBytes.
uint64 DeviceStackBytes(const KernelResources& kernels, uint32 runtime_solve_depth);

// The block-size check of the start-up: false, with the message on standard error, when
// --threads is more than the kernels can launch.
bool CheckBlockThreads(int32 threads, int32 max_block_threads);

// Prints the start-up lines, checks the runtime, the driver and GPU 0, records the device
// information, sets the device stack limit that the run's kernels need, uploads the device
// tables and synchronises. False after a failed check (--threads against the kernels' block
// limit among them), whose message went to standard error. A failure to query the kernels or
// set the stack limit, or of the final synchronisation, raises std::runtime_error.
bool RunStartupChecks(const RunOptions& options);
