#!/usr/bin/env bash
# Configures (when needed) and builds one backend quietly: build.sh host|cuda|asan [TARGET...].
# asan is the host backend built with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# A folder configured with another CUDA toolkit (the wheels against the machine's own) is
# wiped and configured afresh; other settings (the CUDA test target) are configured in
# place. The stamps .brix-toolkit and .brix-args in the folder record both. Configure
# output is shown only when configuring fails; the build shows the lines of work it does
# (compiling, linking) and every warning and error, and nothing when everything is up to
# date. All of it goes to standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
backend=$1; shift
dir="$here/build/$backend"
jobs=${JOBS:-$(nproc)}

root=$(bash "$here/scripts/cuda-root.sh") || { echo "build: no CUDA toolkit found (run scripts/setup.sh)" >&2; exit 1; }
if [ "$backend" = asan ]; then
  args=(-DBRIX_BACKEND=host -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIX_SANITIZE=ON)
else
  args=(-DBRIX_BACKEND="$backend" -DCMAKE_BUILD_TYPE=Release)
fi
# The CUDA tests are built for one target: the GPU of this machine where there is one,
# else PTX for compute_75 alone: that keeps them compiling (and JIT-runnable on any GPU)
# without running ptxas for a second copy of the device code.
if [ "$backend" = cuda ]; then
  if bash "$here/scripts/gpu-present.sh"; then test_arch=native; else test_arch=75-virtual; fi
  args+=(-DBRIX_CUDA_TEST_ARCHITECTURES="$test_arch")
fi

configure() {
  mkdir -p "$dir"
  cmake -S "$here" -B "$dir" "${args[@]}" > "$dir/configure.log" 2>&1
}
# Another toolkit: nvcc is cached in the folder, so it starts afresh.
if [ -f "$dir/.brix-toolkit" ] && [ "$(cat "$dir/.brix-toolkit")" != "$root" ]; then
  echo "build: $dir was configured with the toolkit $(cat "$dir/.brix-toolkit"); configuring it afresh for $root" >&2
  rm -rf "$dir"
fi
# Not yet configured here, or with other settings: configured in place, and afresh only when
# that fails (a folder from before the stamps whose cached nvcc is from the other toolkit).
if [ ! -f "$dir/.brix-toolkit" ] || [ "$(cat "$dir/.brix-args" 2>/dev/null)" != "${args[*]}" ]; then
  if ! configure; then
    if [ -f "$dir/CMakeCache.txt" ]; then
      echo "build: $dir does not configure for the toolkit $root; configuring it afresh" >&2
      rm -rf "$dir"
      configure || { cat "$dir/configure.log" >&2; exit 1; }
    else
      cat "$dir/configure.log" >&2; exit 1
    fi
  fi
  echo "$root" > "$dir/.brix-toolkit"
  echo "${args[*]}" > "$dir/.brix-args"
fi

targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}" 2>&1 \
  | sed -u -E '/^\[ *[0-9]+%\] Built target /d; /^Consolidate compiler generated dependencies/d;
               /^g?make(\[[0-9]+\])?: (Entering|Leaving) directory/d; /^-- /d' >&2
