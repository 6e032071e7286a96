// The single translation unit of all device code: every kernel, every device table and
// every host function that launches a kernel or addresses a device symbol. Under nvcc
// this is one fat binary registered with the runtime as a whole.

// The device tables come first: under nvcc every device function that reads them must see
// their definitions.
#include "core/tables.cu"

#include "pipeline/expand_kernels.cu"
#include "solver/solve_kernels.cu"
#include "pipeline/frontier.cu"
#include "pipeline/owner_merge.cu"
#include "pipeline/prefix_bands.cu"
#include "pipeline/fastpath.cu"
#include "pipeline/memory_budget.cu"
#include "pipeline/owner_stage.cu"
#include "pipeline/kernel_resources.cu"
