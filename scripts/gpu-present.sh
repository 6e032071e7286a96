#!/usr/bin/env bash
# Exit 0 when an NVIDIA driver is loaded and lists at least one GPU: `nvidia-smi -L`, which
# ships with the driver, succeeds and prints a "GPU <n>:" line. Anything else (no driver,
# no device node, a container without the GPU passed in) is exit 1.
set -u
command -v nvidia-smi >/dev/null 2>&1 || exit 1
nvidia-smi -L 2>/dev/null | grep -q '^GPU [0-9]'
