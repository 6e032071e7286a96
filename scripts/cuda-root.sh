#!/usr/bin/env bash
# Prints the CUDA toolkit root to build with: the project-local wheels when they work,
# else the machine's own toolkit.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
local_root="$here/.toolchain/cuda"
if [ -x "$local_root/bin/nvcc" ] && [ -f "$local_root/.brix-ok" ]; then
  echo "$local_root"; exit 0
fi
for root in /usr/local/cuda /usr/local/cuda-13.0; do
  if [ -d "$root/include" ]; then echo "$root"; exit 0; fi
done
if command -v nvcc >/dev/null 2>&1; then
  dirname "$(dirname "$(readlink -f "$(command -v nvcc)")")"; exit 0
fi
exit 1
