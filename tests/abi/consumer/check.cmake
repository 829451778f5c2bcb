# Installs the build into a scratch prefix and builds a consumer against it,
# once through find_package(cac) and once through pkg-config. Where the tool is
# built, the installed tool runs from its prefix and from a moved copy of it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

# Nothing may come from the build tree or the caller's library path.
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{ANDROID_LOG_TAGS})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/cac.h lib/cmake/cac/cacConfig.cmake lib/pkgconfig/cac.pc)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install lacks ${f}")
  endif()
endforeach()

if(TOOL)
  set(moved ${WORK_DIR}/moved)
  foreach(root ${prefix} ${moved})
    if(root STREQUAL moved)
      file(RENAME ${prefix} ${moved})
    endif()
    run(${root}/bin/cactool --help)
    if(NOT last_output MATCHES "correct")
      message(FATAL_ERROR "installed cactool --help printed: ${last_output}")
    endif()
    run(${root}/bin/cactool sample ${WORK_DIR}/sample.nv21 --size 64x48)
    run(${root}/bin/cactool correct ${WORK_DIR}/sample.nv21 ${WORK_DIR}/fixed.nv21 --size 64x48)
  endforeach()
  file(RENAME ${moved} ${prefix})
endif()

set(cfg -S ${CONSUMER_SRC} -B ${WORK_DIR}/build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
        -DCMAKE_BUILD_TYPE=Release)
# A sanitized library needs a sanitized consumer.
set(san_flags)
if(SANITIZE)
  set(san_flags -fsanitize=${SANITIZE})
  list(APPEND cfg -DCMAKE_C_FLAGS=${san_flags} -DCMAKE_EXE_LINKER_FLAGS=${san_flags})
endif()
if(TOOLCHAIN)
  list(APPEND cfg -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_FIND_ROOT_PATH=${prefix}
                  -Dcac_DIR=${prefix}/lib/cmake/cac)
endif()
run(${CMAKE_COMMAND} ${cfg})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${EMULATOR} ${WORK_DIR}/build/consumer)
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "consumer printed: ${last_output}")
endif()
# The log is quiet by default and shows every line through ANDROID_LOG_TAGS.
if(NOT last_error STREQUAL "")
  message(FATAL_ERROR "consumer wrote to stderr by default: ${last_error}")
endif()
set(ENV{ANDROID_LOG_TAGS} "*:v")
run(${EMULATOR} ${WORK_DIR}/build/consumer)
unset(ENV{ANDROID_LOG_TAGS})
if(NOT last_error MATCHES "D/cac_oem: CAC processing done\\.")
  message(FATAL_ERROR "consumer with ANDROID_LOG_TAGS=*:v wrote: ${last_error}")
endif()

# pkg-config
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs cac OUTPUT_VARIABLE flags
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config cannot find cac")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(C_TARGET)
    list(APPEND san_flags --target=${C_TARGET})
  endif()
  run(${C_COMPILER} ${san_flags} ${CONSUMER_SRC}/main.c -o ${WORK_DIR}/consumer-pc ${flags}
      -Wl,-rpath,${prefix}/lib -Wl,-rpath-link,${prefix}/lib)
  run(${EMULATOR} ${WORK_DIR}/consumer-pc)
  if(NOT last_output MATCHES "consumer ok")
    message(FATAL_ERROR "pkg-config consumer printed: ${last_output}")
  endif()
endif()
message(STATUS "installed tree builds and runs a consumer")
