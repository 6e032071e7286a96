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
GPU_LINE = ("GPU 0: Host CUDA stand-in, cc 8.6, SMs 2, memory total 4.00 GiB, free 4.00 GiB, "
            "map-host yes\n")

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
    # Raised as runtime errors after the GPU line: "Fatal error: ", a silent device reset.
    ("cudaDeviceSetLimit:1", [], VERSIONS + GPU_LINE,
     "Fatal error: cudaDeviceSetLimit(cudaLimitStackSize, 64 * 1024) failed: out of memory\n"),
    ("cudaDeviceSetLimit:1,cudaDeviceReset:1", [], VERSIONS + GPU_LINE,
     "Fatal error: cudaDeviceSetLimit(cudaLimitStackSize, 64 * 1024) failed: out of memory\n"),
    ("cudaDeviceSynchronize:1", [], VERSIONS + GPU_LINE,
     "Fatal error: cudaDeviceSynchronize() failed: unspecified launch failure\n"),
    ("cudaDeviceSynchronize:1:cudaErrorIllegalAddress,cudaDeviceReset:1", ["--verify"], VERSIONS + GPU_LINE,
     "Fatal error: cudaDeviceSynchronize() failed: an illegal memory access was encountered\n"),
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


def main():
    if len(sys.argv) != 2:
        print("usage: run_test.py <path to Vantiqor_Brix>", file=sys.stderr)
        return 2
    exe = sys.argv[1]
    c = Checker()
    with tempfile.TemporaryDirectory() as tmp:
        check_startup(exe, c, tmp)
    for failure in c.failures:
        print(failure)
    print("%d of %d checks as expected" % (c.count - len(c.failures), c.count))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
