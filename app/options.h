// Command-line options: the option record, its parser, the usage text and the version banner.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kStartFen[] = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
inline constexpr char kProductName[] = "Vantiqor Brix Pure";
inline constexpr char kProductVersion[] = "0.1.0 build 001";
inline constexpr char kCudaTargets[] =
    "75-real, 80-real, 86-real, 89-real, 90-real, 100-real, 103-real, 120-real, 121-virtual";

// Every command-line setting with its default. Filled by main and ParseCommandLine, then
// read-only. The automatic values (-1 or 0) of launch_depth, tt_gib, owner_band_suffix and
// owner_prefix_bits come only from these defaults: option values are always 1 or more.
struct RunOptions {
    bool verify = false;
    bool help = false;
    bool version = false;
    bool metrics = false;
    std::string verify_suite;  // suite id or title; empty or "all" means every suite
    std::string fen;           // kStartFen is filled in by the parser outside verification
    std::string json_path;     // empty: no report
    std::int32_t depth = 3;
    std::int32_t gpus = 1;
    std::int32_t launch_depth = -1;  // below 1: split ply 5
    std::int32_t max_depth = 6;
    std::int32_t tt_gib = 0;  // 0: sized from free device memory
    std::int32_t tt_min_depth = 2;
    std::int32_t kernel_threads = 512;
    std::int32_t blocks_per_sm = 2;
    bool no_tt = false;
    std::int32_t tt_bank_mod = 2;
    bool tt_lockless = true;
    bool static_depth = true;
    bool gpu_root_split = true;
    bool gpu_expand_once = false;
    bool owner_split = true;
    bool greedy = false;
    std::int32_t owner_band_suffix = -1;  // -1: automatic
    std::int32_t owner_prefix_bits = 0;   // 0: automatic
    std::int32_t terminal_suffix_cap = 4;
    std::int32_t continuation_prefix_bits = 2;
};

// Reads argv[1..argc-1] into options, which already holds the defaults. Returns true on
// success or when parsing stopped at --help, -h or --version; returns false with one
// message (no trailing line break) in error otherwise. Prints nothing.
bool ParseCommandLine(int argc, char** argv, RunOptions& options, std::string& error);

// Reads the value of integer option `name` given as `arg` at argv[index]: the text after
// "name=" or else the next argument (index then advances by one). The value must be a
// whole base-10 number from 1 to 2147483647; value is written only on success.
bool ParseIntOptionValue(const char* arg, const char* name, int argc, char** argv, int& index,
                         std::int32_t& value, std::string& error);

// As ParseIntOptionValue for a string option; any text, the empty one included, is taken.
bool ParseStringOptionValue(const char* arg, const char* name, int argc, char** argv, int& index,
                            std::string& value, std::string& error);

// Prints the usage text to standard output; program is the name the program was invoked by.
void PrintUsage(const char* program);

// Prints the version banner to standard output.
void PrintVersion();
