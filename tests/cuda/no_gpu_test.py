#!/usr/bin/env python3
"""Without an NVIDIA driver the CUDA executable starts, fails its first device step with the
runtime's own error and exits 1. Skipped (exit 77) where a driver is present."""

import os
import subprocess
import sys

EXPECTED_PREFIX = ("Failed to enable required CUDA device flags "
                   "(mapped host memory (cudaDeviceMapHost + canMapHostMemory)): ")


def main():
    exe = sys.argv[1]
    if os.path.exists("/dev/nvidia0") or os.path.exists("/proc/driver/nvidia"):
        print("skipped: an NVIDIA driver is present on this machine")
        return 77
    run = subprocess.run([exe, "3"], capture_output=True, text=True, timeout=60)
    failures = []
    if run.returncode != 1:
        failures.append(f"exit code {run.returncode}, expected 1")
    lines = run.stderr.splitlines()
    if len(lines) != 1 or not lines[0].startswith(EXPECTED_PREFIX) or len(lines[0]) == len(EXPECTED_PREFIX):
        failures.append(f"stderr {run.stderr!r}")
    if run.stdout:
        failures.append(f"stdout {run.stdout!r}, expected nothing")
    for f in failures:
        print("FAIL:", f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
