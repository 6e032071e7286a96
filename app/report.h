// Result printout of one run and the JSON report of the last run.
#pragma once

#include "app/options.h"
#include "pipeline/run_record.h"

#include <string>

// Prints the perft line and the "Fastpath metrics" block of one run on standard output.
void PrintPerftResult(const FastpathMetrics& metrics);

// A copy of `in` with tab, line feed, carriage return, double quote and backslash escaped,
// and every other control character below 0x20 written as \u00XX.
std::string JsonEscape(const std::string& in);

// Writes the report of gLastRunMetrics, the options, GPU 0 and exit_code to
// options.json_path. True when no path is given or the report was written; false, with a
// message on standard error, when the file cannot be opened or written.
bool WriteJsonReport(const RunOptions& options, int exit_code);
