// Host stand-in: qualifiers, vector and handle types, enums, error codes and the device
// property record, with the names and numeric values of the CUDA runtime API.
#pragma once

#include <cstddef>

// ---- Qualifiers -------------------------------------------------------------------------
// Kernels and device functions are ordinary functions; __device__ globals are ordinary
// globals, distinct from the program's host copies. No __shared__, no __constant__.
#define __host__
#define __device__
#define __global__
// `__forceinline__` expands to the GNU `__inline__` keyword plus the `always_inline` attribute, so
// helpers marked this way become ordinary inline host functions that GCC or Clang must inline.
#define __forceinline__ __inline__ __attribute__((always_inline))

// Code that tests `CUDART_VERSION` in the preprocessor sees this fixed value rather than one read
// from an installed runtime.
#define CUDART_VERSION 13020

// ---- Vector and index types -------------------------------------------------------------
struct uint3 {
    // A plain aggregate with no constructor, so a default-initialised local `uint3` holds
    // indeterminate members, unlike `dim3`.
    unsigned int x, y, z;
};

// Every axis defaults to 1, so `dim3(256)` is 256×1×1 and `dim3()` is 1×1×1, the shape a launch
// configuration expects when only some axes are given.
struct dim3 {
    unsigned int x, y, z;
    // The constexpr constructors let launch shapes be compile-time constants. Because they are not
    // explicit, an `unsigned int` converts to a one-axis `dim3` implicitly.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    // Conversion runs both ways with `uint3`, so index values and launch shapes can be passed to
    // each other without casts.
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// The `alignas(16)` keeps the 16-byte alignment the runtime's headers give this vector type.
// Arrays of it and structs embedding it therefore get the same stride and padding.
struct alignas(16) ulonglong2 {
    unsigned long long x, y;
};

// Same alignment rule as `ulonglong2`, for the signed pair.
struct alignas(16) longlong2 {
    long long x, y;
};

// Fails the build if padding or a platform's `long long` width ever makes either vector differ
// from two 8-byte words.
static_assert(sizeof(ulonglong2) == 16 && sizeof(longlong2) == 16, "16-byte vectors");

// Factories in the runtime's naming. `make_ulonglong2(3, 4)` gives `x = 3`, `y = 4`.
inline ulonglong2 make_ulonglong2(unsigned long long x, unsigned long long y) { return ulonglong2{x, y}; }
inline longlong2 make_longlong2(long long x, long long y) { return longlong2{x, y}; }

// ---- Handles (opaque; only the default stream 0 exists) ---------------------------------
struct hostcuda_stream;
// The handle structs are only declared, never defined, so code can hold and pass handles but
// cannot look inside them.
struct hostcuda_event;
struct hostcuda_mem_pool;
typedef hostcuda_stream* cudaStream_t;
typedef hostcuda_event* cudaEvent_t;
// Memory-pool handles come only from `cudaDeviceGetDefaultMemPool` and go back to
// `cudaMemPoolTrimTo`.
typedef hostcuda_mem_pool* cudaMemPool_t;

// ---- Enums ------------------------------------------------------------------------------
enum cudaMemcpyKind {
    // The numbering matches the runtime's, so code that stores, compares or switches on these
    // values numerically behaves the same.
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,
};

// Limit identifiers with the runtime's numbers. Which of them `cudaDeviceSetLimit` and
// `cudaDeviceGetLimit` accept is up to the implementation.
enum cudaLimit {
    cudaLimitStackSize = 0x00,
    cudaLimitPrintfFifoSize = 0x01,
    cudaLimitMallocHeapSize = 0x02,
    cudaLimitDevRuntimeSyncDepth = 0x03,
    cudaLimitDevRuntimePendingLaunchCount = 0x04,
    cudaLimitMaxL2FetchGranularity = 0x05,
    cudaLimitPersistingL2CacheSize = 0x06,
};

// The device attributes cudaDeviceGetAttribute answers here (the runtime's values).
enum cudaDeviceAttr {
    // This is the only enumerator, matching `runtime.h`, where any other attribute gives
    // `cudaErrorInvalidValue`.
    cudaDevAttrKernelExecTimeout = 17,
};

// Device flags (cudaSetDeviceFlags).
constexpr unsigned int cudaDeviceScheduleAuto = 0x00;
// The schedule values share the low three bits and are alternatives within
// `cudaDeviceScheduleMask`. For example, `cudaDeviceScheduleBlockingSync | cudaDeviceMapHost` is
// `0x0C`, and masking it with `0x07` leaves `0x04`.
constexpr unsigned int cudaDeviceScheduleSpin = 0x01;
constexpr unsigned int cudaDeviceScheduleYield = 0x02;
constexpr unsigned int cudaDeviceScheduleBlockingSync = 0x04;
// `flags & cudaDeviceScheduleMask` selects the scheduling choice, while the bits above it are
// independent options.
constexpr unsigned int cudaDeviceScheduleMask = 0x07;
constexpr unsigned int cudaDeviceMapHost = 0x08;
constexpr unsigned int cudaDeviceLmemResizeToMax = 0x10;
constexpr unsigned int cudaDeviceSyncMemops = 0x80;
// `cudaDeviceMask` covers every defined flag bit. A flag word with bits outside `0xff` holds
// something not listed here.
constexpr unsigned int cudaDeviceMask = 0xff;

// ---- Errors -----------------------------------------------------------------------------
// X(name, value, text): the runtime's codes that this program can meet, with the
// runtime's own texts. cudaGetErrorString/cudaGetErrorName are generated from this list.
#define HOSTCUDA_ERRORS(X)                                                                        \
    X(cudaSuccess, 0, "no error")                                                                 \
    X(cudaErrorInvalidValue, 1, "invalid argument")                                               \
    X(cudaErrorMemoryAllocation, 2, "out of memory")                                              \
    X(cudaErrorInitializationError, 3, "initialization error")                                    \
    X(cudaErrorCudartUnloading, 4, "driver shutting down")                                        \
    X(cudaErrorInvalidConfiguration, 9, "invalid configuration argument")                         \
    X(cudaErrorInvalidPitchValue, 12, "invalid pitch argument")                                   \
    X(cudaErrorInvalidSymbol, 13, "invalid device symbol")                                        \
    X(cudaErrorInvalidHostPointer, 16, "invalid host pointer")                                    \
    X(cudaErrorInvalidDevicePointer, 17, "invalid device pointer")                                \
    X(cudaErrorInvalidMemcpyDirection, 21, "invalid copy direction for memcpy")                   \
    X(cudaErrorInsufficientDriver, 35, "CUDA driver version is insufficient for CUDA runtime version") \
    X(cudaErrorCallRequiresNewerDriver, 36, "API call is not supported in the installed CUDA driver") \
    X(cudaErrorDevicesUnavailable, 46, "CUDA-capable device(s) is/are busy or unavailable")       \
    X(cudaErrorMissingConfiguration, 52, "__global__ function call is not configured")            \
    X(cudaErrorInvalidDeviceFunction, 98, "invalid device function")                              \
    X(cudaErrorNoDevice, 100, "no CUDA-capable device is detected")                               \
    X(cudaErrorInvalidDevice, 101, "invalid device ordinal")                                      \
    X(cudaErrorStartupFailure, 127, "startup failure in cuda runtime")                            \
    X(cudaErrorInvalidKernelImage, 200, "device kernel image is invalid")                         \
    X(cudaErrorNoKernelImageForDevice, 209, "no kernel image is available for execution on the device") \
    X(cudaErrorUnsupportedLimit, 215, "limit is not supported on this architecture")              \
    X(cudaErrorInvalidResourceHandle, 400, "invalid resource handle")                             \
    X(cudaErrorSymbolNotFound, 500, "named symbol not found")                                     \
    X(cudaErrorNotReady, 600, "device not ready")                                                 \
    X(cudaErrorIllegalAddress, 700, "an illegal memory access was encountered")                   \
    X(cudaErrorLaunchOutOfResources, 701, "too many resources requested for launch")              \
    X(cudaErrorLaunchTimeout, 702, "the launch timed out and was terminated")                     \
    X(cudaErrorSetOnActiveProcess, 708, "cannot set while device is active in this process")      \
    X(cudaErrorAssert, 710, "device-side assert triggered")                                       \
    X(cudaErrorHardwareStackError, 714, "hardware stack error")                                   \
    X(cudaErrorIllegalInstruction, 715, "an illegal instruction was encountered")                 \
    X(cudaErrorMisalignedAddress, 716, "misaligned address")                                      \
    X(cudaErrorInvalidAddressSpace, 717, "operation not supported on global/shared address space") \
    X(cudaErrorInvalidPc, 718, "invalid program counter")                                         \
    X(cudaErrorLaunchFailure, 719, "unspecified launch failure")                                  \
    X(cudaErrorNotPermitted, 800, "operation not permitted")                                      \
    X(cudaErrorNotSupported, 801, "operation not supported")                                      \
    X(cudaErrorUnknown, 999, "unknown error")

// Each `X(name, value, text)` row becomes `name = value,`, so the enum and the string functions
// are built from one list and cannot disagree. A new code needs only a new row in
// `HOSTCUDA_ERRORS`.
enum cudaError {
#define HOSTCUDA_ERROR_ENUM(name, value, text) name = value,
    HOSTCUDA_ERRORS(HOSTCUDA_ERROR_ENUM)
#undef HOSTCUDA_ERROR_ENUM
};
// This typedef lets `cudaError_t` name the enum without the `enum` keyword, as runtime signatures
// write it.
typedef enum cudaError cudaError_t;

// ---- Device properties ------------------------------------------------------------------
// The fields of the runtime's record that a program may read here (CUDA 13 layout is not
// reproduced; only names and meanings).
struct cudaDeviceProp {
    // Read these fields by name only. The layout and `sizeof` differ from the runtime's record, so
    // code must not copy it by offset or size from a real CUDA structure.
    char name[256];
    // Sizes that can exceed 4 GiB are `size_t`, while counts and version numbers are `int`,
    // following the runtime's field types.
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    size_t memPitch;
    int maxThreadsPerBlock;
    // Limits per axis, indexed 0 to 2 for x, y and z, in the order of `dim3`'s members.
    int maxThreadsDim[3];
    int maxGridSize[3];
    size_t totalConstMem;
    // `major` and `minor` together give the compute capability that a program can compare against
    // a minimum.
    int major;
    int minor;
    size_t textureAlignment;
    int multiProcessorCount;
    int integrated;
    int canMapHostMemory;
    int concurrentKernels;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
    int asyncEngineCount;
    int unifiedAddressing;
    int memoryBusWidth;
    int l2CacheSize;
    int maxThreadsPerMultiProcessor;
    int managedMemory;
    int isMultiGpuBoard;
    size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int maxBlocksPerMultiProcessor;
};

// ---- Function attributes (cudaFuncGetAttributes) ----------------------------------------
struct cudaFuncAttributes {
    // The byte sizes are `size_t` and the other members are `int`. Only the names follow the
    // runtime's record here.
    size_t sharedSizeBytes;
    size_t constSizeBytes;
    size_t localSizeBytes;
    int maxThreadsPerBlock;
    int numRegs;
    int ptxVersion;
    int binaryVersion;
    int cacheModeCA;
    int maxDynamicSharedSizeBytes;
    int preferredShmemCarveout;
    int clusterDimMustBeSet;
    int requiredClusterWidth;
    int requiredClusterHeight;
    int requiredClusterDepth;
    int clusterSchedulingPolicyPreference;
    int nonPortableClusterSizeAllowed;
    // The reserved words are left for the runtime record's later members and carry no meaning in
    // this program's code.
    int reserved0;
    int reserved[15];
};
