// Result printout, JSON escaping and the JSON report, from synthetic run records.
#include "app/device_info.h"
#include "app/report.h"
#include "app/run_modes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>

namespace {

// Runs PrintPerftResult with standard output redirected by googletest and returns everything it
// printed. Each capture must be ended by the matching GetCapturedStdout before another one starts.
std::string PrintedResult(const FastpathMetrics& metrics) {
    testing::internal::CaptureStdout();
    PrintPerftResult(metrics);
    return testing::internal::GetCapturedStdout();
}

// A depth-3 run of the start position split on the CPU: no GPU time, no table.
FastpathMetrics CpuSplitRecord() {
    // The empty braces zero every field not set below. That is why the expected printout shows
    // suffix depth 0, a TT size of 0.00 B and all device counters at 0. The rate is consistent
    // with the other figures: 8902 nodes / 0.0125 s = 712160.
    FastpathMetrics m{};
    m.depth = 3;
    m.split_ply = 3;
    m.result = 8902;
    m.split_positions = 8902;
    m.split_s = 0.001234;
    m.wall_s = 0.0125;
    m.wall_nps = 712160.0;
    m.terminal_suffix_cap = 4;
    return m;
}

// Every stage reported, every field distinct.
FastpathMetrics FullRecord() {
    // Each field gets a different value, so a field printed in another field's place changes the
    // expected text.
    FastpathMetrics m{};
    m.depth = 12;
    m.split_ply = 5;
    m.suffix_depth = 7;
    m.solve_suffix_depth = 4;
    m.split_positions = 4865609;
    // This count is above 2^53 (9007199254740992), so a JSON double could not hold it exactly. The
    // report writes it as a quoted string.
    m.result = 62854969236701747ull;
    m.split_s = 0.001234;
    m.wall_s = 0.1;
    m.gpu_s = 11.25;
    // In the printout this rate appears as the integer 100000000000000000000; in the JSON it
    // appears as 1e+20.
    m.wall_nps = 1e20;
    m.gpu_nps = 5.5e15;
    m.tt_entries = 268435456;
    // 268435456 × 24 = 6442450944 bytes, exactly 6 × 2^30. The printout shows it as "6.00 GiB".
    m.tt_bytes = 268435456ull * 24;
    m.gpu_root_split = true;
    m.gpu_expand_once = true;
    m.owner_split = true;
    m.expanded_positions = 119060324;
    m.owner_positions = 96400068;
    m.owner_max_raw_children = 123456789;
    m.owner_prefix_raw_children = 987654321;
    m.owner_prefix_max_bucket = 33333333;
    m.owner_continuation_raw_children = 5555555555ull;
    m.owner_continuation_unique = 4444444444ull;
    m.owner_continuation_max_bucket = 222222222;
    m.owner_prefix_bits = 5;
    m.owner_continuation_levels = 1;
    m.terminal_suffix_cap = 4;
    m.owner_bands = 3;
    m.expand_s = 1e-5;
    // Two thirds does not round evenly: it prints as 0.666667s (six decimals) and as
    // 0.66666666666666663 in the JSON.
    m.owner_s = 2.0 / 3.0;
    m.owner_prefix_s = 0.5;
    m.owner_continuation_s = 0.25;
    // The eight counters come out in this order: tasks, movegen calls, count-move calls, probes,
    // hits, misses, stores, collisions. The expected texts carry the values 1 to 8 in that order.
    m.device = FastDeviceMetrics{1, 2, 3, 4, 5, 6, 7, 8};
    m.validation_known = true;
    m.validation_passed = false;
    return m;
}

// With gpu_s at zero the gpuTime and gpuNps parts are left off the first line. With gpu_root_split
// false the split source is cpu-recursive-split. The expand and owner lines do not appear because
// their flags are false. The depth prints as two digits ("03"), and each time value is
// right-aligned in eight characters after one space.
TEST(PrintPerftResult, CpuSplitWithoutGpuTime) {
    EXPECT_EQ(PrintedResult(CpuSplitRecord()),
              "Perft(03):                8902, time:   0.0125 s, nps: 712160\n"
              "Fastpath metrics:\n"
              "  split ply: 3, suffix depth: 0, solve suffix depth: 0, split positions: 8902, split time: 0.001234s\n"
              "  split source: cpu-recursive-split\n"
              "  TT size: 0.00 B, entries: 0\n"
              "  GPU tasks: 0, movegen calls: 0, count-move calls: 0\n"
              "  TT probes: 0, hits: 0, misses: 0, stores: 0, collisions: 0\n");
}

// Every flag is set, so all the optional lines appear: expand-once, owner split, prefix band and
// continuation. They appear between the split source and the TT size.
TEST(PrintPerftResult, EveryStage) {
    EXPECT_EQ(PrintedResult(FullRecord()),
              "Perft(12):   62854969236701747, time:      0.1 s, nps: 100000000000000000000, gpuTime:    11.25 s, "
              "gpuNps: 5500000000000000\n"
              "Fastpath metrics:\n"
              "  split ply: 5, suffix depth: 7, solve suffix depth: 4, split positions: 4865609, split time: 0.001234s\n"
              "  split source: gpu-root-split\n"
              "  GPU expand-once: expanded positions: 119060324, expand time: 0.000010s\n"
              "  owner split: owners: 96400068, owner bands: 3, max raw children: 123456789, owner time: 0.666667s\n"
              "  owner prefix band: bits: 5, raw children: 987654321, max bucket: 33333333, prefix time: 0.500000s\n"
              "  owner continuation: levels: 1, raw children: 5555555555, owners: 4444444444, max bucket: 222222222, "
              "continuation time: 0.250000s, terminal suffix cap: 4\n"
              "  TT size: 6.00 GiB, entries: 268435456\n"
              "  GPU tasks: 1, movegen calls: 2, count-move calls: 3\n"
              "  TT probes: 4, hits: 5, misses: 6, stores: 7, collisions: 8\n");
}

// Each block starts again from FullRecord and changes only the fields it names. Any line that
// disappears is then due to those fields alone.
TEST(PrintPerftResult, OptionalLinesFollowTheirFlags) {
    const std::string prefix_line = "  owner prefix band:";
    const std::string continuation_line = "  owner continuation:";
    const std::string owner_line = "  owner split:";
    const std::string expand_line = "  GPU expand-once:";

    FastpathMetrics m = FullRecord();
    m.owner_prefix_bits = 0;  // continuation is printed whatever the prefix bits
    std::string out = PrintedResult(m);
    EXPECT_EQ(out.find(prefix_line), std::string::npos) << out;
    EXPECT_NE(out.find(continuation_line), std::string::npos) << out;

    // With no continuation levels the continuation line goes, but the prefix band line stays. The
    // two lines are gated separately.
    m = FullRecord();
    m.owner_continuation_levels = 0;
    out = PrintedResult(m);
    EXPECT_NE(out.find(prefix_line), std::string::npos) << out;
    EXPECT_EQ(out.find(continuation_line), std::string::npos) << out;

    m = FullRecord();
    m.owner_split = false;  // no owner line at all, whatever the owner fields hold
    m.gpu_expand_once = false;
    out = PrintedResult(m);
    EXPECT_EQ(out.find(owner_line), std::string::npos) << out;
    EXPECT_EQ(out.find(prefix_line), std::string::npos) << out;
    EXPECT_EQ(out.find(continuation_line), std::string::npos) << out;
    EXPECT_EQ(out.find(expand_line), std::string::npos) << out;

    m = FullRecord();
    // A time this small prints in exponent form ("1e-05") within the same eight-character field. A
    // rate of 2.0 prints as "2", without decimals.
    m.gpu_s = 1e-5;
    m.gpu_nps = 2.0;
    out = PrintedResult(m);
    EXPECT_NE(out.find(", gpuTime:    1e-05 s, gpuNps: 2\n"), std::string::npos) << out;
}

TEST(JsonEscape, FiveEscapesAndControlCharactersAndHighBytesAsUnicode) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"a\tb", "a\\tb"},
        {"line\n", "line\\n"},
        {"\r\n", "\\r\\n"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"rnbqkbnr\\pppppppp", "rnbqkbnr\\\\pppppppp"},
        {"\\\\", "\\\\\\\\"},
        {std::string("\x01", 1), "\\u0001"},
        {std::string("a\x00z", 3), "a\\u0000z"},
        {"\x1f\x08\x0c", "\\u001f\\u0008\\u000c"},
        {"\x7f", "\x7f"},
        {"\xc3\xa9t\xc3\xa9", "\\u00c3\\u00a9t\\u00c3\\u00a9"},
        {"\x80 \xff", "\\u0080 \\u00ff"},
        {"/", "/"},
    };
    // Streaming the input after a failure shows which case went wrong.
    for (const auto& c : cases) {
        EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
    }
}

// Putting the process id in the name keeps test processes that run at once from writing the same
// file.
std::string TempPath(const char* name) {
    return testing::TempDir() + "/brix_report_" + std::to_string(::getpid()) + "_" + name;
}

// Copies the whole file through its stream buffer into a string, byte for byte.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A default RunOptions has no JSON path. The call then succeeds, creates no file and prints
// nothing on standard error.
TEST(WriteJsonReport, NoPathWritesNothing) {
    RunOptions options;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(WriteJsonReport(options, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The report reads its run data from process-wide globals, not from its arguments. Each report
// check therefore sets those globals itself before writing.
TEST(WriteJsonReport, SingleRunWithEveryField) {
    gLastRunMetrics = FullRecord();
    // The quotes and tab in this name check that the GPU name passes through JSON escaping.
    gGpuName = "GPU \"X\"\tv2";
    gGpuMemoryTotalBytes = 25769803776ull;
    gGpuMemoryFreeAtStartBytes = 24696061952ull;
    RunOptions options;
    // Each backslash in the FEN must come out doubled in the JSON.
    options.fen = "rnbqkbnr\\pppppppp\\8\\8\\8\\8\\PPPPPPPP\\RNBQKBNR w KQkq - 0 1";
    options.json_path = TempPath("single.json");
    // Every option below differs from its default; the verify case further down shows the
    // defaults. A value copied from the defaults instead of from these options would change the
    // expected text.
    options.kernel_threads = 256;
    options.blocks_per_sm = 4;
    options.no_tt = true;
    options.static_depth = false;
    // The option says false while the record says true. The report must keep both: the run's value
    // under gpu_root_split and the option under option_gpu_root_split.
    options.gpu_root_split = false;
    options.gpu_expand_once = true;
    options.owner_split = false;
    options.owner_prefix_bits = 7;
    options.terminal_suffix_cap = 3;
    options.continuation_prefix_bits = 9;
    options.greedy = true;
    options.tt_min_depth = 5;
    options.tt_bank_mod = 4;
    options.tt_lockless = false;
    {
        // The file starts out 10000 bytes long, so the expected text only matches if the report
        // replaces the file rather than appending to it.
        std::ofstream stale(options.json_path);
        stale << std::string(10000, 'x');  // replaced, not appended to
    }

    // The second argument appears unchanged as "exit_code".
    ASSERT_TRUE(WriteJsonReport(options, 1));
    // The doubles match printf's %.17g output: 0.001234 becomes 0.0012340000000000001, 0.1 becomes
    // 0.10000000000000001, and 11.25 and 5.5e15 print without a fraction. tt_bytes is the
    // 6442450944 from FullRecord. The fastpath counters form a nested object that follows the flat
    // fields.
    EXPECT_EQ(ReadFile(options.json_path),
              "{\n"
              "  \"product\": \"Vantiqor Brix Pure\",\n"
              "  \"version\": \"0.1.0 build 001\",\n"
              "  \"cuda_targets\": \"75-real, 80-real, 86-real, 89-real, 90-real, 100-real, 103-real, 120-real, "
              "121-virtual\",\n"
              "  \"exit_code\": 1,\n"
              "  \"mode\": \"single\",\n"
              "  \"backend\": \"brix_fastpath_persistent_gpu_tt\",\n"
              "  \"depth\": 12,\n"
              "  \"fen\": \"rnbqkbnr\\\\pppppppp\\\\8\\\\8\\\\8\\\\8\\\\PPPPPPPP\\\\RNBQKBNR w KQkq - 0 1\",\n"
              "  \"nodes\": \"62854969236701747\",\n"
              "  \"split_ply\": 5,\n"
              "  \"suffix_depth\": 7,\n"
              "  \"solve_suffix_depth\": 4,\n"
              "  \"split_positions\": 4865609,\n"
              "  \"split_s\": 0.0012340000000000001,\n"
              "  \"gpu_root_split\": true,\n"
              "  \"gpu_expand_once\": true,\n"
              "  \"owner_split\": true,\n"
              "  \"expanded_positions\": 119060324,\n"
              "  \"owner_positions\": 96400068,\n"
              "  \"owner_bands\": 3,\n"
              "  \"owner_max_raw_children\": 123456789,\n"
              "  \"owner_prefix_bits\": 5,\n"
              "  \"owner_prefix_raw_children\": 987654321,\n"
              "  \"owner_prefix_max_bucket\": 33333333,\n"
              "  \"owner_continuation_levels\": 1,\n"
              "  \"owner_continuation_raw_children\": 5555555555,\n"
              "  \"owner_continuation_unique\": 4444444444,\n"
              "  \"owner_continuation_max_bucket\": 222222222,\n"
              "  \"terminal_suffix_cap\": 4,\n"
              "  \"expand_s\": 1.0000000000000001e-05,\n"
              "  \"owner_s\": 0.66666666666666663,\n"
              "  \"owner_prefix_s\": 0.5,\n"
              "  \"owner_continuation_s\": 0.25,\n"
              "  \"wall_s\": 0.10000000000000001,\n"
              "  \"wall_nps\": 1e+20,\n"
              "  \"gpu_s\": 11.25,\n"
              "  \"gpu_nps\": 5500000000000000,\n"
              "  \"tt_entries\": 268435456,\n"
              "  \"tt_bytes\": 6442450944,\n"
              "  \"kernel_threads\": 256,\n"
              "  \"blocks_per_sm\": 4,\n"
              "  \"no_tt\": true,\n"
              "  \"static_depth\": false,\n"
              "  \"option_gpu_root_split\": false,\n"
              "  \"option_gpu_expand_once\": true,\n"
              "  \"option_owner_split\": false,\n"
              "  \"option_owner_band_suffix\": -1,\n"
              "  \"option_owner_prefix_bits\": 7,\n"
              "  \"option_terminal_suffix_cap\": 3,\n"
              "  \"option_continuation_prefix_bits\": 9,\n"
              "  \"option_greedy\": true,\n"
              "  \"tt_min_depth\": 5,\n"
              "  \"tt_bank_mod\": 4,\n"
              "  \"tt_lockless\": false,\n"
              "  \"gpu_name\": \"GPU \\\"X\\\"\\tv2\",\n"
              "  \"gpu_memory_total_bytes\": 25769803776,\n"
              "  \"gpu_memory_free_at_start_bytes\": 24696061952,\n"
              "  \"validation_known\": true,\n"
              "  \"validation_passed\": false,\n"
              "  \"fastpath\": {\n"
              "    \"tasks\": 1,\n"
              "    \"movegen_calls\": 2,\n"
              "    \"count_moves_calls\": 3,\n"
              "    \"tt_probes\": 4,\n"
              "    \"tt_hits\": 5,\n"
              "    \"tt_misses\": 6,\n"
              "    \"tt_stores\": 7,\n"
              "    \"tt_collisions\": 8\n"
              "  }\n"
              "}\n");
    // Removes the report so later runs start without it.
    std::remove(options.json_path.c_str());
}

// With a zeroed record and default options, the report still writes every key, in the same order
// as the single-run case.
TEST(WriteJsonReport, VerifyModeWithNothingRunIsAllZero) {
    gLastRunMetrics = FastpathMetrics{};  // no suite run
    gGpuName.clear();
    gGpuMemoryTotalBytes = 0;
    gGpuMemoryFreeAtStartBytes = 0;
    RunOptions options;  // as after "--verify --verify-suite nothing"
    options.verify = true;
    options.verify_suite = "nothing";
    options.json_path = TempPath("verify.json");
    // Exit code 1 and mode "verify" come from the arguments and options. Everything else is zero,
    // empty or a default.
    ASSERT_TRUE(WriteJsonReport(options, 1));
    EXPECT_EQ(ReadFile(options.json_path),
              "{\n"
              "  \"product\": \"Vantiqor Brix Pure\",\n"
              "  \"version\": \"0.1.0 build 001\",\n"
              "  \"cuda_targets\": \"75-real, 80-real, 86-real, 89-real, 90-real, 100-real, 103-real, 120-real, "
              "121-virtual\",\n"
              "  \"exit_code\": 1,\n"
              "  \"mode\": \"verify\",\n"
              "  \"backend\": \"brix_fastpath_persistent_gpu_tt\",\n"
              "  \"depth\": 0,\n"
              "  \"fen\": \"\",\n"
              "  \"nodes\": \"0\",\n"
              "  \"split_ply\": 0,\n"
              "  \"suffix_depth\": 0,\n"
              "  \"solve_suffix_depth\": 0,\n"
              "  \"split_positions\": 0,\n"
              "  \"split_s\": 0,\n"
              "  \"gpu_root_split\": false,\n"
              "  \"gpu_expand_once\": false,\n"
              "  \"owner_split\": false,\n"
              "  \"expanded_positions\": 0,\n"
              "  \"owner_positions\": 0,\n"
              "  \"owner_bands\": 0,\n"
              "  \"owner_max_raw_children\": 0,\n"
              "  \"owner_prefix_bits\": 0,\n"
              "  \"owner_prefix_raw_children\": 0,\n"
              "  \"owner_prefix_max_bucket\": 0,\n"
              "  \"owner_continuation_levels\": 0,\n"
              "  \"owner_continuation_raw_children\": 0,\n"
              "  \"owner_continuation_unique\": 0,\n"
              "  \"owner_continuation_max_bucket\": 0,\n"
              "  \"terminal_suffix_cap\": 0,\n"
              "  \"expand_s\": 0,\n"
              "  \"owner_s\": 0,\n"
              "  \"owner_prefix_s\": 0,\n"
              "  \"owner_continuation_s\": 0,\n"
              "  \"wall_s\": 0,\n"
              "  \"wall_nps\": 0,\n"
              "  \"gpu_s\": 0,\n"
              "  \"gpu_nps\": 0,\n"
              "  \"tt_entries\": 0,\n"
              "  \"tt_bytes\": 0,\n"
              "  \"kernel_threads\": 512,\n"
              "  \"blocks_per_sm\": 2,\n"
              "  \"no_tt\": false,\n"
              "  \"static_depth\": true,\n"
              "  \"option_gpu_root_split\": true,\n"
              "  \"option_gpu_expand_once\": false,\n"
              "  \"option_owner_split\": true,\n"
              "  \"option_owner_band_suffix\": -1,\n"
              "  \"option_owner_prefix_bits\": 0,\n"
              "  \"option_terminal_suffix_cap\": 4,\n"
              "  \"option_continuation_prefix_bits\": 2,\n"
              "  \"option_greedy\": false,\n"
              "  \"tt_min_depth\": 2,\n"
              "  \"tt_bank_mod\": 2,\n"
              "  \"tt_lockless\": true,\n"
              "  \"gpu_name\": \"\",\n"
              "  \"gpu_memory_total_bytes\": 0,\n"
              "  \"gpu_memory_free_at_start_bytes\": 0,\n"
              "  \"validation_known\": false,\n"
              "  \"validation_passed\": false,\n"
              "  \"fastpath\": {\n"
              "    \"tasks\": 0,\n"
              "    \"movegen_calls\": 0,\n"
              "    \"count_moves_calls\": 0,\n"
              "    \"tt_probes\": 0,\n"
              "    \"tt_hits\": 0,\n"
              "    \"tt_misses\": 0,\n"
              "    \"tt_stores\": 0,\n"
              "    \"tt_collisions\": 0\n"
              "  }\n"
              "}\n");
    std::remove(options.json_path.c_str());
}

// The largest uint64, 2^64 − 1, must be written with all twenty digits.
TEST(WriteJsonReport, NodesAsTextKeepAll64Bits) {
    gLastRunMetrics = FastpathMetrics{};
    // This record is set after the zeroing, so every other field stays zero.
    gLastRunMetrics.result = 18446744073709551615ull;
    RunOptions options;
    options.json_path = TempPath("nodes.json");
    ASSERT_TRUE(WriteJsonReport(options, 0));
    const std::string text = ReadFile(options.json_path);
    EXPECT_NE(text.find("\n  \"nodes\": \"18446744073709551615\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"exit_code\": 0,\n"), std::string::npos) << text;
    std::remove(options.json_path.c_str());
}

// The parent directory of this path is never created, so opening the file fails.
TEST(WriteJsonReport, PathThatCannotBeOpenedFails) {
    RunOptions options;
    options.json_path = TempPath("no_such_dir") + "/report.json";
    testing::internal::CaptureStderr();
    // A failed open returns false and names the path on standard error.
    EXPECT_FALSE(WriteJsonReport(options, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open JSON output path: " + options.json_path + "\n");
}

// Opening /dev/full succeeds, but writes to it fail for lack of space. The report therefore has to
// check its writes as well as its open, and it reports this with a different message.
TEST(WriteJsonReport, WriteFailureAfterOpenFails) {
    // This probe open only checks that /dev/full exists here; the file is closed right away.
    std::FILE* probe = std::fopen("/dev/full", "w");
    if (probe == nullptr) GTEST_SKIP() << "/dev/full is not available here";
    std::fclose(probe);
    RunOptions options;
    // The report writes straight to the device path given, so the failing write comes from this
    // path and not from a temporary file.
    options.json_path = "/dev/full";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteJsonReport(options, 0));
    // The message says "write" rather than "open", which separates this failure from the
    // failed-open case above.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to write JSON output path: /dev/full\n");
}

}  // namespace
