#!/usr/bin/env python3
"""Checks that nvcc's host-call check is silenced only where the move generator reads its
host tables: hd_scope_probe.cu compiles without a warning, and with BRIX_PROBE_HOST_CALL
nvcc warns about the probe's own host call from a host-device function.

Usage: hd_scope.py NVCC SOURCE_ROOT
"""
import os
import re
import subprocess
import sys
import tempfile

WARNING = re.compile(r"warning #?(\d+)")


def compile_probe(nvcc, root, extra):
    probe = os.path.join(root, "tests", "cuda", "hd_scope_probe.cu")
    with tempfile.TemporaryDirectory() as tmp:
        run = subprocess.run([nvcc, "-std=c++17", "-arch=sm_75", "-I", root, *extra, "-x", "cu", "-c", probe,
                              "-o", os.path.join(tmp, "probe.o")], capture_output=True, text=True)
    out = run.stdout + run.stderr
    if run.returncode != 0:
        sys.exit(f"FAIL: the probe does not compile ({' '.join(extra) or 'plain'}):\n{out}")
    return [line for line in out.splitlines() if WARNING.search(line)]


def main():
    nvcc, root = sys.argv[1:3]
    failures = []
    plain = compile_probe(nvcc, root, [])
    if plain:
        failures.append("the move generator draws warnings:\n  " + "\n  ".join(plain))
    with_call = compile_probe(nvcc, root, ["-DBRIX_PROBE_HOST_CALL"])
    if not any("hd_scope_probe.cu" in line and "20011" in line for line in with_call):
        failures.append("a host call from a host-device function after the header draws no warning 20011"
                        + ("; warnings:\n  " + "\n  ".join(with_call) if with_call else ""))
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("no warning from the move generator; the host-call check is on after it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
