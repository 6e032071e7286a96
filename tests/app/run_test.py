#!/usr/bin/env python3
"""End-to-end checks of Vantiqor_Brix's start-up diagnostics, runs, reports and exit codes.

Runs the executable given as the first argument on the host backend's CUDA stand-in, with
failures injected through HOSTCUDA_FAIL, and compares standard output, standard error,
exit codes and JSON reports with the texts written out below.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

# A small device keeps the transposition table small; two workers keep the GPU line fixed.
BASE_ENV = {"HOSTCUDA_DEVICE_MEMORY_MIB": "4096", "HOSTCUDA_WORKERS": "2"}

BANNER = (
    "Vantiqor_Brix fastpath startup\n"
    "Version: 0.1.0 build 001\n"
    "Build targets: 75-real, 80-real, 86-real, 89-real, 90-real, 100-real, 103-real, 120-real, 121-virtual\n"
    "Execution backend: Brix fastpath, persistent kernel + GPU TT\n"
    "Required device features: compute capability 7.0+, mapped host memory (cudaDeviceMapHost + canMapHostMemory)\n"
)
HOST_MEMORY = re.compile(r"Host memory available: physical \d+\.\d\d (B|KiB|MiB|GiB|TiB), "
                         r"pagefile \d+\.\d\d (B|KiB|MiB|GiB|TiB)\n")
VERSIONS = "CUDA runtime version: 13.2 (compiled with 13.2)\nCUDA driver version: 13.2\n"
# The stack limit is the stand-in's model of the largest kernel frame (8,312 bytes, sm_86) and
# the 1 KiB margin, rounded to 9,344 bytes, for 1,536 threads on each of the 2 multiprocessors:
# 27.38 MiB, which the free memory at start no longer holds.
GPU_LINE = ("GPU 0: Host CUDA stand-in, cc 8.6, SMs 2, memory total 4.00 GiB, free 3.97 GiB, "
            "map-host yes\n")
STACK_LINE = "Device stack: 9.12 KiB a thread, 27.38 MiB reserved for 3,072 resident threads\n"
FREE_AT_START = 4 * 2**30 - 9344 * 1536 * 2

FLAGS_MESSAGE = ("Failed to enable required CUDA device flags (mapped host memory (cudaDeviceMapHost + "
                 "canMapHostMemory)): %s\n")
ONE_GPU = "The Brix fastpath milestone supports exactly one GPU. Re-run with --gpus 1.\n"


def run(exe, args, fail=None):
    env = dict(os.environ)
    env.pop("HOSTCUDA_FAIL", None)
    env.update(BASE_ENV)
    if fail:
        env["HOSTCUDA_FAIL"] = fail
    proc = subprocess.run([exe] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          timeout=600)
    return proc.stdout.decode(), proc.stderr.decode(), proc.returncode


# Splits the start-up part of standard output into banner, host memory line and the rest.
def split_startup(out):
    if not out.startswith(BANNER):
        return None, out
    rest = out[len(BANNER):]
    match = HOST_MEMORY.match(rest)
    if not match:
        return None, out
    return match.group(0), rest[match.end():]


class Checker:
    def __init__(self):
        self.failures = []
        self.count = 0

    def expect(self, what, got, want):
        self.count += 1
        if got != want:
            self.failures.append("%s\n  got:  %r\n  want: %r" % (what, got, want))

    def expect_true(self, what, ok, detail=""):
        self.count += 1
        if not ok:
            self.failures.append("%s %s" % (what, detail))


# (HOSTCUDA_FAIL, extra arguments, standard output after the host memory line, standard
# error); all exit with 1 and write no report.
STARTUP_FAILURES = [
    ("cudaRuntimeGetVersion:1", [], "", "cudaRuntimeGetVersion failed: initialization error\n"),
    ("cudaRuntimeGetVersion:1:cudaErrorInsufficientDriver", [], "",
     "cudaRuntimeGetVersion failed: CUDA driver version is insufficient for CUDA runtime version\n"),
    ("cudaDriverGetVersion:1", [], "", "cudaDriverGetVersion failed: initialization error\n"),
    ("cudaGetDeviceCount:1", [], VERSIONS,
     "cudaGetDeviceCount failed: no CUDA-capable device is detected\n"),
    ("cudaGetDeviceCount:1", ["--gpus", "2"], VERSIONS,
     "cudaGetDeviceCount failed: no CUDA-capable device is detected\n"),
    (None, ["--gpus", "2"], VERSIONS, ONE_GPU),
    (None, ["--gpus=3", "--verify"], VERSIONS, ONE_GPU),
    ("cudaGetDeviceProperties:1", [], VERSIONS, "cudaGetDeviceProperties failed: invalid device ordinal\n"),
    ("cudaGetDeviceProperties:1:cudaErrorDevicesUnavailable", [], VERSIONS,
     "cudaGetDeviceProperties failed: CUDA-capable device(s) is/are busy or unavailable\n"),
    ("cudaSetDevice:1", [], VERSIONS, "cudaSetDevice(0) failed: invalid device ordinal\n"),
    ("cudaMemGetInfo:1", [], VERSIONS, "cudaMemGetInfo failed: invalid argument\n"),
    # Raised as runtime errors: "Fatal error: ", a silent device reset. The kernels' queries
    # and the stack limit come before the GPU line, the final wait after the stack line.
    ("cudaFuncGetAttributes:1", [], VERSIONS,
     "Fatal error: cudaFuncGetAttributes(&attributes, kernel) failed: invalid device function\n"),
    ("cudaDeviceSetLimit:1", [], VERSIONS,
     "Fatal error: cudaDeviceSetLimit(cudaLimitStackSize, stack_bytes) failed: out of memory\n"),
    ("cudaDeviceSetLimit:1,cudaDeviceReset:1", [], VERSIONS,
     "Fatal error: cudaDeviceSetLimit(cudaLimitStackSize, stack_bytes) failed: out of memory\n"),
    ("cudaDeviceSynchronize:1", [], VERSIONS + GPU_LINE + STACK_LINE,
     "Fatal error: cudaDeviceSynchronize() failed: unspecified launch failure\n"),
    ("cudaDeviceSynchronize:1:cudaErrorIllegalAddress,cudaDeviceReset:1", ["--verify"],
     VERSIONS + GPU_LINE + STACK_LINE,
     "Fatal error: cudaDeviceSynchronize() failed: an illegal memory access was encountered\n"),
    # A block larger than the kernels can launch (every kernel at the build's cap of 128
    # registers a thread, 65,536 a block: 512 threads at most) is refused at start-up.
    (None, ["--threads", "544"], VERSIONS,
     "--threads 544 is more than the 512 threads a block that the kernels can launch on this GPU\n"),
    (None, ["--threads=1024", "--verify"], VERSIONS,
     "--threads 1024 is more than the 512 threads a block that the kernels can launch on this GPU\n"),
]


def check_startup(exe, c, tmp):
    for n, (fail, args, want_rest, want_err) in enumerate(STARTUP_FAILURES):
        report = os.path.join(tmp, "startup%d.json" % n)
        label = "HOSTCUDA_FAIL=%s %r" % (fail, args)
        out, err, rc = run(exe, args + ["--json", report], fail)
        host, rest = split_startup(out)
        c.expect_true(label + ": banner and host memory line", host is not None, repr(out))
        c.expect(label + ": stdout after the host memory line", rest, want_rest)
        c.expect(label + ": stderr", err, want_err)
        c.expect(label + ": exit code", rc, 1)
        c.expect(label + ": report written", os.path.exists(report), False)

    # The device flags come before any start-up line.
    for fail, error_text in (("cudaSetDeviceFlags:1", "cannot set while device is active in this process"),
                             ("cudaSetDeviceFlags:1:cudaErrorNoDevice", "no CUDA-capable device is detected")):
        report = os.path.join(tmp, "flags.json")
        out, err, rc = run(exe, ["--json", report], fail)
        c.expect(fail + ": stdout", out, "")
        c.expect(fail + ": stderr", err, FLAGS_MESSAGE % error_text)
        c.expect(fail + ": exit code", rc, 1)
        c.expect(fail + ": report written", os.path.exists(report), False)

    # --help and --version answer before the device flags.
    out, err, rc = run(exe, ["--version"], "cudaSetDeviceFlags:1")
    c.expect("--version with failing flags: exit code", (rc, err), (0, ""))



START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
# CPW position 2 as the suite table stores it, and with its move counters (not in the table).
CPW2 = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq -"
CPW2_COUNTERS = CPW2 + " 0 1"
# Black to move with an en-passant capture on e3; perft 2 = 114, 4 = 17597 (Stockfish).
EN_PASSANT = "7K/8/8/8/k2pP2Q/8/8/8 b - e3 0 1"

START_BOARD = [
    "", "Board Position: ",
    "rnbqkbnr", "pppppppp", "........", "........", "........", "........", "PPPPPPPP", "RNBQKBNR",
    "", "Game State: ", "White to move", "Allowed Castlings:",
    "White King Side castle", "White Queen Side castle", "Black King Side castle", "Black Queen Side castle",
]
CPW2_BOARD = [
    "", "Board Position: ",
    "r...k..r", "p.ppqpb.", "bn..pnp.", "...PN...", ".p..P...", "..N..Q.p", "PPPBBPPP", "R...K..R",
    "", "Game State: ", "White to move", "Allowed Castlings:",
    "White King Side castle", "White Queen Side castle", "Black King Side castle", "Black Queen Side castle",
]
EN_PASSANT_BOARD = [
    "", "Board Position: ",
    ".......K", "........", "........", "........", "k..pP..Q", "........", "........", "........",
    "", "Game State: ", "Black to move", "En passent allowed for file: 5", "Allowed Castlings:",
]

SECONDS = r"\d+\.\d{6}s"
BYTES = r"\d+\.\d\d (B|KiB|MiB|GiB|TiB)"


# The result block of a run of `depth` plies with `nodes` nodes, split at `ply` on the GPU.
def result_block(depth, nodes, ply, tt="none"):
    suffix = depth - ply
    tt_line = "  TT size: 0.00 B, entries: 0" if tt == "none" else re.compile(
        r"  TT size: %s, entries: [1-9]\d*" % BYTES)
    return [
        re.compile(r"Perft\(%02d\):%20d, time: [ \d.e+-]{8,} s, nps: \d+(, gpuTime: [ \d.e+-]{8,} s, "
                   r"gpuNps: \d+)?" % (depth, nodes)),
        "Fastpath metrics:",
        re.compile(r"  split ply: %d, suffix depth: %d, solve suffix depth: %d, split positions: \d+, "
                   r"split time: %s" % (ply, suffix, suffix, SECONDS)),
        "  split source: gpu-root-split",
        tt_line,
        "  GPU tasks: 0, movegen calls: 0, count-move calls: 0",
        "  TT probes: 0, hits: 0, misses: 0, stores: 0, collisions: 0",
    ]


# The fastpath's own lines for a run that solves beyond the split.
def fastpath_lines(ply, positions, suffix):
    return [
        re.compile(r"Fastpath split: ply %d -> %d positions in \d+\.\d{3}s, suffix depth %d"
                   % (ply, positions, suffix)),
        re.compile(r"Fastpath GPU launch: 4 blocks x 512 threads, TT %s \(\d+ entries, bank mod 2, "
                   r"guarded lockless\), gpu-expand-once off" % BYTES),
    ]


# Compares lines with literal texts or compiled patterns (matched whole).
def match_lines(c, label, got_text, want):
    got = got_text.split("\n")
    if got and got[-1] == "":
        got.pop()
    else:
        c.expect_true(label + ": output ends with a line feed", False, repr(got_text[-80:]))
    c.expect(label + ": line count", len(got), len(want))
    for i, (line, pattern) in enumerate(zip(got, want)):
        if isinstance(pattern, str):
            c.expect("%s: line %d" % (label, i + 1), line, pattern)
        else:
            c.expect_true("%s: line %d" % (label, i + 1), pattern.fullmatch(line) is not None,
                          "\n  got:  %r\n  want: /%s/" % (line, pattern.pattern))


# Runs and checks: start-up lines, then `want` lines; stderr and exit code exactly.
def check_run(c, exe, label, args, want, want_err="", want_rc=0, fail=None):
    out, err, rc = run(exe, args, fail)
    host, rest = split_startup(out)
    c.expect_true(label + ": banner and host memory line", host is not None, repr(out[:300]))
    startup = VERSIONS + GPU_LINE + STACK_LINE
    c.expect(label + ": start-up lines", rest[:len(startup)], startup)
    match_lines(c, label, rest[len(startup):], want)
    c.expect(label + ": stderr", err, want_err)
    c.expect(label + ": exit code", rc, want_rc)


REPORT_KEYS = [
    "product", "version", "cuda_targets", "exit_code", "mode", "backend", "depth", "fen", "nodes",
    "split_ply", "suffix_depth", "solve_suffix_depth", "split_positions", "split_s", "gpu_root_split",
    "gpu_expand_once", "owner_split", "expanded_positions", "owner_positions", "owner_bands",
    "owner_max_raw_children", "owner_prefix_bits", "owner_prefix_raw_children", "owner_prefix_max_bucket",
    "owner_continuation_levels", "owner_continuation_raw_children", "owner_continuation_unique",
    "owner_continuation_max_bucket", "terminal_suffix_cap", "expand_s", "owner_s", "owner_prefix_s",
    "owner_continuation_s", "wall_s", "wall_nps", "gpu_s", "gpu_nps", "tt_entries", "tt_bytes",
    "kernel_threads", "blocks_per_sm", "no_tt", "static_depth", "option_gpu_root_split",
    "option_gpu_expand_once", "option_owner_split", "option_owner_band_suffix", "option_owner_prefix_bits",
    "option_terminal_suffix_cap", "option_continuation_prefix_bits", "option_greedy", "tt_min_depth",
    "tt_bank_mod", "tt_lockless", "gpu_name", "gpu_memory_total_bytes", "gpu_memory_free_at_start_bytes",
    "validation_known", "validation_passed", "fastpath",
]
FASTPATH_KEYS = ["tasks", "movegen_calls", "count_moves_calls", "tt_probes", "tt_hits", "tt_misses",
                 "tt_stores", "tt_collisions"]


def read_report(c, label, path):
    c.expect_true(label + ": report written", os.path.exists(path))
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        pairs = json.load(f, object_pairs_hook=lambda kv: kv)
    c.expect(label + ": report keys", [k for k, _ in pairs], REPORT_KEYS)
    report = dict(pairs)
    c.expect(label + ": fastpath keys", [k for k, _ in report.get("fastpath", [])], FASTPATH_KEYS)
    report["fastpath"] = dict(report.get("fastpath", []))
    return report


def expect_fields(c, label, report, fields):
    for key, want in fields.items():
        c.expect("%s: report %s" % (label, key), report.get(key), want)


def check_single_runs(exe, c, tmp):
    depth3 = START_BOARD + ["Running depth 3 with Brix fastpath split ply 3"] + result_block(3, 8902, 3) + [
        "Final result: 8902", "Validation: passed expected 8902"]
    check_run(c, exe, "no arguments", [], depth3)
    report = os.path.join(tmp, "single.json")
    check_run(c, exe, "start depth 3", ["3", "--json", report], depth3)
    r = read_report(c, "start depth 3", report)
    expect_fields(c, "start depth 3", r, {
        "product": "Vantiqor Brix Pure", "version": "0.1.0 build 001",
        "cuda_targets": "75-real, 80-real, 86-real, 89-real, 90-real, 100-real, 103-real, 120-real, 121-virtual",
        "exit_code": 0, "mode": "single", "backend": "brix_fastpath_persistent_gpu_tt", "depth": 3,
        "fen": START_FEN, "nodes": "8902", "split_ply": 3, "suffix_depth": 0, "split_positions": 8902,
        "tt_entries": 0, "tt_bytes": 0, "kernel_threads": 512, "blocks_per_sm": 2, "gpu_name": "Host CUDA stand-in",
        "gpu_memory_total_bytes": 4294967296, "gpu_memory_free_at_start_bytes": FREE_AT_START,
        "validation_known": True, "validation_passed": True})

    # The stored FEN of CPW position 2 finds its totals; with move counters it has none.
    check_run(c, exe, "cpw2 as stored", [CPW2, "2"], CPW2_BOARD + [
        "Running depth 2 with Brix fastpath split ply 2"] + result_block(2, 2039, 2) + [
        "Final result: 2039", "Validation: passed expected 2039"])
    report = os.path.join(tmp, "unknown.json")
    check_run(c, exe, "cpw2 with counters", [CPW2_COUNTERS, "2", "--json", report], CPW2_BOARD + [
        "Running depth 2 with Brix fastpath split ply 2"] + result_block(2, 2039, 2) + [
        "Final result: 2039", "Validation: no known total for this FEN/depth"])
    expect_fields(c, "cpw2 with counters", read_report(c, "cpw2 with counters", report), {
        "exit_code": 0, "fen": CPW2_COUNTERS, "nodes": "2039", "validation_known": False,
        "validation_passed": False})
    # Black to move, en passant on file e, solved beyond the split ply.
    check_run(c, exe, "en passant", [EN_PASSANT, "4", "--launch-depth", "2"], EN_PASSANT_BOARD + [
        "Running depth 4 with Brix fastpath split ply 2"] + fastpath_lines(2, 114, 2) +
        result_block(4, 17597, 2, tt="sized") + ["Final result: 17597", "Validation: no known total for this FEN/depth"])

    # With --metrics the counters are printed and reported alike.
    report = os.path.join(tmp, "metrics.json")
    out, err, rc = run(exe, [EN_PASSANT, "4", "--launch-depth", "2", "--metrics", "--json", report])
    c.expect("metrics run: stderr and exit code", (err, rc), ("", 0))
    tasks = re.search(r"\n  GPU tasks: (\d+), movegen calls: (\d+), count-move calls: (\d+)\n"
                      r"  TT probes: (\d+), hits: (\d+), misses: (\d+), stores: (\d+), collisions: (\d+)\n", out)
    c.expect_true("metrics run: counter lines", tasks is not None, repr(out[-400:]))
    if tasks:
        printed = [int(v) for v in tasks.groups()]
        c.expect_true("metrics run: tasks counted", printed[0] > 0, repr(printed))
        r = read_report(c, "metrics run", report)
        c.expect("metrics run: reported counters", [r["fastpath"].get(k) for k in FASTPATH_KEYS], printed)
        expect_fields(c, "metrics run", r, {"nodes": "17597", "suffix_depth": 2, "split_positions": 114})

    # Bytes above 127 in the FEN text leave the report JSON: each byte comes back as one
    # Latin-1 character. Past the fields they make the text no FEN: refused, escaped in the
    # message.
    report = os.path.join(tmp, "bytes.json")
    fen_bytes = START_FEN.encode() + b" \xff\x80\xc3\xa9"
    check_run(c, exe, "FEN with high bytes", [fen_bytes, "1", "--json", report], [],
              want_err="Invalid FEN: '\\xff\\x80\\xc3\\xa9' at character 58 follows the full-move number\n",
              want_rc=1)
    with open(report, "rb") as f:
        raw = f.read()
    c.expect_true("FEN with high bytes: report is ASCII", all(b < 128 for b in raw), repr(raw[:200]))
    r = read_report(c, "FEN with high bytes", report)
    c.expect("FEN with high bytes: fen", r.get("fen", "").encode("latin-1"), fen_bytes)
    expect_fields(c, "FEN with high bytes", r, {"exit_code": 1, "nodes": "0"})

    # A report path that cannot be opened turns a passed run into exit code 1.
    bad = os.path.join(tmp, "missing", "r.json")
    check_run(c, exe, "unopenable report", ["1", "--json", bad], START_BOARD + [
        "Running depth 1 with Brix fastpath split ply 1"] + result_block(1, 20, 1) + [
        "Final result: 20", "Validation: passed expected 20"],
        want_err="Failed to open JSON output path: %s\n" % bad, want_rc=1)

    # A failed device reset after the run is reported and changes nothing.
    report = os.path.join(tmp, "reset.json")
    check_run(c, exe, "failed reset", ["2", "--json", report], START_BOARD + [
        "Running depth 2 with Brix fastpath split ply 2"] + result_block(2, 400, 2) + [
        "Final result: 400", "Validation: passed expected 400"],
        want_err="cudaDeviceReset failed: unknown error\n", want_rc=0, fail="cudaDeviceReset:1")
    expect_fields(c, "failed reset", read_report(c, "failed reset", report), {"exit_code": 0, "nodes": "400"})

    # An exception in the run: "Fatal error: ", exit code 1, no report.
    report = os.path.join(tmp, "fatal.json")
    out, err, rc = run(exe, ["2", "--json", report], "cudaMalloc:1")
    c.expect_true("failed allocation: Fatal error line",
                  re.fullmatch(r"Fatal error: .* failed: out of memory\n", err) is not None, repr(err))
    c.expect("failed allocation: exit code", rc, 1)
    c.expect("failed allocation: report written", os.path.exists(report), False)
    c.expect_true("failed allocation: no result line", "Final result:" not in out, repr(out[-200:]))



# Board and game-state lines of a FEN with all four fields, as the single run prints them.
def board_lines(fen):
    placement, side, castling, ep = fen.split()[:4]
    rows = ["".join("." * int(ch) if ch.isdigit() else ch for ch in row) for row in placement.split("/")]
    lines = ["", "Board Position: "] + rows + ["", "Game State: ",
                                               "Black to move" if side == "b" else "White to move"]
    if ep != "-":
        lines.append("En passent allowed for file: %d" % ("abcdefgh".index(ep[0]) + 1))
    lines.append("Allowed Castlings:")
    names = {"K": "White King Side", "Q": "White Queen Side", "k": "Black King Side", "q": "Black Queen Side"}
    lines += ["%s castle" % names[ch] for ch in "KQkq" if ch in castling]
    return lines


# Positions outside the move generator's domain: board printed, the flaw named on standard
# error, nothing counted, exit code 1, and a report of the failed run when asked for.
REFUSED = [
    ("empty board", "8/8/8/8/8/8/8/8 w - - 0 1", "white has no king"),
    ("no black king", "8/8/8/8/8/8/8/4K3 w - - 0 1", "black has no king"),
    ("two white kings", "4k3/8/8/8/8/8/8/3KK3 b - - 0 1", "white has more than one king"),
    ("black in check, white to move", "4k3/8/8/8/8/8/8/K3R3 w - - 0 1", "black is in check with white to move"),
    ("pawn on rank 8", "P3k3/8/8/8/8/8/8/4K3 w - - 0 1", "a pawn stands on the first or last rank"),
    ("a promoted queen too many", "4k3/8/8/8/8/8/PPPPPPPP/QQ2K3 w - - 0 1",
     "white has more promoted pieces than missing pawns"),
    ("queen side right, rook on b1", "4k3/8/8/8/8/8/8/1R2K3 w Q - 0 1",
     "white queen side castling right without king on e1 and rook on a1"),
    ("ep without a double push", "4k3/8/8/8/8/8/8/4K3 w - e6 0 1",
     "no double push could have made the en-passant square"),
    ("three checkers", "4k3/8/8/8/1b6/5n2/8/r3K3 w - - 0 1", "the side to move is in check by more than two pieces"),
    ("in check before the double push", "q6k/8/8/3pP3/8/8/8/7K w - d6 0 1",
     "the side to move was in check before the double push that the en-passant square names"),
]


# Texts that are no FEN: refused before the board is printed, with what and where on one
# line of standard error; nothing counted, exit code 1, the failed run reported.
NOT_FEN = [
    ("seven ranks", "rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "the placement has 7 ranks"),
    ("an unknown letter", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNX w KQkq",
     "rank 1 has 'X' at character 43, not a piece letter or a digit 1-8"),
    ("en passant on the wrong rank", "4k3/8/8/3Pp3/8/8/8/4K3 w - e3 0 1",
     "en passant 'e3' at character 28 is not on rank 6 with white to move"),
    ("a depth inside the quotes", START_FEN + " 5", "'5' at character 58 follows the full-move number"),
]


def check_refused_report(c, label, report, fen):
    """The report of a refused single run: exit code 1, nothing counted; then removed."""
    expect_fields(c, label, read_report(c, label, report), {
        "exit_code": 1, "mode": "single", "fen": fen, "nodes": "0", "split_positions": 0,
        "validation_known": False, "validation_passed": False})
    if os.path.exists(report):
        os.remove(report)


def check_refused(exe, c, tmp):
    for label, fen, message in NOT_FEN:
        report = os.path.join(tmp, "notfen.json")
        check_run(c, exe, label, [fen, "--json", report], [], want_err="Invalid FEN: %s\n" % message, want_rc=1)
        check_refused_report(c, label, report, fen)
    # The kept forms: backslashes between ranks, side W, tabs, no clocks; the start position.
    kept = "rnbqkbnr\\pppppppp\\8\\8\\8\\8\\PPPPPPPP\\RNBQKBNR\tW  KQkq\t- "
    check_run(c, exe, "kept forms", [kept, "2"], START_BOARD + [
        "Running depth 2 with Brix fastpath split ply 2"] + result_block(2, 400, 2) + [
        "Final result: 400", "Validation: no known total for this FEN/depth"])

    for label, fen, flaw in REFUSED:
        report = os.path.join(tmp, "refused.json")
        check_run(c, exe, label, [fen, "5", "--json", report], board_lines(fen),
                  want_err="Invalid position: %s\n" % flaw, want_rc=1)
        check_refused_report(c, label, report, fen)
    # Odd but reachable: nine queens with 218 moves, and mate at the root (Stockfish: 13853661
    # at depth 5 and 0 at depth 2).
    nine_queens = "R6R/3Q4/1Q4Q1/4Q3/2Q4Q/Q4Q2/pp1Q4/kBNN1KB1 w - - 0 1"
    check_run(c, exe, "nine queens", [nine_queens, "1"], board_lines(nine_queens) + [
        "Running depth 1 with Brix fastpath split ply 1"] + result_block(1, 218, 1) + [
        "Final result: 218", "Validation: no known total for this FEN/depth"])
    # The double push c2-c4 uncovered the bishop's check; b4xc3 would not answer it (Stockfish: 54).
    uncovered = "8/8/8/8/1pP1k3/8/8/1B5K b - c3 0 1"
    check_run(c, exe, "check uncovered by the double push", [uncovered, "2"], board_lines(uncovered) + [
        "Running depth 2 with Brix fastpath split ply 2"] + result_block(2, 54, 2) + [
        "Final result: 54", "Validation: no known total for this FEN/depth"])
    mate = "3R2k1/5ppp/8/8/8/8/8/6K1 b - - 0 1"
    check_run(c, exe, "mate at the root", [mate, "2"], board_lines(mate) + [
        "Running depth 2 with Brix fastpath split ply 2"] + result_block(2, 0, 2) + [
        "Final result: 0", "Validation: no known total for this FEN/depth"])


def check_verify(exe, c, tmp):
    want = ["", "=== CPW Position 4 ==="]
    for depth, nodes in ((1, 6), (2, 264), (3, 9467)):
        want += ["Verifying depth %d" % depth] + result_block(depth, nodes, depth) + [
            "Verified depth %d = %d" % (depth, nodes)]
    want += ["", "Verification completed successfully."]
    report = os.path.join(tmp, "verify.json")
    check_run(c, exe, "verify cpw4", ["--verify", "--verify-suite", "cpw4", "--max-depth", "3", "--json", report],
              want)
    expect_fields(c, "verify cpw4", read_report(c, "verify cpw4", report), {
        "exit_code": 0, "mode": "verify", "fen": "", "depth": 3, "nodes": "9467", "validation_known": True,
        "validation_passed": True})

    # Solved beyond the split ply (split at 2), cross-checked with the CPU at every depth.
    want = ["", "=== CPW Position 3 ==="]
    for depth, nodes in ((1, 14), (2, 191), (3, 2812), (4, 43238)):
        ply = min(depth, 2)
        solve = fastpath_lines(ply, 191, depth - ply) if depth > ply else []
        want += ["Verifying depth %d" % depth] + solve + result_block(
            depth, nodes, ply, tt="sized" if solve else "none") + ["Verified depth %d = %d" % (depth, nodes)]
    want += ["", "Verification completed successfully."]
    check_run(c, exe, "verify cpw3", ["--verify", "--verify-suite", "cpw3", "--max-depth", "4", "--launch-depth",
                                      "2"], want)

    # Every row, in table order, without --verify-suite or with "all".
    first_totals = [
        ("Start Position", [20, 400, 8902]),
        ("CPW Position 2 / Dunmaple", [48, 2039, 97862]),
        ("CPW Position 3", [14, 191, 2812]),
        ("CPW Position 4", [6, 264, 9467]),
        ("CPW Position 4 Mirrored", [6, 264, 9467]),
        ("CPW Position 5", [44, 1486, 62379]),
        ("CPW Position 6", [46, 2079, 89890]),
    ]
    for args, depth in ((["--verify", "--max-depth", "3"], 3), (["--verify-suite", "all", "--max-depth", "2"], 2)):
        want = []
        for title, totals in first_totals:
            want += ["=== %s ===" % title] + ["Verified depth %d = %d" % (d + 1, n)
                                               for d, n in enumerate(totals[:depth])]
        want.append("Verification completed successfully.")
        out, err, rc = run(exe, args)
        got = [line for line in out.split("\n") if line.startswith(("===", "Verified", "Verification"))]
        c.expect("%r: headings and verified depths" % args, got, want)
        c.expect("%r: stderr and exit code" % args, (err, rc), ("", 0))

    # Selected by title; the mirrored row only.
    want = ["", "=== CPW Position 4 Mirrored ==="]
    for depth, nodes in ((1, 6), (2, 264)):
        want += ["Verifying depth %d" % depth] + result_block(depth, nodes, depth) + [
            "Verified depth %d = %d" % (depth, nodes)]
    want += ["", "Verification completed successfully."]
    check_run(c, exe, "verify by title", ["--verify-suite", "CPW Position 4 Mirrored", "--max-depth", "2"], want)

    # No suite matched: exit code 1, a report of zeros.
    for selector in ("Start", "ALL"):
        report = os.path.join(tmp, "nothing.json")
        check_run(c, exe, "verify " + selector, ["--verify", "--verify-suite", selector, "--json", report], [],
                  want_err="No verification suite matched '%s'. Use 'all' or one of: start, cpw2, cpw3, cpw4, "
                           "cpw4m, cpw5, cpw6.\n" % selector, want_rc=1)
        r = read_report(c, "verify " + selector, report)
        expect_fields(c, "verify " + selector, r, {
            "exit_code": 1, "mode": "verify", "depth": 0, "nodes": "0", "split_positions": 0, "wall_s": 0,
            "validation_known": False, "validation_passed": False})
        if os.path.exists(report):
            os.remove(report)


def main():
    if len(sys.argv) != 2:
        print("usage: run_test.py <path to Vantiqor_Brix>", file=sys.stderr)
        return 2
    exe = sys.argv[1]
    c = Checker()
    with tempfile.TemporaryDirectory() as tmp:
        check_startup(exe, c, tmp)
        check_single_runs(exe, c, tmp)
        check_refused(exe, c, tmp)
        check_verify(exe, c, tmp)
    for failure in c.failures:
        print(failure)
    print("%d of %d checks as expected" % (c.count - len(c.failures), c.count))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
