#!/usr/bin/env bash
# Configures (when needed) and builds one backend quietly: build.sh host|cuda|asan [TARGET...].
# asan is the host backend built with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# A folder is configured afresh when it was configured with another CUDA toolkit (the
# wheels against the machine's own) or another CUDA test target: the stamp .brix-setup in
# it records both. Configure output is shown only when configuring fails; the build shows
# the lines of work it does (compiling, linking) and every warning and error, and nothing
# when everything is up to date. All of it goes to standard error.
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
# else sm_86, which keeps them compiling without paying for all nine targets.
if [ "$backend" = cuda ]; then
  if bash "$here/scripts/gpu-present.sh"; then test_arch=native; else test_arch=86-real; fi
  args+=(-DBRIX_CUDA_TEST_ARCHITECTURES="$test_arch")
fi
stamp="toolkit=$root ${args[*]}"

configure() {
  mkdir -p "$dir"
  cmake -S "$here" -B "$dir" "${args[@]}" > "$dir/configure.log" 2>&1
}
if [ -f "$dir/.brix-setup" ] && [ "$(cat "$dir/.brix-setup")" != "$stamp" ]; then
  echo "build: $dir was configured for another set-up; configuring it afresh ($stamp)" >&2
  rm -rf "$dir"
fi
if [ ! -f "$dir/.brix-setup" ]; then
  # A folder from before the stamp existed is reconfigured in place, and wiped only when
  # that fails (a CUDA folder whose cached nvcc is from the other toolkit).
  if ! configure; then
    if [ -f "$dir/CMakeCache.txt" ]; then
      echo "build: $dir does not configure for this set-up; configuring it afresh ($stamp)" >&2
      rm -rf "$dir"
      configure || { cat "$dir/configure.log" >&2; exit 1; }
    else
      cat "$dir/configure.log" >&2; exit 1
    fi
  fi
  echo "$stamp" > "$dir/.brix-setup"
fi

targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}" 2>&1 \
  | sed -u -E '/^\[ *[0-9]+%\] Built target /d; /^Consolidate compiler generated dependencies/d;
               /^make(\[[0-9]+\])?: (Entering|Leaving) directory/d' >&2
