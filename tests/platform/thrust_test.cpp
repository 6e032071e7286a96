// Thrust's OpenMP device system behind thrust::device on the host backend: sort_by_key of
// 16-byte keys with a custom order is stable; reduce_by_key with a custom equality and a
// reduction that keeps the left operand's field folds each run left to right; their
// temporary storage counts against the device.
#include <thrust/execution_policy.h>
#include <thrust/reduce.h>
#include <thrust/sort.h>

#include <omp.h>

#include <algorithm>
#include <new>
#include <string>
#include <numeric>
#include <random>
#include <vector>

#include "tests/platform/test_util.h"

namespace {

typedef unsigned long long u64;

struct Key {
    u64 low;
    u64 high;
};
struct Value {
    u64 weight;
    unsigned owner;
    unsigned reserved;
};
static_assert(sizeof(Key) == 16 && sizeof(Value) == 16, "16-byte key and value");

struct KeyLess {
    __host__ __device__ bool operator()(const Key& a, const Key& b) const {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
};
struct KeyEq {
    __host__ __device__ bool operator()(const Key& a, const Key& b) const {
        return a.high == b.high && a.low == b.low;
    }
};
struct ValueReduce {
    __host__ __device__ Value operator()(const Value& a, const Value& b) const {
        return Value{a.weight + b.weight, a.owner, 0};
    }
};

// n keys from few distinct values (many equal keys; low and high both matter), values
// carrying their input index as owner.
void MakeInput(size_t n, std::vector<Key>* keys, std::vector<Value>* values) {
    std::mt19937_64 rng(n);
    const u64 distinct = std::max<u64>(1, n / 8);
    keys->resize(n);
    values->resize(n);
    for (size_t i = 0; i < n; ++i) {
        const u64 k = rng() % distinct;
        (*keys)[i] = Key{k % 5, k / 5 * 0x100000001ull};
        (*values)[i] = Value{rng() % 1000 + 1, static_cast<unsigned>(i), 0};
    }
}

class ThrustSizes : public StandInTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ThrustSizes, SortByKeyIsStable) {
    const size_t n = GetParam();
    std::vector<Key> keys;
    std::vector<Value> values;
    MakeInput(n, &keys, &values);
    DeviceArray<Key> d_keys(keys);
    DeviceArray<Value> d_values(values);

    thrust::sort_by_key(thrust::device, d_keys.ptr, d_keys.ptr + n, d_values.ptr, KeyLess());

    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return KeyLess()(keys[a], keys[b]); });
    const std::vector<Key> got_keys = d_keys.Download();
    const std::vector<Value> got_values = d_values.Download();
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i) {
        const Key& want = keys[order[i]];
        wrong += !KeyEq()(got_keys[i], want) || got_values[i].owner != order[i] ||
                 got_values[i].weight != values[order[i]].weight;
    }
    EXPECT_EQ(wrong, 0u) << "not the stable order";
}

TEST_P(ThrustSizes, ReduceByKeyFoldsEachRunLeftToRight) {
    const size_t n = GetParam();
    std::vector<Key> keys;
    std::vector<Value> values;
    MakeInput(n, &keys, &values);
    std::stable_sort(keys.begin(), keys.end(), KeyLess());  // runs of equal keys, owners still mixed
    DeviceArray<Key> d_keys(keys), d_out_keys(std::max<size_t>(n, 1));
    DeviceArray<Value> d_values(values), d_out_values(std::max<size_t>(n, 1));

    const auto ends = thrust::reduce_by_key(thrust::device, d_keys.ptr, d_keys.ptr + n, d_values.ptr,
                                            d_out_keys.ptr, d_out_values.ptr, KeyEq(), ValueReduce());
    const size_t runs = static_cast<size_t>(ends.first - d_out_keys.ptr);
    EXPECT_EQ(static_cast<size_t>(ends.second - d_out_values.ptr), runs);

    std::vector<Key> want_keys;
    std::vector<Value> want_values;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && KeyEq()(keys[i], keys[i - 1])) {
            want_values.back() = ValueReduce()(want_values.back(), values[i]);
        } else {
            want_keys.push_back(keys[i]);
            want_values.push_back(values[i]);
        }
    }
    ASSERT_EQ(runs, want_keys.size());
    const std::vector<Key> got_keys = d_out_keys.Download();
    const std::vector<Value> got_values = d_out_values.Download();
    size_t wrong = 0;
    for (size_t i = 0; i < runs; ++i) {
        wrong += !KeyEq()(got_keys[i], want_keys[i]) || got_values[i].weight != want_values[i].weight ||
                 got_values[i].owner != want_values[i].owner || got_values[i].reserved != 0;
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThrustSizes, ::testing::Values(0, 1, 2, 3, 17, 1000, 4096, 65537, 1000003));

// Thrust's temporary storage is device memory, as on a GPU: 2^20 pairs of 16-byte keys and
// values (32 MiB in, 32 MiB out) on devices with room for the arrays and less or more room
// for the temporaries of reduce_by_key. Too little makes it throw the runtime's error and
// leaves nothing allocated.
using ThrustTemporaries = StandInTest;

TEST_F(ThrustTemporaries, ReduceByKeyTakesDeviceMemory) {
    const size_t n = size_t{1} << 20;
    std::vector<Key> keys;
    std::vector<Value> values;
    MakeInput(n, &keys, &values);
    std::stable_sort(keys.begin(), keys.end(), KeyLess());
    const struct {
        const char* device_mib;
        const char* error;  // "" when it fits
    } cases[] = {
        {"65", "std::bad_alloc: cudaErrorMemoryAllocation: out of memory"},
        {"128", ""},
    };
    for (const auto& c : cases) {
        Configure({{"HOSTCUDA_DEVICE_MEMORY_MIB", c.device_mib}});
        std::string error;
        {
            DeviceArray<Key> d_keys(keys), d_out_keys(n);
            DeviceArray<Value> d_values(values), d_out_values(n);
            try {
                thrust::reduce_by_key(thrust::device, d_keys.ptr, d_keys.ptr + n, d_values.ptr, d_out_keys.ptr,
                                      d_out_values.ptr, KeyEq(), ValueReduce());
            } catch (const std::bad_alloc& e) {
                error = e.what();
            }
        }
        EXPECT_EQ(error, c.error) << c.device_mib << " MiB";
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        size_t free = 0, total = 0;
        ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
        EXPECT_EQ(free, total) << c.device_mib << " MiB: temporaries left behind";
    }
}

// The sort's merges take their copies inside an OpenMP parallel region, where Thrust cannot
// throw: a device without room for them stops the process with the GPU's error.
TEST(ThrustTemporariesDeathTest, SortByKeyTakesDeviceMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto sort = [](const char* device_mib) {
        brixtest::ResetDevice({{"HOSTCUDA_DEVICE_MEMORY_MIB", device_mib}});
        omp_set_num_threads(2);
        const size_t n = size_t{1} << 20;
        std::vector<Key> keys;
        std::vector<Value> values;
        MakeInput(n, &keys, &values);
        DeviceArray<Key> d_keys(keys);
        DeviceArray<Value> d_values(values);
        thrust::sort_by_key(thrust::device, d_keys.ptr, d_keys.ptr + n, d_values.ptr, KeyLess());
    };
    EXPECT_DEATH(sort("48"), "Thrust's temporary storage of [0-9]+ bytes inside an OpenMP parallel region: "
                             "std::bad_alloc: cudaErrorMemoryAllocation: out of memory");
    EXPECT_EXIT({ sort("80"); std::exit(0); }, ::testing::ExitedWithCode(0), "");
    brixtest::ResetDevice({});
}

}  // namespace
