// Host stand-in: the local memory of the program's kernels, which cudaFuncGetAttributes
// reports and the stand-in cannot measure.
//
// The figures are the CUDA build's own for sm_86 (the compute capability the stand-in
// reports): localSizeBytes is the STACK plus LOCAL bytes of `cuobjdump -res-usage
// build/cuda/Vantiqor_Brix` (CUDA 13.2, -maxrregcount=128) for the kernel's sm_86 code. A
// kernel's stack holds its own frame and its deepest chain of calls; for the runtime-depth
// solve kernels, whose search recurses, ptxas counts one level of the recursion. The CUDA
// build's test kernel_models.py compares this table with that listing, so a change of the
// kernels that moves a figure fails there until the table follows.
//
// A kernel is found by its symbol name, which the host and device compilers mangle alike;
// a kernel not listed here (a test's) reports no local memory.
#pragma once

#include <cstddef>

namespace hostcuda {
namespace detail {

struct KernelModel {
    const char* symbol;       // mangled name
    std::size_t local_bytes;  // localSizeBytes on sm_86
};

// clang-format off
constexpr KernelModel kKernelModels[] = {
    {"_Z25CountOnePlyChildrenKernelPK20HexaBitBoardPositionyPy", 0},
    {"_Z41CountWeightedOwnerChildrenForPrefixKernelPK20HexaBitBoardPositionPK11HashKey128byjjPy", 648},
    {"_Z24ExpandOnePlyHashedKernelPK20HexaBitBoardPositionPK11HashKey128byPKyPS_PS2_", 648},
    {"_Z18ExpandOnePlyKernelPK20HexaBitBoardPositionyPKyPS_P11HashKey128b", 648},
    {"_Z21FastSolveKernelHashedPK20HexaBitBoardPositionPK11HashKey128byjP11FastTtEntryyjjbPyS7_P17FastDeviceMetrics", 1632},
    {"_Z15FastSolveKernelPK20HexaBitBoardPositionyjP11FastTtEntryyjjbPyS4_P17FastDeviceMetrics", 1656},
    {"_Z27FastSolveKernelStaticHashedILj0EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 0},
    {"_Z27FastSolveKernelStaticHashedILj10EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 8304},
    {"_Z27FastSolveKernelStaticHashedILj1EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 0},
    {"_Z27FastSolveKernelStaticHashedILj2EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 648},
    {"_Z27FastSolveKernelStaticHashedILj3EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 1536},
    {"_Z27FastSolveKernelStaticHashedILj4EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 2472},
    {"_Z27FastSolveKernelStaticHashedILj5EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 3432},
    {"_Z27FastSolveKernelStaticHashedILj6EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 4424},
    {"_Z27FastSolveKernelStaticHashedILj7EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 5384},
    {"_Z27FastSolveKernelStaticHashedILj8EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 6376},
    {"_Z27FastSolveKernelStaticHashedILj9EEvPK20HexaBitBoardPositionPK11HashKey128byP11FastTtEntryyjjbPyS8_P17FastDeviceMetrics", 7320},
    {"_Z21FastSolveKernelStaticILj0EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 0},
    {"_Z21FastSolveKernelStaticILj10EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 8288},
    {"_Z21FastSolveKernelStaticILj1EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 0},
    {"_Z21FastSolveKernelStaticILj2EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 648},
    {"_Z21FastSolveKernelStaticILj3EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 1512},
    {"_Z21FastSolveKernelStaticILj4EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 2456},
    {"_Z21FastSolveKernelStaticILj5EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 3400},
    {"_Z21FastSolveKernelStaticILj6EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 4400},
    {"_Z21FastSolveKernelStaticILj7EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 5384},
    {"_Z21FastSolveKernelStaticILj8EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 6368},
    {"_Z21FastSolveKernelStaticILj9EEvPK20HexaBitBoardPositionyP11FastTtEntryyjjbPyS5_P17FastDeviceMetrics", 7328},
    {"_Z35FastSolveKernelStaticWeightedHashedILj0EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 0},
    {"_Z35FastSolveKernelStaticWeightedHashedILj10EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 8312},
    {"_Z35FastSolveKernelStaticWeightedHashedILj1EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 0},
    {"_Z35FastSolveKernelStaticWeightedHashedILj2EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 648},
    {"_Z35FastSolveKernelStaticWeightedHashedILj3EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 1544},
    {"_Z35FastSolveKernelStaticWeightedHashedILj4EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 2480},
    {"_Z35FastSolveKernelStaticWeightedHashedILj5EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 3440},
    {"_Z35FastSolveKernelStaticWeightedHashedILj6EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 4432},
    {"_Z35FastSolveKernelStaticWeightedHashedILj7EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 5392},
    {"_Z35FastSolveKernelStaticWeightedHashedILj8EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 6384},
    {"_Z35FastSolveKernelStaticWeightedHashedILj9EEvPK20HexaBitBoardPositionPK11HashKey128bPKyyP11FastTtEntryyjjbPySA_P17FastDeviceMetrics", 7328},
    {"_Z29FastSolveKernelWeightedHashedPK20HexaBitBoardPositionPK11HashKey128bPKyyjP11FastTtEntryyjjbPyS9_P17FastDeviceMetrics", 1640},
    {"_Z25GatherOwnerFrontierKernelPK20HexaBitBoardPositionPK10OwnerValueyPS_Py", 0},
    {"_Z44GenerateWeightedOwnerChildrenForPrefixKernelPK20HexaBitBoardPositionPK11HashKey128bPKyS6_yjjPS_PS2_P10OwnerValue", 648},
    {"_Z35GenerateWeightedOwnerChildrenKernelPK20HexaBitBoardPositionPK11HashKey128bPKyS6_yPS_PS2_P10OwnerValue", 648},
    {"_Z21InitOwnerValuesKernelP10OwnerValuey", 0},
};
// clang-format on

}  // namespace detail
}  // namespace hostcuda
