// Whole frames through cac_module_process under each form of the kernels (the
// mask set between frames): every form's frame is byte-identical to the
// portable form's.
#include <gtest/gtest.h>

#include "cac.h"
#include "kernels/kernels.h"
#include "support/frames.h"
#include "support/scene.h"

namespace {

using cac_test::Frame;

// Sets the kernel mask for one scope.
class ScopedMask {
public:
    // Installs the mask at once and keeps the one that set_cpu_mask returns, the mask in force
    // before, so that the destructor can put it back. Scopes may nest as long as they end in
    // reverse order.
    explicit ScopedMask(uint32_t mask) : before_(cac::set_cpu_mask(mask)) {}
    ~ScopedMask() { cac::set_cpu_mask(before_); }
    // A copy would restore the old mask a second time, possibly while another scope is active.
    ScopedMask(const ScopedMask &) = delete;
    ScopedMask &operator=(const ScopedMask &) = delete;

private:
    uint32_t before_;
};

struct Case {
    const char *what;
    uint32_t w, h, y_stride, c_stride, threads, order;
    int16_t edgeTH;
    uint8_t dynamic;
    bool noise;  // random planes: edges everywhere, many ties
};

const Case kCases[] = {
    {"scene, one strip", 322, 70, 0, 0, 1, 0, 20, 0, false},
    {"scene, eight strips, NV21", 322, 70, 0, 0, 8, 1, 20, 0, false},
    {"odd sizes, padded rows", 331, 67, 352, 340, 3, 0, 20, 0, true},
    {"noise, low threshold", 150, 38, 0, 0, 2, 0, 4, 0, true},
    {"dynamic threshold: the map is made twice", 640, 96, 0, 0, 4, 1, 1, 1, true},
    {"strips narrower than a vector step", 50, 20, 64, 64, 8, 0, 10, 0, true},
    {"tiny frame", 4, 2, 0, 0, 1, 0, 0, 0, true},
};

// With the test's seeds, a noise case is pure noise at 8 and the painted scene at 3; the other
// cases paint the scene for both.
Frame input(const Case &c, uint32_t seed) {
    Frame f(c.w, c.h, c.y_stride, c.c_stride);
    if (c.noise) {
        cac_test::fill_random(f.y, seed);
        cac_test::fill_random(f.c, seed + 1);
    }
    // Noise cases: pure noise for an even seed; for an odd one the scene,
    // with noise left only in the row padding.
    if (!c.noise || seed % 2)
        cac_scene::paint(f.y.data(), f.y_stride, f.c.data(), f.c_stride, f.width, f.height, seed,
                         c.order);
    return f;
}

// The first byte at which two planes differ, or -1.
long first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    // Planes of different sizes count as different from byte 0 on, so a size mismatch can't pass
    // as -1.
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return long(i);
    return -1;
}

Frame process(const Frame &in, const Case &c, const cac_test::GammaCurve &curve) {
    // Works on a copy, which the module corrects in place, so the same input serves every form.
    Frame f = in;
    cac_args_t a = cac_test::make_request(f, curve, c.threads, c.order);
    a.threshold.edgeTH = c.edgeTH;
    a.dynamicEdgeTH = c.dynamic;
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(cac_module_process(&a), 0) << c.what;
    return f;
}

class FrameForms : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a module that did not start.
    void SetUp() override { ASSERT_EQ(cac_module_init(), 0); }
    void TearDown() override { cac_module_deinit(); }
};

TEST_F(FrameForms, EveryFormGivesThePortableFrame) {
    const std::vector<cac::KernelForm> forms = cac::kernel_forms();
    if (forms.size() < 2)
        GTEST_SKIP() << "only the portable form runs on this machine: nothing to compare it with";
    const cac_test::GammaCurve curve = cac_test::identity_curve();
    for (const Case &c : kCases) {
        for (uint32_t seed : {3u, 8u}) {
            const Frame in = input(c, seed);
            // Declared outside the block so that the reference outlives the portable mask, which
            // ends before the loop over the forms.
            Frame want(0, 0);
            {
                ScopedMask portable(0);
                want = process(in, c, curve);
            }
            // Guards against an empty comparison: if the portable form left the chroma as it was,
            // equal frames would prove little. The cases 50 and 4 wide are exempt.
            if (c.w >= 64) {
                ASSERT_NE(want.c, in.c) << c.what << ": the frame must have something to correct";
            }
            for (const cac::KernelForm &form : forms) {
                if (form.flags == 0) continue;
                ScopedMask mask(form.flags);
                // Checks that the mask really selected this form's table; otherwise the portable
                // form could be compared with itself.
                ASSERT_EQ(&cac::kernels(), &cac::kernels_for(form.flags)) << form.name;
                const Frame got = process(in, c, curve);
                // Whole planes are compared, row padding included, so a stray write between rows
                // shows up too.
                EXPECT_EQ(first_difference(got.y, want.y), -1)
                    << "luma byte differs: " << form.name << ", " << c.what << ", seed " << seed;
                EXPECT_EQ(first_difference(got.c, want.c), -1)
                    << "chroma byte differs: " << form.name << ", " << c.what << ", seed " << seed;
            }
        }
    }
}

}  // namespace
