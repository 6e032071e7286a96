// The fastpath run: one position to one depth on the GPU.
#pragma once

#include "app/options.h"
#include "core/chess.h"
#include "pipeline/run_record.h"

// Splits the root, runs the owner stage, sizes the transposition table, solves, and returns
// the run record (validation flags false).
FastpathMetrics RunFastpath(const RunOptions& options, const HexaBitBoardPosition& root, uint32 depth);
