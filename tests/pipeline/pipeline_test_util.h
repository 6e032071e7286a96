// Helpers of the pipeline tests: a fixture with the device tables uploaded and a small
// device, failure injection through the stand-in's HOSTCUDA_FAIL, device downloads.
#pragma once

#include "core/tables.h"
#include "pipeline/fastpath.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipetest {

using coretest::FromFen;

// Device size of every pipeline test: below the 2 GiB reserve, so an automatic TT gets its
// smallest size (2^20 entries) and the runs stay small.
inline constexpr const char* kDeviceMib = "1024";

// Every test starts on a reset device of DeviceMib() MiB with no injected failure; Inject
// makes the listed calls fail (HOSTCUDA_FAIL syntax, call counts from 0 again), or none.
class PipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Reload(kDeviceMib, nullptr);
        InitDeviceTables();
    }
    void SetUp() override { Reload(DeviceMib(), nullptr); }
    void TearDown() override { Reload(kDeviceMib, nullptr); }

    void Inject(const char* failures) { Reload(DeviceMib(), failures); }

    virtual const char* DeviceMib() const { return kDeviceMib; }

private:
    static void Reload(const char* mib, const char* failures) {
        setenv("HOSTCUDA_DEVICE_MEMORY_MIB", mib, 1);
        if (failures) {
            setenv("HOSTCUDA_FAIL", failures, 1);
        } else {
            unsetenv("HOSTCUDA_FAIL");
        }
        hostcuda::ReloadConfigForTesting();
    }
};

template <typename T>
std::vector<T> Download(const T* device, uint64 count) {
    std::vector<T> host(count);
    if (count != 0) {
        EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    }
    return host;
}

template <typename T>
T* Upload(const std::vector<T>& host) {
    T* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, host.size() * sizeof(T)), cudaSuccess);
    if (!host.empty()) {
        EXPECT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }
    return device;
}

// The message of the runtime error that f raises, or "" when it raises none.
template <typename F>
std::string ErrorText(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

struct Captured {
    FastpathMetrics m{};
    std::string out;    // standard output of the run
    std::string error;  // message of the runtime error it raised, or ""
};

// Runs the fastpath with standard output captured; a runtime error is kept, not thrown.
inline Captured RunCaptured(const RunOptions& options, const char* fen, uint32 depth) {
    Captured c;
    const HexaBitBoardPosition root = FromFen(fen);
    testing::internal::CaptureStdout();
    try {
        c.m = RunFastpath(options, root, depth);
    } catch (const std::runtime_error& e) {
        c.error = e.what();
    }
    std::fflush(stdout);
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

// The run's split progress line as it must read.
inline std::string SplitLine(const FastpathMetrics& m) {
    char line[256];
    std::snprintf(line, sizeof line, "Fastpath split: ply %u -> %llu positions in %.3fs, suffix depth %u\n",
                  m.split_ply, m.split_positions, m.split_s, m.suffix_depth);
    return line;
}

}  // namespace pipetest
