// Checks CpuPerft against the perft totals of an EPD file.
//
//   epd_perft FILE [--max-depth N]
//
// FILE holds one position a line, `<fen> ;D1 n ;D2 n ...` with the depths ascending;
// `#` lines and blank lines are skipped. The totals come from an independent
// oracle (Stockfish, published figures), never from this program. Every listed depth up
// to N (default: all) is counted; each mismatch gets a line, and the last line is
// "P passed, F failed" over the (fen, depth) pairs checked. Exit 1 on any mismatch, on a
// malformed file and when nothing was checked; 2 on a usage error.
#include "core/chess.h"
#include "core/cpu_perft.h"
#include "core/tables.h"
#include "tests/common/epd.h"
#include "tests/common/position.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using brixtest::DepthTotal;
using brixtest::EpdEntry;
using brixtest::kMaxListedDepth;
using brixtest::ParseDecimal;
using brixtest::ReadEpd;

int Usage() {
    std::fprintf(stderr, "usage: epd_perft FILE [--max-depth N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    uint64 maxDepth = kMaxListedDepth;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--max-depth") {
            if (i + 1 >= argc || !ParseDecimal(argv[i + 1], maxDepth) || maxDepth < 1) return Usage();
            ++i;
        } else if (!path && !arg.empty() && arg[0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path) return Usage();

    std::vector<EpdEntry> entries;
    if (!ReadEpd(path, entries)) return 1;

    InitDeviceTables();
    uint64 passed = 0;
    uint64 failed = 0;
    for (const EpdEntry& entry : entries) {
        for (const DepthTotal& row : entry.totals) {
            if (row.depth > maxDepth) break;
            HexaBitBoardPosition position = brixtest::FromFen(entry.fen);
            const uint64 got = CpuPerft(&position, row.depth);
            if (got == row.total) {
                ++passed;
            } else {
                ++failed;
                std::printf("MISMATCH %s depth %u: expected %llu, got %llu (line %d)\n",
                            entry.fen.c_str(), row.depth, row.total, got, entry.line);
            }
        }
    }
    if (passed + failed == 0) std::fprintf(stderr, "%s: no depth up to %llu listed\n", path, maxDepth);
    std::printf("%llu passed, %llu failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
