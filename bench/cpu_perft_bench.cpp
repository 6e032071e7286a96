// Times CpuPerft on one position: `cpu_perft_bench FEN DEPTH [REPEATS]`.
// Prints one line per repetition, "nodes N seconds S", timed on the steady clock around
// CpuPerft alone (table set-up and FEN reading excluded). Run by hand; never a test.
#include "core/chess.h"
#include "core/cpu_perft.h"
#include "core/tables.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: cpu_perft_bench FEN DEPTH [REPEATS]\n");
        return 2;
    }
    char* end = nullptr;
    const long depth = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || depth < 0 || depth > 20) {
        std::fprintf(stderr, "cpu_perft_bench: bad depth '%s'\n", argv[2]);
        return 2;
    }
    long repeats = 1;
    if (argc == 4) {
        repeats = std::strtol(argv[3], &end, 10);
        if (*end != '\0' || repeats < 1) {
            std::fprintf(stderr, "cpu_perft_bench: bad repeat count '%s'\n", argv[3]);
            return 2;
        }
    }

    InitDeviceTables();
    BoardArray0x88 board;
    HexaBitBoardPosition root;
    FenToBoardArray(argv[1], board);
    BoardArrayToHexaBitBoard(root, board);
    for (long i = 0; i < repeats; ++i) {
        HexaBitBoardPosition position = root;
        const auto start = std::chrono::steady_clock::now();
        const uint64 nodes = CpuPerft(&position, static_cast<uint32>(depth));
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        std::printf("nodes %llu seconds %.6f\n", nodes, seconds.count());
        std::fflush(stdout);
    }
    return 0;
}
