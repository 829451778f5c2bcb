// The kernel table: which forms this machine offers, the mask, and the table
// that the exported kernels go through.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "cac.h"
#include "kernels/kernels.h"

namespace {

bool has_form(const char *name) {
    for (const cac::KernelForm &f : cac::kernel_forms())
        if (std::string(f.name) == name) return true;
    return false;
}

#if defined(CAC_HAVE_AVX2) && defined(__linux__)
// The processor's own account of its features, read independently of the table.
bool cpuinfo_has(const std::string &flag) {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 5, "flags") == 0) return (line + " ").find(" " + flag + " ") != std::string::npos;
    return false;
}
#endif

TEST(KernelTable, OffersThePortableFormAndTheBuildsSimdForms) {
    const std::vector<cac::KernelForm> forms = cac::kernel_forms();
    ASSERT_FALSE(forms.empty());
    EXPECT_STREQ(forms[0].name, "portable");
    EXPECT_EQ(forms[0].flags, 0u);
    std::set<std::string> names;
    for (const cac::KernelForm &f : forms) {
        EXPECT_TRUE(names.insert(f.name).second) << f.name << " listed twice";
        EXPECT_EQ(f.flags & ~cac::cpu_flags(), 0u) << f.name << " needs features this machine lacks";
    }
#if defined(CAC_HAVE_NEON)
    EXPECT_TRUE(has_form("neon")) << "built with NEON, but the table does not offer it";
#else
    EXPECT_FALSE(has_form("neon"));
#endif
#if defined(CAC_HAVE_AVX2)
#if defined(__linux__)
    EXPECT_EQ(has_form("avx2"), cpuinfo_has("avx2")) << "the table and /proc/cpuinfo disagree on AVX2";
#endif
    if (!has_form("avx2"))
        GTEST_SKIP() << "this processor has no AVX2: its forms are built but no test ran them";
#else
    EXPECT_FALSE(has_form("avx2"));
#endif
}

// A form the table does not install would leave the tests holding the
// portable form against itself: every SIMD form replaces both kernels.
TEST(KernelTable, EachSimdFormInstallsItsOwnKernels) {
    const cac::Kernels &portable = cac::kernels_for(0);
    for (const cac::KernelForm &f : cac::kernel_forms()) {
        if (f.flags == 0) continue;
        const cac::Kernels &k = cac::kernels_for(f.flags);
        EXPECT_NE(k.average, portable.average) << f.name;
        EXPECT_NE(k.edge_map, portable.edge_map) << f.name;
    }
    // Features the machine lacks are dropped, never run.
    EXPECT_EQ(cac::kernels_for(cac::kCpuAll).average, cac::kernels_for(cac::cpu_flags()).average);
}

TEST(KernelTable, MaskSelectsTheTableInUse) {
    EXPECT_EQ(&cac::kernels(), &cac::kernels_for(cac::cpu_flags())) << "the default is the best form";
    const uint32_t before = cac::set_cpu_mask(0);
    EXPECT_EQ(before, cac::kCpuAll);
    EXPECT_EQ(&cac::kernels(), &cac::kernels_for(0));
    for (const cac::KernelForm &f : cac::kernel_forms()) {
        cac::set_cpu_mask(f.flags);
        EXPECT_EQ(&cac::kernels(), &cac::kernels_for(f.flags)) << f.name;
    }
    EXPECT_EQ(cac::set_cpu_mask(before), cac::kernel_forms().back().flags);
    EXPECT_EQ(&cac::kernels(), &cac::kernels_for(cac::cpu_flags()));
}

}  // namespace
