#!/usr/bin/env bash
# Installs what building and testing needs on a fresh Debian 12 machine, as root and
# without prompts; a quick no-op when everything is already there.
#
#  - Debian packages: compilers, CMake, GoogleTest, Stockfish (the test oracle), Python;
#  - python-chess from PyPI (the position check's test oracle);
#  - the CUDA 13.2 toolchain from PyPI wheels, pip-installed into .toolchain/ and laid out
#    as a toolkit root in .toolchain/cuda. It is accepted (marker .toolchain/cuda/.brix-ok,
#    read by scripts/cuda-root.sh) only after it has compiled and linked
#    scripts/toolchain-check.cu for every GPU target. Otherwise the build falls back to the
#    machine's own toolkit.
#
# Ends by printing the toolkit the build will use; with --quiet only when it installed or
# checked something, so that an up-to-date set-up prints nothing.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

here=$(cd "$(dirname "$0")/.." && pwd)
tc="$here/.toolchain"
cuda_version=13.2.86
wheels=(
  "nvidia-cuda-nvcc==$cuda_version"
  "nvidia-cuda-runtime==$cuda_version"
  "nvidia-cuda-cccl==$cuda_version"
  "nvidia-nvvm==$cuda_version"
  "nvidia-cuda-crt==$cuda_version"
  "nvidia-cuda-cuobjdump==$cuda_version"
)
# Same targets and device flags as the CUDA backend (cmake/BrixToolchain.cmake).
gpu_targets=(75 80 86 89 90 100 103 120)
ptx_target=121
nvcc_flags=(-std=c++17 -O2 -maxrregcount=128 --generate-line-info --compress-mode=size --threads=0)

quiet=0
if [ "${1:-}" = "--quiet" ]; then quiet=1; fi
did_work=0
say() { did_work=1; echo "setup: $*"; }
# A message that repeats on every run: left out by --quiet.
note() { if [ $quiet -eq 0 ]; then echo "setup: $*"; fi; }

# --- Debian packages -------------------------------------------------------------------

pkg_installed() {
  dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^ii'
}

apt_updated=0
apt_install() {
  say "installing Debian packages: $*"
  if [ $apt_updated -eq 0 ]; then apt-get update -qq; apt_updated=1; fi
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

apt_missing=()
for pkg in cmake g++ make libgtest-dev libgmock-dev stockfish python3; do
  pkg_installed "$pkg" || apt_missing+=("$pkg")
done
if [ ${#apt_missing[@]} -gt 0 ]; then apt_install "${apt_missing[@]}"; fi

# A Python whose pip can install into a target folder: the one on PATH, else Debian's.
find_pip() {
  local py
  for py in python3 /usr/bin/python3; do
    if command -v "$py" >/dev/null 2>&1 && "$py" -m pip --version >/dev/null 2>&1; then
      python_bin=$py; return 0
    fi
  done
  apt_install python3-pip && /usr/bin/python3 -m pip --version >/dev/null 2>&1 \
    && python_bin=/usr/bin/python3
}

# --- python-chess ----------------------------------------------------------------------

# The position check's test oracle, for the python3 that the tests run. Debian 12 has no
# package of it, and its own Python refuses pip installs unless told to override that.
chess_version=2.0.0
chess_ok() { python3 -c "import chess, sys; sys.exit(chess.__version__ != '$chess_version')" 2>/dev/null; }
if ! chess_ok; then
  python_bin=""
  if find_pip; then
    say "installing python-chess $chess_version for $python_bin"
    pip_chess=("$python_bin" -m pip install --quiet --disable-pip-version-check --root-user-action=ignore
               "chess==$chess_version")
    PIP_DEFAULT_TIMEOUT=60 "${pip_chess[@]}" 2>/dev/null || PIP_DEFAULT_TIMEOUT=60 "${pip_chess[@]}" --break-system-packages || true
  fi
  chess_ok || say "WARNING: python-chess $chess_version is not importable by python3; the position oracle test will fail"
fi

# --- CUDA 13.2 wheels --------------------------------------------------------------------

mkdir -p "$tc"
exec 9>"$tc/.setup.lock"
flock 9

root="$tc/cuda"
prefix="$tc/wheels-$cuda_version"
stamp="${wheels[*]}"

wheel_toolkit_ok() {
  [ -f "$root/.brix-ok" ] && [ "$(cat "$root/.brix-ok")" = "$stamp" ] && [ -x "$root/bin/nvcc" ]
}
# A toolkit that failed its check is not checked again on every run.
wheel_toolkit_failed() {
  [ -f "$root/.brix-failed" ] && [ "$(cat "$root/.brix-failed")" = "$stamp" ]
}

install_wheels() {
  if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$stamp" ]; then
    return 0
  fi
  say "installing CUDA $cuda_version wheels into $prefix"
  rm -rf "$tc"/wheels-*
  PIP_DEFAULT_TIMEOUT=60 "$python_bin" -m pip install --quiet --no-deps --only-binary=:all: \
      --disable-pip-version-check --no-warn-script-location --root-user-action=ignore \
      --retries 2 --target "$prefix.tmp" "${wheels[@]}" || return 1
  [ -x "$prefix.tmp/nvidia/cu13/bin/nvcc" ] || { echo "wheels have no nvidia/cu13/bin/nvcc" >&2; return 1; }
  echo "$stamp" > "$prefix.tmp/.complete" && mv "$prefix.tmp" "$prefix"
}

# A toolkit root the way nvcc and CMake expect one. nvcc reads nvcc.profile next to the
# path it was started by and takes TOP=bin/.., so bin/ is a real directory of per-file
# links and include/, lib/, lib64/ and nvvm/ sit beside it.
assemble_root() {
  local src="../wheels-$cuda_version/nvidia/cu13"
  rm -rf "$root"
  mkdir -p "$root/bin"
  local f
  for f in "$prefix/nvidia/cu13/bin/"*; do
    ln -s "../$src/bin/$(basename "$f")" "$root/bin/"
  done
  for f in include lib nvvm; do
    ln -s "$src/$f" "$root/$f"
  done
  ln -s lib "$root/lib64"
}

check_root() {
  local work rc=0
  work=$(mktemp -d /tmp/brix-cuda-check.XXXXXX)
  local gencode=() t
  for t in "${gpu_targets[@]}"; do gencode+=(-gencode "arch=compute_$t,code=sm_$t"); done
  gencode+=(-gencode "arch=compute_$ptx_target,code=compute_$ptx_target")
  # nvcc's temporary files in a folder of the check's own. A failed build is tried once
  # more, since nvcc has been seen to lose one of them now and then ("nvlink fatal: Could
  # not read file .../tmpxft_..._dlink.reg.c"), and one such loss would otherwise put the
  # whole build on the fallback toolkit.
  mkdir -p "$work/tmp"
  local attempt
  for attempt in 1 2; do
    rc=0
    TMPDIR="$work/tmp" "$root/bin/nvcc" "${nvcc_flags[@]}" "${gencode[@]}" -o "$work/toolchain-check" \
        "$here/scripts/toolchain-check.cu" >> "$work/log" 2>&1 || rc=1
    if [ $rc -eq 0 ]; then break; fi
    if [ $attempt -eq 1 ]; then say "the check's build failed; trying it once more"; fi
  done
  if [ $rc -eq 0 ]; then
    # The fat binary must hold exactly these entries; this also proves that cuobjdump,
    # which the CUDA tests use, reads the compressed entries.
    local want listed
    want=$({ printf 'sm_%s\n' "${gpu_targets[@]}"; echo "ptx_$ptx_target"; } | sort -u | tr '\n' ' ')
    listed=$("$root/bin/cuobjdump" --list-elf --list-ptx "$work/toolchain-check" 2>>"$work/log" \
               | sed -nE 's/.*\.sm_([0-9]+)\.cubin$/sm_\1/p; s/.*\.sm_([0-9]+)\.ptx$/ptx_\1/p' \
               | sort -u | tr '\n' ' ')
    if [ "$listed" != "$want" ]; then
      echo "fat binary holds '$listed', expected '$want'" >> "$work/log"; rc=1
    fi
  fi
  if [ $rc -ne 0 ]; then tail -n 20 "$work/log" >&2; fi
  rm -rf "$work"
  return $rc
}

if wheel_toolkit_failed; then
  note "FALLBACK: CUDA $cuda_version wheels failed their check earlier; building with the machine's CUDA toolkit instead (remove .toolchain/ to retry)"
elif ! wheel_toolkit_ok; then
  rm -f "$root/.brix-ok"
  reason=""
  python_bin=""
  if ! find_pip; then
    reason="no pip"
  elif ! install_wheels; then
    reason="pip could not install ${wheels[*]}"
  else
    assemble_root
    say "checking CUDA $cuda_version: building scripts/toolchain-check.cu for sm_{${gpu_targets[*]}} and compute_$ptx_target"
    if check_root; then
      echo "$stamp" > "$root/.brix-ok"
    else
      echo "$stamp" > "$root/.brix-failed"
      reason="the wheel toolkit failed to build scripts/toolchain-check.cu"
    fi
  fi
  if [ -n "$reason" ]; then
    say "FALLBACK: CUDA $cuda_version wheels not usable ($reason); building with the machine's CUDA toolkit instead"
  fi
fi

# --- Report ----------------------------------------------------------------------------

use_root=$(bash "$here/scripts/cuda-root.sh") || { say "no CUDA toolkit found"; exit 1; }
nvcc_release=$("$use_root/bin/nvcc" --version | sed -nE 's/.*release ([0-9.]+), (V[0-9.]+).*/\1 (\2)/p')
cccl=$(sed -nE 's/^#define CCCL_VERSION ([0-9]+)$/\1/p' "$use_root/include/cccl/cuda/std/__cccl/version.h" 2>/dev/null || true)
if [ -n "$cccl" ]; then
  cccl="$((cccl / 1000000)).$((cccl / 1000 % 1000)).$((cccl % 1000))"
else
  cccl="unknown"
fi
if [ $quiet -eq 0 ] || [ $did_work -eq 1 ]; then
  echo "setup: CUDA toolkit: $use_root, CUDA $nvcc_release, CCCL $cccl"
fi
