# Backend selection and the compiler settings shared by every target.
#
# Both backends take CCCL (Thrust, CUB, libcu++) from the CUDA toolkit in use:
# BRIX_CUDA_ROOT, found by scripts/cuda-root.sh (the project-local CUDA 13.2 wheels when
# they work, else the machine's own toolkit).

# Found afresh at every configure (so a tree configured during a fallback picks up the
# wheels once they work), unless given with -DBRIX_CUDA_ROOT=...
if(NOT BRIX_CUDA_ROOT)
  execute_process(
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/cuda-root.sh
    OUTPUT_VARIABLE BRIX_CUDA_ROOT
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _brix_cuda_root_rc)
  if(NOT _brix_cuda_root_rc EQUAL 0 OR BRIX_CUDA_ROOT STREQUAL "")
    message(FATAL_ERROR "no CUDA toolkit found (run scripts/setup.sh)")
  endif()
endif()

set(BRIX_CCCL_INCLUDE "")
foreach(_dir "${BRIX_CUDA_ROOT}/include/cccl" "${BRIX_CUDA_ROOT}/include")
  if(EXISTS "${_dir}/thrust/version.h")
    set(BRIX_CCCL_INCLUDE "${_dir}")
    break()
  endif()
endforeach()
if(BRIX_CCCL_INCLUDE STREQUAL "")
  message(FATAL_ERROR "CCCL headers not found under ${BRIX_CUDA_ROOT}")
endif()
file(STRINGS "${BRIX_CCCL_INCLUDE}/cuda/std/__cccl/version.h" _cccl_ver REGEX "#define CCCL_VERSION +[0-9]+")
string(REGEX MATCH "[0-9]+" _cccl_ver "${_cccl_ver}")
if(_cccl_ver)
  math(EXPR _cccl_major "${_cccl_ver} / 1000000")
  math(EXPR _cccl_minor "(${_cccl_ver} / 1000) % 1000")
  math(EXPR _cccl_patch "${_cccl_ver} % 1000")
  set(BRIX_CCCL_VERSION "${_cccl_major}.${_cccl_minor}.${_cccl_patch}")
else()
  set(BRIX_CCCL_VERSION "unknown")
endif()
message(STATUS "Brix: backend ${BRIX_BACKEND}, CUDA toolkit ${BRIX_CUDA_ROOT}, CCCL ${BRIX_CCCL_VERSION}")

if(BRIX_BACKEND STREQUAL "host")
  set(BRIX_HOST ON)
  set(BRIX_CUDA OFF)
  find_package(OpenMP REQUIRED COMPONENTS CXX)
  find_package(Threads REQUIRED)
  add_library(brix_build_flags INTERFACE)
  target_compile_definitions(brix_build_flags INTERFACE
    BRIX_HOST_BACKEND=1
    THRUST_DEVICE_SYSTEM=THRUST_DEVICE_SYSTEM_OMP
    THRUST_HOST_SYSTEM=THRUST_HOST_SYSTEM_CPP)
  target_include_directories(brix_build_flags INTERFACE ${CMAKE_SOURCE_DIR})
  target_include_directories(brix_build_flags SYSTEM INTERFACE ${BRIX_CCCL_INCLUDE})
  target_compile_options(brix_build_flags INTERFACE -Wall -Wextra -march=native)
  target_link_libraries(brix_build_flags INTERFACE OpenMP::OpenMP_CXX Threads::Threads)
  # BRIX_SANITIZE=ON: AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer over
  # the product, the stand-in and the tests; any finding stops the process. The stand-in then
  # gives every device block its exact size from the heap, so an overrun is reported.
  option(BRIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
  if(BRIX_SANITIZE)
    set(_brix_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    # CCCL before 3.2 (the machine's toolkit after a fallback) binds references to null
    # execution-policy pointers in Thrust's system dispatch, which its OpenMP sort and
    # reduce reach: undefined but harmless, and gone from CCCL 3.2. UBSan's suppressions
    # reach only checks that recover, so there the null check recovers, tests/ubsan.supp
    # names Thrust's headers, and the UBSAN_OPTIONS of `make test` (halt_on_error=1) still
    # stop the process at any other null finding.
    if(BRIX_CCCL_VERSION VERSION_LESS 3.2)
      list(APPEND _brix_san -fsanitize-recover=null)
    endif()
    # -O1 -g1 (after the build type's flags, so they win): half the compile time of -O2 -g,
    # with the line tables that the sanitizers' reports need. GCC's uninitialised-use
    # analysis gives false positives on instrumented code (in libstdc++'s <functional> here).
    target_compile_options(brix_build_flags INTERFACE ${_brix_san} -O1 -g1 -Wno-maybe-uninitialized)
    target_link_options(brix_build_flags INTERFACE ${_brix_san})
  endif()
elseif(BRIX_BACKEND STREQUAL "cuda")
  set(BRIX_HOST OFF)
  set(BRIX_CUDA ON)
  # nvcc, cudart and CCCL all from BRIX_CUDA_ROOT: nvcc puts <root>/include/cccl first on
  # its system include path, and FindCUDAToolkit is pointed at the same root.
  set(CMAKE_CUDA_COMPILER "${BRIX_CUDA_ROOT}/bin/nvcc" CACHE FILEPATH "nvcc")
  set(CUDAToolkit_ROOT "${BRIX_CUDA_ROOT}")
  set(CMAKE_CUDA_ARCHITECTURES "75-real;80-real;86-real;89-real;90-real;100-real;103-real;120-real;121-virtual")
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  get_filename_component(_brix_nvcc_root "${CMAKE_CUDA_COMPILER}/../.." ABSOLUTE)
  get_filename_component(_brix_want_root "${BRIX_CUDA_ROOT}" ABSOLUTE)
  if(NOT _brix_nvcc_root STREQUAL _brix_want_root)
    message(FATAL_ERROR "nvcc ${CMAKE_CUDA_COMPILER} is not from the toolkit ${BRIX_CUDA_ROOT}; "
                        "configure a fresh build folder")
  endif()
  file(STRINGS "${BRIX_CCCL_INCLUDE}/cuda/std/__cccl/version.h" _brix_cccl REGEX "^#define CCCL_VERSION [0-9]+$")
  string(REGEX REPLACE ".* ([0-9]+)$" "\\1" _brix_cccl "${_brix_cccl}")
  math(EXPR _brix_cccl_major "${_brix_cccl} / 1000000")
  math(EXPR _brix_cccl_minor "${_brix_cccl} / 1000 % 1000")
  math(EXPR _brix_cccl_patch "${_brix_cccl} % 1000")
  add_library(brix_build_flags INTERFACE)
  target_include_directories(brix_build_flags INTERFACE ${CMAKE_SOURCE_DIR})
  target_include_directories(brix_build_flags SYSTEM INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${BRIX_CCCL_INCLUDE}>)
  # --compress-mode=size: every fat-binary entry (cubins and PTX) compressed with zstd.
  target_compile_options(brix_build_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CUDA>:-maxrregcount=128 --generate-line-info --compress-mode=size --threads=0>
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
  target_link_options(brix_build_flags INTERFACE $<DEVICE_LINK:--compress-mode=size>)
  target_link_libraries(brix_build_flags INTERFACE CUDA::cudart_static)
  message(STATUS "Brix: CUDA backend with toolkit ${BRIX_CUDA_ROOT}: CUDA ${CUDAToolkit_VERSION}, "
                 "CCCL ${_brix_cccl_major}.${_brix_cccl_minor}.${_brix_cccl_patch}, nvcc ${CMAKE_CUDA_COMPILER}")
  message(STATUS "Brix: CUDA targets ${CMAKE_CUDA_ARCHITECTURES}")
else()
  message(FATAL_ERROR "BRIX_BACKEND must be host or cuda, not '${BRIX_BACKEND}'")
endif()

# Adds .cu sources to a target: nvcc under the CUDA backend, C++ on the host backend.
function(brix_cuda_sources target)
  target_sources(${target} PRIVATE ${ARGN})
  if(BRIX_HOST)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
  endif()
endfunction()
