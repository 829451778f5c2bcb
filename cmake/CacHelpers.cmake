include_guard(GLOBAL)
include(CheckCXXSourceCompiles)

# NEON is used when the target compiler has it enabled (armhf preset, NDK armeabi-v7a).
check_cxx_source_compiles("
#if !defined(__ARM_NEON) && !defined(__ARM_NEON__)
#error no NEON
#endif
int main() { return 0; }" CAC_COMPILER_HAS_NEON)
option(CAC_NEON "Use the NEON forms of the kernels" ${CAC_COMPILER_HAS_NEON})

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  set(CAC_TARGET_X86 ON)
else()
  set(CAC_TARGET_X86 OFF)
endif()

set(CAC_WARNINGS -Wall -Wextra -Wshadow -Wno-unused-parameter)

# cac_objects(<target> DIR <dir>): an object library of the product from every
# *.cc and *.c in src/<dir>. Files named *_neon.* are built only with CAC_NEON,
# files named *_x86.*, *_sse*.*, *_avx*.* only for x86 targets.
function(cac_objects target)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/src/${ARG_DIR}/*.cc ${CMAKE_SOURCE_DIR}/src/${ARG_DIR}/*.c)
  if(NOT CAC_NEON)
    list(FILTER _srcs EXCLUDE REGEX "_neon\\.(cc|c)$")
  endif()
  if(NOT CAC_TARGET_X86)
    list(FILTER _srcs EXCLUDE REGEX "_(x86|sse[0-9]*|avx[0-9a-z]*)\\.(cc|c)$")
  endif()
  add_library(${target} OBJECT ${_srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE CAC_BUILDING_LIBRARY
                             $<$<BOOL:${CAC_NEON}>:CAC_HAVE_NEON=1>)
  target_compile_options(${target} PRIVATE ${CAC_WARNINGS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(TARGET hostlog)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:hostlog,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
endfunction()
