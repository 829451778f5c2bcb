// The header's layout asserts hold where this compiles; these check what the
// asserts cannot: that C and C++ see the same records.
#include <gtest/gtest.h>

#include <cstddef>

#include "cac.h"

extern "C" size_t cac_c_sizeof(int which);
extern "C" size_t cac_c_offsetof_dynamic_edge_th(void);

TEST(Layout, CAndCppAgree) {
    EXPECT_EQ(cac_c_sizeof(0), sizeof(cac_args_t));
    EXPECT_EQ(cac_c_sizeof(1), sizeof(cac_threshold_t));
    EXPECT_EQ(cac_c_sizeof(2), sizeof(cac_param_t));
    EXPECT_EQ(cac_c_sizeof(3), sizeof(cac_thread_arg_t));
    EXPECT_EQ(cac_c_sizeof(4), sizeof(cac_pixel_pos_t));
    EXPECT_EQ(cac_c_offsetof_dynamic_edge_th(), offsetof(cac_args_t, dynamicEdgeTH));
}
