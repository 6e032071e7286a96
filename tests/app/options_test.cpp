// Command-line parsing into RunOptions.
#include "app/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A FEN compared verbatim against the parsed `fen` field, so the parser must keep a position
// string exactly as given, spaces included.
const char kKiwipete[] = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";

// Argument vector with the program name first, as main receives it.
struct Argv {
    // The program name is inserted first, so the parser's `argv[1]` is the first row argument.
    // Pointers are taken only after every insert, so they point into the final strings.
    explicit Argv(const std::vector<std::string>& args) : storage(args) {
        storage.insert(storage.begin(), "Vantiqor_Brix");
        for (std::string& s : storage) {
            pointers.push_back(s.data());
        }
        // The trailing null matches the convention `argv[argc] == nullptr` and is not counted by
        // `argc()`.
        pointers.push_back(nullptr);
    }
    // The count includes the program name. For example, `{"--gpus", "2"}` gives 3.
    int argc() const { return static_cast<int>(storage.size()); }
    // The returned array points into `storage`, so it stays valid only while this `Argv` lives.
    char** argv() { return pointers.data(); }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

// Compares every `RunOptions` field and streams the field's name, so a failure says which field
// differs. A field missing from this list goes unchecked by every table row.
void ExpectSameOptions(const RunOptions& actual, const RunOptions& expected) {
    EXPECT_EQ(actual.verify, expected.verify) << "verify";
    EXPECT_EQ(actual.help, expected.help) << "help";
    EXPECT_EQ(actual.version, expected.version) << "version";
    EXPECT_EQ(actual.metrics, expected.metrics) << "metrics";
    EXPECT_EQ(actual.verify_suite, expected.verify_suite) << "verify_suite";
    EXPECT_EQ(actual.fen, expected.fen) << "fen";
    EXPECT_EQ(actual.json_path, expected.json_path) << "json_path";
    EXPECT_EQ(actual.depth, expected.depth) << "depth";
    EXPECT_EQ(actual.gpus, expected.gpus) << "gpus";
    EXPECT_EQ(actual.launch_depth, expected.launch_depth) << "launch_depth";
    EXPECT_EQ(actual.max_depth, expected.max_depth) << "max_depth";
    EXPECT_EQ(actual.tt_gib, expected.tt_gib) << "tt_gib";
    EXPECT_EQ(actual.tt_min_depth, expected.tt_min_depth) << "tt_min_depth";
    EXPECT_EQ(actual.kernel_threads, expected.kernel_threads) << "kernel_threads";
    EXPECT_EQ(actual.blocks_per_sm, expected.blocks_per_sm) << "blocks_per_sm";
    EXPECT_EQ(actual.no_tt, expected.no_tt) << "no_tt";
    EXPECT_EQ(actual.tt_bank_mod, expected.tt_bank_mod) << "tt_bank_mod";
    EXPECT_EQ(actual.tt_lockless, expected.tt_lockless) << "tt_lockless";
    EXPECT_EQ(actual.static_depth, expected.static_depth) << "static_depth";
    EXPECT_EQ(actual.gpu_root_split, expected.gpu_root_split) << "gpu_root_split";
    EXPECT_EQ(actual.gpu_expand_once, expected.gpu_expand_once) << "gpu_expand_once";
    EXPECT_EQ(actual.owner_split, expected.owner_split) << "owner_split";
    EXPECT_EQ(actual.greedy, expected.greedy) << "greedy";
    EXPECT_EQ(actual.owner_band_suffix, expected.owner_band_suffix) << "owner_band_suffix";
    EXPECT_EQ(actual.owner_prefix_bits, expected.owner_prefix_bits) << "owner_prefix_bits";
    EXPECT_EQ(actual.terminal_suffix_cap, expected.terminal_suffix_cap) << "terminal_suffix_cap";
    EXPECT_EQ(actual.continuation_prefix_bits, expected.continuation_prefix_bits)
        << "continuation_prefix_bits";
}

// Pins each default. The table rows describe results as changes from a default record, so a
// changed default shows up here first.
TEST(RunOptionsDefaults, EveryField) {
    const RunOptions o;
    EXPECT_FALSE(o.verify);
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.version);
    EXPECT_FALSE(o.metrics);
    EXPECT_EQ(o.verify_suite, "");
    EXPECT_EQ(o.fen, "");
    EXPECT_EQ(o.json_path, "");
    EXPECT_EQ(o.depth, 3);
    EXPECT_EQ(o.gpus, 1);
    EXPECT_EQ(o.launch_depth, -1);
    EXPECT_EQ(o.max_depth, 6);
    EXPECT_EQ(o.tt_gib, 0);
    EXPECT_EQ(o.tt_min_depth, 2);
    EXPECT_EQ(o.kernel_threads, 512);
    EXPECT_EQ(o.blocks_per_sm, 2);
    EXPECT_FALSE(o.no_tt);
    EXPECT_EQ(o.tt_bank_mod, 2);
    EXPECT_TRUE(o.tt_lockless);
    EXPECT_TRUE(o.static_depth);
    EXPECT_TRUE(o.gpu_root_split);
    EXPECT_FALSE(o.gpu_expand_once);
    EXPECT_TRUE(o.owner_split);
    EXPECT_FALSE(o.greedy);
    EXPECT_EQ(o.owner_band_suffix, -1);
    EXPECT_EQ(o.owner_prefix_bits, 0);
    EXPECT_EQ(o.terminal_suffix_cap, 4);
    EXPECT_EQ(o.continuation_prefix_bits, 2);
    // `Start` copies `kStartFen`, so its exact text is pinned here as well.
    EXPECT_STREQ(kStartFen, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
}

// One row: the arguments after the program name, the result, the error on failure and,
// on success, the changes from the defaults that give the whole expected record.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string error;
    // `expect` is applied to a default `RunOptions`. It is null for failing rows and only called
    // when `ok` is true.
    std::function<void(RunOptions&)> expect;
};

// GoogleTest prints a parameter through this overload. Printing only the name keeps failure output
// readable and never formats the `std::function`.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// When no FEN is given outside verification, the parser fills in the start position, so most
// passing rows call this.
void Start(RunOptions& o) { o.fen = kStartFen; }

// A passing row expects an empty error string, so the parser must leave `error` untouched on
// success.
ParseCase Pass(const char* name, std::vector<std::string> args,
               std::function<void(RunOptions&)> expect) {
    return {name, std::move(args), true, "", std::move(expect)};
}

// A failing row has no record to check, so `expect` stays null.
ParseCase Fail(const char* name, std::vector<std::string> args, std::string error) {
    return {name, std::move(args), false, std::move(error), nullptr};
}

// Shared expected messages. Errors are compared exactly, so any change in wording must be made
// here too.
const char kThreadsRange[] = "--threads must be a positive multiple of 32 no larger than 1024";
const char kMaxDepthCap[] = "--max-depth is capped at 12 for this validation milestone";
const char kEngine[] = "--engine is intentionally not supported; this fork always runs Brix";
const char kOwnerExtra[] =
    "--owner-extra-mb is intentionally not supported; owner mode is out of scope";
const char kDepthPositive[] = "depth must be a positive integer";
const char kNoPositionalWithVerify[] = "positional arguments are not supported with --verify";

// A lone positional is the depth only if `strtol` reads the whole text as a positive integer.
// Leading blanks and a plus sign are allowed, and values above 2147483647 saturate. Anything else
// is a FEN, including "0", "5x", "7 " and "". With two positionals the first is always the FEN and
// the second must be a positive depth. A leading "-" marks an option.
const ParseCase kCases[] = {
    // Positional arguments.
    Pass("NoArguments", {}, Start),
    Pass("LoneNumberIsDepth", {"5"}, [](RunOptions& o) { o.fen = kStartFen; o.depth = 5; }),
    Pass("LoneSignedNumberIsDepth", {"+5"}, [](RunOptions& o) { o.fen = kStartFen; o.depth = 5; }),
    Pass("LeadingBlankNumberIsDepth", {" 7"}, [](RunOptions& o) { o.fen = kStartFen; o.depth = 7; }),
    Pass("LoneZeroIsFen", {"0"}, [](RunOptions& o) { o.fen = "0"; }),
    Pass("LoneNumberWithTailIsFen", {"5x"}, [](RunOptions& o) { o.fen = "5x"; }),
    Pass("TrailingBlankIsFen", {"7 "}, [](RunOptions& o) { o.fen = "7 "; }),
    Pass("LoneEmptyArgumentIsFen", {""}, [](RunOptions& o) { o.fen = ""; }),
    Pass("LoneFenKeepsDefaultDepth", {kKiwipete}, [](RunOptions& o) { o.fen = kKiwipete; }),
    Pass("FenAndDepth", {kKiwipete, "4"}, [](RunOptions& o) { o.fen = kKiwipete; o.depth = 4; }),
    Pass("FirstOfTwoIsAlwaysFen", {"7", "5"}, [](RunOptions& o) { o.fen = "7"; o.depth = 5; }),
    Pass("HugeDepthSaturates", {"99999999999999999999"},
         [](RunOptions& o) { o.fen = kStartFen; o.depth = 2147483647; }),
    Pass("DepthJustPast32BitsSaturates", {kKiwipete, "2147483648"},
         [](RunOptions& o) { o.fen = kKiwipete; o.depth = 2147483647; }),
    Pass("OptionsAndPositionalsMix", {"--gpus", "2", kKiwipete, "--metrics", "6"},
         [](RunOptions& o) { o.gpus = 2; o.fen = kKiwipete; o.metrics = true; o.depth = 6; }),
    Fail("NegativeNumberIsUnknownOption", {"-5"}, "unknown option: -5"),
    Fail("LoneDashIsUnknownOption", {"-"}, "unknown option: -"),
    Fail("DoubleDashIsUnknownOption", {"--"}, "unknown option: --"),
    Fail("FenThenZero", {kKiwipete, "0"}, kDepthPositive),
    Fail("FenThenEmptyDepth", {kKiwipete, ""}, kDepthPositive),
    Fail("ThreePositionals", {kKiwipete, "4", "x"}, "too many positional arguments"),
    Fail("ExportFirst", {"export"},
         "export is intentionally not supported in the Brix pure-perft fork"),
    Fail("FrontierFirst", {"frontier", "3"},
         "frontier is intentionally not supported in the Brix pure-perft fork"),
    Fail("ExportSecond", {kKiwipete, "export"}, kDepthPositive),
    Fail("FrontierSecond", {"5", "frontier"}, kDepthPositive),
    Fail("ExportBeforeVerifyCheck", {"--verify", "export"},
         "export is intentionally not supported in the Brix pure-perft fork"),

    // Verification mode.
    Fail("VerifyThenPositional", {"--verify", "5"}, kNoPositionalWithVerify),
    Fail("VerifySuiteThenPositional", {"--verify-suite", "start", kKiwipete},
         kNoPositionalWithVerify),
    Pass("PositionalThenVerify", {"5", "--verify"}, [](RunOptions& o) { o.verify = true; }),
    Pass("TwoPositionalsThenVerify", {kKiwipete, "4", "--verify"},
         [](RunOptions& o) { o.verify = true; o.fen = kKiwipete; o.depth = 4; }),
    Pass("VerifySuiteAloneVerifies", {"--verify-suite", "cpw2"},
         [](RunOptions& o) { o.verify = true; o.verify_suite = "cpw2"; }),
    Pass("VerifyMaxDepth12", {"--verify", "--max-depth", "12"},
         [](RunOptions& o) { o.verify = true; o.max_depth = 12; }),
    Fail("VerifyMaxDepth13", {"--verify", "--max-depth", "13"}, kMaxDepthCap),
    Fail("SingleRunMaxDepth13", {"--max-depth", "13"}, kMaxDepthCap),

    // --help, -h and --version end parsing at once.
    Pass("HelpBeforeUnknownOption", {"--help", "--bogus"}, [](RunOptions& o) { o.help = true; }),
    Pass("ShortHelpBeforeUnknownOption", {"-h", "--bogus"}, [](RunOptions& o) { o.help = true; }),
    Pass("HelpAfterBadThreads", {"--threads", "48", "--help"},
         [](RunOptions& o) { o.kernel_threads = 48; o.help = true; }),
    Pass("VersionBeforeBadValue", {"--version", "--gpus"}, [](RunOptions& o) { o.version = true; }),
    Fail("UnknownOptionBeforeHelp", {"--bogus", "--help"}, "unknown option: --bogus"),
    Fail("OptionsAreCaseSensitive", {"--HELP"}, "unknown option: --HELP"),

    // Values: next argument or "=" form; strtol rules; 1 to 2147483647.
    Pass("GpusTwoPassesParsing", {"--gpus", "2"}, [](RunOptions& o) { Start(o); o.gpus = 2; }),
    Fail("GpusLast", {"--gpus"}, "missing value for option --gpus"),
    Fail("GpusThenFlag", {"--gpus", "--metrics"},
         "invalid numeric value for option --gpus: --metrics"),
    Fail("GpusEmptyInline", {"--gpus="}, "invalid numeric value for option --gpus: "),
    Fail("JsonLast", {"--json"}, "missing value for option --json"),
    Pass("JsonTakesFlagText", {"--json", "--metrics"},
         [](RunOptions& o) { Start(o); o.json_path = "--metrics"; }),
    Pass("JsonEmptyInline", {"--json="}, Start),
    Pass("JsonInlineKeepsLaterEquals", {"--json=a=b.json"},
         [](RunOptions& o) { Start(o); o.json_path = "a=b.json"; }),
    Fail("ThreadsZero", {"--threads", "0"}, "invalid numeric value for option --threads: 0"),
    Fail("ThreadsZeroInline", {"--threads=0"}, "invalid numeric value for option --threads: 0"),
    Fail("ThreadsNegative", {"--threads", "-32"}, "invalid numeric value for option --threads: -32"),
    Fail("ThreadsTrailingBlank", {"--threads", "64 "},
         "invalid numeric value for option --threads: 64 "),
    Fail("ThreadsHex", {"--threads", "0x40"}, "invalid numeric value for option --threads: 0x40"),
    Pass("ThreadsSignAndBlank", {"--threads", " +64"},
         [](RunOptions& o) { Start(o); o.kernel_threads = 64; }),
    Pass("HugeValueSaturatesInRange", {"--tt-gib", "99999999999"},
         [](RunOptions& o) { Start(o); o.tt_gib = 2147483647; }),
    Fail("OwnerPrefixBitsZero", {"--owner-prefix-bits", "0"},
         "invalid numeric value for option --owner-prefix-bits: 0"),
    Fail("LaunchDepthMinusOne", {"--launch-depth=-1"},
         "invalid numeric value for option --launch-depth: -1"),
    Pass("EveryValueOptionInline",
         {"--owner-band-suffix=3", "--owner-prefix-bits=4", "--terminal-suffix-cap=5",
          "--continuation-prefix-bits=6", "--tt-bank-mod=1", "--gpus=3", "--launch-depth=7",
          "--tt-gib=8", "--tt-min-depth=9", "--threads=64", "--blocks-per-sm=10", "--max-depth=11",
          "--verify-suite=cpw4", "--json=out.json"},
         [](RunOptions& o) {
             // Each value option is given once in `name=value` form, so the whole inline path is
             // checked in one row.
             o.owner_band_suffix = 3;
             o.owner_prefix_bits = 4;
             o.terminal_suffix_cap = 5;
             o.continuation_prefix_bits = 6;
             o.tt_bank_mod = 1;
             o.gpus = 3;
             o.launch_depth = 7;
             o.tt_gib = 8;
             o.tt_min_depth = 9;
             o.kernel_threads = 64;
             o.blocks_per_sm = 10;
             o.max_depth = 11;
             // `--verify-suite` also sets `verify`, which is why this record keeps an empty `fen`
             // and never calls `Start`.
             o.verify_suite = "cpw4";
             o.verify = true;
             o.json_path = "out.json";
         }),
    Pass("EveryValueOptionSeparate",
         {"--owner-band-suffix", "10", "--owner-prefix-bits", "16", "--terminal-suffix-cap", "10",
          "--continuation-prefix-bits", "16", "--tt-bank-mod", "4", "--gpus", "1",
          "--launch-depth", "2", "--tt-gib", "1", "--tt-min-depth", "32", "--threads", "1024",
          "--blocks-per-sm", "32", "--max-depth", "1", "--json", "r.json", "9"},
         [](RunOptions& o) {
             // Values at the top of each range pass. `--gpus 1` equals the default, so this row
             // does not change `gpus`.
             o.owner_band_suffix = 10;
             o.owner_prefix_bits = 16;
             o.terminal_suffix_cap = 10;
             o.continuation_prefix_bits = 16;
             o.tt_bank_mod = 4;
             o.launch_depth = 2;
             o.tt_gib = 1;
             o.tt_min_depth = 32;
             o.kernel_threads = 1024;
             o.blocks_per_sm = 32;
             o.max_depth = 1;
             o.json_path = "r.json";
             // The trailing "9" is a lone positional, so it becomes the depth, and the start
             // position fills `fen`.
             o.fen = kStartFen;
             o.depth = 9;
         }),

    // Flags: exact text only; later settings win.
    Pass("EveryFlagAwayFromDefault",
         {"--metrics", "--dynamic-depth", "--no-gpu-root-split", "--gpu-expand-once",
          "--no-owner-split", "--greedy", "--no-tt", "--tt-locked"},
         [](RunOptions& o) {
             // Every flag moved from its default. The next row sets each one back with its
             // opposite, showing that later settings win.
             Start(o);
             o.metrics = true;
             // `--dynamic-depth` clears `static_depth`, and `--static-depth` sets it again.
             o.static_depth = false;
             o.gpu_root_split = false;
             o.gpu_expand_once = true;
             // `--no-owner-split` clears `owner_split`. Later rows show that `--owner-split`,
             // `--owner-split-only`, `--owner-band-suffix` and `--owner-prefix-bits` each set it
             // back, but a prefix-bits value given before it leaves it false.
             o.owner_split = false;
             o.greedy = true;
             o.no_tt = true;
             // `--tt-locked` clears `tt_lockless`. In the same last-wins way, `--tt-parity-bank`
             // after `--tt-bank-mod 4` brings `tt_bank_mod` back to 2.
             o.tt_lockless = false;
         }),
    Pass("EveryFlagPairBack",
         {"--dynamic-depth", "--static-depth", "--no-gpu-root-split", "--gpu-root-split",
          "--gpu-expand-once", "--no-gpu-expand-once", "--tt-locked", "--tt-lockless"},
         Start),
    Fail("FlagWithValue", {"--metrics=1"}, "unknown option: --metrics=1"),
    Fail("VerifyWithValue", {"--verify=1"}, "unknown option: --verify=1"),
    Pass("SplitOnlyThenBandSuffix", {"--owner-split-only", "--owner-band-suffix", "3"},
         [](RunOptions& o) { Start(o); o.owner_band_suffix = 3; }),
    Pass("BandSuffixThenSplitOnly", {"--owner-band-suffix", "3", "--owner-split-only"},
         [](RunOptions& o) { Start(o); o.owner_band_suffix = 0; }),
    Pass("NoOwnerSplitUndoneByOwnerSplit", {"--no-owner-split", "--owner-split"}, Start),
    Pass("NoOwnerSplitUndoneBySplitOnly", {"--no-owner-split", "--owner-split-only"},
         [](RunOptions& o) { Start(o); o.owner_band_suffix = 0; }),
    Pass("NoOwnerSplitUndoneByBandSuffix", {"--no-owner-split", "--owner-band-suffix=2"},
         [](RunOptions& o) { Start(o); o.owner_band_suffix = 2; }),
    Pass("NoOwnerSplitUndoneByPrefixBits", {"--no-owner-split", "--owner-prefix-bits", "5"},
         [](RunOptions& o) { Start(o); o.owner_prefix_bits = 5; }),
    Pass("PrefixBitsThenNoOwnerSplit", {"--owner-prefix-bits", "5", "--no-owner-split"},
         [](RunOptions& o) { Start(o); o.owner_prefix_bits = 5; o.owner_split = false; }),
    Pass("ParityBankThenBankMod", {"--tt-parity-bank", "--tt-bank-mod", "4"},
         [](RunOptions& o) { Start(o); o.tt_bank_mod = 4; }),
    Pass("BankModThenParityBank", {"--tt-bank-mod", "4", "--tt-parity-bank"}, Start),
    Pass("RepeatedOptionLastWins", {"--gpus", "3", "--gpus=5"},
         [](RunOptions& o) { Start(o); o.gpus = 5; }),

    // Rejected options.
    Fail("EngineExact", {"--engine", "brix"}, kEngine),
    Fail("EngineInline", {"--engine=brix"}, kEngine),
    Fail("EngineInlineEmpty", {"--engine="}, kEngine),
    Fail("EngineWithoutEquals", {"--engineX"}, "unknown option: --engineX"),
    Fail("OwnerExtraMbExact", {"--owner-extra-mb", "64"}, kOwnerExtra),
    Fail("OwnerExtraMbInline", {"--owner-extra-mb=64"}, kOwnerExtra),
    Fail("OwnerExtraMbWithoutEquals", {"--owner-extra-mb64"}, "unknown option: --owner-extra-mb64"),

    // Range checks, in their order; each at its first bad value.
    Pass("Threads32", {"--threads", "32"}, [](RunOptions& o) { Start(o); o.kernel_threads = 32; }),
    Pass("Threads1024", {"--threads", "1024"},
         [](RunOptions& o) { Start(o); o.kernel_threads = 1024; }),
    Fail("Threads48", {"--threads", "48"}, kThreadsRange),
    Fail("Threads1056", {"--threads=1056"}, kThreadsRange),
    Fail("MaxDepthReportedBeforeThreads", {"--max-depth", "20", "--threads", "7"}, kMaxDepthCap),
    Fail("ThreadsReportedBeforeBlocks", {"--blocks-per-sm", "33", "--threads", "7"},
         kThreadsRange),
    Fail("BlocksPerSm33", {"--blocks-per-sm", "33"}, "--blocks-per-sm must be between 1 and 32"),
    Fail("TtMinDepth1", {"--tt-min-depth", "1"}, "--tt-min-depth must be between 2 and 32"),
    Fail("TtMinDepth33", {"--tt-min-depth", "33"}, "--tt-min-depth must be between 2 and 32"),
    Fail("TtBankMod3", {"--tt-bank-mod", "3"}, "--tt-bank-mod must be one of 1, 2, or 4"),
    Fail("TtBankMod8", {"--tt-bank-mod", "8"}, "--tt-bank-mod must be one of 1, 2, or 4"),
    Fail("OwnerBandSuffix11", {"--owner-band-suffix", "11"},
         "--owner-band-suffix must be between 1 and 10, or leave it omitted for auto"),
    Fail("OwnerPrefixBits17", {"--owner-prefix-bits", "17"},
         "--owner-prefix-bits must be between 0 and 16"),
    Fail("TerminalSuffixCap11", {"--terminal-suffix-cap", "11"},
         "--terminal-suffix-cap must be between 1 and 10"),
    Fail("ContinuationPrefixBits17", {"--continuation-prefix-bits", "17"},
         "--continuation-prefix-bits must be between 1 and 16"),
    Fail("RangeCheckAfterPositionals", {"--tt-bank-mod", "3", kKiwipete, "4"},
         "--tt-bank-mod must be one of 1, 2, or 4"),
};

// A value-parameterised fixture, instantiated once per `kCases` row.
class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, ResultErrorAndRecord) {
    const ParseCase& c = GetParam();
    Argv args(c.args);
    RunOptions options;
    std::string error;
    // `ParseCommandLine` fills `options` in place and writes `error` only on failure.
    // `HelpAfterBadThreads` shows `--help` returning true before range checks, keeping a
    // `kernel_threads` of 48.
    const bool ok = ParseCommandLine(args.argc(), args.argv(), options, error);
    // `ASSERT` stops the test here when the result is wrong, so the record is not compared, and
    // the parser's message is printed for diagnosis.
    ASSERT_EQ(ok, c.ok) << "error: " << error;
    // Exact comparison pins which error wins. Range checks run after every argument is read, in a
    // fixed order: max-depth, then threads, then blocks-per-sm, and so on.
    EXPECT_EQ(error, c.error);
    if (c.ok) {
        // The expected record starts from defaults and gets only the row's changes, so any field
        // the parser touches that the row did not name fails the comparison.
        RunOptions expected;
        c.expect(expected);
        ExpectSameOptions(options, expected);
    }
}

// The test names come from the row names. GoogleTest requires them to be unique and made of
// letters, digits and underscores, so new rows must follow that.
INSTANTIATE_TEST_SUITE_P(Cases, ParseCommandLineTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ParseCase>& info) {
                             return std::string(info.param.name);
                         });

// The value readers advance past a separate value, not past an inline one, and leave the
// target untouched on failure.
TEST(OptionValueReaders, IndexAndStoreContract) {
    // With the program name at index 0, "--gpus" is at 1, "7" at 2, "--gpus=9" at 3, "--gpus" at
    // 4, "x" at 5 and "--json=" at 6.
    Argv args({"--gpus", "7", "--gpus=9", "--gpus", "x", "--json="});
    std::string error;
    std::int32_t value = -4;
    // `index` starts at the option's own position. A separate value moves it onto the value it
    // consumed, here from 1 to 2.
    int index = 1;
    ASSERT_TRUE(ParseIntOptionValue(args.argv()[1], "--gpus", args.argc(), args.argv(), index,
                                    value, error));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(index, 2);

    index = 3;
    // An inline value is read from the option's own text, so `index` stays at 3.
    ASSERT_TRUE(ParseIntOptionValue(args.argv()[3], "--gpus", args.argc(), args.argv(), index,
                                    value, error));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(index, 3);

    index = 4;
    // "x" is not a number, so the reader fails, `value` keeps the earlier 9 and the message quotes
    // the bad text.
    EXPECT_FALSE(ParseIntOptionValue(args.argv()[4], "--gpus", args.argc(), args.argv(), index,
                                     value, error));
    EXPECT_EQ(value, 9);
    EXPECT_EQ(error, "invalid numeric value for option --gpus: x");

    std::string text = "unchanged";
    index = 6;
    // An empty inline value is accepted for strings. It stores "" over "unchanged" and leaves
    // `index` at 6.
    ASSERT_TRUE(ParseStringOptionValue(args.argv()[6], "--json", args.argc(), args.argv(), index,
                                       text, error));
    EXPECT_EQ(text, "");
    EXPECT_EQ(index, 6);
}

}  // namespace
