// Helpers of the pipeline tests: a fixture with the device tables uploaded and a small
// device, and a run of the fastpath with its output captured.
#pragma once

#include "core/tables.h"
#include "pipeline/fastpath.h"
#include "tests/common/test_util.h"
#include "tests/core/core_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipetest {

using coretest::FromFen;

// Device size of every pipeline test: below the 2 GiB reserve, so an automatic TT gets its
// smallest size (2^20 entries) and the runs stay small.
inline constexpr const char* kDeviceMib = "1024";

// Every test starts on a reset device of DeviceMib() MiB with no injected failure, the
// device tables uploaded, gGpuSmCount 4 and the stack limit the start-up sets.
class PipelineTest : public brixtest::DeviceTest {
protected:
    static void SetUpTestSuite() {
        brixtest::ResetDevice({{"HOSTCUDA_DEVICE_MEMORY_MIB", kDeviceMib}});
        InitDeviceTables();
    }
    const char* DeviceMib() const override { return kDeviceMib; }
    size_t StackBytes() const override { return brixtest::kStartupStackBytes; }
};

using brixtest::Download;
using brixtest::ErrorText;
using brixtest::Upload;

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
