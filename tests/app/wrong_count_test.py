#!/usr/bin/env python3
"""A wrong count never exits 0: the program's run modes over a counting stand-in.

    wrong_count_test.py COUNT_SEAM

COUNT_SEAM is the program linked with tests/app/count_seam.cpp, which adds
SEAM_FASTPATH_DELTA to every RunFastpath total and SEAM_CPU_PERFT_DELTA to every CpuPerft
count. Each row makes one count wrong (or none) and names the lines, exit code and report
the program must then give. The expected totals are the suites' known totals.
"""
import json
import os
import subprocess
import sys
import tempfile

BASE_ENV = {"HOSTCUDA_DEVICE_MEMORY_MIB": "1024", "HOSTCUDA_WORKERS": "2"}
CPW3 = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1"

# (name, arguments, fastpath delta, cpu delta, last lines of standard output, standard
# error, exit code, report fields or None for no --json)
CASES = [
    ("single run, count right", [CPW3, "2"], 0, 0,
     ["Final result: 191", "Validation: passed expected 191"], "", 0,
     {"exit_code": 0, "nodes": "191", "validation_known": True, "validation_passed": True}),
    ("single run, count one too high", [CPW3, "2"], 1, 0,
     ["Final result: 192", "Validation: FAILED expected 191"], "", 1,
     {"exit_code": 1, "nodes": "192", "validation_known": True, "validation_passed": False}),
    ("single run, count one too low", [CPW3, "3"], -1, 0,
     ["Final result: 2811", "Validation: FAILED expected 2812"], "", 1, None),
    ("verification, device count wrong", ["--verify", "--verify-suite", "cpw3", "--max-depth", "3"], 1, 0,
     ["Verification failed for CPW Position 3 depth 1: expected 14, got 15"], "", 1,
     {"exit_code": 1, "mode": "verify", "depth": 1, "nodes": "15", "validation_known": True,
      "validation_passed": False}),
    ("verification, CPU count wrong", ["--verify", "--verify-suite", "cpw3", "--max-depth", "3"], 0, 1,
     ["CPU cross-check mismatch at depth 1: expected 15, got 14"], "", 1,
     {"exit_code": 1, "mode": "verify", "depth": 1, "nodes": "14", "validation_known": True,
      "validation_passed": True}),
    ("verification, all right", ["--verify", "--verify-suite", "cpw3", "--max-depth", "2"], 0, 0,
     ["Verified depth 2 = 191", "", "Verification completed successfully."], "", 0,
     {"exit_code": 0, "mode": "verify", "depth": 2, "validation_known": True, "validation_passed": True}),
]

# A failed run whose report fails too: (name, report path, standard error). Exit code 1.
REPORT_FAILURES = [
    ("report cannot be opened", "{tmp}/missing/r.json", "Failed to open JSON output path: {path}\n"),
    ("report cannot be written", "/dev/full", "Failed to write JSON output path: {path}\n"),
]


def run(exe, args, fastpath_delta, cpu_delta):
    env = dict(os.environ)
    env.pop("HOSTCUDA_FAIL", None)
    env.update(BASE_ENV)
    env["SEAM_FASTPATH_DELTA"] = str(fastpath_delta)
    env["SEAM_CPU_PERFT_DELTA"] = str(cpu_delta)
    proc = subprocess.run([exe] + args, capture_output=True, env=env, timeout=600)
    return proc.stdout.decode(), proc.stderr.decode(), proc.returncode


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    exe = sys.argv[1]
    failures, checks = [], 0

    def expect(what, got, want):
        nonlocal checks
        checks += 1
        if got != want:
            failures.append("%s\n  got:  %r\n  want: %r" % (what, got, want))

    with tempfile.TemporaryDirectory() as tmp:
        for name, args, fastpath_delta, cpu_delta, tail, err_want, rc_want, fields in CASES:
            report = os.path.join(tmp, "report.json")
            out, err, rc = run(exe, args + (["--json", report] if fields else []), fastpath_delta, cpu_delta)
            expect(name + ": last lines", out.split("\n")[-len(tail) - 1:], tail + [""])
            expect(name + ": stderr", err, err_want)
            expect(name + ": exit code", rc, rc_want)
            if fields:
                with open(report) as f:
                    r = json.load(f)
                for key, want in fields.items():
                    expect("%s: report %s" % (name, key), r.get(key), want)
                os.remove(report)

        for name, path, err_want in REPORT_FAILURES:
            path = path.format(tmp=tmp)
            out, err, rc = run(exe, [CPW3, "2", "--json", path], 1, 0)
            expect(name + ": validation line", out.split("\n")[-2:], ["Validation: FAILED expected 191", ""])
            expect(name + ": stderr", err, err_want.format(path=path))
            expect(name + ": exit code", rc, 1)

    for failure in failures:
        print(failure)
    print("%d passed, %d failed" % (checks - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
