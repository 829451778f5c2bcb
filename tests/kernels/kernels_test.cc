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
// portable form against itself: every SIMD form that a kernel's line in
// list.h names replaces the portable function, and a kernel without that form
// keeps it.
TEST(KernelTable, EachFormInstallsItsOwnFunctions) {
    using namespace cac;  // the list names its features as the library does
    const Kernels &portable = kernels_for(0);
    int checked = 0;
    for (const KernelForm &form : kernel_forms()) {
        const Kernels &k = kernels_for(form.flags);
#define CAC_CHECK_FORM(kernel, Fn, forms, f, bit)                                                    \
    EXPECT_NE(k.kernel, nullptr) << form.name << " " #kernel;                                        \
    if (form.flags == 0) {                                                                           \
    } else if (((forms) & form.flags) != 0) {                                                        \
        EXPECT_NE(k.kernel, portable.kernel) << form.name << " does not install its " #kernel;       \
        ++checked;                                                                                   \
    } else {                                                                                         \
        EXPECT_EQ(k.kernel, portable.kernel) << form.name << " has no " #kernel " of its own";       \
    }
        CAC_KERNELS(CAC_CHECK_FORM, , )
#undef CAC_CHECK_FORM
    }
    if (kernel_forms().size() > 1) {
        EXPECT_GT(checked, 0);
    }
    // Features the machine lacks are dropped, never run.
    EXPECT_EQ(&kernels_for(kCpuAll), &kernels_for(cpu_flags()));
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
