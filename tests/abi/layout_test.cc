// The headers' layout asserts hold where this compiles; this checks every record of
// every public header, in C and in C++: its size and each field's offset are the
// ones of records.h for this data model (ILP32 or LP64).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cac.h"
#include "cac_lateral.h"
#include "cac_residual.h"
#include "layout.h"

namespace {

const cac_layout_entry kCpp[] = {
#include "records.h"
};

std::string name(const cac_layout_entry &e) {
    return std::string(e.record) + (*e.field ? std::string(".") + e.field : std::string(" size"));
}

TEST(Layout, EveryRecordInCAndCpp) {
    static_assert(sizeof(void *) == 4 || sizeof(void *) == 8, "ILP32 or LP64 only");
    const bool ilp32 = sizeof(void *) == 4;
    ASSERT_EQ(cac_c_layout_count, sizeof kCpp / sizeof kCpp[0]);
    for (size_t i = 0; i < cac_c_layout_count; ++i) {
        const cac_layout_entry &c = cac_c_layout[i], &cpp = kCpp[i];
        ASSERT_EQ(name(c), name(cpp));
        const size_t expected = ilp32 ? cpp.ilp32 : cpp.lp64;
        EXPECT_EQ(c.actual, expected) << name(c) << " in C, " << (ilp32 ? "ILP32" : "LP64");
        EXPECT_EQ(cpp.actual, expected) << name(cpp) << " in C++, " << (ilp32 ? "ILP32" : "LP64");
    }
}

}  // namespace
