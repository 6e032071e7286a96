// Host backend only: stands in front of CCCL's own cuda/std/__cccl/cuda_toolkit.h (this
// folder comes first on the include path) and tells CCCL there is no CUDA toolkit.
//
// CCCL decides "toolkit present" by __has_include(<cuda_runtime_api.h>) and then includes
// the real runtime headers and enables its CUDA-runtime features. On machines whose
// /usr/local/include carries a toolkit's headers that would pull the platform's own
// declarations into host-backend code, where the stand-in (platform/hostcuda) provides
// them instead. Thrust's OpenMP system needs none of it. The macros are those CCCL's
// header defines, with CCCL's own "no toolkit" values.
#ifndef __CCCL_CUDA_TOOLKIT_H
#define __CCCL_CUDA_TOOLKIT_H

#include <cuda/std/__cccl/compiler.h>

#if !defined(BRIX_HOST_BACKEND)
#error "platform/hostcuda/cccl is for the host backend only"
#endif

#define _CCCL_HAS_CTK() 0
#define _CCCL_CTK() _CCCL_VERSION_INVALID()
#define _CCCL_CTK_MAKE_VERSION(_MAJOR, _MINOR) ((_MAJOR) * 1000 + (_MINOR) * 10)
#define _CCCL_CTK_BELOW(...) _CCCL_VERSION_COMPARE(_CCCL_CTK_, _CCCL_CTK, <, __VA_ARGS__)
#define _CCCL_CTK_AT_LEAST(...) _CCCL_VERSION_COMPARE(_CCCL_CTK_, _CCCL_CTK, >=, __VA_ARGS__)

#endif  // __CCCL_CUDA_TOOLKIT_H
