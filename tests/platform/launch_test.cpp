// Kernel launch on the stand-in: every (block, thread) index exactly once, refused
// configurations and register budgets, the stack limit a kernel's local memory grows,
// illegal pointer arguments, argument conversion, persistent grids.
#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "tests/platform/platform_kernels.h"
#include "tests/platform/test_util.h"

namespace {

struct Shape {
    const char* name;
    dim3 grid;
    dim3 block;
};

// Widens grid.x to u64 before the first multiplication so the whole product is 64-bit;
// block_8x8x16 gives 2*3*4 blocks of 8*8*16 threads, 24 * 1024 = 24,576.
u64 Threads(const Shape& s) {
    return u64(s.grid.x) * s.grid.y * s.grid.z * s.block.x * s.block.y * s.block.z;
}

// The shapes reach the per-dimension limits that BadLaunch exceeds by one: 1024 threads a block,
// 64 in block z, 65,535 in grid y, and a grid x above 65,535, which grid x allows.
const Shape kShapes[] = {
    {"one_block_one_thread", dim3(1), dim3(1)},
    {"one_block_1024", dim3(1), dim3(1024)},
    {"many_blocks_one_thread", dim3(1000), dim3(1)},
    {"odd_1d", dim3(37), dim3(33)},
    {"grid_x_over_65535", dim3(70000), dim3(2)},
    {"grid_3d_block_3d", dim3(3, 5, 2), dim3(4, 3, 2)},
    {"block_8x8x16", dim3(2, 3, 4), dim3(8, 8, 16)},
    {"block_z_64", dim3(5), dim3(1, 1, 64)},
    {"grid_y_65535", dim3(1, 65535, 1), dim3(1)},
    {"grid_z_300", dim3(4, 1, 300), dim3(3, 1, 1)},
};

// workers "" = the default (all CPUs).
class LaunchShapes : public StandInTest, public ::testing::WithParamInterface<std::tuple<Shape, const char*>> {};

TEST_P(LaunchShapes, EveryIndexRunsExactlyOnceOnTheDevice) {
    const auto& [shape, workers] = GetParam();
    // An empty workers string keeps the default worker count; otherwise the count is set before
    // anything is allocated or launched.
    if (*workers) Configure({{"HOSTCUDA_WORKERS", workers}});
    const u64 total = Threads(shape);
    DeviceArray<u64> marks(total);
    marks.Zero();
    DeviceArray<LaunchProbe> probe(1);
    probe.Zero();

    LaunchKernel(MarkEveryIndexKernel, shape.grid, shape.block, marks.ptr, total, shape.grid, shape.block, probe.ptr);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);

    // No synchronisation: the launch has finished when it returns.
    const std::vector<u64> m = marks.Download();
    // Counts entries other than exactly 1, so an index that was skipped (0) and one that ran twice
    // (2 or more) both fail.
    const u64 wrong = static_cast<u64>(std::count_if(m.begin(), m.end(), [](u64 v) { return v != 1; }));
    EXPECT_EQ(wrong, 0u) << "indices run other than once";
    const LaunchProbe p = probe.Download()[0];
    EXPECT_EQ(p.bad_index, 0u);
    // Inside the kernel every thread must see OnDevice() true; outside it both
    // hostcuda::OnDevice() and the BRIX_ON_DEVICE macro must report host code.
    EXPECT_EQ(p.host_threads, 0u) << "OnDevice() was false inside the kernel";
    EXPECT_FALSE(hostcuda::OnDevice());
    EXPECT_FALSE(BRIX_ON_DEVICE());
}

// Combines 10 shapes with 3 worker settings into 30 cases; the name maps the empty setting to all,
// giving names such as odd_1d_workers_all.
INSTANTIATE_TEST_SUITE_P(Shapes, LaunchShapes, ::testing::Combine(::testing::ValuesIn(kShapes),
                                                                  ::testing::Values("", "1", "3")),
                         [](const auto& info) {
                             const char* w = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_workers_" + (*w ? w : "all");
                         });

struct BadConfig {
    const char* name;
    dim3 grid;
    dim3 block;
};

// Each entry breaks a single rule: a zero dimension, more than 1024 threads a block (32*32*2 =
// 2048), block y over 1024 or z over 64, grid x of 2^31, or grid y or z of 65,536.
const BadConfig kBadConfigs[] = {
    {"grid_x_0", dim3(0), dim3(32)},
    {"grid_y_0", dim3(1, 0, 1), dim3(32)},
    {"grid_z_0", dim3(1, 1, 0), dim3(32)},
    {"block_x_0", dim3(4), dim3(0)},
    {"block_z_0", dim3(4), dim3(8, 1, 0)},
    {"block_1025", dim3(1), dim3(1025)},
    {"block_32x32x2", dim3(1), dim3(32, 32, 2)},
    {"block_z_65", dim3(1), dim3(1, 1, 65)},
    {"block_y_1025", dim3(1), dim3(1, 1025, 1)},
    {"grid_x_2pow31", dim3(0x80000000u), dim3(1)},
    {"grid_y_65536", dim3(1, 65536, 1), dim3(1)},
    {"grid_z_65536", dim3(1, 1, 65536), dim3(1)},
};

class BadLaunch : public StandInTest, public ::testing::WithParamInterface<BadConfig> {};

TEST_P(BadLaunch, IsNotRunAndSetsTheErrorThatGetLastErrorClears) {
    const BadConfig& c = GetParam();
    DeviceArray<u64> ran(1);
    ran.Zero();
    LaunchKernel(SetFlagKernel, c.grid, c.block, ran.ptr);
    // Peek reports the error without clearing it, so the first cudaGetLastError still sees it and
    // only the second returns success.
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "a configuration error is not sticky";
    EXPECT_EQ(ran.Download()[0], 0u) << "the refused kernel ran";

    // A valid launch right after the refusal runs and reports nothing, so the refusal left no
    // state behind.
    LaunchKernel(SetFlagKernel, dim3(1), dim3(1), ran.ptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(ran.Download()[0], 1u);
}

INSTANTIATE_TEST_SUITE_P(Configs, BadLaunch, ::testing::ValuesIn(kBadConfigs),
                         [](const auto& info) { return std::string(info.param.name); });

// A block's registers: whole warps of 32 threads, each warp's registers in units of 256,
// at most 65,536 a block; a kernel takes the build's cap of 128 unless told less.
struct RegisterCase {
    const char* name;
    int registers;  // 0: not told, the cap
    unsigned threads;
    // Whether a launch of 3 blocks of this many threads is expected to run.
    bool fits;
};

// At the cap of 128, a warp takes 32*128 = 4096 registers, so 65,536 hold 16 warps, 512 threads,
// and 513 need a 17th. With 65, a warp's 2080 round up to 2304 (72 a thread), 65,536/2304 is 28
// warps, 896 threads, below the 31 warps of 992. With 255, 8160 round up to 8192: 8 warps, 256
// threads.
const RegisterCase kRegisterCases[] = {
    {"cap_512", 0, 512, true},
    {"cap_513", 0, 513, false},
    {"cap_1024", 0, 1024, false},
    {"r128_480", 128, 480, true},
    {"r64_1024", 64, 1024, true},
    {"r65_992_rounded_to_72_a_thread", 65, 992, false},
    {"r65_896", 65, 896, true},
    {"r255_256", 255, 256, true},
    {"r255_257", 255, 257, false},
};

class Registers : public StandInTest, public ::testing::WithParamInterface<RegisterCase> {
protected:
    // Puts the kernel back to the 128-register cap so later tests that read its attributes, such
    // as FunctionAttributesOfAKernel expecting 128 registers and a 512-thread limit, do not see a
    // case's count.
    void TearDown() override {
        hostcuda::SetKernelRegisters(CountThreadsKernel, 128);
        StandInTest::TearDown();
    }
};

TEST_P(Registers, ABlockBeyondTheRegisterFileIsRefusedAndNotSticky) {
    const RegisterCase& c = GetParam();
    // A case without a count sets the cap explicitly, so each case starts from a known value.
    hostcuda::SetKernelRegisters(CountThreadsKernel, c.registers ? c.registers : 128);
    // cudaFuncGetAttributes tells the same limit as the launch applies.
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, CountThreadsKernel), cudaSuccess);
    EXPECT_EQ(attributes.numRegs, c.registers ? c.registers : 128);
    // The expected outcome must agree with the reported block limit, which must also be a whole
    // number of warps.
    EXPECT_EQ(c.threads <= static_cast<unsigned>(attributes.maxThreadsPerBlock), c.fits)
        << "maxThreadsPerBlock " << attributes.maxThreadsPerBlock;
    EXPECT_EQ(attributes.maxThreadsPerBlock % 32, 0);
    DeviceArray<u64> count(1);
    count.Zero();
    // 3 blocks, so a launch that runs leaves 3 * threads in count and a refused one leaves 0.
    LaunchKernel(CountThreadsKernel, dim3(3), dim3(c.threads), count.ptr);
    if (c.fits) {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(count.Download()[0], 3u * c.threads);
        return;
    }
    const cudaError_t e = cudaGetLastError();
    EXPECT_EQ(e, cudaErrorLaunchOutOfResources);
    EXPECT_STREQ(cudaGetErrorString(e), "too many resources requested for launch");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // Once the refusal has been read, a synchronise succeeds, so the refusal was not a device
    // fault.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "a refused launch is not sticky";
    EXPECT_EQ(count.Download()[0], 0u) << "the refused kernel ran";
}

INSTANTIATE_TEST_SUITE_P(Blocks, Registers, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A kernel whose threads take more local memory than the stack limit grows the limit at its
// launch to that (rounded up to 16 bytes) and the reservation with it, in place of the old
// one, for 1536 threads of each of 2 multiprocessors (48 KiB per 16 bytes); when the larger
// reservation does not fit beside the allocations, the launch is refused with
// cudaErrorMemoryAllocation, runs nothing and leaves the context usable.
struct LocalMemoryCase {
    const char* name;
    size_t limit;        // set before the launch; 0: the default 1 KiB, not charged
    size_t taken;        // allocated before the launch, of 64 MiB, besides the test's 256 bytes
    size_t local_bytes;  // the kernel's local memory a thread
    bool runs;
    // The stack limit cudaDeviceGetLimit must report after the launch.
    size_t limit_after;
    // Bytes cudaMemGetInfo must show in use beyond the taken allocation and the test's 256 bytes,
    // that is, the stack reservation.
    size_t reserved_after;
};

// Threads that can be resident, 1536 on each of the 2 multiprocessors the test configures: 3072,
// so a 2048-byte limit reserves 6 MiB and a 4096-byte one 12 MiB.
constexpr size_t kLocalThreads = 1536 * 2;
constexpr size_t kMiBytes = size_t{1} << 20;
// In grows_into_the_old_reservation, 52 MiB is allocated and the 2048-byte limit holds 6 MiB,
// leaving 6 MiB free; growing to 4096 needs 12 MiB, which fits only because the old 6 MiB is given
// back. no_room_to_grow asks 4112 bytes, 4112 * 3072 = 12 MiB + 48 KiB, which does not fit, so
// limit and reservation stay. 4100 rounds up to 4112; 1000 stays within the uncharged default.
const LocalMemoryCase kLocalMemoryCases[] = {
    {"within_the_default_limit", 0, 0, 1000, true, 1024, 0},
    {"at_a_set_limit", 8192, 0, 8192, true, 8192, 8192 * kLocalThreads},
    {"below_a_set_limit_on_a_full_device", 8192, 40 * kMiBytes - 256, 16, true, 8192, 8192 * kLocalThreads},
    {"grows_the_default_limit", 0, 0, 4096, true, 4096, 4096 * kLocalThreads},
    {"grows_a_set_limit_rounded", 2048, 0, 4100, true, 4112, 4112 * kLocalThreads},
    {"grows_into_the_old_reservation", 2048, 52 * kMiBytes - 256, 4096, true, 4096, 12 * kMiBytes},
    {"no_room_to_grow", 2048, 52 * kMiBytes - 256, 4112, false, 2048, 6 * kMiBytes},
    {"no_room_beside_the_allocations", 0, 63 * kMiBytes - 256, 1040, false, 1024, 0},
};

class LocalMemory : public StandInTest, public ::testing::WithParamInterface<LocalMemoryCase> {
protected:
    // Clears the kernel's local memory so later launches and attribute queries of
    // CountThreadsKernel see none, as FunctionAttributesOfAKernel expects.
    void TearDown() override {
        hostcuda::SetKernelLocalBytes(CountThreadsKernel, 0);
        StandInTest::TearDown();
    }
};

TEST_P(LocalMemory, ALaunchGrowsTheStackLimitToTheKernelsLocalMemoryIfItFits) {
    const LocalMemoryCase& c = GetParam();
    // Two multiprocessors and 64 MiB give the 3072-thread multiplier and the MiB sums of the
    // table.
    Configure({{"HOSTCUDA_MULTIPROCESSORS", "2"}, {"HOSTCUDA_DEVICE_MEMORY_MIB", "64"}});
    // The limit is set before the allocation, so in the full-device cases its reservation is
    // already charged when the taken bytes are allocated: 24 MiB for 8192, plus 40 MiB - 256, plus
    // 256, is exactly 64 MiB.
    if (c.limit) {
        ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, c.limit), cudaSuccess);
    }
    void* taken = nullptr;
    if (c.taken) {
        ASSERT_EQ(cudaMalloc(&taken, c.taken), cudaSuccess);
    }
    u64* count = nullptr;
    // 256 bytes so this allocation is exactly the 256 the table subtracts; only its first word is
    // used.
    ASSERT_EQ(cudaMalloc(&count, 256), cudaSuccess);
    ASSERT_EQ(cudaMemset(count, 0, sizeof(u64)), cudaSuccess);
    hostcuda::SetKernelLocalBytes(CountThreadsKernel, c.local_bytes);
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, CountThreadsKernel), cudaSuccess);
    EXPECT_EQ(attributes.localSizeBytes, c.local_bytes);

    // 2 blocks of 64 threads: a launch that runs adds 128.
    LaunchKernel(CountThreadsKernel, dim3(2), dim3(64), count);
    EXPECT_EQ(cudaGetLastError(), c.runs ? cudaSuccess : cudaErrorMemoryAllocation);
    // The second read returns success, so the first read cleared the refusal.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "a refused launch is not sticky";
    EXPECT_EQ(brixtest::Download(count, 1)[0], c.runs ? 128u : 0u);
    size_t limit = 0, free = 0, total = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&limit, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(limit, c.limit_after);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    // What is in use minus the taken allocation and count's 256 bytes is the stack reservation.
    EXPECT_EQ(total - free - c.taken - 256, c.reserved_after) << "reserved beside the allocations";

    // A kernel within the limit runs and changes nothing, after a refusal too.
    LaunchKernel(SetFlagKernel, dim3(1), dim3(1), count);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(brixtest::Download(count, 1)[0], 1u);
    size_t limit_then = 0, free_then = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&limit_then, cudaLimitStackSize), cudaSuccess);
    ASSERT_EQ(cudaMemGetInfo(&free_then, &total), cudaSuccess);
    EXPECT_EQ(limit_then, limit);
    EXPECT_EQ(free_then, free);

    // The grown limit is the context's: a reset gives it back.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetLimit(&limit, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(limit, 1024u);
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, total);
}

INSTANTIATE_TEST_SUITE_P(Kernels, LocalMemory, ::testing::ValuesIn(kLocalMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A pointer argument that is neither null nor into device memory is an illegal address:
// the kernel does not run, the launch itself reports nothing, the next synchronising call
// reports the fault and every call after it does too, until cudaDeviceReset.
struct PointerCase {
    const char* name;
    int which;  // see PointerFor
    // Whether the kernel should run and the following synchronise succeed.
    bool legal;
};

// which indexes the pointers array built in the test, in this order: null, the start and last word
// of an 8-word allocation, a device symbol, a host stack word, host heap memory, one past the
// allocation's end, and a freed allocation.
const PointerCase kPointerCases[] = {
    {"null", 0, true},           {"allocation_start", 1, true}, {"allocation_last_word", 2, true},
    {"device_symbol", 3, true},  {"host_stack", 4, false},      {"host_heap", 5, false},
    {"past_the_end", 6, false},  {"freed_allocation", 7, false},
};

class PointerArguments : public StandInTest, public ::testing::WithParamInterface<PointerCase> {};

TEST_P(PointerArguments, OutsideDeviceMemoryIsAnIllegalAddress) {
    // Each case runs twice, through the typed and the void* kernel, so both parameter types are
    // checked; a faulting pass resets the device before the next pass.
    for (const bool as_void : {false, true}) {
        SCOPED_TRACE(as_void ? "through const void*" : "through const u64*");
        const PointerCase& c = GetParam();
        DeviceArray<u64> ran(1), words(8);
        ran.Zero();
        u64 host_word = 0;
        std::vector<u64> host_heap(8);
        u64* freed = nullptr;
        // Allocated and freed at once, so its address no longer lies in device memory.
        ASSERT_EQ(cudaMalloc(&freed, 64), cudaSuccess);
        ASSERT_EQ(cudaFree(freed), cudaSuccess);
        void* symbol = nullptr;
        ASSERT_EQ(cudaGetSymbolAddress(&symbol, gTestScalar), cudaSuccess);
        const u64* const pointers[] = {nullptr,           words.ptr, words.ptr + 7, static_cast<const u64*>(symbol),
                                       &host_word,        host_heap.data(), words.ptr + 8, freed};
        if (as_void) {
            LaunchKernel(ReadThroughVoidKernel, dim3(1), dim3(1), ran.ptr, static_cast<const void*>(pointers[c.which]));
        } else {
            LaunchKernel(ReadThroughKernel, dim3(1), dim3(1), ran.ptr, pointers[c.which]);
        }
        // Even an illegal pointer leaves the launch's own error at success; the fault shows only
        // at the synchronise.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a launch reports no execution fault";
        if (c.legal) {
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(ran.Download()[0], 1u);
            continue;
        }
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress) << "sticky";
        // flag starts at 9 so an unchanged value shows the refused copy wrote nothing.
        u64 flag = 9;
        EXPECT_EQ(cudaMemcpy(&flag, ran.ptr, 8, cudaMemcpyDeviceToHost), cudaErrorIllegalAddress);
        EXPECT_EQ(flag, 9u);
        // Only a reset clears the sticky fault; after it a synchronise succeeds.
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        ran.ptr = nullptr;  // released by the reset
        words.ptr = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Pointers, PointerArguments, ::testing::ValuesIn(kPointerCases),
                         [](const auto& info) { return std::string(info.param.name); });

using Launch = StandInTest;

// A null kernel is refused at the launch itself, and the error clears on the first read.
TEST_F(Launch, NullKernelIsAnInvalidDeviceFunction) {
    void (*kernel)(u64*) = nullptr;
    LaunchKernel(kernel, dim3(1), dim3(1), static_cast<u64*>(nullptr));
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// One conversion for 4 blocks of 64 threads shows the arguments are converted once per launch, not
// per thread; each of the 256 outputs is 40 plus the narrowed 2, that is 42.
TEST_F(Launch, ArgumentsAreConvertedOnceAndSeenByEveryThread) {
    DeviceArray<u64> out(256);
    out.Zero();
    const u64 before = ConversionCount();
    const int narrow = 258;  // converts to unsigned char 2, as the kernel parameter does
    LaunchKernel(ConvertedArgsKernel, dim3(4), dim3(64), Source{40}, narrow, out.ptr);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(ConversionCount() - before, 1u);
    const std::vector<u64> v = out.Download();
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](u64 x) { return x == 42; }));
}

// A persistent grid pulling from one atomic counter: every item once, the exact sum.
TEST_F(Launch, PersistentGridTakesEveryItemOnce) {
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    const u64 count = 200003;
    std::vector<u64> values(count);
    std::mt19937_64 rng(7);
    // Shifting right by 20 keeps each value below 2^44, so 200,003 of them sum below 2^62 and the
    // expected total cannot overflow.
    for (u64& v : values) v = rng() >> 20;
    const u64 expected = std::accumulate(values.begin(), values.end(), u64{0});

    DeviceArray<u64> d_values(values);
    DeviceArray<u64> visits(count), owners(count), counters(2);
    visits.Zero();
    counters.Zero();
    // counters[0] is the shared next-item counter and counters[1] the sum; the final 0 is spin_ns,
    // so items take no extra time.
    LaunchKernel(PersistentSumKernel, dim3(2 * prop.multiProcessorCount), dim3(512), d_values.ptr, count,
                 counters.ptr, counters.ptr + 1, visits.ptr, owners.ptr, u64{0});
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<u64> c = counters.Download();
    EXPECT_EQ(c[1], expected);
    // At least count, not equal: the shared counter may end past the last item once threads stop
    // pulling.
    EXPECT_GE(c[0], count);
    const std::vector<u64> v = visits.Download();
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](u64 x) { return x == 1; }));
}

// Slow items are spread over the workers instead of one worker draining the counter.
TEST_F(Launch, PersistentGridKeepsSeveralWorkersBusy) {
    // Without HOSTCUDA_MULTIPROCESSORS the 3 workers are also the reported multiprocessors, which
    // the assertion after the query relies on.
    Configure({{"HOSTCUDA_WORKERS", "3"}});
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    ASSERT_EQ(prop.multiProcessorCount, 3);
    const u64 count = 150;  // 150 x 200 us: about 10 ms per worker
    DeviceArray<u64> d_values(std::vector<u64>(count, 1));
    DeviceArray<u64> visits(count), owners(count), counters(2);
    visits.Zero();
    counters.Zero();
    // 6 blocks, 2 per multiprocessor, and 200,000 ns an item: 150 items * 200 us is 30 ms, about
    // 10 ms on each of 3 workers, long enough for every worker to take items.
    LaunchKernel(PersistentSumKernel, dim3(6), dim3(512), d_values.ptr, count, counters.ptr, counters.ptr + 1,
                 visits.ptr, owners.ptr, u64{200000});
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(counters.Download()[1], count);
    const std::vector<u64> o = owners.Download();
    // owners records which worker took each item; at least 2 distinct values shows the work
    // spread, at most 3 that no more threads ran it than workers.
    const std::set<u64> distinct(o.begin(), o.end());
    EXPECT_GE(distinct.size(), 2u);
    EXPECT_LE(distinct.size(), 3u) << "more threads ran kernels than HOSTCUDA_WORKERS";
}

}  // namespace
