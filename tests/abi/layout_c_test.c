/* The public header compiled as C11, with its layout asserts. */
#include <stddef.h>

#include "cac.h"

size_t cac_c_sizeof(int which) {
    switch (which) {
        case 0: return sizeof(cac_args_t);
        case 1: return sizeof(cac_threshold_t);
        case 2: return sizeof(cac_param_t);
        case 3: return sizeof(cac_thread_arg_t);
        default: return sizeof(cac_pixel_pos_t);
    }
}

size_t cac_c_offsetof_dynamic_edge_th(void) { return offsetof(cac_args_t, dynamicEdgeTH); }
