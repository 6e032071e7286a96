// The single run and the verification suites.
#include "app/run_modes.h"

#include "app/report.h"
#include "core/cpu_perft.h"
#include "core/fen_check.h"
#include "core/position_check.h"
#include "pipeline/fastpath.h"

#include <cstdio>
#include <string>

namespace {

// Converts a FEN through the 0x88 board into the bitboard form, with neither the text check nor
// the position check; within this file only the built-in suite FENs reach it.
HexaBitBoardPosition PositionFromFen(const char* fen) {
    BoardArray0x88 board{};
    FenToBoardArray(fen, board);
    HexaBitBoardPosition position{};
    BoardArrayToHexaBitBoard(position, board);
    return position;
}

}  // namespace

int RunSinglePosition(const RunOptions& options) {
    // Only a FEN is read: any other text would become some other position than the one written.
    const FenTextVerdict text = CheckFenText(options.fen.c_str());
    if (!text.ok) {
        std::fprintf(stderr, "Invalid FEN: %s\n", text.message);
        return 1;
    }

    // TabsToBlanks works on a copy, so options.fen stays as typed, because FindKnownTotal below
    // compares it byte for byte with the suite FENs.
    std::string fen = options.fen;
    TabsToBlanks(fen);
    BoardArray0x88 board{};
    FenToBoardArray(fen.c_str(), board);
    HexaBitBoardPosition position{};
    BoardArrayToHexaBitBoard(position, board);
    // The board is printed before the position check, so a rejected position is still shown.
    PrintBoardPosition(board);

    // Only positions in the move generator's domain are counted.
    const PositionFlaw flaw = CheckPosition(board);
    if (flaw != PositionFlaw::None) {
        std::fprintf(stderr, "Invalid position: %s\n", PositionFlawText(flaw));
        return 1;
    }

    const uint32 depth = static_cast<uint32>(options.depth);
    // The split ply is the smaller of the depth and the launch depth, which is 5 when launch_depth
    // is 0 or below: depth 3 gives 3, and depth 8 with launch_depth 6 gives 6. It is only reported
    // here.
    const uint32 launch = options.launch_depth > 0 ? static_cast<uint32>(options.launch_depth) : 5u;
    const uint32 split_ply = depth < launch ? depth : launch;
    std::printf("Running depth %d with Brix fastpath split ply %u\n", options.depth, split_ply);

    FastpathMetrics metrics = RunFastpath(options, position, depth);

    // A total is known only when the FEN and the depth both match a suite row; validation_known
    // tells the JSON report whether validation_passed means anything.
    const char* expected = FindKnownTotal(options.fen, options.depth);
    if (expected != nullptr) {
        metrics.validation_known = true;
        metrics.validation_passed = ParseExpectedTotal(expected) == metrics.result;
    } else {
        metrics.validation_known = false;
    }
    // Stored before printing, so the report written later from gLastRunMetrics carries this run's
    // validation flags.
    gLastRunMetrics = metrics;

    PrintPerftResult(metrics);
    std::printf("Final result: %llu\n", metrics.result);
    if (expected == nullptr) {
        std::printf("Validation: no known total for this FEN/depth\n");
        return 0;
    }
    std::printf("Validation: %s expected %s\n", metrics.validation_passed ? "passed" : "FAILED", expected);
    return metrics.validation_passed ? 0 : 1;
}

int RunVerifySuites(const RunOptions& options) {
    bool matched = false;
    // Suites run in table order. Each one runs to its own deepest known depth or to max_depth,
    // whichever is less, which keeps expected[depth - 1] within the filled totals.
    for (const VerifySuite& suite : kVerifySuites) {
        if (!SuiteSelected(suite, options.verify_suite)) continue;
        std::printf("\n=== %s ===\n", suite.title);
        matched = true;
        const int32 last_depth = suite.max_depth < options.max_depth ? suite.max_depth : options.max_depth;
        for (int32 depth = 1; depth <= last_depth; ++depth) {
            // Each depth starts from a position parsed anew from the suite FEN.
            HexaBitBoardPosition position = PositionFromFen(suite.fen);
            std::printf("Verifying depth %d\n", depth);
            FastpathMetrics metrics = RunFastpath(options, position, static_cast<uint32>(depth));
            const uint64 expected = ParseExpectedTotal(suite.expected[depth - 1]);
            metrics.validation_known = true;
            metrics.validation_passed = metrics.result == expected;
            // Recorded before the comparison, so a failing depth leaves its own metrics, with
            // validation_passed false, for the report.
            gLastRunMetrics = metrics;
            PrintPerftResult(metrics);
            if (metrics.result != expected) {
                std::printf("Verification failed for %s depth %d: expected %llu, got %llu\n", suite.title, depth,
                            expected, metrics.result);
                return 1;
            }
            // Depths 1 to 5 are also counted by CpuPerft. A GPU count that matched the table but
            // differs from the CPU count still fails the run.
            if (depth <= 5) {
                const uint64 cpu = CpuPerft(&position, static_cast<uint32>(depth));
                if (cpu != metrics.result) {
                    std::printf("CPU cross-check mismatch at depth %d: expected %llu, got %llu\n", depth, cpu,
                                metrics.result);
                    return 1;
                }
            }
            std::printf("Verified depth %d = %llu\n", depth, metrics.result);
        }
    }
    if (!matched) {
        std::fprintf(stderr,
                     "No verification suite matched '%s'. Use 'all' or one of: start, cpw2, cpw3, cpw4, cpw4m, "
                     "cpw5, cpw6.\n",
                     options.verify_suite.c_str());
        return 1;
    }
    // gLastRunMetrics holds the last depth of the last suite that ran; its flags are set here to
    // mark the whole verification as passed.
    gLastRunMetrics.validation_known = true;
    gLastRunMetrics.validation_passed = true;
    std::printf("\nVerification completed successfully.\n");
    return 0;
}
