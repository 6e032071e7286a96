#!/usr/bin/env python3
"""End-to-end check of Vantiqor_Brix's --help, --version and option errors.

Runs the executable given as the first argument and compares its exact standard output,
standard error and exit code with the texts written out below.
"""
import subprocess
import sys

VERSION = (
    "Vantiqor Brix Pure 0.1.0 build 001\n"
    "Executable: Vantiqor_Brix.exe\n"
    "CUDA targets: 75-real, 80-real, 86-real, 89-real, 90-real, 100-real, 103-real, 120-real, 121-virtual\n"
    "Backend: Brix pure perft\n"
)

USAGE = (
    "Usage:\n"
    "  %(p)s --version\n"
    "  %(p)s [depth] [--gpus 1] [--launch-depth D] [--tt-gib GiB] [--tt-min-depth N] [--tt-bank-mod 1|2|4] [--tt-lockless|--tt-locked] [--no-tt] [--static-depth|--dynamic-depth] [--gpu-root-split|--no-gpu-root-split] [--owner-split|--owner-split-only|--no-owner-split] [--owner-band-suffix N] [--owner-prefix-bits N] [--terminal-suffix-cap N] [--continuation-prefix-bits N] [--greedy] [--gpu-expand-once|--no-gpu-expand-once] [--threads T] [--blocks-per-sm B] [--metrics] [--json out.json]\n"
    "  %(p)s <fen> [depth] [--gpus 1] [--launch-depth D] [--tt-gib GiB] [--tt-min-depth N] [--tt-bank-mod 1|2|4] [--tt-lockless|--tt-locked] [--no-tt] [--static-depth|--dynamic-depth] [--gpu-root-split|--no-gpu-root-split] [--owner-split|--owner-split-only|--no-owner-split] [--owner-band-suffix N] [--owner-prefix-bits N] [--terminal-suffix-cap N] [--continuation-prefix-bits N] [--greedy] [--gpu-expand-once|--no-gpu-expand-once] [--threads T] [--blocks-per-sm B] [--metrics] [--json out.json]\n"
    "  %(p)s --verify [--verify-suite id] [--max-depth N] [--gpus 1] [--launch-depth D] [--tt-gib GiB] [--tt-min-depth N] [--tt-bank-mod 1|2|4] [--tt-lockless|--tt-locked] [--no-tt] [--static-depth|--dynamic-depth] [--gpu-root-split|--no-gpu-root-split] [--owner-split|--owner-split-only|--no-owner-split] [--owner-band-suffix N] [--owner-prefix-bits N] [--terminal-suffix-cap N] [--continuation-prefix-bits N] [--greedy] [--gpu-expand-once|--no-gpu-expand-once] [--threads T] [--blocks-per-sm B] [--metrics]\n"
    "\nDefaults:\n"
    "  A lone positive integer is treated as depth on the starting position.\n"
    "  FEN defaults to the starting position when omitted.\n"
    "  Depth defaults to 3 when omitted.\n"
    "  --tt-gib defaults to auto-sizing from free VRAM, capped at 12 GiB for the current fastpath.\n"
    "  Current tuned defaults are --launch-depth 5 --gpu-root-split --owner-split auto --owner-prefix-bits auto(5 for d10+) --terminal-suffix-cap 4 --continuation-prefix-bits 2 --static-depth --tt-bank-mod 2 --tt-lockless --threads 512 --blocks-per-sm 2.\n"
    "  --greedy restores the pre-resource-safety sizing policy for baseline performance comparisons and may consume nearly all VRAM.\n"
    "  --verify defaults to --max-depth 6 over all suites; use --verify-suite start --max-depth 12 for the long start-position gate.\n"
    "  This fork always runs the Brix node-count backend. Export, stats, owner, Dolm, and CL are out of scope.\n"
)

KIWIPETE = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"

# Arguments, expected standard output ("usage" for the usage text), exit code; nothing on
# standard error.
ANSWERS = [
    (["--version"], VERSION, 0),
    (["--version", "--bogus"], VERSION, 0),
    (["--help"], "usage", 0),
    (["-h"], "usage", 0),
    (["--help", "--bogus"], "usage", 0),
    (["--threads", "48", "-h"], "usage", 0),
]

# Arguments and the message printed on standard error before a blank line; the usage text
# follows on standard output and the exit code is 1.
ERRORS = [
    (["--bogus", "--help"], "unknown option: --bogus"),
    (["-5"], "unknown option: -5"),
    (["--metrics=1"], "unknown option: --metrics=1"),
    (["--gpus"], "missing value for option --gpus"),
    (["--gpus", "--metrics"], "invalid numeric value for option --gpus: --metrics"),
    (["--gpus="], "invalid numeric value for option --gpus: "),
    (["--threads", "48"], "--threads must be a positive multiple of 32 no larger than 1024"),
    (["--max-depth", "20", "--threads", "7"],
     "--max-depth is capped at 12 for this validation milestone"),
    (["--engine=brix"], "--engine is intentionally not supported; this fork always runs Brix"),
    (["--owner-extra-mb", "64"],
     "--owner-extra-mb is intentionally not supported; owner mode is out of scope"),
    (["export"], "export is intentionally not supported in the Brix pure-perft fork"),
    (["--verify", "5"], "positional arguments are not supported with --verify"),
    ([KIWIPETE, "0"], "depth must be a positive integer"),
    ([KIWIPETE, "4", "x"], "too many positional arguments"),
]


def run(exe, args):
    proc = subprocess.run([exe] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)
    return proc.stdout.decode(), proc.stderr.decode(), proc.returncode


# Returns the mismatches of one command line, one text per differing stream or code.
def check(exe, args, want_out, want_err, want_rc):
    out, err, rc = run(exe, args)
    return ["%r: %s\n  got:  %r\n  want: %r" % (args, what, got, want)
            for what, got, want in (("stdout", out, want_out), ("stderr", err, want_err),
                                    ("exit code", rc, want_rc))
            if got != want]


def main():
    if len(sys.argv) != 2:
        print("usage: cli_test.py <path to Vantiqor_Brix>", file=sys.stderr)
        return 2
    exe = sys.argv[1]
    usage = USAGE % {"p": exe}
    cases = [(args, usage if out == "usage" else out, "", rc) for args, out, rc in ANSWERS]
    cases += [(args, usage, message + "\n\n", 1) for args, message in ERRORS]
    bad = 0
    for args, want_out, want_err, want_rc in cases:
        mismatches = check(exe, args, want_out, want_err, want_rc)
        bad += 1 if mismatches else 0
        for mismatch in mismatches:
            print(mismatch)
    print("%d of %d command lines as expected" % (len(cases) - bad, len(cases)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
