include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(CAC_TARGET_X86 ON)
else()
  set(CAC_TARGET_X86 OFF)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|aarch64|arm64)")
  set(CAC_TARGET_ARM ON)
else()
  set(CAC_TARGET_ARM OFF)
endif()

# NEON forms: built when the target compiler has NEON enabled (armhf, arm64,
# NDK armeabi-v7a and arm64-v8a); they are then the ones that run.
check_cxx_source_compiles("
#if !defined(__ARM_NEON) && !defined(__ARM_NEON__)
#error no NEON
#endif
int main() { return 0; }" CAC_COMPILER_HAS_NEON)
option(CAC_NEON "Build the NEON forms of the kernels" ${CAC_COMPILER_HAS_NEON})

# AVX2 forms: built for x86 targets whose compiler takes per-function targets;
# chosen at run time when the processor has AVX2.
if(CAC_TARGET_X86)
  check_cxx_source_compiles("
#include <immintrin.h>
__attribute__((target(\"avx2\"))) int f(int v) {
  return _mm256_extract_epi16(_mm256_abs_epi16(_mm256_set1_epi16((short)v)), 0);
}
int main() { __builtin_cpu_init(); return __builtin_cpu_supports(\"avx2\") ? f(-1) : 0; }"
    CAC_COMPILER_HAS_AVX2)
else()
  set(CAC_COMPILER_HAS_AVX2 OFF)
endif()
option(CAC_AVX2 "Build the AVX2 forms of the kernels (x86)" ${CAC_COMPILER_HAS_AVX2})

# With CAC_REQUIRE_SIMD a build without the target's SIMD forms is a configure
# error instead of a silently slower library.
option(CAC_REQUIRE_SIMD "Fail to configure when the target's SIMD forms cannot be built" OFF)
if(CAC_NEON AND NOT CAC_COMPILER_HAS_NEON)
  message(FATAL_ERROR "CAC_NEON is on but the compiler does not enable NEON for this target")
endif()
if(CAC_AVX2 AND NOT CAC_COMPILER_HAS_AVX2)
  message(FATAL_ERROR "CAC_AVX2 is on but the compiler cannot build AVX2 code for this target")
endif()
if(CAC_REQUIRE_SIMD)
  if(CAC_TARGET_ARM AND NOT CAC_NEON)
    message(FATAL_ERROR "CAC_REQUIRE_SIMD: no NEON forms for ${CMAKE_SYSTEM_PROCESSOR}: "
            "the compiler does not enable NEON (32-bit ARM needs -mfpu=neon, or the NDK's "
            "ANDROID_ARM_NEON=ON) or CAC_NEON is off")
  elseif(CAC_TARGET_X86 AND NOT CAC_AVX2)
    message(FATAL_ERROR "CAC_REQUIRE_SIMD: no AVX2 forms for ${CMAKE_SYSTEM_PROCESSOR}: "
            "the compiler cannot build them or CAC_AVX2 is off")
  elseif(NOT CAC_TARGET_ARM AND NOT CAC_TARGET_X86)
    message(FATAL_ERROR "CAC_REQUIRE_SIMD: the kernels have no SIMD form for "
            "${CMAKE_SYSTEM_PROCESSOR}, only the portable one")
  endif()
endif()

set(CAC_WARNINGS -Wall -Wextra -Wshadow -Wno-unused-parameter)
# For code whose speed does not matter but whose compile time does (tests that run other
# programs, generators): -O1 in the optimised builds, the build type's flags otherwise.
set(CAC_LIGHT_OPTIMISATION $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
set(CAC_SIMD_DEFINITIONS $<$<BOOL:${CAC_NEON}>:CAC_HAVE_NEON=1> $<$<BOOL:${CAC_AVX2}>:CAC_HAVE_AVX2=1>)

# cac_objects(<target> SOURCES <files>... [NEON <files>...] [AVX2 <files>...]):
# an object library of the product from files of the calling folder. NEON files
# are built only with CAC_NEON, AVX2 files only with CAC_AVX2. A new file is one
# more name in its folder's list.
function(cac_objects target)
  cmake_parse_arguments(ARG "" "" "SOURCES;NEON;AVX2" ${ARGN})
  if(NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "cac_objects(${target}): list the folder's sources: "
            "cac_objects(${target} SOURCES a.cc b.cc [NEON x_neon.cc] [AVX2 x_avx2.cc])")
  endif()
  set(_srcs ${ARG_SOURCES})
  if(CAC_NEON)
    list(APPEND _srcs ${ARG_NEON})
  endif()
  if(CAC_AVX2)
    list(APPEND _srcs ${ARG_AVX2})
  endif()
  add_library(${target} OBJECT ${_srcs})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE CAC_BUILDING_LIBRARY ${CAC_SIMD_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${CAC_WARNINGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(TARGET hostlog)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:hostlog,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
endfunction()
