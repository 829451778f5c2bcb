# Configurations that must stop with a message naming what is missing: SIMD
# forms required but turned off, and a cross build with tests whose emulator
# is not installed.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -P configure_errors.cmake
file(REMOVE_RECURSE ${WORK_DIR})

# expect_failure(NAME REGEX ARGS...): configuring with ARGS fails and says REGEX.
function(expect_failure name regex)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} -G ${GENERATOR}
                          -DCAC_BUILD_BENCHMARKS=OFF -DCAC_BUILD_TOOLS=OFF ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " text "${err}")
  if(rc EQUAL 0)
    message(FATAL_ERROR "${name}: configuring succeeded; it must fail")
  endif()
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${name}: configuring failed without saying \"${regex}\":\n${err}")
  endif()
endfunction()

if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  expect_failure(require-simd "CAC_REQUIRE_SIMD: no AVX2 forms"
                 -DCAC_REQUIRE_SIMD=ON -DCAC_AVX2=OFF -DCAC_BUILD_TESTS=OFF)
endif()

find_program(ARM64_GXX aarch64-linux-gnu-g++)
if(ARM64_GXX)
  expect_failure(no-emulator "need qemu-absent-for-this-check .*not found"
                 -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchains/arm64.cmake
                 -DCAC_EMULATOR_NAME=qemu-absent-for-this-check -DCAC_BUILD_TESTS=ON)
else()
  message(STATUS "SKIPPED the missing-emulator check: no aarch64-linux-gnu-g++ here")
endif()
message(STATUS "configure errors name what is missing")
