// The device translation unit of the CUDA device tests: the program's device code with the
// test sources that nvcc must compile beside it, since those read the device tables or the
// move generator, which exist only in the program's one device unit. The test executable
// links this object in place of the library's device_code.cu object, which the linker then
// never takes from the archive.
#include "app/device_code.cu"

#include "tests/core/core_kernels.cu"
#include "tests/solver/solve_test.cu"
// These include the solver's device headers.
#include "tests/pipeline/owner_merge_test.cpp"
#include "tests/pipeline/owner_stage_test.cpp"
