// Checks RunFastpath against the perft totals of an EPD file, the routes taking turns.
//
//   fastpath_epd FILE --depths MIN MAX [--max-total N]
//
// FILE holds `<fen> ;D1 n ;D2 n ...` lines (`#` and blank lines skipped), read as epd_perft
// reads them: a malformed file is refused. Every listed depth from MIN to MAX whose total is
// at most N is run once, with the route given by the run's number: GPU or CPU split from ply 1 to 3,
// expand-once, runtime-depth kernels, no table, so that every position meets a different
// route and every route many positions. Below depth 8 the owner stage stays off by the
// plan; from depth 8 on it runs (GPU split) or refuses the CPU split, which is then not
// chosen. Progress lines of the runs are discarded; each mismatch gets a line on standard
// error, and the last line is "P passed, F failed". Exit 1 on a mismatch, an error or when
// nothing was checked; 2 on a usage error.
#include "app/device_info.h"
#include "core/tables.h"
#include "pipeline/fastpath.h"
#include "tests/common/epd.h"
#include "tests/common/position.h"
#include "tests/common/test_util.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string fen;
    uint32 depth;
    uint64 total;
};

// The (fen, depth, total) rows of the file with depth in [min_depth, max_depth] and total
// at most max_total; a file that cannot be read or is malformed raises (ReadEpd says why).
std::vector<Row> ReadRows(const char* path, uint32 min_depth, uint32 max_depth, uint64 max_total) {
    std::vector<brixtest::EpdEntry> entries;
    if (!brixtest::ReadEpd(path, entries)) throw std::runtime_error(std::string(path) + ": not read");
    std::vector<Row> rows;
    for (const brixtest::EpdEntry& entry : entries) {
        for (const brixtest::DepthTotal& t : entry.totals) {
            if (t.depth >= min_depth && t.depth <= max_depth && t.total <= max_total) {
                rows.push_back({entry.fen, t.depth, t.total});
            }
        }
    }
    return rows;
}

// Route k of the turn: the options of the k-th run.
RunOptions RouteOptions(uint64 k, uint32 depth) {
    RunOptions options;
    options.launch_depth = static_cast<int32>(1 + k % 3);
    options.gpu_root_split = depth >= 8 || (k / 3) % 2 == 0;
    options.gpu_expand_once = depth < 8 && (k / 6) % 2 == 1;
    options.static_depth = (k / 12) % 2 == 0;
    options.no_tt = k % 5 == 4;
    options.metrics = k % 7 == 0;
    return options;
}

int Usage() {
    std::fprintf(stderr, "usage: fastpath_epd FILE --depths MIN MAX [--max-total N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7) return Usage();
    if (std::string(argv[2]) != "--depths") return Usage();
    const uint32 min_depth = static_cast<uint32>(std::strtoul(argv[3], nullptr, 10));
    const uint32 max_depth = static_cast<uint32>(std::strtoul(argv[4], nullptr, 10));
    uint64 max_total = ~0ull;
    if (argc == 7) {
        if (std::string(argv[5]) != "--max-total") return Usage();
        max_total = std::strtoull(argv[6], nullptr, 10);
    }
    if (min_depth < 1 || max_depth < min_depth) return Usage();

    try {
        const std::vector<Row> rows = ReadRows(argv[1], min_depth, max_depth, max_total);
        // The start-up's stack limit, its reservation on top of the device size CTest gives.
        const char* mib = std::getenv("HOSTCUDA_DEVICE_MEMORY_MIB");
        if (brixtest::ResetDeviceWithStack({{"HOSTCUDA_DEVICE_MEMORY_MIB", mib}}, brixtest::kStartupStackBytes) !=
            cudaSuccess)
            throw std::runtime_error("cannot raise the stack limit");
        InitDeviceTables();
        gGpuSmCount = 4;
        // The runs' progress lines are not part of this check.
        if (!std::freopen("/dev/null", "w", stdout)) throw std::runtime_error("cannot discard standard output");
        uint64 passed = 0;
        uint64 failed = 0;
        for (uint64 k = 0; k < rows.size(); ++k) {
            const Row& row = rows[k];
            const RunOptions options = RouteOptions(k, row.depth);
            const FastpathMetrics m = RunFastpath(options, brixtest::FromFen(row.fen), row.depth);
            if (m.result == row.total) {
                ++passed;
            } else {
                ++failed;
                std::fprintf(stderr,
                             "MISMATCH %s depth %u: expected %llu, got %llu (launch depth %d, %s split%s%s%s)\n",
                             row.fen.c_str(), row.depth, row.total, m.result, options.launch_depth,
                             options.gpu_root_split ? "GPU" : "CPU", options.gpu_expand_once ? ", expand-once" : "",
                             options.static_depth ? "" : ", runtime depth", options.no_tt ? ", no table" : "");
            }
        }
        std::fprintf(stderr, "%llu passed, %llu failed\n", passed, failed);
        return failed == 0 && passed != 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fatal error: %s\n", e.what());
        return 1;
    }
}
