// Placeholder until the stand-in lands.
#pragma once
#define __host__
#define __device__
#define __global__
#define __forceinline__ inline __attribute__((always_inline))
namespace hostcuda { bool OnDevice(); }
