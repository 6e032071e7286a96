#!/usr/bin/env python3
"""End-to-end checks of what Vantiqor_Brix tells and how it ends when something is wrong.

Runs the executable given as the first argument on the host backend's CUDA stand-in: a
device that reports a kernel run-time limit, malformed stand-in settings, device memory
that a stage cannot get, and standard output that cannot be written. Uses run_test.py's
helpers for running the executable and matching its lines.
"""
import contextlib
import os
import re
import subprocess
import sys
import tempfile

import run_test as rt

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"
# Five pawns a side locked on the board: an owner-route run at depth 8 or 10 splits, merges
# and buckets a few hundred positions (Stockfish: perft 8 = 5732, 10 = 179941).
BLOCKED = "8/5p2/5P1p/1p6/1P2p3/K1p1P3/2P5/1k6 w - - 0 1"

TIMEOUT_LINE = ("GPU 0 has a kernel run-time limit (it drives a display): one solve launch of a deep run "
                "(depth 8 and beyond) can outlast it, and the run then fails with \"the launch timed out and "
                "was terminated\"; a GPU without a display, or stopping its display, avoids it.\n")


@contextlib.contextmanager
def settings(**variables):
    """Adds stand-in variables to every run inside the block."""
    saved = dict(rt.BASE_ENV)
    rt.BASE_ENV.update(variables)
    try:
        yield
    finally:
        rt.BASE_ENV.clear()
        rt.BASE_ENV.update(saved)


def start_depth2():
    return rt.START_BOARD + ["Running depth 2 with Brix fastpath split ply 2"] + rt.result_block(2, 400, 2) + [
        "Final result: 400", "Validation: passed expected 400"]


def check_kernel_timeout(exe, c):
    # Told once on standard error; the run itself is unchanged and passes.
    with settings(HOSTCUDA_KERNEL_TIMEOUT="1"):
        rt.check_run(c, exe, "kernel timeout", ["2"], start_depth2(), want_err=TIMEOUT_LINE)
        # Right after the GPU line when both streams go to one place.
        env = dict(os.environ, **rt.BASE_ENV)
        env.pop("HOSTCUDA_FAIL", None)
        merged = subprocess.run([exe, "2"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                timeout=600).stdout.decode()
        at = merged.find(rt.GPU_LINE)
        c.expect("kernel timeout: line after the GPU line",
                 merged[at + len(rt.GPU_LINE):at + len(rt.GPU_LINE) + len(TIMEOUT_LINE)] if at >= 0 else merged,
                 TIMEOUT_LINE)
        # A failed query ends the start-up after the GPU line, as the other queries do.
        out, err, rc = rt.run(exe, ["2"], "cudaDeviceGetAttribute:1")
        c.expect("failed attribute query: stderr and exit code", (err, rc), (
            "cudaDeviceGetAttribute(cudaDevAttrKernelExecTimeout) failed: invalid device ordinal\n", 1))
        c.expect_true("failed attribute query: stdout ends with the GPU line", out.endswith(rt.GPU_LINE),
                      repr(out[-200:]))
    for value in ("0", " 0 "):
        with settings(HOSTCUDA_KERNEL_TIMEOUT=value):
            rt.check_run(c, exe, "no kernel timeout (%r)" % value, ["2"], start_depth2())


# A malformed stand-in setting: its message, nothing on standard output, exit code 1.
BAD_SETTINGS = [
    ("HOSTCUDA_WORKERS", "0", "HOSTCUDA_WORKERS='0': expected a whole number from 1 to 4096"),
    ("HOSTCUDA_WORKERS", "abc", "HOSTCUDA_WORKERS='abc': expected a whole number from 1 to 4096"),
    ("HOSTCUDA_WORKERS", "4097", "HOSTCUDA_WORKERS='4097': expected a whole number from 1 to 4096"),
    ("HOSTCUDA_MULTIPROCESSORS", "0", "HOSTCUDA_MULTIPROCESSORS='0': expected a whole number from 1 to 4096"),
    ("HOSTCUDA_DEVICE_MEMORY_MIB", "abc", "HOSTCUDA_DEVICE_MEMORY_MIB='abc': expected a whole number of MiB from 1"),
    ("HOSTCUDA_DEVICE_MEMORY_MIB", "-5", "HOSTCUDA_DEVICE_MEMORY_MIB='-5': expected a whole number of MiB from 1"),
    ("HOSTCUDA_DEVICE_MEMORY_MIB", "0", "HOSTCUDA_DEVICE_MEMORY_MIB='0': expected a whole number of MiB from 1"),
    ("HOSTCUDA_FAIL", "bogus", "HOSTCUDA_FAIL: entry 'bogus' is not NAME:N[:CODE]"),
    ("HOSTCUDA_FAIL", "cudaMallocc:1", "HOSTCUDA_FAIL: 'cudaMallocc' is not a call of the stand-in"),
    ("HOSTCUDA_FAIL", "cudaMalloc:0", "HOSTCUDA_FAIL: 'cudaMalloc:0': N must be a whole number from 1"),
    ("HOSTCUDA_FAIL", "cudaMalloc:1:nonsense",
     "HOSTCUDA_FAIL: 'cudaMalloc:1:nonsense': CODE must be a non-zero error number or a cudaError name"),
    ("HOSTCUDA_KERNEL_TIMEOUT", "yes", "HOSTCUDA_KERNEL_TIMEOUT='yes': expected 0 or 1"),
    ("HOSTCUDA_KERNEL_TIMEOUT", "2", "HOSTCUDA_KERNEL_TIMEOUT='2': expected 0 or 1"),
]


def check_bad_settings(exe, c, tmp):
    for name, value, message in BAD_SETTINGS:
        label = "%s=%s" % (name, value)
        report = os.path.join(tmp, "setting.json")
        with settings(**{name: value}):
            out, err, rc = rt.run(exe, ["1", "--json", report])
        c.expect(label + ": stdout, stderr, exit code", (out, err, rc), ("", "hostcuda: %s\n" % message, 1))
        c.expect(label + ": report written", os.path.exists(report), False)


FREE = r"free \d+\.\d\d (B|KiB|MiB|GiB)"
TABLE = r"table \d+\.\d\d (KiB|MiB) now"

# Stage allocations that fail on a run's route: arguments, injected failure (None: the device
# is too small), the failed call and the hint line (None: no option helps that stage).
MEMORY_FAILURES = [
    ("GPU root split, Kiwipete at ply 5", [KIWIPETE, "5"], None,
     "cudaMalloc(child_positions, static_cast<size_t>(*child_count * sizeof(HexaBitBoardPosition)))",
     r"Device memory: asked 8\.66 GiB, %s; a smaller --launch-depth \(split ply 5 now\) needs less\." % FREE),
    ("expand-once", ["7", "--launch-depth", "2", "--gpu-expand-once"], "cudaMalloc:19",
     "cudaMalloc(child_positions, static_cast<size_t>(*child_count * sizeof(HexaBitBoardPosition)))",
     r"Device memory: asked 417\.28 KiB, %s; a smaller --launch-depth \(split ply 2 now\) or --no-tt \(%s\) "
     r"needs less\." % (FREE, TABLE)),
    ("CPU split upload", ["7", "--launch-depth", "3", "--no-gpu-root-split"], "cudaMalloc:1",
     "cudaMalloc(&d_positions, split_positions_bytes)",
     r"Device memory: asked 417\.28 KiB, %s; a smaller --launch-depth \(split ply 3 now\) needs less\." % FREE),
    ("owner split", [BLOCKED, "8"], "cudaMalloc:28",
     "cudaMalloc(&d_values, static_cast<size_t>(count * sizeof(OwnerValue)))",
     r"Device memory: asked 864\.00 B, %s; a smaller --launch-depth \(split ply 5 now\) needs less\." % FREE),
    # The bands reach the same plies whatever the split ply, before the table exists.
    ("owner band", [BLOCKED, "10"], "cudaMalloc:39",
     "cudaMalloc(&d_child_positions, static_cast<size_t>(*raw_child_count * sizeof(HexaBitBoardPosition)))", None),
    ("prefix bucket", [BLOCKED, "10"], "cudaMalloc:52",
     "cudaMalloc(&d_child_positions, static_cast<size_t>(raw_count * sizeof(HexaBitBoardPosition)))",
     r"Device memory: asked 528\.00 B, %s; --no-tt \(%s\) needs less\." % (FREE, TABLE)),
    ("prefix bucket, 2 GiB table", [BLOCKED, "10", "--tt-gib", "2"], "cudaMalloc:52",
     "cudaMalloc(&d_child_positions, static_cast<size_t>(raw_count * sizeof(HexaBitBoardPosition)))",
     r"Device memory: asked 528\.00 B, %s; a smaller --tt-gib \(table 1\.50 GiB now\) needs less\." % FREE),
    # A few bytes that no option makes smaller.
    ("run total", ["7", "--launch-depth", "2", "--gpu-expand-once"], "cudaMalloc:14",
     "cudaMalloc(&d_total, sizeof(uint64))", None),
]


def check_memory_hints(exe, c):
    for label, args, fail, call, hint in MEMORY_FAILURES:
        out, err, rc = rt.run(exe, args, fail)
        want = ["Fatal error: %s failed: out of memory" % call] + ([re.compile(hint)] if hint else [])
        rt.match_lines(c, label + ": stderr", err, want)
        c.expect(label + ": exit code", rc, 1)
        c.expect_true(label + ": no result line", "Final result:" not in out, repr(out[-200:]))
    # One ply earlier the same run fits and counts the published total.
    rt.check_run(c, exe, "Kiwipete split at ply 4", [KIWIPETE, "5", "--launch-depth", "4"], rt.CPW2_BOARD + [
        "Running depth 5 with Brix fastpath split ply 4"] + rt.fastpath_lines(4, 4085603, 1) +
        rt.result_block(5, 193690690, 4, tt="sized") + [
        "Final result: 193690690", "Validation: no known total for this FEN/depth"])


def close_standard_input_and_output():
    os.close(0)
    os.close(1)


def run_redirected(exe, args, target, fail=None):
    """Runs with standard output on /dev/full ("full"), closed ("closed"), or closed with
    standard input ("closed with input")."""
    env = dict(os.environ, **rt.BASE_ENV)
    env.pop("HOSTCUDA_FAIL", None)
    if fail:
        env["HOSTCUDA_FAIL"] = fail
    if target == "full":
        with open("/dev/full", "w") as full:
            proc = subprocess.run([exe] + args, stdout=full, stderr=subprocess.PIPE, env=env, timeout=600)
    else:
        close = close_standard_input_and_output if target == "closed with input" else lambda: os.close(1)
        proc = subprocess.run([exe] + args, stderr=subprocess.PIPE, env=env, timeout=600, preexec_fn=close)
    return proc.stderr.decode(), proc.returncode


NO_SPACE = "Failed to write standard output: No space left on device\n"
CLOSED = "Failed to write standard output: Bad file descriptor\n"
VERIFY = ["--verify", "--verify-suite", "cpw4", "--max-depth", "3"]

# Output that cannot be written: arguments, where standard output goes, injected failure,
# standard error (a text, or a pattern matched whole); the exit code is 1 for every row.
WRITE_FAILURES = [
    ("single run", ["5"], "full", None, NO_SPACE),
    ("verify", VERIFY, "full", None, NO_SPACE),
    ("help", ["--help"], "full", None, NO_SPACE),
    ("version", ["--version"], "full", None, NO_SPACE),
    ("option error", ["--bogus"], "full", None, "unknown option: --bogus\n\n" + NO_SPACE),
    ("invalid position", ["8/8/8/8/8/8/8/8 w - - 0 1", "2"], "full", None,
     "Invalid position: white has no king\n" + NO_SPACE),
    # A run that fails on its own still says that its output was lost.
    ("failed allocation", ["2"], "full", "cudaMalloc:1",
     re.compile(r"Fatal error: cudaMalloc\(.*\) failed: out of memory\n" + re.escape(NO_SPACE))),
    ("single run, closed", ["2"], "closed", None, CLOSED),
    ("verify, closed", VERIFY, "closed", None, CLOSED),
    # Descriptor 1 stays held with descriptor 0 free as well: a file named by it opens.
    ("closed with standard input, report on descriptor 1", ["2", "--json", "/dev/stdout"], "closed with input",
     None, CLOSED),
]


def check_write_failures(exe, c, tmp):
    for label, args, target, fail, want_err in WRITE_FAILURES:
        err, rc = run_redirected(exe, args, target, fail)
        if isinstance(want_err, str):
            c.expect(label + ": stderr", err, want_err)
        else:
            c.expect_true(label + ": stderr", want_err.fullmatch(err) is not None, repr(err))
        c.expect(label + ": exit code", rc, 1)

    # The report is written after the check and records the exit code the process ends with.
    for label, args, target, nodes, want_err in (
            ("report of a passed run", ["2"], "full", "400", NO_SPACE),
            ("report of a refused position", ["8/8/8/8/8/8/8/8 w - - 0 1", "2"], "full", "0",
             "Invalid position: white has no king\n" + NO_SPACE),
            # The report does not take the closed descriptor: nothing printed lands in it.
            ("report with standard output closed", ["2"], "closed", "400", CLOSED)):
        report = os.path.join(tmp, "written.json")
        err, rc = run_redirected(exe, args + ["--json", report], target)
        c.expect(label + ": stderr and exit code", (err, rc), (want_err, 1))
        rt.expect_fields(c, label, rt.read_report(c, label, report), {"exit_code": 1, "nodes": nodes})
        if os.path.exists(report):
            os.remove(report)
    bad = os.path.join(tmp, "missing", "r.json")
    err, rc = run_redirected(exe, ["1", "--json", bad], "full")
    c.expect("unopenable report: stderr and exit code", (err, rc),
             (NO_SPACE + "Failed to open JSON output path: %s\n" % bad, 1))

    # The same runs with somewhere to write pass.
    for args in (["5"], VERIFY, ["--help"]):
        env = dict(os.environ, **rt.BASE_ENV)
        env.pop("HOSTCUDA_FAIL", None)
        proc = subprocess.run([exe] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, timeout=600)
        c.expect("%r to /dev/null: stderr and exit code" % args, (proc.stderr.decode(), proc.returncode), ("", 0))


def main():
    if len(sys.argv) != 2:
        print("usage: failure_test.py <path to Vantiqor_Brix>", file=sys.stderr)
        return 2
    exe = sys.argv[1]
    c = rt.Checker()
    with tempfile.TemporaryDirectory() as tmp:
        check_kernel_timeout(exe, c)
        check_bad_settings(exe, c, tmp)
        check_memory_hints(exe, c)
        check_write_failures(exe, c, tmp)
    for failure in c.failures:
        print(failure)
    print("%d of %d checks as expected" % (c.count - len(c.failures), c.count))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
