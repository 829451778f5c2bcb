# Builds a consumer that embeds the source tree with add_subdirectory, runs it,
# and checks that only the library came along (no tests, benchmarks or tool).
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... [-DTOOLCHAIN=...]
#         [-DSANITIZE=...] [-DEMULATOR=...] -P embed.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/build)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

set(cfg -S ${CMAKE_CURRENT_LIST_DIR}/embed -B ${build} -G ${GENERATOR}
        -DCAC_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release -DCAC_REQUIRE_SIMD=ON)
if(SANITIZE)
  list(APPEND cfg -DCAC_SANITIZE=${SANITIZE} -DCMAKE_C_FLAGS=-fsanitize=${SANITIZE}
                  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE})
endif()
if(TOOLCHAIN)
  list(APPEND cfg -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} ${cfg})
run(${CMAKE_COMMAND} --build ${build} --parallel 4)
foreach(extra tests bench tools)
  if(EXISTS ${build}/cac/${extra})
    message(FATAL_ERROR "embedding the library also configured its ${extra}")
  endif()
endforeach()
run(${EMULATOR} ${build}/consumer)
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "embedding consumer printed: ${last_output}")
endif()
message(STATUS "a project that embeds the sources builds and runs a consumer")
