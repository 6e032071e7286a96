# make run [ARGS="..."]: set up, build and run (default: start position, depth 6) with the
#   CUDA backend where an NVIDIA driver and GPU are present, the host backend elsewhere.
# make test: set up, build both backends (CUDA where nvcc exists) and run every test; the
#   CUDA tests run on the GPU where there is one and are reported skipped elsewhere; then the
#   quick tests again under AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer.
ARGS ?= 6
JOBS ?= $(shell nproc)
export JOBS
MAKEFLAGS += --no-print-directory

# A GPU is present when the driver's nvidia-smi lists one (scripts/gpu-present.sh).
GPU := $(shell bash scripts/gpu-present.sh && echo yes)
ifeq ($(GPU),yes)
RUN_BACKEND := cuda
RUN_WHY := NVIDIA GPU found by nvidia-smi
else
RUN_BACKEND := host
RUN_WHY := no NVIDIA GPU: kernels run on the CUDA stand-in
endif

.PHONY: all setup host cuda asan run test clean

all: host

setup:
	@bash scripts/setup.sh

host: setup
	@bash scripts/build.sh host

# The host backend with -fsanitize=address,undefined; any finding fails its test.
asan: setup
	@bash scripts/build.sh asan

cuda: setup
	@if bash scripts/cuda-root.sh >/dev/null 2>&1 && [ -x "$$(bash scripts/cuda-root.sh)/bin/nvcc" ]; then \
	  bash scripts/build.sh cuda; \
	else echo "nvcc not found: skipping the CUDA backend"; fi

# Builds only the executable; says on standard error which one runs.
run:
	@bash scripts/setup.sh --quiet
	@bash scripts/build.sh $(RUN_BACKEND) Vantiqor_Brix
	@echo "make run: build/$(RUN_BACKEND)/Vantiqor_Brix, $(RUN_BACKEND) backend ($(RUN_WHY))" >&2
	@./build/$(RUN_BACKEND)/Vantiqor_Brix $(ARGS)

test: host cuda asan
	ctest --test-dir build/host --output-on-failure -j $(JOBS) -C deep
	@if [ -d build/cuda ]; then ctest --test-dir build/cuda --output-on-failure; fi
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:suppressions=$(CURDIR)/tests/ubsan.supp \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS) -L quick

clean:
	rm -rf build
