// Host CUDA stand-in: the CUDA runtime and device facilities this program uses, run on
// host threads. Included by platform/brix_cuda.h when BRIX_HOST_BACKEND is defined.
//
// Environment (read once, at the first call into the stand-in; the program reads none):
//   HOSTCUDA_DEVICE_MEMORY_MIB=N  device memory size in MiB (N >= 1). Default: 15 GiB, or
//                                 the host's MemAvailable when the process started if that
//                                 is less. Every cudaMalloc
//                                 counts its size rounded up to 256 bytes against it.
//   HOSTCUDA_WORKERS=N            threads that run kernels (1 <= N <= 4096): the launching
//                                 host thread and N - 1 pool threads (16 MiB stacks).
//                                 Default: the CPUs this process may run on.
//   HOSTCUDA_MULTIPROCESSORS=N    the multiprocessor count the device reports
//                                 (multiProcessorCount, 1 <= N <= 4096), 1536 resident
//                                 threads each as cc 8.6, which the stack limit charges; it
//                                 changes no worker. Default: the worker count. With
//                                 HOSTCUDA_DEVICE_MEMORY_MIB it models a given card, e.g. 82
//                                 and 15360 for a 16 GB one.
//   HOSTCUDA_FAIL=LIST            make chosen calls fail. LIST is comma-separated
//                                 NAME:N or NAME:N:CODE entries: the Nth call (counted
//                                 from 1 since the process started) of NAME fails with
//                                 CODE (a number or a cudaError name) or with NAME's
//                                 default error, doing nothing else. NAME is a runtime
//                                 call of the stand-in (cudaMalloc, cudaMemcpy,
//                                 cudaMemcpyToSymbol, cudaEventRecord, ...),
//                                 "launch" (kernel launches; default
//                                 cudaErrorLaunchFailure) or "ExclusiveSum" (the CUB
//                                 scan, either call). An execution error (7xx) injected
//                                 into a launch or a scan that runs is a fault of that
//                                 device work (see Errors). Example:
//                                 HOSTCUDA_FAIL=cudaMalloc:3,launch:2:9
//   HOSTCUDA_KERNEL_TIMEOUT=0|1   1: the device reports a kernel run-time limit
//                                 (cudaDevAttrKernelExecTimeout), as a GPU that drives a
//                                 display does; no kernel is stopped for it. Default 0.
//   OMP_WAIT_POLICY               not the stand-in's, but read by it: a process started
//                                 without one sets it to passive and starts itself again
//                                 (before main), so that Thrust's OpenMP team sleeps
//                                 instead of spinning on the kernel workers' CPUs.
//   A malformed value ends the process with a message on standard error and exit code 1
//   (the user's to mend); a fault inside the stand-in itself aborts.
//
// Errors: a failed call returns its code and leaves it as the calling thread's last
// error (cudaGetLastError returns and clears it). Execution errors (7xx: illegal address,
// launch failure, ...) are sticky as on the platform: every later device call returns
// them and only cudaDeviceReset clears them.
//
// Strict where a GPU is strict:
//   - registers: a block takes whole warps, a warp its threads' registers in units of
//     256, at most 65,536 a block; every kernel at the build's cap of 128 registers a thread
//     (so at most 512 threads a block) unless hostcuda::SetKernelRegisters says less. A
//     larger block is refused with cudaErrorLaunchOutOfResources (not sticky);
//   - a kernel argument of data-pointer type that is neither null nor into a live
//     allocation or a device symbol is an illegal address: the kernel does not run;
//   - execution faults (an illegal argument, an injected 7xx error) are not the launch's
//     error: cudaGetLastError after the launch returns cudaSuccess, calls that do not wait
//     for the device (cudaMalloc, cudaMemset, cudaMemGetInfo, launches, ...) go on, no
//     kernel runs, and the next synchronising call (cudaDeviceSynchronize, cudaMemcpy,
//     cudaMemcpyToSymbol/FromSymbol, cudaEventSynchronize, cudaFree) returns the fault,
//     sticky from then on;
//   - cudaDeviceSetLimit(cudaLimitStackSize, N) reserves N rounded up to 16 bytes x 1536 x
//     the multiprocessor count (HOSTCUDA_MULTIPROCESSORS) of device memory (cudaMemGetInfo shows it; refused with
//     cudaErrorMemoryAllocation when it does not fit); a new limit replaces it, and
//     cudaDeviceReset gives it back;
//   - a launch of a kernel whose threads take more local memory (localSizeBytes, as
//     cudaFuncGetAttributes reports it) than the stack limit grows the limit to that,
//     rounded as above, and the reservation with it, as a GPU's runtime does at the launch;
//     the grown limit stays (cudaDeviceGetLimit shows it) until a new limit or
//     cudaDeviceReset. When the larger reservation does not fit beside the allocations the
//     launch is refused with cudaErrorMemoryAllocation (not sticky) and runs nothing;
//   - Thrust's temporary storage (thrust::device on the OpenMP system) is device memory,
//     counted like cudaMalloc (platform/hostcuda/cccl/thrust).
//
// Deviations from the platform, all deliberate:
//   - every launch and copy is synchronous; only stream 0 exists; the launching thread
//     runs emulated threads too (OnDevice() is true on it meanwhile);
//   - Thrust's OpenMP threads run thrust::device functors with OnDevice() false;
//   - no shared memory, no __syncthreads, no dynamic parallelism (a launch from device
//     code stops the process);
//   - device symbols keep their contents across cudaDeviceReset;
//   - new allocations under 1 MiB are filled with 0xA5 (larger ones read as zero), so
//     code that forgets to clear device memory is caught early;
//   - cudaDeviceSetLimit stores every limit; none changes the worker's 16 MiB stack. The
//     default 1 KiB stack of a fresh context is not charged (the stand-in charges no
//     context overhead);
//   - the stand-in cannot measure a kernel's registers: every kernel counts the cap;
//   - nor its local memory: cudaFuncGetAttributes reports the program's kernels' localSizeBytes
//     from the CUDA build's sm_86 figures (kernel_models.h; found by the kernel's symbol name,
//     so executables are linked -rdynamic), 0 for any other kernel unless the tests' hook
//     hostcuda::SetKernelLocalBytes says otherwise, and maxThreadsPerBlock
//     and numRegs from the register budget above;
//   - Thrust's calls surface no pending fault (a GPU's Thrust would throw at its
//     synchronisation); the next synchronising runtime call does. A temporary allocation
//     that does not fit inside an OpenMP parallel region (the sort's merges) stops the
//     process with the error instead of throwing it.
#pragma once

#include "platform/hostcuda/device.h"
#include "platform/hostcuda/launch.h"
#include "platform/hostcuda/runtime.h"
#include "platform/hostcuda/types.h"
