# Checks the shared library's dynamic symbol table: exactly the system's names
# are defined, and the log function is left to the log library.
#   cmake -DLIB=<libcac.so> -DNM=<nm> -DREADELF=<readelf> -P exports.cmake
set(expected
  CalculateGamma_8 CalculateInverseGamma RGB2YCbCr cac_421_average cac_check_config
  cac_correction_cbcr cac_correction_crcb cac_edge_filter2 cac_module_deinit cac_module_init
  cac_module_process cac_proc cac_proc_buffer_free divTab dynamic_edge_th_decision edge_th_lut
  main_cv main_mutex skip_set_flag sync_cv sync_mutex sync_reach thread_flags_num yCbCr2_RGB
  # lateral realignment: model, estimation and accumulation, application
  cac_lateral_model_identity cac_lateral_model_is_identity cac_lateral_estimate_options_default
  cac_lateral_estimate cac_lateral_accumulator_init cac_lateral_accumulator_add
  cac_lateral_accumulator_result cac_lateral_scratch_bytes cac_lateral_apply cac_lateral_apply_on
  # residual stage
  cac_residual_options_default cac_residual_apply cac_residual_apply_on
  # threads kept between calls
  cac_workers_create cac_workers_destroy)

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(defined)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND defined ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
  set(extra ${defined})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${defined})
  message(FATAL_ERROR "exported symbols differ\n  unexpected: ${extra}\n  missing: ${missing}")
endif()

execute_process(COMMAND ${NM} -D --undefined-only ${LIB} OUTPUT_VARIABLE undef)
if(NOT undef MATCHES "__android_log_print")
  message(FATAL_ERROR "__android_log_print is not resolved at load time")
endif()
execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dyn)
if(NOT dyn MATCHES "NEEDED[^\n]*\\[liblog\\.so\\]")
  message(FATAL_ERROR "libcac.so does not depend on liblog.so:\n${dyn}")
endif()
foreach(lib ${FORBIDDEN_NEEDED})
  if(dyn MATCHES "\\[${lib}")
    message(FATAL_ERROR "libcac.so depends on ${lib}")
  endif()
endforeach()
message(STATUS "exports: ${defined}")
