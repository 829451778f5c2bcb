// The frame path of an earlier state of the library, for the tests that hold
// the library's frames against it. Entry points as the library's own.
#pragma once

#include "cac.h"

namespace cac_ref {

int module_init();
int module_process(cac_args_t *p_args);
int module_deinit();

}  // namespace cac_ref
