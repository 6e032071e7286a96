// Counting stand-in for the exit-code tests: linked into a copy of the program (its own
// main, run modes and report) with RunFastpath and CpuPerft wrapped at link time (GNU ld's
// --wrap), so that a test can make either count wrong. The amounts come from the
// environment of this test executable only:
//   SEAM_FASTPATH_DELTA  added to every RunFastpath total (default 0)
//   SEAM_CPU_PERFT_DELTA added to every CpuPerft count (default 0)
#include "core/chess.h"
#include "pipeline/run_record.h"

#include <cstdlib>

struct RunOptions;

namespace {

uint64 Delta(const char* name) {
    const char* text = std::getenv(name);
    return text ? static_cast<uint64>(std::strtoll(text, nullptr, 10)) : 0;
}

}  // namespace

// The mangled names of RunFastpath(const RunOptions&, const HexaBitBoardPosition&, uint32)
// and CpuPerft(HexaBitBoardPosition*, uint32); tests/CMakeLists.txt wraps the same two.
extern "C" {
FastpathMetrics __real__Z11RunFastpathRK10RunOptionsRK20HexaBitBoardPositionj(const RunOptions& options,
                                                                              const HexaBitBoardPosition& root,
                                                                              uint32 depth);
uint64 __real__Z8CpuPerftP20HexaBitBoardPositionj(HexaBitBoardPosition* position, uint32 depth);

FastpathMetrics __wrap__Z11RunFastpathRK10RunOptionsRK20HexaBitBoardPositionj(const RunOptions& options,
                                                                              const HexaBitBoardPosition& root,
                                                                              uint32 depth) {
    FastpathMetrics metrics = __real__Z11RunFastpathRK10RunOptionsRK20HexaBitBoardPositionj(options, root, depth);
    metrics.result += Delta("SEAM_FASTPATH_DELTA");
    return metrics;
}

uint64 __wrap__Z8CpuPerftP20HexaBitBoardPositionj(HexaBitBoardPosition* position, uint32 depth) {
    return __real__Z8CpuPerftP20HexaBitBoardPositionj(position, depth) + Delta("SEAM_CPU_PERFT_DELTA");
}
}
