#!/usr/bin/env python3
"""Runs a test command on the GPU: on_gpu.py [--gtest] COMMAND...

Where no NVIDIA driver lists a GPU (scripts/gpu-present.sh) it prints why and exits 77,
which CTest reports as skipped. With --gtest the command is a GoogleTest executable and a
run in which no test ran fails, so that a filter naming no test cannot pass."""

import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def main():
    args = sys.argv[1:]
    gtest = bool(args) and args[0] == "--gtest"
    if gtest:
        args = args[1:]
    if subprocess.run(["bash", os.path.join(ROOT, "scripts", "gpu-present.sh")]).returncode != 0:
        print("skipped: no NVIDIA GPU on this machine (nvidia-smi -L lists none); "
              "this test runs only on a GPU")
        return 77
    if not gtest:
        return subprocess.run(args).returncode
    run = subprocess.run(args, stdout=subprocess.PIPE, text=True)
    sys.stdout.write(run.stdout)
    ran = re.search(r"^\[==========\] (\d+) tests? from .* ran\.", run.stdout, re.M)
    if run.returncode == 0 and (ran is None or int(ran.group(1)) == 0):
        print("FAIL: no test ran")
        return 1
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
