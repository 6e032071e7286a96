// Helpers every gtest suite shares: device uploads and downloads, the text of a raised
// error, and the fixture that starts each test on a reset stand-in device.
#pragma once

#include "app/device_info.h"
#include "core/chess.h"
#include "core/tables.h"
#include "tests/common/position.h"
#include "platform/brix_cuda.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brixtest {

// A device copy of `host`, allocated with one cudaMalloc even when empty (the stand-in,
// like the runtime, gives a null pointer for 0 bytes), so that injected failures count the
// same calls whatever the size.
template <typename T>
T* Upload(const std::vector<T>& host) {
    T* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, host.size() * sizeof(T)), cudaSuccess);
    if (!host.empty()) {
        EXPECT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    return device;
}

// The first `count` elements at `device`.
template <typename T>
std::vector<T> Download(const T* device, uint64 count) {
    std::vector<T> host(count);
    if (count != 0) {
        EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    }
    return host;
}

// The message of the exception that `body` raises, or "" when it raises none.
inline std::string ErrorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A run-path error as the program words it: the call as written, " failed: ", the error.
inline std::string Failed(const char* call, cudaError_t code) {
    return std::string(call) + " failed: " + cudaGetErrorString(code);
}

// The stack limit the fixtures set before any kernel runs: more than the start-up sets for
// any run the tests make (the deepest frame is about 8 KiB, 11 levels of the runtime-depth
// search about 18 KiB).
inline constexpr size_t kStartupStackBytes = 64 * 1024;

using EnvVars = std::vector<std::pair<const char*, const char*>>;

#if defined(BRIX_HOST_BACKEND)
// Makes the stand-in read its configuration again with exactly `vars` set (a null value
// leaves that variable unset; a later name wins), every other HOSTCUDA_* variable unset:
// the device is reset and injected-failure call counts start from 0.
inline void ResetDevice(const EnvVars& vars) {
    for (const char* name : {"HOSTCUDA_DEVICE_MEMORY_MIB", "HOSTCUDA_WORKERS", "HOSTCUDA_MULTIPROCESSORS", "HOSTCUDA_FAIL"})
        unsetenv(name);
    for (const auto& [name, value] : vars) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    hostcuda::ReloadConfigForTesting();
}
#else
// On a GPU the stand-in's variables have no meaning: the device is the one there is (the
// CUDA test build runs only the tests that do not depend on them). A reset ends the
// context and with it the contents of the device tables, so they are uploaded again.
inline void ResetDevice(const EnvVars&) {
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    InitDeviceTables();
}
#endif

// ResetDevice(vars), then the stack limit raised to `stack` bytes as the start-up raises it.
// The local memory that limit reserves (for every resident thread: so it grows with the
// worker count) comes on top of a given device size, so that HOSTCUDA_DEVICE_MEMORY_MIB is
// what stays free, whatever the machine's CPU count. Returns cudaDeviceSetLimit's result.
inline cudaError_t ResetDeviceWithStack(EnvVars vars, size_t stack) {
    ResetDevice(vars);
    if (const char* mib = std::getenv("HOSTCUDA_DEVICE_MEMORY_MIB")) {
        cudaDeviceProp prop{};
        if (cudaGetDeviceProperties(&prop, 0) != cudaSuccess) return cudaGetLastError();
        const size_t reserved = (stack + 15) / 16 * 16 * size_t(prop.maxThreadsPerMultiProcessor) *
                                size_t(prop.multiProcessorCount);
        const std::string sized = std::to_string(std::stoull(mib) + ((reserved + (size_t{1} << 20) - 1) >> 20));
        vars.emplace_back("HOSTCUDA_DEVICE_MEMORY_MIB", sized.c_str());
        ResetDevice(vars);
    }
    return cudaDeviceSetLimit(cudaLimitStackSize, stack);
}

// Every test starts on a reset device of DeviceMib() MiB (nullptr: the stand-in's default
// size) with no injected failure and gGpuSmCount at SmCount(). With the start-up's stack
// limit (StackBytes()), every device byte taken between two resets without injected
// failures (Configure, Inject, the end of the test) must be given back. The device
// information (app/device_info.h) is put back afterwards, and the device is left reset for
// the next test.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_sm_count_ = gGpuSmCount;
        saved_total_ = gGpuMemoryTotalBytes;
        saved_free_ = gGpuMemoryFreeAtStartBytes;
        gGpuSmCount = SmCount();
        Configure({});
    }
    void TearDown() override {
        gGpuSmCount = saved_sm_count_;
        gGpuMemoryTotalBytes = saved_total_;
        gGpuMemoryFreeAtStartBytes = saved_free_;
        Configure({});
    }

    // In a fixture of the program's own runs (StackBytes() not 0), checks that every device
    // byte taken since the last reset has been given back (the stand-in's free bytes are what
    // they were after it), unless failures were injected or the stack limit was changed;
    // then resets the device with DeviceMib() and `vars` set (a later name wins) and raises
    // the stack limit to StackBytes() as the start-up does, unless that is 0.
    void Configure(const EnvVars& vars) {
        size_t stack = 0;
        // A test that set the stack limit itself changed the reservation no cudaFree returns.
        if (checking_ && cudaDeviceGetLimit(&stack, cudaLimitStackSize) == cudaSuccess &&
            stack == stack_after_reset_) {
            size_t free = 0, total = 0;
            EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
            EXPECT_EQ(free, free_after_reset_) << "device bytes not returned: " << free_after_reset_ - free;
        }
        EnvVars all{{"HOSTCUDA_DEVICE_MEMORY_MIB", DeviceMib()}};
        all.insert(all.end(), vars.begin(), vars.end());
        if (StackBytes() == 0) {
            ResetDevice(all);
        } else {
            ASSERT_EQ(ResetDeviceWithStack(all, StackBytes()), cudaSuccess);
        }
        bool injected = false;
        for (const auto& [name, value] : vars) injected |= value != nullptr && std::string(name) == "HOSTCUDA_FAIL";
        checking_ = !injected && StackBytes() != 0;
        if (!checking_) return;  // a query here would count against injected calls
        size_t total = 0;
        ASSERT_EQ(cudaDeviceGetLimit(&stack_after_reset_, cudaLimitStackSize), cudaSuccess);
        ASSERT_EQ(cudaMemGetInfo(&free_after_reset_, &total), cudaSuccess);
    }
    // Configure after a call that ended in an error: the buffers it held are left to the
    // entry point's device reset, as here.
    void ResetAfterError(const EnvVars& vars = {}) {
        checking_ = false;
        Configure(vars);
    }
    // Resets the device with the listed calls failing (HOSTCUDA_FAIL syntax), or none.
    void Inject(const char* failures) { Configure({{"HOSTCUDA_FAIL", failures}}); }

    virtual const char* DeviceMib() const { return nullptr; }
    virtual int32 SmCount() const { return 4; }
    virtual size_t StackBytes() const { return 0; }

private:
    int32 saved_sm_count_ = 0;
    uint64 saved_total_ = 0;
    uint64 saved_free_ = 0;
    bool checking_ = false;  // a baseline of free bytes was taken at the last reset
    size_t free_after_reset_ = 0;
    size_t stack_after_reset_ = 0;
};

}  // namespace brixtest
