// Command-line parsing into RunOptions, the usage text and the version banner.
#include "app/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Is(const char* arg, const char* text) { return std::strcmp(arg, text) == 0; }

// True when arg is "name=" followed by anything (possibly nothing).
bool HasInlineValue(const char* arg, const char* name) {
    // arg[length] is read only after the first length characters matched, so it is at most the
    // terminator of arg.
    const std::size_t length = std::strlen(name);
    return std::strncmp(arg, name, length) == 0 && arg[length] == '=';
}

// An option that takes a value is written "name value" or "name=value".
bool IsValueOption(const char* arg, const char* name) {
    // "--threadsX" matches neither form and falls through to the unknown-option branch.
    return Is(arg, name) || HasInlineValue(arg, name);
}

// Base-10 strtol conversion of the whole text to a value from 1 to 2147483647. Leading
// white space and a sign are accepted; a number beyond 32 bits saturates at 2147483647
// (as strtol does where long has 32 bits), which is then in range.
bool ParsePositiveInt(const char* text, std::int32_t& value) {
    char* end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    // Trailing text fails, as in "5x". Empty text passes this test because end stays at text, then
    // fails below with parsed 0.
    if (*end != '\0') {
        return false;
    }
    // Where long has 64 bits strtol returns the larger value itself, so it is clamped here to give
    // the same result as on 32-bit long.
    if (parsed > INT32_MAX) {
        parsed = INT32_MAX;
    }
    // Zero, negative numbers and empty text all end here. value is left untouched.
    if (parsed < 1) {
        return false;
    }
    value = static_cast<std::int32_t>(parsed);
    return true;
}

// Takes the value text of option `name`: the rest of "name=..." or the next argument.
bool TakeValueText(const char* arg, const char* name, int argc, char** argv, int& index,
                   const char*& text, std::string& error) {
    if (HasInlineValue(arg, name)) {
        text = arg + std::strlen(name) + 1;
        return true;
    }
    // The option is the last argument, so there is no next one to take.
    if (index + 1 >= argc) {
        error = std::string("missing value for option ") + name;
        return false;
    }
    // Advancing the caller's index makes the main loop skip the value argument. A value starting
    // with '-' is still taken, so "--json -h" names a file "-h".
    ++index;
    text = argv[index];
    return true;
}

// Range checks after the last argument, in a fixed order; the first failure is reported.
bool CheckRanges(const RunOptions& options, std::string& error) {
    // These checks run on the final values, whatever order the options came in. --max-depth is
    // checked in every mode, verification or not.
    if (options.max_depth > 12) {
        error = "--max-depth is capped at 12 for this validation milestone";
        return false;
    }
    // Accepts the 32 multiples 32, 64, ..., 1024. For example, 96 passes and 100 fails.
    if (options.kernel_threads < 1 || options.kernel_threads > 1024 ||
        options.kernel_threads % 32 != 0) {
        error = "--threads must be a positive multiple of 32 no larger than 1024";
        return false;
    }
    if (options.blocks_per_sm < 1 || options.blocks_per_sm > 32) {
        error = "--blocks-per-sm must be between 1 and 32";
        return false;
    }
    if (options.tt_min_depth < 2 || options.tt_min_depth > 32) {
        error = "--tt-min-depth must be between 2 and 32";
        return false;
    }
    // --tt-parity-bank reaches this check as 2.
    if (options.tt_bank_mod != 1 && options.tt_bank_mod != 2 && options.tt_bank_mod != 4) {
        error = "--tt-bank-mod must be one of 1, 2, or 4";
        return false;
    }
    // -1 is the automatic default and 0 comes only from --owner-split-only. A parsed value is at
    // least 1, so for it only the upper bound of 10 can fail.
    if (options.owner_band_suffix < -1 || options.owner_band_suffix > 10) {
        error = "--owner-band-suffix must be between 1 and 10, or leave it omitted for auto";
        return false;
    }
    // The lower bound 0 is the automatic default; a parsed value is at least 1.
    if (options.owner_prefix_bits < 0 || options.owner_prefix_bits > 16) {
        error = "--owner-prefix-bits must be between 0 and 16";
        return false;
    }
    if (options.terminal_suffix_cap < 1 || options.terminal_suffix_cap > 10) {
        error = "--terminal-suffix-cap must be between 1 and 10";
        return false;
    }
    if (options.continuation_prefix_bits < 1 || options.continuation_prefix_bits > 16) {
        error = "--continuation-prefix-bits must be between 1 and 16";
        return false;
    }
    return true;
}

}  // namespace

bool ParseIntOptionValue(const char* arg, const char* name, int argc, char** argv, int& index,
                         std::int32_t& value, std::string& error) {
    const char* text = nullptr;
    // error is already set by TakeValueText when the value is missing.
    if (!TakeValueText(arg, name, argc, argv, index, text, error)) {
        return false;
    }
    // On failure value keeps its previous setting because ParsePositiveInt writes only on success.
    // For example, "--threads=abc" reports "invalid numeric value for option --threads: abc".
    if (!ParsePositiveInt(text, value)) {
        error = std::string("invalid numeric value for option ") + name + ": " + text;
        return false;
    }
    return true;
}

bool ParseStringOptionValue(const char* arg, const char* name, int argc, char** argv, int& index,
                            std::string& value, std::string& error) {
    const char* text = nullptr;
    if (!TakeValueText(arg, name, argc, argv, index, text, error)) {
        return false;
    }
    // The empty text of "--json=" is taken as is.
    value = text;
    return true;
}

bool ParseCommandLine(int argc, char** argv, RunOptions& options, std::string& error) {
    // Counts positionals seen so far (0, 1 or 2). The first one is held until the second shows
    // whether it was a FEN.
    int positional_count = 0;
    std::string first_positional;

    // i is passed by reference to the value parsers, which advance it past a separate value
    // argument.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        bool ok = true;

        // Options match their exact text, or "name=value" for those that take a value;
        // anything else is a positional argument: [fen] [depth], the depth always second.
        // A failure stops parsing at once.
        if (Is(arg, "--help") || Is(arg, "-h")) {
            // Returning here skips the remaining arguments and CheckRanges, so "--help --threads
            // 7" still prints the usage text.
            options.help = true;
            return true;
        } else if (Is(arg, "--version")) {
            options.version = true;
            return true;
        } else if (Is(arg, "--verify")) {
            options.verify = true;
        } else if (Is(arg, "--metrics")) {
            options.metrics = true;
        } else if (Is(arg, "--static-depth")) {
            options.static_depth = true;
        } else if (Is(arg, "--dynamic-depth")) {
            options.static_depth = false;
        } else if (Is(arg, "--gpu-root-split")) {
            options.gpu_root_split = true;
        } else if (Is(arg, "--no-gpu-root-split")) {
            options.gpu_root_split = false;
        } else if (Is(arg, "--gpu-expand-once")) {
            options.gpu_expand_once = true;
        } else if (Is(arg, "--no-gpu-expand-once")) {
            options.gpu_expand_once = false;
        } else if (Is(arg, "--owner-split")) {
            options.owner_split = true;
        } else if (Is(arg, "--owner-split-only")) {
            // Later options still apply in order. A following --owner-band-suffix replaces the 0,
            // and --no-owner-split disables the split but leaves the suffix.
            options.owner_split = true;
            options.owner_band_suffix = 0;
        } else if (Is(arg, "--greedy")) {
            options.greedy = true;
        } else if (Is(arg, "--no-owner-split")) {
            options.owner_split = false;
        } else if (IsValueOption(arg, "--owner-band-suffix")) {
            ok = ParseIntOptionValue(arg, "--owner-band-suffix", argc, argv, i,
                                     options.owner_band_suffix, error);
            if (ok) {
                // Giving a band suffix, like prefix bits below, switches owner split back on. So
                // "--no-owner-split --owner-prefix-bits 3" ends enabled.
                options.owner_split = true;
            }
        } else if (IsValueOption(arg, "--owner-prefix-bits")) {
            ok = ParseIntOptionValue(arg, "--owner-prefix-bits", argc, argv, i,
                                     options.owner_prefix_bits, error);
            if (ok) {
                options.owner_split = true;
            }
        } else if (IsValueOption(arg, "--terminal-suffix-cap")) {
            ok = ParseIntOptionValue(arg, "--terminal-suffix-cap", argc, argv, i,
                                     options.terminal_suffix_cap, error);
        } else if (IsValueOption(arg, "--continuation-prefix-bits")) {
            ok = ParseIntOptionValue(arg, "--continuation-prefix-bits", argc, argv, i,
                                     options.continuation_prefix_bits, error);
        } else if (Is(arg, "--no-tt")) {
            options.no_tt = true;
        } else if (Is(arg, "--tt-lockless")) {
            options.tt_lockless = true;
        } else if (Is(arg, "--tt-locked")) {
            options.tt_lockless = false;
        } else if (Is(arg, "--tt-parity-bank")) {
            // Same effect as "--tt-bank-mod 2".
            options.tt_bank_mod = 2;
        } else if (IsValueOption(arg, "--tt-bank-mod")) {
            ok = ParseIntOptionValue(arg, "--tt-bank-mod", argc, argv, i, options.tt_bank_mod, error);
        } else if (IsValueOption(arg, "--gpus")) {
            ok = ParseIntOptionValue(arg, "--gpus", argc, argv, i, options.gpus, error);
        } else if (IsValueOption(arg, "--launch-depth")) {
            ok = ParseIntOptionValue(arg, "--launch-depth", argc, argv, i, options.launch_depth,
                                     error);
        } else if (IsValueOption(arg, "--tt-gib")) {
            ok = ParseIntOptionValue(arg, "--tt-gib", argc, argv, i, options.tt_gib, error);
        } else if (IsValueOption(arg, "--tt-min-depth")) {
            ok = ParseIntOptionValue(arg, "--tt-min-depth", argc, argv, i, options.tt_min_depth,
                                     error);
        } else if (IsValueOption(arg, "--threads")) {
            ok = ParseIntOptionValue(arg, "--threads", argc, argv, i, options.kernel_threads,
                                     error);
        } else if (IsValueOption(arg, "--blocks-per-sm")) {
            ok = ParseIntOptionValue(arg, "--blocks-per-sm", argc, argv, i, options.blocks_per_sm,
                                     error);
        } else if (IsValueOption(arg, "--max-depth")) {
            ok = ParseIntOptionValue(arg, "--max-depth", argc, argv, i, options.max_depth, error);
        } else if (IsValueOption(arg, "--verify-suite")) {
            ok = ParseStringOptionValue(arg, "--verify-suite", argc, argv, i, options.verify_suite,
                                        error);
            if (ok) {
                // A suite choice implies verification mode.
                options.verify = true;
            }
        } else if (IsValueOption(arg, "--json")) {
            ok = ParseStringOptionValue(arg, "--json", argc, argv, i, options.json_path, error);
        } else if (IsValueOption(arg, "--engine")) {
            // Both "--engine x" and "--engine=x" are refused. The separate form fails before its
            // value is read.
            error = "--engine is intentionally not supported; this fork always runs Brix";
            ok = false;
        } else if (IsValueOption(arg, "--owner-extra-mb")) {
            error = "--owner-extra-mb is intentionally not supported; owner mode is out of scope";
            ok = false;
        } else if (arg[0] == '-') {
            error = std::string("unknown option: ") + arg;
            ok = false;
        } else if (positional_count == 0 && (Is(arg, "export") || Is(arg, "frontier"))) {
            error = std::string(arg) + " is intentionally not supported in the Brix pure-perft fork";
            ok = false;
        } else if (options.verify) {
            error = "positional arguments are not supported with --verify";
            ok = false;
        } else if (positional_count == 0) {
            first_positional = arg;
            positional_count = 1;
        } else if (positional_count == 1) {
            // The second positional must be a depth. Once it is valid, the first is taken as the
            // FEN, even when it looks like a number.
            ok = ParsePositiveInt(arg, options.depth);
            if (ok) {
                options.fen = first_positional;
                positional_count = 2;
            } else {
                error = "depth must be a positive integer";
            }
        } else {
            error = "too many positional arguments";
            ok = false;
        }

        // Values already written into options stay written when parsing fails.
        if (!ok) {
            return false;
        }
    }

    // Runs only after every argument is read, so an out-of-range value is reported even when it is
    // later overridden by nothing else.
    if (!CheckRanges(options, error)) {
        return false;
    }

    // Outside verification a missing FEN is the start position, and a lone positive number
    // is the depth on it; in verification mode the suites bring their own positions.
    if (!options.verify && options.fen.empty()) {
        // Example: no positionals gives the start position at the default depth 3.
        if (positional_count == 0) {
            options.fen = kStartFen;
        } else if (ParsePositiveInt(first_positional.c_str(), options.depth)) {
            options.fen = kStartFen;
        } else {
            options.fen = first_positional;
        }
    }
    return true;
}

// Writes with printf to standard output. The caller decides whether this follows an error message
// on standard error.
void PrintUsage(const char* program) {
    std::printf("Usage:\n");
    std::printf("  %s --version\n", program);
    std::printf("  %s [depth] [--gpus 1] [--launch-depth D] [--tt-gib GiB] [--tt-min-depth N] [--tt-bank-mod 1|2|4] [--tt-lockless|--tt-locked] [--no-tt] [--static-depth|--dynamic-depth] [--gpu-root-split|--no-gpu-root-split] [--owner-split|--owner-split-only|--no-owner-split] [--owner-band-suffix N] [--owner-prefix-bits N] [--terminal-suffix-cap N] [--continuation-prefix-bits N] [--greedy] [--gpu-expand-once|--no-gpu-expand-once] [--threads T] [--blocks-per-sm B] [--metrics] [--json out.json]\n", program);
    std::printf("  %s <fen> [depth] [--gpus 1] [--launch-depth D] [--tt-gib GiB] [--tt-min-depth N] [--tt-bank-mod 1|2|4] [--tt-lockless|--tt-locked] [--no-tt] [--static-depth|--dynamic-depth] [--gpu-root-split|--no-gpu-root-split] [--owner-split|--owner-split-only|--no-owner-split] [--owner-band-suffix N] [--owner-prefix-bits N] [--terminal-suffix-cap N] [--continuation-prefix-bits N] [--greedy] [--gpu-expand-once|--no-gpu-expand-once] [--threads T] [--blocks-per-sm B] [--metrics] [--json out.json]\n", program);
    std::printf("  %s --verify [--verify-suite id] [--max-depth N] [--gpus 1] [--launch-depth D] [--tt-gib GiB] [--tt-min-depth N] [--tt-bank-mod 1|2|4] [--tt-lockless|--tt-locked] [--no-tt] [--static-depth|--dynamic-depth] [--gpu-root-split|--no-gpu-root-split] [--owner-split|--owner-split-only|--no-owner-split] [--owner-band-suffix N] [--owner-prefix-bits N] [--terminal-suffix-cap N] [--continuation-prefix-bits N] [--greedy] [--gpu-expand-once|--no-gpu-expand-once] [--threads T] [--blocks-per-sm B] [--metrics]\n", program);
    std::printf("\nDefaults:\n");
    std::printf("  A lone positive integer is treated as depth on the starting position.\n");
    std::printf("  FEN defaults to the starting position when omitted.\n");
    std::printf("  Depth defaults to 3 when omitted.\n");
    std::printf("  --tt-gib defaults to auto-sizing from free VRAM, capped at 12 GiB for the current fastpath.\n");
    std::printf("  Current tuned defaults are --launch-depth 5 --gpu-root-split --owner-split auto --owner-prefix-bits auto(5 for d10+) --terminal-suffix-cap 4 --continuation-prefix-bits 2 --static-depth --tt-bank-mod 2 --tt-lockless --threads 512 --blocks-per-sm 2.\n");
    std::printf("  --greedy restores the pre-resource-safety sizing policy for baseline performance comparisons and may consume nearly all VRAM.\n");
    std::printf("  --verify defaults to --max-depth 6 over all suites; use --verify-suite start --max-depth 12 for the long start-position gate.\n");
    std::printf("  This fork always runs the Brix node-count backend. Export, stats, owner, Dolm, and CL are out of scope.\n");
}

// kCudaTargets lists the device architectures given in options.h.
void PrintVersion() {
    std::printf("%s %s\n", kProductName, kProductVersion);
    std::printf("Executable: %s\n", "Vantiqor_Brix.exe");
    std::printf("CUDA targets: %s\n", kCudaTargets);
    std::printf("Backend: Brix pure perft\n");
}
