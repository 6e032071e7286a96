// Host stand-in: the worker pool that runs kernels, and the launch checks.
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/hostcuda/device.h"
#include "platform/hostcuda/internal.h"
#include "platform/hostcuda/kernel_models.h"
#include "platform/hostcuda/launch.h"

namespace hostcuda {
namespace detail {
namespace {

// One launch as the workers see it: either a kernel over grid x block emulated threads,
// or `total` plain tasks.
struct Job {
    ThreadBody body = nullptr;
    const void* frame = nullptr;
    TaskBody task = nullptr;
    const void* ctx = nullptr;
    dim3 grid;
    dim3 block;
    std::uint64_t threads_per_block = 1;
    std::uint64_t total = 0;
    std::uint64_t chunk = 1;
};

// Runs emulated threads [first, last) of a kernel job on the calling worker.
void RunThreads(const Job& job, std::uint64_t first, std::uint64_t last) {
    const dim3 g = job.grid;
    const dim3 b = job.block;
    std::uint64_t block_linear = first / job.threads_per_block;
    std::uint64_t t = first % job.threads_per_block;
    unsigned tx = static_cast<unsigned>(t % b.x);
    t /= b.x;
    unsigned ty = static_cast<unsigned>(t % b.y);
    unsigned tz = static_cast<unsigned>(t / b.y);
    unsigned bx = static_cast<unsigned>(block_linear % g.x);
    block_linear /= g.x;
    unsigned by = static_cast<unsigned>(block_linear % g.y);
    unsigned bz = static_cast<unsigned>(block_linear / g.y);
    blockIdx = uint3{bx, by, bz};
    for (std::uint64_t i = first; i < last; ++i) {
        threadIdx = uint3{tx, ty, tz};
        job.body(job.frame);
        if (++tx < b.x) continue;
        tx = 0;
        if (++ty < b.y) continue;
        ty = 0;
        if (++tz < b.z) continue;
        tz = 0;
        if (++bx == g.x) {
            bx = 0;
            if (++by == g.y) {
                by = 0;
                ++bz;
            }
        }
        blockIdx = uint3{bx, by, bz};
    }
}

// Futex wait/wake on a 32-bit atomic (Linux).
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void FutexWake(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// One pause of a spin loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Spins up to kSpin while word == value; returns the last value read.
constexpr auto kSpin = std::chrono::microseconds(50);
std::uint32_t SpinWhile(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    std::uint32_t now = word.load(std::memory_order_acquire);
    if (now != value) return now;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
        CpuRelax();
        now = word.load(std::memory_order_acquire);
        if (now != value) return now;
        if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) return now;
    }
}

// Runs kernels on `threads` threads: the launching host thread and threads - 1 pool
// threads. The host opens a job, works on it itself, waits until every emulated thread has
// finished, then closes the job; a pool thread takes part only by joining the open job
// (so a worker that wakes late neither delays a launch nor sees the next job half-written).
class Pool {
public:
    explicit Pool(int threads) : threads_(static_cast<std::size_t>(threads - 1)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kWorkerStackBytes);
        for (std::size_t i = 0; i < threads_.size(); ++i) {
            if (pthread_create(&threads_[i], &attr, &Pool::Main, this) != 0)
                Die("cannot start worker thread %zu of %d", i + 1, threads);
        }
        pthread_attr_destroy(&attr);
    }

    int size() const { return static_cast<int>(threads_.size()) + 1; }

    // Runs the job; returns when every emulated thread (or task) of it has finished.
    void Run(const Job& job) {
        job_ = job;
        next_.store(0, std::memory_order_relaxed);
        done_.store(0, std::memory_order_relaxed);
        finished_.store(0, std::memory_order_relaxed);
        const std::uint64_t open = state_.load(std::memory_order_relaxed) + kGeneration;  // active 0
        state_.store(open, std::memory_order_release);
        post_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) FutexWake(&post_);

        tls_on_device = true;
        Work(job_);
        tls_on_device = false;

        // Wait for the chunks other threads took: spin briefly, then sleep.
        const auto until = std::chrono::steady_clock::now() + kSpin;
        bool spinning = true;
        for (unsigned i = 1; finished_.load(std::memory_order_acquire) == 0; ++i) {
            if (spinning) {
                CpuRelax();
                if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) spinning = false;
                continue;
            }
            host_waiting_.store(1, std::memory_order_seq_cst);
            if (finished_.load(std::memory_order_seq_cst) == 0) FutexWait(&finished_, 0);
            host_waiting_.store(0, std::memory_order_relaxed);
        }
        // Close the job once the threads still inside it (with nothing left to do) are out.
        for (unsigned i = 1;; ++i) {
            std::uint64_t expected = open;
            if (state_.compare_exchange_weak(expected, open + kGeneration, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                break;
            if (i % 1024 == 0) {
                sched_yield();
            } else {
                CpuRelax();
            }
        }
    }

    void Stop() {
        stopping_.store(true, std::memory_order_relaxed);
        post_.fetch_add(1, std::memory_order_seq_cst);
        FutexWake(&post_);
        for (pthread_t t : threads_) pthread_join(t, nullptr);
        threads_.clear();
    }

private:
    // state_: generation in the high 32 bits (even: a job is open, odd: closed), number of
    // pool threads inside the open job in the low 32 bits.
    static constexpr std::uint64_t kGeneration = std::uint64_t{1} << 32;

    static void* Main(void* self) {
        static_cast<Pool*>(self)->Loop();
        return nullptr;
    }

    void Loop() {
        std::uint32_t seen = 0;
        for (;;) {
            std::uint32_t now = SpinWhile(post_, seen);
            while (now == seen) {
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                FutexWait(&post_, seen);
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
                now = post_.load(std::memory_order_acquire);
            }
            seen = now;
            if (stopping_.load(std::memory_order_acquire)) return;
            if (!Join()) continue;
            tls_on_device = true;
            Work(job_);
            tls_on_device = false;
            state_.fetch_sub(1, std::memory_order_release);
        }
    }

    // Enters the open job, if there is one.
    bool Join() {
        std::uint64_t st = state_.load(std::memory_order_relaxed);
        while (((st >> 32) & 1) == 0) {
            if (state_.compare_exchange_weak(st, st + 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // Takes chunks until none is left; the thread that completes the last one says so.
    void Work(const Job& job) {
        blockDim = job.block;
        gridDim = job.grid;
        for (;;) {
            const std::uint64_t first = next_.fetch_add(job.chunk, std::memory_order_relaxed);
            if (first >= job.total) break;
            const std::uint64_t last = std::min(job.total, first + job.chunk);
            if (job.task) {
                for (std::uint64_t i = first; i < last; ++i) job.task(job.ctx, i);
            } else {
                RunThreads(job, first, last);
            }
            if (done_.fetch_add(last - first, std::memory_order_acq_rel) + (last - first) == job.total) {
                finished_.store(1, std::memory_order_seq_cst);
                if (host_waiting_.load(std::memory_order_seq_cst) != 0) FutexWake(&finished_);
            }
        }
    }

    std::vector<pthread_t> threads_;
    Job job_;
    std::atomic<bool> stopping_{false};
    alignas(64) std::atomic<std::uint32_t> post_{0};
    std::atomic<std::uint32_t> sleepers_{0};
    alignas(64) std::atomic<std::uint64_t> state_{kGeneration};  // generation 1: closed
    alignas(64) std::atomic<std::uint64_t> next_{0};
    alignas(64) std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint32_t> finished_{0};
    std::atomic<std::uint32_t> host_waiting_{0};
};

std::mutex g_pool_mutex;  // one launch at a time; guards g_pool
Pool* g_pool = nullptr;   // never destroyed: workers may still wait on it at exit

Pool& GetPool() {
    if (!g_pool) g_pool = new Pool(GetConfig().workers);
    return *g_pool;
}

// Register file of a block and of a multiprocessor on every target of the build; the cap
// the build gives every kernel (-maxrregcount); a warp's registers come in units of 256.
constexpr std::uint64_t kRegistersPerBlock = 65536;
constexpr int kBuildRegisterCap = 128;
constexpr int kMaxRegistersPerThread = 255;
constexpr std::uint64_t kWarpRegisterUnit = 256;

// Registers a block of `threads` threads takes: whole warps, each a whole number of units.
std::uint64_t BlockRegisters(int per_thread, std::uint64_t threads) {
    const std::uint64_t warps = (threads + 31) / 32;
    const std::uint64_t per_warp = (std::uint64_t(per_thread) * 32 + kWarpRegisterUnit - 1) / kWarpRegisterUnit *
                                   kWarpRegisterUnit;
    return warps * per_warp;
}

// The largest block a kernel of `per_thread` registers can launch: whole warps whose
// registers fit the block's register file, at most 1024 threads.
int MaxThreadsPerBlock(int per_thread) {
    std::uint64_t threads = 1024;
    while (threads > 32 && BlockRegisters(per_thread, threads) > kRegistersPerBlock) threads -= 32;
    return static_cast<int>(threads);
}

// The modelled local size of the kernel at host address `kernel`, found by its symbol name
// (the host backend is linked with -rdynamic, so dladdr names every function of the
// executable); 0 for a kernel the table does not hold.
std::size_t ModelledLocalBytes(const void* kernel) {
    Dl_info info;
    if (dladdr(kernel, &info) == 0 || info.dli_sname == nullptr || info.dli_saddr != kernel) return 0;
    for (const KernelModel& model : kKernelModels)
        if (std::strcmp(model.symbol, info.dli_sname) == 0) return model.local_bytes;
    return 0;
}

// What the stand-in holds of a kernel: the registers a thread takes (the cap unless a test
// says less) and its local bytes a thread (the model's figure, looked up by name at the
// kernel's first launch or query, or what a test set). One look-up a launch finds both.
struct KernelFacts {
    int registers = kBuildRegisterCap;
    bool local_known = false;
    std::size_t local_bytes = 0;
};

std::mutex g_facts_mutex;
std::unordered_map<const void*, KernelFacts>& FactsTable() {
    static auto* table = new std::unordered_map<const void*, KernelFacts>();  // set before main by tests
    return *table;
}

KernelFacts FactsOf(const void* kernel) {
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    KernelFacts& facts = FactsTable()[kernel];
    if (!facts.local_known) {
        facts.local_bytes = ModelledLocalBytes(kernel);
        facts.local_known = true;
    }
    return facts;
}

void CheckHostThread(const char* what) {
    if (tls_on_device) Die("%s from device code is not supported (no dynamic parallelism)", what);
}

}  // namespace

int WorkerCount() { return GetConfig().workers; }

void StopPool() {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    if (g_pool) {
        g_pool->Stop();
        delete g_pool;
        g_pool = nullptr;
    }
}

void SetKernelRegisters(const void* kernel, int registers) {
    if (registers < 1 || registers > kMaxRegistersPerThread)
        Die("SetKernelRegisters: %d registers (1 to %d)", registers, kMaxRegistersPerThread);
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    FactsTable()[kernel].registers = registers;
}

void SetKernelLocalBytes(const void* kernel, std::size_t bytes) {
    if (bytes > kWorkerStackBytes) Die("SetKernelLocalBytes: %zu bytes (at most %zu)", bytes, kWorkerStackBytes);
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    KernelFacts& facts = FactsTable()[kernel];
    facts.local_bytes = bytes;
    facts.local_known = true;
}

void Launch(const void* kernel, dim3 grid, dim3 block, ThreadBody body, const void* frame,
            bool argument_outside_device) {
    CheckHostThread("a kernel launch");
    // An injected execution fault is the kernel's own and surfaces later, like a real one.
    const cudaError_t injected = Injected(Call::launch);
    if (StickyError() != cudaSuccess) {
        Fail(StickyError());
        return;
    }
    if (injected != cudaSuccess && !IsStickyError(injected)) {
        Fail(injected);
        return;
    }
    const std::uint64_t threads_per_block = std::uint64_t{block.x} * block.y * block.z;
    const std::uint64_t blocks = std::uint64_t{grid.x} * grid.y * grid.z;
    const bool bad_block = block.x == 0 || block.y == 0 || block.z == 0 || block.x > 1024 || block.y > 1024 ||
                           block.z > 64 || threads_per_block > 1024;
    const bool bad_grid = grid.x == 0 || grid.y == 0 || grid.z == 0 || grid.x > 0x7FFFFFFFu || grid.y > 65535 ||
                          grid.z > 65535;
    if (bad_block || bad_grid || blocks > UINT64_MAX / threads_per_block) {
        Fail(cudaErrorInvalidConfiguration);
        return;
    }
    if (kernel == nullptr) {
        Fail(cudaErrorInvalidDeviceFunction);
        return;
    }
    const KernelFacts facts = FactsOf(kernel);
    if (BlockRegisters(facts.registers, threads_per_block) > kRegistersPerBlock) {
        Fail(cudaErrorLaunchOutOfResources);
        return;
    }
    // As the CUDA runtime does: the context's local memory is sized for the stack limit, and
    // the launch of a kernel whose threads need more (its localSizeBytes) first grows the
    // limit to that and the local memory with it, for every resident thread. The grown size
    // stays after the launch (cudaDeviceLmemResizeToMax, which the runtime now always
    // applies) and cudaDeviceGetLimit reports it. When that device memory is not free, the
    // launch itself returns cudaErrorMemoryAllocation, nothing runs and the context goes on.
    if (facts.local_bytes != 0) {
        if (const cudaError_t e = GrowStackForLaunch(facts.local_bytes)) {
            Fail(e);
            return;
        }
    }
    if (FaultPending()) return;  // a faulted context runs nothing more
    if (injected != cudaSuccess) {
        RaiseFault(injected);
        return;
    }
    if (argument_outside_device) {
        RaiseFault(cudaErrorIllegalAddress);
        return;
    }
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    Pool& pool = GetPool();
    Job job;
    job.body = body;
    job.frame = frame;
    job.grid = grid;
    job.block = block;
    job.threads_per_block = threads_per_block;
    job.total = blocks * threads_per_block;
    // Enough chunks per worker to balance uneven items, few enough to keep the shared
    // counter cold; a persistent kernel's first thread in a chunk simply runs long.
    job.chunk = std::clamp<std::uint64_t>(job.total / (static_cast<std::uint64_t>(pool.size()) * 16), 1, 4096);
    pool.Run(job);
}

void ParallelFor(std::uint64_t tasks, TaskBody task, const void* ctx) {
    CheckHostThread("device work");
    if (tasks == 0) return;
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    Pool& pool = GetPool();
    Job job;
    job.task = task;
    job.ctx = ctx;
    job.total = tasks;
    job.chunk = 1;
    pool.Run(job);
}

}  // namespace detail
}  // namespace hostcuda

using namespace hostcuda::detail;

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
    if (cudaError_t e = EnterDeviceCall(Call::cudaFuncGetAttributes)) return e;
    if (attr == nullptr) return Fail(cudaErrorInvalidValue);
    if (func == nullptr) return Fail(cudaErrorInvalidDeviceFunction);
    const KernelFacts facts = FactsOf(func);
    const int registers = facts.registers;
    std::memset(attr, 0, sizeof *attr);
    attr->localSizeBytes = facts.local_bytes;
    attr->maxThreadsPerBlock = MaxThreadsPerBlock(registers);
    attr->numRegs = registers;
    attr->ptxVersion = 86;  // the reported device, cc 8.6
    attr->binaryVersion = 86;
    attr->maxDynamicSharedSizeBytes = 0;  // no shared memory is offered
    attr->preferredShmemCarveout = -1;    // the default carveout
    return cudaSuccess;
}
