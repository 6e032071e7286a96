# make run [ARGS="..."]: set up, build the host backend, run (default: start position, depth 6).
# make test: set up, build both backends (CUDA where nvcc exists) and run every test.
ARGS ?= 6
JOBS ?= $(shell nproc)

.PHONY: all setup host cuda run test clean

all: host

setup:
	@bash scripts/setup.sh

host: setup
	@cmake -S . -B build/host -DBRIX_BACKEND=host -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build build/host -j $(JOBS)

cuda: setup
	@if bash scripts/cuda-root.sh >/dev/null 2>&1 && [ -x "$$(bash scripts/cuda-root.sh)/bin/nvcc" ]; then \
	  cmake -S . -B build/cuda -DBRIX_BACKEND=cuda -DCMAKE_BUILD_TYPE=Release >/dev/null && \
	  cmake --build build/cuda -j $(JOBS); \
	else echo "nvcc not found: skipping the CUDA backend"; fi

# Thrust's OpenMP threads otherwise spin after every call and take the CPUs from the
# stand-in's kernel workers when Thrust calls and kernels alternate.
export OMP_WAIT_POLICY ?= passive

run: host
	./build/host/Vantiqor_Brix $(ARGS)

test: host cuda
	ctest --test-dir build/host --output-on-failure -j $(JOBS) -C deep
	@if [ -d build/cuda ]; then ctest --test-dir build/cuda --output-on-failure; fi

clean:
	rm -rf build
