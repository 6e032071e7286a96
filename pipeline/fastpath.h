// The fastpath run: one position to one depth on the GPU.
#pragma once

#include "app/options.h"
#include "core/chess.h"
#include "pipeline/run_record.h"

// Splits the root, runs the owner stage, sizes the transposition table, solves, and returns
// the run record (validation flags false).
FastpathMetrics RunFastpath(const RunOptions& options, const HexaBitBoardPosition& root, uint32 depth);

// The deepest remaining depth with which runs of up to `max_depth` plies launch a
// runtime-depth solve kernel, 0 when they launch none. The solve depth is at most the
// suffix below the split ply (the owner stage and the expansion only shorten it); those
// kernels solve it under --dynamic-depth, and past the deepest depth-templated kernel.
uint32 FastpathRuntimeSolveDepth(const RunOptions& options, uint32 max_depth);
