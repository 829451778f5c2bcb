#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "cac_lateral.h"
#include "lateral/warped.h"
#include "support/log_capture.h"

namespace {

using cac_test::LogCapture;
using lateral_test::model;

// Fills the record with junk so that a field the library fails to write shows up as a wrong value.
// The size is set because it is an input: a result call with size 0 is refused.
cac_lateral_estimate_t blank() {
    cac_lateral_estimate_t e;
    std::memset(&e, 0xab, sizeof(e));
    e.size = sizeof(e);
    return e;
}

// An estimate as a frame would give it: both channels fitted with these
// errors, four sectors agreeing to within `spread`.
cac_lateral_estimate_t synthetic(double red, double blue, double se, double spread = 5e-5) {
    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    cac_lateral_model_identity(&e.fit);
    e.fit.red.k1 = red;
    e.fit.blue.k1 = blue;
    e.points = 400;
    e.redInliers = e.blueInliers = 300;
    e.redStdErr = e.blueStdErr = se;
    e.redSectorSpread = e.blueSectorSpread = spread;
    e.sectors = 4;
    e.accepted = 1;
    e.model = e.fit;
    return e;
}

// The combined model must recover the lens to within 2e-4 although the charts differ, and the
// inlier count must be the sum over the captures, not an average.
TEST(LateralAccumulator, CalibrationFromCapturesOfOneLens) {
    // Three captures of different charts through one lens.
    const cac_lateral_model_t lens = model(0.0025, -0.0015);
    cac_lateral_accumulator_t acc;
    ASSERT_EQ(cac_lateral_accumulator_init(&acc, 0), 0);
    uint32_t inliers = 0;
    const double tilts[] = {4, 11, 23};
    for (double tilt : tilts) {
        cac_test::Frame f = lateral_test::render(lateral_test::chart(480, 360, tilt, 22), 480, 360, lens);
        const cac_lateral_frame_t v = lateral_test::view(f);
        cac_lateral_estimate_t e = blank();
        ASSERT_EQ(cac_lateral_estimate(&v, nullptr, &e), 0);
        ASSERT_EQ(cac_lateral_accumulator_add(&acc, &e), 0);
        inliers += e.redInliers;
    }
    EXPECT_EQ(acc.frames, 3u);
    cac_lateral_estimate_t r = blank();
    ASSERT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 0);
    EXPECT_EQ(r.accepted, 1);
    EXPECT_NEAR(r.model.red.k1, lens.red.k1, 2e-4);
    EXPECT_NEAR(r.model.blue.k1, lens.blue.k1, 2e-4);
    EXPECT_EQ(r.redInliers, inliers);
    EXPECT_GE(r.sectors, 2u);
}

// Weights go as one over the squared standard error, so errors of 1e-5 and 2e-5 weigh 4 to 1: red
// is (4 * 0.001 + 0.002) / 5 = 0.0012 and blue is (4 * -0.001 - 0.003) / 5 = -0.0014.
TEST(LateralAccumulator, WeightsByStandardError) {
    cac_lateral_accumulator_t acc;
    ASSERT_EQ(cac_lateral_accumulator_init(&acc, 0), 0);
    const cac_lateral_estimate_t a = synthetic(0.001, -0.001, 1e-5);
    const cac_lateral_estimate_t b = synthetic(0.002, -0.003, 2e-5);
    ASSERT_EQ(cac_lateral_accumulator_add(&acc, &a), 0);
    ASSERT_EQ(cac_lateral_accumulator_add(&acc, &b), 0);
    cac_lateral_estimate_t r = blank();
    ASSERT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 0);
    // Weights 4 : 1.
    EXPECT_NEAR(r.fit.red.k1, 0.0012, 1e-9);
    EXPECT_NEAR(r.fit.blue.k1, -0.0014, 1e-9);
    // Two frames that disagree by far more than their errors: the scatter counts.
    EXPECT_GT(r.redStdErr, 1e-4);
    // The refused average remains readable in fit, while model falls back to zero terms.
    EXPECT_EQ(r.accepted, 0);
    EXPECT_EQ(r.model.red.k1, 0);
}

TEST(LateralAccumulator, StandardErrorOfTheWeightedMean) {
    // Frames of error s whose k1 scatters by `swing` about its mean: the
    // result's error is that of the (decayed) weighted mean, the scatter
    // counted only where it exceeds what the frames' errors explain.
    constexpr double s = 4e-5, k = 0.0015;
    struct Case {
        const char *what;
        double decay, swing;
        int frames;
        double want;
    };
    const Case cases[] = {
        // Noise as the errors say: s / sqrt(16) from the errors, s / sqrt(15) from the scatter.
        {"16 noisy frames", 0, s, 16, s / std::sqrt(15.0)},
        // A steady clip: weights (1 - d)^i give the mean a variance of s^2 d / (2 - d).
        {"steady clip", 0.2, 0, 60, s * std::sqrt(0.2 / 1.8)},
        {"noisy clip", 0.2, s, 60, s * std::sqrt(0.2 / 1.8)},
        // Frames that disagree far beyond their errors: the scatter rules.
        {"disagreeing frames", 0, 10 * s, 16, 10 * s / std::sqrt(15.0)},
    };
    for (const Case &c : cases) {
        cac_lateral_accumulator_t acc;
        ASSERT_EQ(cac_lateral_accumulator_init(&acc, c.decay), 0);
        for (int i = 0; i < c.frames; ++i) {
            const double d = i % 2 ? c.swing : -c.swing;
            const cac_lateral_estimate_t e = synthetic(k + d, -k - d, s);
            ASSERT_EQ(cac_lateral_accumulator_add(&acc, &e), 0);
        }
        cac_lateral_estimate_t r = blank();
        ASSERT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 0);
        EXPECT_NEAR(r.redStdErr, c.want, 0.1 * c.want) << c.what;
        EXPECT_NEAR(r.blueStdErr, c.want, 0.1 * c.want) << c.what;
    }
}

TEST(LateralAccumulator, SharesWidenAWholeFrameOnlyBeyondTheirErrors) {
    // A clip's first frame measures the whole budget (error 1.1e-4), the next
    // two one share of 26 each, ten times fewer points (error 3e-4). Shares
    // within about their error of the frame leave the result's error near the
    // frame's (accepted by the photographs' gate); shares ten errors off
    // widen it past the gate.
    struct Case {
        double off;  // the shares' k1 less the frame's, in share errors
        bool accepted;
    };
    constexpr double k = -0.0077, frame_se = 1.1e-4, share_se = 3e-4;
    cac_lateral_estimate_options_t photo;
    cac_lateral_estimate_options_default(&photo);
    photo.maxStdErr = CAC_LATERAL_PHOTO_MAX_STDERR;
    for (const Case &c : {Case{1.1, true}, Case{10, false}}) {
        cac_lateral_accumulator_t acc;
        ASSERT_EQ(cac_lateral_accumulator_init(&acc, 0.2), 0);
        const cac_lateral_estimate_t whole = synthetic(-k, k, frame_se);
        ASSERT_EQ(cac_lateral_accumulator_add(&acc, &whole), 0);
        for (uint32_t i = 1; i <= 2; ++i) {
            cac_lateral_estimate_t share = synthetic(-k - c.off * share_se, k + c.off * share_se, share_se);
            share.shares = 26;
            share.share = i;
            ASSERT_EQ(cac_lateral_accumulator_add(&acc, &share), 0);
        }
        cac_lateral_estimate_t r = blank();
        ASSERT_EQ(cac_lateral_accumulator_result(&acc, &photo, &r), 0);
        if (c.accepted)
            EXPECT_LT(r.blueStdErr, 1.3 * frame_se);
        else
            EXPECT_GT(r.blueStdErr, CAC_LATERAL_PHOTO_MAX_STDERR);
        EXPECT_EQ(r.acceptedChannels, c.accepted ? 3u : 0u) << c.off;
    }
}

TEST(LateralAccumulator, ClipFollowsTheLensCalibrationAverages) {
    // Both accumulators take the same frames, so any difference in their results comes from the
    // decay alone.
    cac_lateral_accumulator_t clip, cal;
    ASSERT_EQ(cac_lateral_accumulator_init(&clip, 0.2), 0);
    ASSERT_EQ(cac_lateral_accumulator_init(&cal, 0), 0);
    // Twenty frames at one zoom, then twenty at another.
    for (int i = 0; i < 40; ++i) {
        const double k = i < 20 ? 0.001 : 0.002;
        const cac_lateral_estimate_t e = synthetic(k, -k, 3e-5);
        ASSERT_EQ(cac_lateral_accumulator_add(&clip, &e), 0);
        ASSERT_EQ(cac_lateral_accumulator_add(&cal, &e), 0);
    }
    cac_lateral_estimate_t r = blank();
    ASSERT_EQ(cac_lateral_accumulator_result(&clip, nullptr, &r), 0);
    // What is left of the first zoom is about 0.0115 of the weight, which pulls 0.002 down by
    // roughly 1.1e-5, inside the tolerance.
    EXPECT_NEAR(r.model.red.k1, 0.002, 2e-5);  // 0.8^20: the first zoom is forgotten
    EXPECT_EQ(r.accepted, 1);
    ASSERT_EQ(cac_lateral_accumulator_result(&cal, nullptr, &r), 0);
    EXPECT_NEAR(r.fit.red.k1, 0.0015, 1e-9);

    // A steady clip: the smoothed estimate is as good as the frames, and a
    // noisy frame barely moves it.
    ASSERT_EQ(cac_lateral_accumulator_init(&clip, 0.1), 0);
    for (int i = 0; i < 30; ++i) {
        const cac_lateral_estimate_t e = synthetic(0.0015 + (i % 2 ? 2e-5 : -2e-5), -0.001, 3e-5);
        ASSERT_EQ(cac_lateral_accumulator_add(&clip, &e), 0);
    }
    // Ten times the standard error gives a hundredth of the weight. Against about 8.6 frames'
    // worth of decayed history, red moves by only some 3e-6. The large sector spread must be
    // diluted as well, or the result would not be accepted.
    const cac_lateral_estimate_t noisy = synthetic(0.004, 0.002, 3e-4, 1e-3);
    ASSERT_EQ(cac_lateral_accumulator_add(&clip, &noisy), 0);
    ASSERT_EQ(cac_lateral_accumulator_result(&clip, nullptr, &r), 0);
    EXPECT_EQ(r.accepted, 1);
    EXPECT_NEAR(r.model.red.k1, 0.0015, 5e-5);
    EXPECT_NEAR(r.model.blue.k1, -0.001, 5e-5);
}

TEST(LateralAccumulator, GatedAsAnEstimate) {
    cac_lateral_accumulator_t acc;
    ASSERT_EQ(cac_lateral_accumulator_init(&acc, 0), 0);
    cac_lateral_estimate_t r = blank();
    // Nothing added: the identity.
    ASSERT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 0);
    EXPECT_EQ(r.accepted, 0);
    EXPECT_EQ(r.points, 0u);
    EXPECT_EQ(cac_lateral_model_is_identity(&r.model, 4000, 3000), 1);

    // Frames whose sectors disagree (one sees the opposite magnification) do not
    // pass by being many.
    for (int i = 0; i < 10; ++i) {
        const cac_lateral_estimate_t e = synthetic(0.0004, 0.0004, 2e-5, 8e-4);
        ASSERT_EQ(cac_lateral_accumulator_add(&acc, &e), 0);
    }
    // Ten frames shrink the standard error but leave the spread at 8e-4, so this gate holds
    // however many are added.
    ASSERT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 0);
    EXPECT_EQ(r.accepted, 0);
    EXPECT_NEAR(r.redSectorSpread, 8e-4, 1e-12);
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    // Only the limit changes here, so acceptance shows that the spread alone caused the refusal.
    o.maxSectorSpread = 1e-3;
    ASSERT_EQ(cac_lateral_accumulator_result(&acc, &o, &r), 0);
    EXPECT_EQ(r.accepted, 1);
    EXPECT_NEAR(r.model.red.k1, 0.0004, 1e-12);

    // A frame without a fit adds its weight of nothing.
    cac_lateral_estimate_t none = synthetic(0, 0, 1.0, 0);
    // Even weighted by its standard error of 1.0, this frame would count as 1 against 2.5e10 for
    // the ten before it.
    none.redInliers = none.blueInliers = 0;
    none.points = 0;
    none.sectors = 0;
    ASSERT_EQ(cac_lateral_accumulator_add(&acc, &none), 0);
    ASSERT_EQ(cac_lateral_accumulator_result(&acc, &o, &r), 0);
    EXPECT_NEAR(r.model.red.k1, 0.0004, 1e-12);
}

TEST(LateralAccumulator, Refusals) {
    LogCapture log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cac_lateral_accumulator_t acc;
    EXPECT_EQ(cac_lateral_accumulator_init(nullptr, 0), 1);
    for (double decay : {-0.1, 1.0, 2.0, nan}) EXPECT_EQ(cac_lateral_accumulator_init(&acc, decay), 1);

    // An uninitialised record.
    std::memset(&acc, 0, sizeof(acc));
    const cac_lateral_estimate_t good = synthetic(0.001, -0.001, 2e-5);
    EXPECT_EQ(cac_lateral_accumulator_add(&acc, &good), 1);
    cac_lateral_estimate_t r = blank();
    const cac_lateral_estimate_t untouched = r;
    EXPECT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 1);
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof(r)), 0);

    ASSERT_EQ(cac_lateral_accumulator_init(&acc, 0.5), 0);
    const cac_lateral_accumulator_t before = acc;
    cac_lateral_estimate_t bad = good;
    bad.size = 4;
    EXPECT_EQ(cac_lateral_accumulator_add(&acc, &bad), 1);
    bad.size = offsetof(cac_lateral_estimate_t, redNonRadial);  // the record before its non-radial fields
    EXPECT_EQ(cac_lateral_accumulator_add(&acc, &bad), 1);
    bad = good;
    bad.fit.red.k1 = nan;
    EXPECT_EQ(cac_lateral_accumulator_add(&acc, &bad), 1);
    bad = good;
    bad.fit.version = 7;
    EXPECT_EQ(cac_lateral_accumulator_add(&acc, &bad), 1);
    EXPECT_EQ(cac_lateral_accumulator_add(&acc, nullptr), 1);
    EXPECT_EQ(std::memcmp(&acc, &before, sizeof(acc)), 0);

    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    o.maxStdErr = 0;
    EXPECT_EQ(cac_lateral_accumulator_result(&acc, &o, &r), 1);
    cac_lateral_estimate_options_default(&o);
    o.size = offsetof(cac_lateral_estimate_options_t, k1Margin);  // the options before k1Margin
    EXPECT_EQ(cac_lateral_accumulator_result(&acc, &o, &r), 1);
    EXPECT_EQ(std::memcmp(&r, &untouched, sizeof(r)), 0);
    r.size = offsetof(cac_lateral_estimate_t, redNonRadial);
    EXPECT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 1);
    r.size = 0;
    EXPECT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 1);
    EXPECT_EQ(cac_lateral_accumulator_result(&acc, nullptr, nullptr), 1);

    const auto entries = log.entries();
    EXPECT_EQ(entries.size(), 17u);
    for (const auto &e : entries) {
        EXPECT_EQ(e.prio, 6);
        EXPECT_EQ(e.tag, "cac_oem");
    }
}

}  // namespace
