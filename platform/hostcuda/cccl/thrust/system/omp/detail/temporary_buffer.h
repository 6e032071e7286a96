// Host backend only: stands in front of CCCL's header of the same name (this folder comes
// first on the include path), which is where a Thrust device system may supply its own
// temporary storage and which CCCL leaves empty for OpenMP, so that the storage would come
// from the host's malloc.
//
// On a GPU, thrust::device algorithms (sort_by_key, reduce_by_key, ...) take their
// temporary storage through cudaMalloc: it counts against device memory, and a device
// without room makes the algorithm throw thrust::system::detail::bad_alloc with the
// runtime's error. Here the same storage comes from the stand-in's device accounting, with
// the same failure. These allocations are not cudaMalloc calls for HOSTCUDA_FAIL.
//
// OpenMP's sort merges inside a parallel region, which no exception may leave: a failure
// there stops the process with the error a GPU's Thrust would throw (a deviation: on a GPU
// the program would catch it).
#pragma once

#include <thrust/detail/config.h>

#include <thrust/detail/pointer.h>
#include <thrust/detail/raw_pointer_cast.h>
#include <thrust/system/detail/bad_alloc.h>
#include <thrust/system/omp/detail/execution_policy.h>

#include <cuda/std/__utility/pair.h>

#include <omp.h>

#include <cstddef>
#include <string>

#include "platform/hostcuda/runtime.h"

#if !defined(BRIX_HOST_BACKEND)
#error "platform/hostcuda/cccl is for the host backend only"
#endif

namespace hostcuda {
namespace detail {
// Device memory of `bytes` bytes counted like a cudaMalloc (a sticky error refuses it);
// the error is also left as the last error. With can_fail false a failure stops the process.
cudaError_t AllocateTemporary(void** p, std::size_t bytes, bool can_fail);
// Gives back what AllocateTemporary returned (null: nothing).
void ReleaseTemporary(void* p);
}  // namespace detail
}  // namespace hostcuda

THRUST_NAMESPACE_BEGIN
namespace system::omp::detail
{
template <typename T, typename DerivedPolicy>
::cuda::std::pair<thrust::pointer<T, DerivedPolicy>, std::ptrdiff_t>
get_temporary_buffer(execution_policy<DerivedPolicy>&, std::ptrdiff_t n)
{
  void* p = nullptr;
  const cudaError_t status =
    hostcuda::detail::AllocateTemporary(&p, static_cast<std::size_t>(n) * sizeof(T), !omp_in_parallel());
  if (status != cudaSuccess)
  {
    cudaGetLastError(); // as Thrust does on a GPU: the error travels in the exception
    throw thrust::system::detail::bad_alloc(std::string(cudaGetErrorName(status)) + ": " + cudaGetErrorString(status));
  }
  return ::cuda::std::make_pair(thrust::pointer<T, DerivedPolicy>(static_cast<T*>(p)), n);
}

template <typename DerivedPolicy, typename Pointer>
void return_temporary_buffer(execution_policy<DerivedPolicy>&, Pointer p, std::ptrdiff_t)
{
  hostcuda::detail::ReleaseTemporary(thrust::raw_pointer_cast(p));
}
} // namespace system::omp::detail
THRUST_NAMESPACE_END
