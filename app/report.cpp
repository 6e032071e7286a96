// Result printout and JSON report.
#include "app/report.h"

#include "app/device_info.h"
#include "app/run_modes.h"
#include "pipeline/memory_budget.h"

#include <cstdio>
#include <fstream>

// Prints the result line, then the fastpath metrics. Blocks whose feature did not run are left
// out.
void PrintPerftResult(const FastpathMetrics& metrics) {
    // Depth shows at least two digits and the node count is right-aligned in 20 columns. For
    // example, depth 5 prints as "Perft(05):".
    std::printf("Perft(%02u):%20llu, time: %8g s, nps: %.0f", metrics.depth, metrics.result, metrics.wall_s,
                metrics.wall_nps);
    // The GPU timing appears only when a positive GPU time was measured.
    if (metrics.gpu_s > 0) std::printf(", gpuTime: %8g s, gpuNps: %.0f", metrics.gpu_s, metrics.gpu_nps);
    std::printf("\n");

    std::printf("Fastpath metrics:\n");
    std::printf("  split ply: %u, suffix depth: %u, solve suffix depth: %u, split positions: %llu, split time: %.6fs\n",
                metrics.split_ply, metrics.suffix_depth, metrics.solve_suffix_depth, metrics.split_positions,
                metrics.split_s);
    std::printf("  split source: %s\n", metrics.gpu_root_split ? "gpu-root-split" : "cpu-recursive-split");
    if (metrics.gpu_expand_once) {
        std::printf("  GPU expand-once: expanded positions: %llu, expand time: %.6fs\n", metrics.expanded_positions,
                    metrics.expand_s);
    }
    if (metrics.owner_split) {
        std::printf("  owner split: owners: %llu, owner bands: %u, max raw children: %llu, owner time: %.6fs\n",
                    metrics.owner_positions, metrics.owner_bands, metrics.owner_max_raw_children, metrics.owner_s);
        // Prefix-band and continuation figures print only inside the owner-split block, and only
        // when nonzero.
        if (metrics.owner_prefix_bits != 0) {
            std::printf("  owner prefix band: bits: %u, raw children: %llu, max bucket: %llu, prefix time: %.6fs\n",
                        metrics.owner_prefix_bits, metrics.owner_prefix_raw_children, metrics.owner_prefix_max_bucket,
                        metrics.owner_prefix_s);
        }
        if (metrics.owner_continuation_levels != 0) {
            std::printf("  owner continuation: levels: %u, raw children: %llu, owners: %llu, max bucket: %llu, "
                        "continuation time: %.6fs, terminal suffix cap: %u\n",
                        metrics.owner_continuation_levels, metrics.owner_continuation_raw_children,
                        metrics.owner_continuation_unique, metrics.owner_continuation_max_bucket,
                        metrics.owner_continuation_s, metrics.terminal_suffix_cap);
        }
    }
    // TT size is shown through FormatBytes; the entry count is printed as a raw number.
    std::printf("  TT size: %s, entries: %llu\n", FormatBytes(metrics.tt_bytes).c_str(), metrics.tt_entries);
    const FastDeviceMetrics& device = metrics.device;
    std::printf("  GPU tasks: %llu, movegen calls: %llu, count-move calls: %llu\n", device.tasks, device.movegen_calls,
                device.count_moves_calls);
    std::printf("  TT probes: %llu, hits: %llu, misses: %llu, stores: %llu, collisions: %llu\n", device.tt_probes,
                device.tt_hits, device.tt_misses, device.tt_stores, device.tt_collisions);
}

std::string JsonEscape(const std::string& in) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(in.size() + 8);
    for (const char c : in) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                // Covers every control byte other than the three escaped by name, plus every byte
                // from 0x80 up. 0x7f itself goes out raw, which JSON permits.
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7f) {
                    // JSON allows no raw control character inside a string, and a byte above
                    // 127 need not be UTF-8: each goes out as the code point of its value, so
                    // the report is ASCII and the bytes read back as Latin-1.
                    out += "\\u00";
                    const unsigned char byte = static_cast<unsigned char>(c);
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

namespace {

// One "key": value line of the report; `indent` blanks before the key.
class JsonLines {
public:
    explicit JsonLines(std::ostream& out) : out_(out) {}

    void Text(const char* key, const std::string& value, bool escape = true) {
        // escape is turned off only for values known to need no escaping, such as the fixed mode
        // and backend words.
        Key(key) << '"' << (escape ? JsonEscape(value) : value) << "\",\n";
    }
    template <class T>
    void Number(const char* key, T value) {
        // Every line ends with a comma. The last member of an object therefore has to be written
        // through Key directly, as tt_collisions is.
        Key(key) << value << ",\n";
    }
    void Bool(const char* key, bool value) { Key(key) << (value ? "true" : "false") << ",\n"; }
    // Sets the blank count for every following key line, so nested members are written after
    // Indent(4).
    void Indent(int blanks) { indent_ = blanks; }
    // Returns the stream so a caller can write its own value and line ending after the key.
    std::ostream& Key(const char* key) { return out_ << std::string(indent_, ' ') << '"' << key << "\": "; }

private:
    std::ostream& out_;
    int indent_ = 2;
};

}  // namespace

bool WriteJsonReport(const RunOptions& options, int exit_code) {
    // With no path requested there is nothing to write, and that counts as success.
    if (options.json_path.empty()) return true;
    std::ofstream file(options.json_path, std::ios::out | std::ios::trunc);
    if (!file) {
        std::fprintf(stderr, "Failed to open JSON output path: %s\n", options.json_path.c_str());
        return false;
    }
    // Seventeen significant digits keep each written double equal to the value it came from when
    // read back.
    file.precision(17);

    // Every run figure in the report is read from this shared record. The option fields below come
    // from options.
    const FastpathMetrics& m = gLastRunMetrics;
    JsonLines json(file);
    file << "{\n";
    json.Text("product", kProductName);
    json.Text("version", kProductVersion);
    json.Text("cuda_targets", kCudaTargets);
    json.Number("exit_code", exit_code);
    json.Text("mode", options.verify ? "verify" : "single", false);
    json.Text("backend", "brix_fastpath_persistent_gpu_tt", false);
    json.Number("depth", m.depth);
    json.Text("fen", options.fen);
    // The node count goes out as a quoted string. Readers that parse JSON numbers as doubles would
    // otherwise lose digits above 2^53.
    json.Text("nodes", std::to_string(m.result), false);
    json.Number("split_ply", m.split_ply);
    json.Number("suffix_depth", m.suffix_depth);
    json.Number("solve_suffix_depth", m.solve_suffix_depth);
    json.Number("split_positions", m.split_positions);
    json.Number("split_s", m.split_s);
    json.Bool("gpu_root_split", m.gpu_root_split);
    json.Bool("gpu_expand_once", m.gpu_expand_once);
    json.Bool("owner_split", m.owner_split);
    json.Number("expanded_positions", m.expanded_positions);
    json.Number("owner_positions", m.owner_positions);
    json.Number("owner_bands", m.owner_bands);
    json.Number("owner_max_raw_children", m.owner_max_raw_children);
    json.Number("owner_prefix_bits", m.owner_prefix_bits);
    json.Number("owner_prefix_raw_children", m.owner_prefix_raw_children);
    json.Number("owner_prefix_max_bucket", m.owner_prefix_max_bucket);
    json.Number("owner_continuation_levels", m.owner_continuation_levels);
    json.Number("owner_continuation_raw_children", m.owner_continuation_raw_children);
    json.Number("owner_continuation_unique", m.owner_continuation_unique);
    json.Number("owner_continuation_max_bucket", m.owner_continuation_max_bucket);
    json.Number("terminal_suffix_cap", m.terminal_suffix_cap);
    json.Number("expand_s", m.expand_s);
    json.Number("owner_s", m.owner_s);
    json.Number("owner_prefix_s", m.owner_prefix_s);
    json.Number("owner_continuation_s", m.owner_continuation_s);
    json.Number("wall_s", m.wall_s);
    json.Number("wall_nps", m.wall_nps);
    json.Number("gpu_s", m.gpu_s);
    json.Number("gpu_nps", m.gpu_nps);
    json.Number("tt_entries", m.tt_entries);
    json.Number("tt_bytes", m.tt_bytes);
    json.Number("kernel_threads", options.kernel_threads);
    json.Number("blocks_per_sm", options.blocks_per_sm);
    json.Bool("no_tt", options.no_tt);
    json.Bool("static_depth", options.static_depth);
    json.Bool("option_gpu_root_split", options.gpu_root_split);
    json.Bool("option_gpu_expand_once", options.gpu_expand_once);
    json.Bool("option_owner_split", options.owner_split);
    json.Number("option_owner_band_suffix", options.owner_band_suffix);
    json.Number("option_owner_prefix_bits", options.owner_prefix_bits);
    json.Number("option_terminal_suffix_cap", options.terminal_suffix_cap);
    json.Number("option_continuation_prefix_bits", options.continuation_prefix_bits);
    json.Bool("option_greedy", options.greedy);
    json.Number("tt_min_depth", options.tt_min_depth);
    json.Number("tt_bank_mod", options.tt_bank_mod);
    json.Bool("tt_lockless", options.tt_lockless);
    json.Text("gpu_name", gGpuName);
    json.Number("gpu_memory_total_bytes", gGpuMemoryTotalBytes);
    json.Number("gpu_memory_free_at_start_bytes", gGpuMemoryFreeAtStartBytes);
    json.Bool("validation_known", m.validation_known);
    json.Bool("validation_passed", m.validation_passed);
    // Opens the nested object. Its members get four blanks, and its closing line and the outer one
    // are written by hand.
    file << "  \"fastpath\": {\n";
    json.Indent(4);
    const FastDeviceMetrics& d = m.device;
    json.Number("tasks", d.tasks);
    json.Number("movegen_calls", d.movegen_calls);
    json.Number("count_moves_calls", d.count_moves_calls);
    json.Number("tt_probes", d.tt_probes);
    json.Number("tt_hits", d.tt_hits);
    json.Number("tt_misses", d.tt_misses);
    json.Number("tt_stores", d.tt_stores);
    // As the last member of the nested object, this line ends without a comma.
    json.Key("tt_collisions") << d.tt_collisions << "\n";
    file << "  }\n";
    file << "}\n";

    // A report cut short (a full disk, a device error) must not pass for a written one.
    file.close();
    // close() flushes the buffered text, so a write that failed during the flush shows in the
    // stream state only after it.
    if (!file) {
        std::fprintf(stderr, "Failed to write JSON output path: %s\n", options.json_path.c_str());
        return false;
    }
    return true;
}
