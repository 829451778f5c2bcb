# Installs the build into a scratch prefix, moves it, and imports the module from there,
# with nothing from the build tree on the library path.
file(REMOVE_RECURSE ${WORK_DIR})
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
file(RENAME ${WORK_DIR}/prefix ${WORK_DIR}/moved)
set(ENV{PYTHONPATH} ${WORK_DIR}/moved/${MODULE_DIR})
if(PRELOAD)  # a sanitized module in an interpreter without the sanitizer
  set(ENV{LD_PRELOAD} "${PRELOAD}")
  set(ENV{ASAN_OPTIONS} detect_leaks=0)
endif()
execute_process(
  COMMAND ${PYTHON} -c "import os, numpy as np, cac
assert cac.__file__.startswith('${WORK_DIR}/moved/'), cac.__file__
for f in ('__init__.pyi', 'py.typed'):
    assert os.path.isfile(os.path.join(os.path.dirname(cac.__file__), f)), f
f = np.full((72, 64), 128, np.uint8)
f[:48, 32:] = 230
print(cac.correct(f, layout='nv12'))"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "CorrectionStats\\(edges=[1-9]")
  message(FATAL_ERROR "the installed module did not run:\n${out}\n${err}")
endif()
message(STATUS "the installed module runs from a moved prefix")
