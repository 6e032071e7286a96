// Host stand-in: device queries, flags and limits, accounted device memory, copies,
// symbols, events and reset.
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "platform/hostcuda/internal.h"
#include "platform/hostcuda/launch.h"
#include "platform/hostcuda/runtime.h"

// State of one event handle: cudaEventRecord sets both fields and cudaEventElapsedTime reads them.
// The object is owned by DeviceState::events and is deleted by cudaEventDestroy or by a device
// reset.
struct hostcuda_event {
    bool recorded = false;
    std::chrono::steady_clock::time_point when;
};

#if defined(__SANITIZE_ADDRESS__)
// A device block larger than the host can give is refused with cudaErrorMemoryAllocation,
// as on a GPU without the room: the sanitizer's allocator returns null instead of aborting.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

// Only one instance exists, g_default_pool. cudaDeviceGetDefaultMemPool hands out its address, and
// cudaMemPoolTrimTo accepts no other handle.
struct hostcuda_mem_pool {
    int device;
};

namespace hostcuda {
namespace detail {
namespace {

// Reported unchanged as both the runtime and the driver version.
constexpr int kVersion = 13020;
constexpr std::size_t kAllocGranule = 256;                     // alignment and accounting unit
constexpr std::size_t kMapThreshold = std::size_t{1} << 20;     // mmap from here up
// Blocks of at least this size are mapped on a boundary of this size and advised for huge pages.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;
// A zero cudaMemset on a mapped block drops pages only when the count reaches this size. The count
// may cover just part of a mapped block.
constexpr std::size_t kDiscardThreshold = std::size_t{256} << 10;  // memset 0 by discarding pages
// New heap blocks below kMapThreshold are filled with this byte rather than left as the allocator
// gives them.
constexpr unsigned char kFreshByte = 0xA5;
// A stack limit is rounded up to a multiple of 16 before it is stored or reserved, so 1030 becomes
// 1040.
constexpr std::size_t kStackGranule = 16;            // a thread's stack is a multiple of it
constexpr int kThreadsPerMultiprocessor = 1536;       // resident threads of a cc 8.6 multiprocessor
#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block is a heap block of exactly the size asked for, so that
// an access one byte past its end is reported; otherwise blocks are rounded up to the granule
// and large ones are mapped.
constexpr bool kExactBlocks = true;
#else
constexpr bool kExactBlocks = false;
#endif

// Indexed by the cudaLimit value. The order must follow the enum from 0 upward, because ValidLimit
// and the limits array rely on it.
constexpr std::size_t kDefaultLimits[] = {
    1024,           // cudaLimitStackSize
    1048576,        // cudaLimitPrintfFifoSize
    8388608,        // cudaLimitMallocHeapSize
    2,              // cudaLimitDevRuntimeSyncDepth
    2048,           // cudaLimitDevRuntimePendingLaunchCount
    32,             // cudaLimitMaxL2FetchGranularity
    0,              // cudaLimitPersistingL2CacheSize
};
// Seven limits, so valid cudaLimit values are 0 to 6.
constexpr int kLimitCount = static_cast<int>(sizeof kDefaultLimits / sizeof kDefaultLimits[0]);

// One live device allocation, stored in DeviceState::blocks under its start address.
struct Block {
    std::size_t size;       // bytes asked for
    // The size rounded up to kAllocGranule, for example 1000 bytes counts as 1024. This amount is
    // added to used on allocation and subtracted on free.
    std::size_t accounted;  // bytes counted against the device
    void* map_base;         // mmap region (null: aligned_alloc)
    // The length to unmap. For a huge block this is the kept aligned window, not the larger length
    // first mapped.
    std::size_t map_len;
};

// All state of the single device, guarded by mutex. The room left for allocations is device_bytes
// minus used minus stack_reserved.
struct DeviceState {
    std::mutex mutex;
    std::size_t used = 0;            // allocations
    std::size_t stack_reserved = 0;  // local memory of the stack limit, when it was set
    // Keyed by start address, so that upper_bound finds the block that could contain any address.
    std::map<std::uintptr_t, Block> blocks;
    // Start address of each registered symbol, mapped to the largest size it was registered with.
    std::map<std::uintptr_t, std::size_t> symbols;
    // The live event handles. Membership is checked before any handle is dereferenced.
    std::set<hostcuda_event*> events;
    std::size_t limits[kLimitCount];
    // Replaced by cudaSetDeviceFlags and cleared on reset.
    unsigned int flags = 0;

    DeviceState() { std::memcpy(limits, kDefaultLimits, sizeof limits); }
};

DeviceState& State() {
    // Built on first use; initialization of a function-local static is thread-safe.
    static DeviceState* state = new DeviceState();  // never destroyed: usable until exit
    return *state;
}

hostcuda_mem_pool g_default_pool{0};

// For example, RoundUp(1000, 256) is 1255 / 256 = 4, times 256 = 1024. The sum n + unit - 1 must
// not wrap.
std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// The live block that contains [p, p + bytes), or null; the caller holds the mutex.
const Block* FindBlock(DeviceState& s, const void* p, std::size_t bytes, std::uintptr_t* base) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    // This finds the first block that starts after a; the step back then gives the last block
    // starting at or before a.
    auto it = s.blocks.upper_bound(a);
    // No block starts at or before a.
    if (it == s.blocks.begin()) return nullptr;
    --it;
    // The check subtracts rather than adding a + bytes, so it cannot overflow. For example, with a
    // block at 0x1000 of size 100 and p at offset 80, 20 bytes fit but 21 are refused.
    if (a - it->first > it->second.size || bytes > it->second.size - (a - it->first)) return nullptr;
    if (base) *base = it->first;
    return &it->second;
}

bool InSymbol(DeviceState& s, const void* p, std::size_t bytes) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    auto it = s.symbols.upper_bound(a);
    if (it == s.symbols.begin()) return false;
    --it;
    // Same containment rule as FindBlock, applied to the registered symbol ranges.
    return a - it->first <= it->second && bytes <= it->second - (a - it->first);
}

void RegisterSymbol(const void* symbol, std::size_t size) {
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // On first registration operator[] inserts 0, which the larger size then replaces. A later,
    // smaller size never shrinks a symbol's range.
    std::size_t& known = s.symbols[reinterpret_cast<std::uintptr_t>(symbol)];
    if (size > known) known = size;
}

// Fresh memory for a block of `size` bytes; null when the host has none.
void* AllocateBlock(std::size_t size, Block* block) {
    block->size = size;
    block->map_base = nullptr;
    block->map_len = 0;
    // Exact mode: the block is exactly size bytes and is always freed with free, since map_base
    // stays null.
    if (kExactBlocks) {
        void* p = nullptr;
        if (posix_memalign(&p, kAllocGranule, size) != 0) return nullptr;
        if (size < kMapThreshold) std::memset(p, kFreshByte, size);  // large: as the heap gives them
        return p;
    }
    if (size < kMapThreshold) {
        // aligned_alloc needs a size that is a multiple of the alignment, hence the rounding. Only
        // the first size bytes are filled.
        void* p = std::aligned_alloc(kAllocGranule, RoundUp(size, kAllocGranule));
        if (p) std::memset(p, kFreshByte, size);
        return p;
    }
    const bool huge = size >= kHugePage;
    const std::size_t len = RoundUp(size, huge ? kHugePage : kPage);
    // An extra 2 MiB is mapped so that a 2 MiB-aligned window of len bytes always fits. For
    // example, size 3 MiB gives len 4 MiB and map_len 6 MiB.
    const std::size_t map_len = huge ? len + kHugePage : len;
    // Anonymous pages read as zero, so mapped blocks are not filled with kFreshByte.
    void* base = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    char* p = static_cast<char*>(base);
    if (huge) {
        // Keep a 2 MiB-aligned window of len bytes and give back the rest.
        char* aligned = reinterpret_cast<char*>(RoundUp(reinterpret_cast<std::uintptr_t>(p), kHugePage));
        // Continuing the example, if the mapping starts 1 MiB past a 2 MiB boundary, head is 1 MiB
        // and tail is 6 − 1 − 4 = 1 MiB.
        const std::size_t head = static_cast<std::size_t>(aligned - p);
        if (head) munmap(p, head);
        const std::size_t tail = map_len - head - len;
        if (tail) munmap(aligned + len, tail);
        p = aligned;
        // Only a hint; its result is ignored.
        madvise(p, len, MADV_HUGEPAGE);
    }
    // This is the aligned start, so ReleaseBlock unmaps exactly the kept window. Without the huge
    // path, p is the mapping's base.
    block->map_base = p;
    block->map_len = len;
    return p;
}

void ReleaseBlock(std::uintptr_t base, const Block& block) {
    if (block.map_base) {
        munmap(block.map_base, block.map_len);
    } else {
        // A heap block's key is the pointer the allocator returned, so it can be passed straight
        // to free.
        std::free(reinterpret_cast<void*>(base));
    }
}

// Local memory a stack limit of `per_thread` bytes (rounded) takes: that much for every
// thread that can be resident, 1536 a multiprocessor.
std::size_t StackReservation(std::size_t per_thread) {
    // For example, with 1024 bytes per thread and 4 multiprocessors: 1024 × 1536 × 4 = 6,291,456
    // bytes.
    return per_thread * static_cast<std::size_t>(kThreadsPerMultiprocessor) *
           static_cast<std::size_t>(GetConfig().multiprocessors);
}

bool ValidLimit(cudaLimit limit) { return static_cast<int>(limit) >= 0 && static_cast<int>(limit) < kLimitCount; }

// Releases every allocation, symbol range and event; restores limits and flags.
void ResetDeviceState() {
    DeviceState& s = State();
    // The mutex is held for the whole reset, so no other call sees a half-cleared state.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const auto& [base, block] : s.blocks) ReleaseBlock(base, block);
    s.blocks.clear();
    s.used = 0;
    s.stack_reserved = 0;
    s.symbols.clear();
    // The deleted handles leave the set, so later calls with them fail the LiveEvent check.
    for (hostcuda_event* e : s.events) delete e;
    s.events.clear();
    std::memcpy(s.limits, kDefaultLimits, sizeof s.limits);
    s.flags = 0;
}

}  // namespace

// Raises the stack limit when a launch needs more local memory than the current limit; it never
// lowers it. For example, 1000 bytes fits the default 1024 unchanged, while 1030 becomes 1040 and
// is reserved.
cudaError_t GrowStackForLaunch(std::size_t local_bytes) {
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (local_bytes <= s.limits[cudaLimitStackSize]) return cudaSuccess;
    const std::size_t value = RoundUp(local_bytes, kStackGranule);
    if (value > kWorkerStackBytes) return cudaErrorMemoryAllocation;
    const std::size_t reserve = StackReservation(value);
    // The new reservation replaces the old one, so only the allocations are subtracted from the
    // device size.
    if (reserve > GetConfig().device_bytes - s.used) return cudaErrorMemoryAllocation;
    s.stack_reserved = reserve;
    s.limits[cudaLimitStackSize] = value;
    return cudaSuccess;
}

// The whole range must lie inside a single block or a single symbol. This takes the mutex, which
// is not recursive, so callers must not hold it.
bool InDeviceRange(const void* p, std::size_t bytes) {
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return FindBlock(s, p, bytes, nullptr) != nullptr || InSymbol(s, p, bytes);
}

bool OutsideDevice(const volatile void* p) {
    // Null counts as not outside. Otherwise only the first byte is looked up.
    return p != nullptr && !InDeviceRange(const_cast<const void*>(p), 1);
}

// ---- Symbols ----------------------------------------------------------------------------

cudaError_t MemcpyToSymbol(const void* symbol, std::size_t symbol_size, const void* src, std::size_t count,
                           std::size_t offset, cudaMemcpyKind kind) {
    // Any error from the entry check is returned before the symbol is touched.
    if (cudaError_t e = EnterSyncCall(Call::cudaMemcpyToSymbol)) return e;
    // The symbol is registered before any check, so it becomes a device range for cudaMemcpy and
    // cudaMemset even if this call fails.
    RegisterSymbol(symbol, symbol_size);
    if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return Fail(cudaErrorInvalidMemcpyDirection);
    // For example, a 16-byte symbol with offset 12 accepts a count of 4 and refuses 5.
    if (offset > symbol_size || count > symbol_size - offset) return Fail(cudaErrorInvalidValue);
    // A zero count succeeds even with a null source.
    if (count == 0) return cudaSuccess;
    if (src == nullptr) return Fail(cudaErrorInvalidValue);
    // Only device-to-device copies check the source. With cudaMemcpyDefault the source is taken as
    // given.
    if (kind == cudaMemcpyDeviceToDevice && !InDeviceRange(src, count)) return Fail(cudaErrorInvalidValue);
    // memmove allows the source to overlap the symbol itself.
    std::memmove(const_cast<char*>(static_cast<const char*>(symbol)) + offset, src, count);
    return cudaSuccess;
}

cudaError_t MemcpyFromSymbol(void* dst, const void* symbol, std::size_t symbol_size, std::size_t count,
                             std::size_t offset, cudaMemcpyKind kind) {
    if (cudaError_t e = EnterSyncCall(Call::cudaMemcpyFromSymbol)) return e;
    // Registered before the checks, as in MemcpyToSymbol.
    RegisterSymbol(symbol, symbol_size);
    if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return Fail(cudaErrorInvalidMemcpyDirection);
    if (offset > symbol_size || count > symbol_size - offset) return Fail(cudaErrorInvalidValue);
    if (count == 0) return cudaSuccess;
    if (dst == nullptr) return Fail(cudaErrorInvalidValue);
    // With device-to-device, the destination must lie in a block or a symbol.
    if (kind == cudaMemcpyDeviceToDevice && !InDeviceRange(dst, count)) return Fail(cudaErrorInvalidValue);
    std::memmove(dst, static_cast<const char*>(symbol) + offset, count);
    return cudaSuccess;
}

cudaError_t GetSymbolAddress(void** devPtr, const void* symbol, std::size_t symbol_size) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaGetSymbolAddress)) return e;
    if (devPtr == nullptr) return Fail(cudaErrorInvalidValue);
    RegisterSymbol(symbol, symbol_size);
    *devPtr = const_cast<void*>(symbol);
    return cudaSuccess;
}

}  // namespace detail

void ReloadConfigForTesting() {
    // State is cleared before the configuration is reloaded, so no allocation or stack reservation
    // made under the old configuration counts against the new device_bytes.
    detail::ResetDeviceState();
    detail::ClearErrors();
    detail::StopPool();
    detail::ReloadConfig();
}

}  // namespace hostcuda

using namespace hostcuda::detail;

// ---- Versions and device ----------------------------------------------------------------

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
    if (cudaError_t e = EnterQueryCall(Call::cudaRuntimeGetVersion)) return e;
    if (runtimeVersion == nullptr) return Fail(cudaErrorInvalidValue);
    *runtimeVersion = kVersion;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
    if (cudaError_t e = EnterQueryCall(Call::cudaDriverGetVersion)) return e;
    if (driverVersion == nullptr) return Fail(cudaErrorInvalidValue);
    *driverVersion = kVersion;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (cudaError_t e = EnterQueryCall(Call::cudaGetDeviceCount)) return e;
    // One device, numbered 0; every call that takes a device number refuses any other.
    if (count == nullptr) return Fail(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    if (cudaError_t e = EnterQueryCall(Call::cudaGetDeviceProperties)) return e;
    if (prop == nullptr) return Fail(cudaErrorInvalidValue);
    if (device != 0) return Fail(cudaErrorInvalidDevice);
    const Config& config = GetConfig();
    // Every field not assigned below stays zero.
    std::memset(prop, 0, sizeof *prop);
    // snprintf truncates the name to the buffer and always terminates it.
    std::snprintf(prop->name, sizeof prop->name, "%s", "Host CUDA stand-in");
    // The same total that cudaMemGetInfo reports.
    prop->totalGlobalMem = config.device_bytes;
    prop->sharedMemPerBlock = 0;  // no shared memory is offered
    prop->regsPerBlock = 65536;
    prop->warpSize = 32;
    prop->memPitch = 2147483647;
    prop->maxThreadsPerBlock = 1024;
    prop->maxThreadsDim[0] = 1024;
    prop->maxThreadsDim[1] = 1024;
    prop->maxThreadsDim[2] = 64;
    prop->maxGridSize[0] = 2147483647;
    prop->maxGridSize[1] = 65535;
    prop->maxGridSize[2] = 65535;
    prop->totalConstMem = 65536;
    prop->major = 8;
    prop->minor = 6;
    prop->textureAlignment = 512;
    prop->multiProcessorCount = config.multiprocessors;
    prop->integrated = 1;
    prop->canMapHostMemory = 1;
    prop->concurrentKernels = 0;
    prop->asyncEngineCount = 0;
    prop->unifiedAddressing = 1;
    prop->memoryBusWidth = 64;
    prop->l2CacheSize = 0;
    // The same per-multiprocessor thread count that StackReservation multiplies by.
    prop->maxThreadsPerMultiProcessor = kThreadsPerMultiprocessor;
    prop->managedMemory = 0;
    prop->isMultiGpuBoard = 0;
    prop->sharedMemPerMultiprocessor = 0;
    prop->regsPerMultiprocessor = 65536;
    prop->maxBlocksPerMultiProcessor = 16;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    if (cudaError_t e = EnterQueryCall(Call::cudaDeviceGetAttribute)) return e;
    // Only cudaDevAttrKernelExecTimeout is answered. An unknown attribute fails with
    // cudaErrorInvalidValue before the device number is looked at.
    if (value == nullptr || attr != cudaDevAttrKernelExecTimeout) return Fail(cudaErrorInvalidValue);
    if (device != 0) return Fail(cudaErrorInvalidDevice);
    *value = GetConfig().kernel_timeout ? 1 : 0;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    if (cudaError_t e = EnterQueryCall(Call::cudaSetDevice)) return e;
    if (device != 0) return Fail(cudaErrorInvalidDevice);
    return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
    if (cudaError_t e = EnterQueryCall(Call::cudaSetDeviceFlags)) return e;
    const unsigned int known = cudaDeviceScheduleMask | cudaDeviceMapHost | cudaDeviceLmemResizeToMax |
                               cudaDeviceSyncMemops;
    const unsigned int schedule = flags & cudaDeviceScheduleMask;
    // schedule & (schedule − 1) is nonzero when more than one scheduling bit is set: 0b101 & 0b100
    // = 0b100 is refused, while 0 or a single bit passes.
    if ((flags & ~known) != 0 || (schedule & (schedule - 1)) != 0) return Fail(cudaErrorInvalidValue);
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The new flags replace the old ones rather than being merged with them.
    s.flags = flags;
    return cudaSuccess;
}

cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaDeviceSetLimit)) return e;
    if (!ValidLimit(limit)) return Fail(cudaErrorInvalidValue);
    // The stack limit is capped before rounding, without taking the mutex.
    if (limit == cudaLimitStackSize && value > kWorkerStackBytes) return Fail(cudaErrorMemoryAllocation);
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (limit == cudaLimitStackSize) {
        // Local memory for every thread that can be resident: the rounded stack times the
        // resident threads of a multiprocessor times the multiprocessors, in place of the
        // previous reservation.
        value = RoundUp(value, kStackGranule);
        const std::size_t reserve = StackReservation(value);
        // Lowering the limit also lowers the reservation, since the new value replaces the
        // previous one.
        if (reserve > GetConfig().device_bytes - s.used) return Fail(cudaErrorMemoryAllocation);
        s.stack_reserved = reserve;
    }
    // Limits other than the stack size are stored as given, without checks.
    s.limits[limit] = value;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetLimit(size_t* pValue, cudaLimit limit) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaDeviceGetLimit)) return e;
    if (pValue == nullptr || !ValidLimit(limit)) return Fail(cudaErrorInvalidValue);
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    *pValue = s.limits[limit];
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    // Work is complete when its call returns; only execution errors are reported.
    return EnterSyncCall(Call::cudaDeviceSynchronize);
}

cudaError_t cudaDeviceReset() {
    if (cudaError_t e = EnterQueryCall(Call::cudaDeviceReset)) return e;
    // Blocks, symbols, events, limits and flags are cleared first, then the recorded errors.
    ResetDeviceState();
    ClearErrors();
    return cudaSuccess;
}

// ---- Memory -----------------------------------------------------------------------------

namespace hostcuda {
namespace detail {
namespace {
// cudaMalloc after its entry checks.
cudaError_t Allocate(void** devPtr, std::size_t size) {
    if (devPtr == nullptr) return Fail(cudaErrorInvalidValue);
    *devPtr = nullptr;
    // A zero-byte request succeeds and returns null without creating a block.
    if (size == 0) return cudaSuccess;
    // This cap keeps the n + unit − 1 inside RoundUp from wrapping for each unit used: 256, 4096
    // and 2 MiB.
    if (size > SIZE_MAX - kHugePage) return Fail(cudaErrorMemoryAllocation);
    const std::size_t accounted = RoundUp(size, kAllocGranule);
    const std::size_t device_bytes = GetConfig().device_bytes;
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Device room is checked before host memory is taken. Lack of either is reported as
    // cudaErrorMemoryAllocation.
    if (accounted > device_bytes - s.used - s.stack_reserved) return Fail(cudaErrorMemoryAllocation);
    Block block{};
    void* p = AllocateBlock(size, &block);
    if (p == nullptr) return Fail(cudaErrorMemoryAllocation);
    block.accounted = accounted;
    s.blocks.emplace(reinterpret_cast<std::uintptr_t>(p), block);
    s.used += accounted;
    *devPtr = p;
    return cudaSuccess;
}
}  // namespace

cudaError_t AllocateTemporary(void** p, std::size_t bytes, bool can_fail) {
    // A pending sticky error fails the request without allocating. Otherwise Allocate runs without
    // the entry checks of cudaMalloc.
    const cudaError_t status = StickyError() != cudaSuccess ? Fail(StickyError()) : Allocate(p, bytes);
    // When failure is not allowed, any error ends the process through Die instead of being
    // returned.
    if (status != cudaSuccess && !can_fail)
        Die("Thrust's temporary storage of %zu bytes inside an OpenMP parallel region: std::bad_alloc: %s: %s", bytes,
            cudaGetErrorName(status), cudaGetErrorString(status));
    return status;
}

// Unlike cudaFree, an unknown pointer is ignored here rather than reported.
void ReleaseTemporary(void* p) {
    if (p == nullptr) return;
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.blocks.find(reinterpret_cast<std::uintptr_t>(p));
    if (it == s.blocks.end()) return;  // released by a cudaDeviceReset meanwhile
    ReleaseBlock(it->first, it->second);
    s.used -= it->second.accounted;
    s.blocks.erase(it);
}
}  // namespace detail
}  // namespace hostcuda

cudaError_t cudaMalloc(void** devPtr, size_t size) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaMalloc)) return e;
    return Allocate(devPtr, size);
}

cudaError_t cudaFree(void* devPtr) {
    if (cudaError_t e = EnterSyncCall(Call::cudaFree)) return e;
    // Freeing null succeeds.
    if (devPtr == nullptr) return cudaSuccess;
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.blocks.find(reinterpret_cast<std::uintptr_t>(devPtr));
    // Only a block's start address is accepted; a pointer into the middle of a block fails.
    if (it == s.blocks.end()) return Fail(cudaErrorInvalidValue);
    ReleaseBlock(it->first, it->second);
    s.used -= it->second.accounted;
    s.blocks.erase(it);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    if (cudaError_t e = EnterSyncCall(Call::cudaMemcpy)) return e;
    bool dst_device = false;
    bool src_device = false;
    // Host-to-host and default copies check no range; the other kinds mark which sides must be
    // device memory.
    switch (kind) {
        case cudaMemcpyHostToHost:
        case cudaMemcpyDefault:
            break;
        case cudaMemcpyHostToDevice:
            dst_device = true;
            break;
        case cudaMemcpyDeviceToHost:
            src_device = true;
            break;
        case cudaMemcpyDeviceToDevice:
            dst_device = src_device = true;
            break;
        default:
            return Fail(cudaErrorInvalidMemcpyDirection);
    }
    // A zero count succeeds before the pointers are checked, even when they are null.
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return Fail(cudaErrorInvalidValue);
    // The whole device-side range must lie inside one block or symbol.
    if (dst_device && !InDeviceRange(dst, count)) return Fail(cudaErrorInvalidValue);
    if (src_device && !InDeviceRange(src, count)) return Fail(cudaErrorInvalidValue);
    std::memmove(dst, src, count);
    return cudaSuccess;
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaMemset)) return e;
    if (count == 0) return cudaSuccess;
    if (devPtr == nullptr) return Fail(cudaErrorInvalidValue);
    DeviceState& s = State();
    // A unique_lock so the mutex can be released before filling, which may be large. Only the
    // lookup runs under it.
    std::unique_lock<std::mutex> lock(s.mutex);
    const Block* block = FindBlock(s, devPtr, count, nullptr);
    if (block == nullptr && !InSymbol(s, devPtr, count)) return Fail(cudaErrorInvalidValue);
    const bool mapped = block != nullptr && block->map_base != nullptr;
    lock.unlock();
    char* p = static_cast<char*>(devPtr);
    // Only the low byte is used, so a value of 256 fills with zero.
    const unsigned char byte = static_cast<unsigned char>(value);
    if (byte == 0 && mapped && count >= kDiscardThreshold) {
        // Whole pages are given back to the kernel and read as zero afterwards.
        char* a = reinterpret_cast<char*>(RoundUp(reinterpret_cast<std::uintptr_t>(p), kPage));
        char* b = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p + count) / kPage * kPage);
        // Dropped private anonymous pages read as zero on their next access. If madvise fails, the
        // plain memset below fills the whole range.
        if (b > a && madvise(a, static_cast<std::size_t>(b - a), MADV_DONTNEED) == 0) {
            // The partial pages at both ends are zeroed by hand.
            std::memset(p, 0, static_cast<std::size_t>(a - p));
            std::memset(b, 0, static_cast<std::size_t>(p + count - b));
            return cudaSuccess;
        }
    }
    std::memset(p, byte, count);
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaMemGetInfo)) return e;
    if (free == nullptr || total == nullptr) return Fail(cudaErrorInvalidValue);
    const std::size_t device_bytes = GetConfig().device_bytes;
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    *free = device_bytes - s.used - s.stack_reserved;
    *total = device_bytes;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaDeviceGetDefaultMemPool)) return e;
    if (memPool == nullptr) return Fail(cudaErrorInvalidValue);
    if (device != 0) return Fail(cudaErrorInvalidDevice);
    *memPool = &g_default_pool;
    return cudaSuccess;
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep) {
    (void)minBytesToKeep;  // cudaMalloc does not draw from the pool: nothing is cached
    if (cudaError_t e = EnterDeviceCall(Call::cudaMemPoolTrimTo)) return e;
    if (memPool != &g_default_pool) return Fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

// ---- Events -----------------------------------------------------------------------------

namespace {
// A handle is valid only while it is in the set; null is always refused.
bool LiveEvent(DeviceState& s, cudaEvent_t e) { return e != nullptr && s.events.count(e) != 0; }
}  // namespace

cudaError_t cudaEventCreate(cudaEvent_t* event) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaEventCreate)) return e;
    if (event == nullptr) return Fail(cudaErrorInvalidValue);
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    *event = new hostcuda_event();
    s.events.insert(*event);
    return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaEventRecord)) return e;
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the null stream is accepted; any other stream handle fails. Recording again overwrites
    // the earlier time.
    if (stream != nullptr || !LiveEvent(s, event)) return Fail(cudaErrorInvalidResourceHandle);
    event->recorded = true;
    event->when = std::chrono::steady_clock::now();
    return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    if (cudaError_t e = EnterSyncCall(Call::cudaEventSynchronize)) return e;
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // There is nothing to wait for; the call only validates the handle.
    if (!LiveEvent(s, event)) return Fail(cudaErrorInvalidResourceHandle);
    return cudaSuccess;
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaEventElapsedTime)) return e;
    if (ms == nullptr) return Fail(cudaErrorInvalidValue);
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Both events must be live and recorded.
    if (!LiveEvent(s, start) || !LiveEvent(s, end) || !start->recorded || !end->recorded)
        return Fail(cudaErrorInvalidResourceHandle);
    *ms = std::chrono::duration<float, std::milli>(end->when - start->when).count();
    return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaEventDestroy)) return e;
    DeviceState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!LiveEvent(s, event)) return Fail(cudaErrorInvalidResourceHandle);
    s.events.erase(event);
    // Removed from the set before deletion, so the freed handle no longer passes LiveEvent.
    delete event;
    return cudaSuccess;
}

// ---- CUB scan entry points (platform/hostcuda/cub_scan.h) -------------------------------

namespace hostcuda {
namespace detail {
cudaError_t ScanEnter(bool runs, bool* skip) {
    // The injected error is fetched before the sticky check.
    const cudaError_t injected = Injected(Call::ExclusiveSum);
    // A pending sticky error outranks any injection.
    if (StickyError() != cudaSuccess) return Fail(StickyError());
    // A sticky injection during a run is raised as a fault; the call still returns success and
    // tells the caller to skip the scan.
    if (runs && IsStickyError(injected)) {
        RaiseFault(injected);
        *skip = true;
        return cudaSuccess;
    }
    if (injected != cudaSuccess) return Fail(injected);
    *skip = runs && FaultPending();
    return cudaSuccess;
}
cudaError_t ScanFail(cudaError_t error) { return Fail(error); }
// Returns cudaSuccess, so the error reaches the caller only through what RaiseFault records.
cudaError_t ScanFault(cudaError_t error) {
    RaiseFault(error);
    return cudaSuccess;
}
// Gives scan code the same one-block-or-symbol range check that the copies use, under the device
// mutex.
bool ScanDeviceRange(const void* p, std::size_t bytes) { return InDeviceRange(p, bytes); }
}  // namespace detail
}  // namespace hostcuda
