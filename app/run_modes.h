// The two ways of running: one FEN to one depth, and the built-in verification suites.
#pragma once

#include "app/options.h"
#include "core/chess.h"
#include "pipeline/run_record.h"

#include <cstddef>

// One built-in test position with its known perft totals.
struct VerifySuite {
    const char* id;          // matched by --verify-suite
    const char* title;       // printed in headings; also matched by --verify-suite
    const char* fen;         // compared byte for byte with a single run's FEN
    int32 max_depth;         // deepest depth with a known total
    const char* expected[12];  // totals for depths 1..12 as decimal text; null past max_depth
};

inline constexpr std::size_t kVerifySuiteCount = 7;
extern const VerifySuite kVerifySuites[kVerifySuiteCount];

// Record of the last run of either mode, validation flags included; zero until the first
// run. The JSON report is written from it.
extern FastpathMetrics gLastRunMetrics;

// The 8 x 8 characters of the board, grid row 0 = rank 8: capitals white, small letters
// black, "." empty.
void BoardToGrid(char grid[64], const BoardArray0x88& board);

// The whole text as an unsigned decimal number; throws std::runtime_error otherwise.
uint64 ParseExpectedTotal(const char* text);

// True when --verify-suite `selector` picks the row: empty, "all", its id or its title.
bool SuiteSelected(const VerifySuite& suite, const std::string& selector);

// The stored total of the first row whose FEN is `fen` exactly, at `depth`; null when that
// row (or any row) has none.
const char* FindKnownTotal(const std::string& fen, int32 depth);

// Prints the board and the game state of a single run.
void PrintBoardPosition(const BoardArray0x88& board);

// Runs options.fen to options.depth: 0 when the count matches the known total or none is
// known, 1 when it differs or the position lies outside the move generator's domain (then
// nothing is counted).
int RunSinglePosition(const RunOptions& options);

// Runs every selected suite depth by depth up to options.max_depth, cross-checking depths
// up to 5 with the CPU perft: 0 when all passed, 1 at the first failure or when no suite
// matched.
int RunVerifySuites(const RunOptions& options);
