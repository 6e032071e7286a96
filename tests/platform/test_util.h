// Helpers of the stand-in's tests: a device array, and the fixture on a reset device.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/brix_cuda.h"
#include "tests/common/test_util.h"

// cudaMalloc'd array of n T, freed on destruction.
template <typename T>
struct DeviceArray {
    T* ptr = nullptr;
    size_t n = 0;

    explicit DeviceArray(size_t count) : n(count) {
        EXPECT_EQ(cudaMalloc(&ptr, count * sizeof(T)), cudaSuccess);
    }
    explicit DeviceArray(const std::vector<T>& host) : DeviceArray(host.size()) { Upload(host); }
    ~DeviceArray() { cudaFree(ptr); }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;

    void Upload(const std::vector<T>& host) {
        ASSERT_EQ(cudaMemcpy(ptr, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    void Zero() { ASSERT_EQ(cudaMemset(ptr, 0, n * sizeof(T)), cudaSuccess); }
    std::vector<T> Download() const {
        std::vector<T> host(n);
        EXPECT_EQ(cudaMemcpy(host.data(), ptr, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }
};

// Starts every test from a reset device with no HOSTCUDA_* variable set; Configure sets
// some and resets the device again.
using StandInTest = brixtest::DeviceTest;
