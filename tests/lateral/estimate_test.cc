#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>

#include "cac_lateral.h"
#include "lateral/warped.h"
#include "support/log_capture.h"
#include "support/sweep.h"

namespace {

using cac_test::Frame;
using cac_test::LogCapture;
using lateral_test::chart;
using lateral_test::model;
using lateral_test::render;
using lateral_test::view;

// Tolerance on k1. With N = 400 it amounts to 2e-4 * 400 = 0.08 luma pixels near the corners of a
// 640x480 frame.
constexpr double kTol = 2e-4;

// The 0xab fill makes bytes that the library leaves unwritten recognisable, and gives records the
// same starting bytes so that whole-record memcmp is meaningful. The size must be set afterwards,
// since the library checks it on entry.
cac_lateral_estimate_t blank_estimate() {
    cac_lateral_estimate_t e;
    std::memset(&e, 0xab, sizeof(e));
    e.size = sizeof(e);
    return e;
}

// Resets e before each call, so no result carries over from an earlier one. The order has to match
// the one the frame was rendered with, otherwise red and blue swap. Returns the library's code: 0
// on success, 1 on a refusal.
int estimate(Frame &f, cac_lateral_estimate_t &e, uint32_t order = 0,
             const cac_lateral_estimate_options_t *options = nullptr) {
    e = blank_estimate();
    const cac_lateral_frame_t v = view(f, order);
    return cac_lateral_estimate(&v, options, &e);
}

// Frames rendered once per size and model: rendering dominates the test time.
// NV21 is the NV12 frame with each chroma pair swapped, as render() gives it.
Frame &warped(uint32_t w, uint32_t h, const cac_lateral_model_t &m, uint32_t order = 0) {
    static std::map<std::string, Frame> cache;
    char key[256];
    std::snprintf(key, sizeof(key), "%u %u %u %.9g %.9g %.9g %.9g %.9g %.9g", w, h, order, m.red.k1,
                  m.red.k3, m.blue.k1, m.blue.k3, m.centerX, m.centerY);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    if (order == 0) return cache.emplace(key, render(chart(w, h), w, h, m)).first->second;
    Frame f = warped(w, h, m, 0);
    for (uint32_t j = 0; j < h / 2; ++j)
        for (uint32_t i = 0; i < w / 2; ++i) std::swap(f.chroma(i, j, 0), f.chroma(i, j, 1));
    return cache.emplace(key, std::move(f)).first->second;
}

struct KnownModel {
    double red, blue;
};

TEST(LateralEstimate, RecoversKnownMagnificationOnChart) {
    // 640x480: N = 400, so 0.003 is 1.2 luma pixels at the corners.
    const KnownModel cases[] = {{0.003, -0.003}, {-0.002, 0.0015}, {0.001, 0.004}, {0.0012, 0}};
    for (const KnownModel &c : cac_test::sweep(cases, {0, 1})) {
        Frame &f = warped(640, 480, model(c.red, c.blue));
        cac_lateral_estimate_t e;
        ASSERT_EQ(estimate(f, e), 0);
        EXPECT_EQ(e.accepted, 1) << c.red << " " << c.blue;
        EXPECT_NEAR(e.model.red.k1, c.red, kTol);
        EXPECT_NEAR(e.model.blue.k1, c.blue, kTol);
        EXPECT_EQ(e.model.red.k3, 0);
        EXPECT_EQ(e.model.centerX, 0);
        EXPECT_GE(e.redInliers, 48u);
        EXPECT_GE(e.sectors, 2u);
        EXPECT_LT(e.redStdErr, 1e-4);
    }
}

TEST(LateralEstimate, SmallBudgetsKeepTheMagnification) {
    // Sharp edges pull the shifts of a fraction of a sample towards none, most
    // on edges near an axis; with few points that does not average out and
    // |k1| shrinks. A tenth of the default budget must still hold the model.
    const KnownModel cases[] = {{0.003, -0.003}, {-0.002, 0.0015}, {0.001, 0.004}, {0.0012, 0}};
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    o.minInliers = 24;
    for (uint32_t budget : {128u, 256u}) {
        o.maxPoints = budget;
        for (const KnownModel &c : cac_test::sweep(cases, {0, 1})) {
            Frame &f = warped(640, 480, model(c.red, c.blue));
            cac_lateral_estimate_t e;
            ASSERT_EQ(estimate(f, e, 0, &o), 0);
            EXPECT_EQ(e.accepted, 1) << budget << ": " << c.red << " " << c.blue;
            EXPECT_NEAR(e.fit.red.k1, c.red, kTol) << budget;
            EXPECT_NEAR(e.fit.blue.k1, c.blue, kTol) << budget;
        }
    }
}

TEST(LateralEstimate, UnaberratedFrameGivesIdentity) {
    Frame &f = warped(640, 480, model(0, 0));
    cac_lateral_estimate_t e;
    ASSERT_EQ(estimate(f, e), 0);
    // Both outcomes are allowed. If the gate accepts, k1 below 5e-5 moves a corner by less than
    // 5e-5 * 400 = 0.02 luma pixels, under the identity limit of 1/32 = 0.031; if it refuses, the
    // model is the identity anyway.
    if (e.accepted) {
        EXPECT_LT(std::fabs(e.model.red.k1), 5e-5);
        EXPECT_LT(std::fabs(e.model.blue.k1), 5e-5);
    }
    EXPECT_EQ(cac_lateral_model_is_identity(&e.model, 640, 480), 1);
}

TEST(LateralEstimate, CubicTermAndCentreWhenAsked) {
    // Arguments are k1 of red and blue, then k3 of red and blue, then the centre.
    const cac_lateral_model_t truth = model(0.002, -0.0025, 0.002, -0.0015, 0.04, -0.03);
    Frame &f = warped(640, 480, truth);
    cac_lateral_estimate_options_t o;
    ASSERT_EQ(cac_lateral_estimate_options_default(&o), 0);
    o.fitCubic = 1;
    o.fitCenter = 1;
    cac_lateral_estimate_t e;
    ASSERT_EQ(estimate(f, e, 0, &o), 0);
    std::printf("centre %.4f %.4f red %.5f %.5f blue %.5f %.5f acc %d se %.2g %.2g sp %.2g %.2g\n", e.fit.centerX, e.fit.centerY,
                e.fit.red.k1, e.fit.red.k3, e.fit.blue.k1, e.fit.blue.k3, e.accepted, e.redStdErr, e.blueStdErr, e.redSectorSpread, e.blueSectorSpread);
    EXPECT_EQ(e.accepted, 1);
    EXPECT_NEAR(e.model.centerX, truth.centerX, 0.01);
    EXPECT_NEAR(e.model.centerY, truth.centerY, 0.01);
    // Looser than kTol because linear and cubic terms can partly stand in for each other over the
    // frame, and a centre error mixes in as well. The cubic term is the less well determined,
    // hence twice the tolerance below.
    EXPECT_NEAR(e.model.red.k1, truth.red.k1, 3e-4);
    EXPECT_NEAR(e.model.blue.k1, truth.blue.k1, 3e-4);
    EXPECT_NEAR(e.model.red.k3, truth.red.k3, 6e-4);
    EXPECT_NEAR(e.model.blue.k3, truth.blue.k3, 6e-4);

    // The linear fit of the same frame, centre held, is further off at the centre
    // but still within reach of the mean magnification.
    ASSERT_EQ(estimate(f, e), 0);
    std::printf("linear: red %.5f blue %.5f acc %d\n", e.fit.red.k1, e.fit.blue.k1, e.accepted);
}

TEST(LateralEstimate, DeterministicAcrossStridesAndChromaOrders) {
    const cac_lateral_model_t truth = model(0.0025, -0.002);
    Frame &nv12 = warped(640, 480, truth, 0);
    Frame &nv21 = warped(640, 480, truth, 1);
    cac_lateral_estimate_t a, b;
    ASSERT_EQ(estimate(nv12, a), 0);
    ASSERT_EQ(estimate(nv12, b), 0);
    // Bit equality, not closeness: the same input must follow the same path through the estimator.
    // Padding bytes compare equal too, because both records start from the same fill.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    // Rendering and view both use order 1, so the samples are the same and only their interleaving
    // differs.
    ASSERT_EQ(estimate(nv21, b, 1), 0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

    // The same planes, rows padded.
    Frame padded(640, 480, 704, 672);
    for (uint32_t y = 0; y < 480; ++y) std::memcpy(&padded.luma(0, y), &nv12.luma(0, y), 640);
    // A chroma row holds 320 pairs of two bytes, thus 640 bytes again, but there are only 240
    // rows.
    for (uint32_t y = 0; y < 240; ++y) std::memcpy(&padded.chroma(0, y, 0), &nv12.chroma(0, y, 0), 640);
    ASSERT_EQ(estimate(padded, b), 0);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
}

TEST(LateralEstimate, OddAndTinySizes) {
    // Odd sizes: the last luma column and row have no chroma of their own.
    const cac_lateral_model_t truth = model(0.003, -0.002);
    Frame &odd = warped(641, 481, truth);
    cac_lateral_estimate_t e;
    ASSERT_EQ(estimate(odd, e), 0);
    EXPECT_EQ(e.accepted, 1);
    EXPECT_NEAR(e.model.red.k1, truth.red.k1, kTol);
    EXPECT_NEAR(e.model.blue.k1, truth.blue.k1, kTol);

    // Too small to measure anything: the identity, not accepted. The planes are
    // exactly as large as the frame, so a read beyond them shows under ASan.
    const uint32_t sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {17, 2}, {2, 40}, {40, 40}, {24, 1000}};
    for (const auto &s : sizes) {
        Frame &f = warped(s[0], s[1], truth);
        // A frame too small to measure is a valid input: the call succeeds and reports the lack of
        // evidence through accepted, unlike a zero width or height, which is refused.
        ASSERT_EQ(estimate(f, e), 0) << s[0] << "x" << s[1];
        EXPECT_EQ(e.accepted, 0) << s[0] << "x" << s[1];
        EXPECT_EQ(cac_lateral_model_is_identity(&e.model, s[0], s[1]), 1);
        EXPECT_EQ(e.model.red.k1, 0);
        EXPECT_EQ(e.model.blue.k1, 0);
    }
}

TEST(LateralEstimate, BudgetBoundsThePoints) {
    Frame &f = warped(640, 480, model(0.002, -0.002));
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    for (uint32_t budget : {16u, 100u, 300u}) {
        o.maxPoints = budget;
        // Keeps the inlier minimum below the smallest budget of 16. Acceptance is printed, not
        // checked, since this test is about the number of points.
        o.minInliers = 8;
        cac_lateral_estimate_t e;
        ASSERT_EQ(estimate(f, e, 0, &o), 0);
        EXPECT_LE(e.points, budget);
        // The lower bound shows that the budget is really used: with 100 allowed, at least 25
        // points must come back from a chart full of edges.
        EXPECT_GE(e.points, budget / 4);
        std::printf("budget %u points %u red %.5f se %.2g acc %d\n", budget, e.points, e.fit.red.k1, e.redStdErr, e.accepted);
    }
}

TEST(LateralEstimate, GateRefusesWeakOrInconsistentEvidence) {
    // A sideways shift of red is no magnification: the quadrants disagree.
    const uint32_t w = 640, h = 480;
    const lateral_test::Scene base = chart(w, h);
    const lateral_test::Scene shifted = [base](double x, double y) {
        lateral_test::Linear v = base(x, y);
        // Reading the scene at x - 1.5 moves red content 1.5 pixels to the right; the next line
        // moves blue one pixel left and one down. Such a shift points outwards on one side of the
        // centre and inwards on the other, so the sectors find k1 of opposite sign.
        v.r = base(x - 1.5, y).r;
        v.b = base(x + 1.0, y - 1.0).b;
        return v;
    };
    Frame sideways = render(shifted, w, h, model(0, 0));
    cac_lateral_estimate_t e;
    ASSERT_EQ(estimate(sideways, e), 0);
    std::printf("sideways: red %.5f sp %.2g blue %.5f sp %.2g acc %d\n", e.fit.red.k1, e.redSectorSpread, e.fit.blue.k1, e.blueSectorSpread, e.accepted);
    EXPECT_EQ(e.accepted, 0);
    // One inconsistent channel is enough here, hence the larger of the two spreads.
    EXPECT_GT(std::max(e.redSectorSpread, e.blueSectorSpread), 3e-4);
    EXPECT_EQ(cac_lateral_model_is_identity(&e.model, w, h), 1);

    // No edges at all.
    Frame smooth = render(lateral_test::flat(w, h), w, h, model(0.003, -0.003));
    // No edges means no points, which is again a successful call with nothing accepted, not an
    // error.
    ASSERT_EQ(estimate(smooth, e), 0);
    EXPECT_EQ(e.accepted, 0);
    EXPECT_EQ(e.points, 0u);
    EXPECT_EQ(e.redInliers, 0u);
    EXPECT_EQ(cac_lateral_model_is_identity(&e.model, w, h), 1);

    // Evidence that would pass is refused by stricter options, and the fit is kept.
    Frame &good = warped(w, h, model(0.003, -0.003));
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    o.minInliers = 5000;
    // The budget is raised above the demanded 5000 inliers, so that it does not by itself rule
    // them out.
    o.maxPoints = 8000;
    ASSERT_EQ(estimate(good, e, 0, &o), 0);
    EXPECT_EQ(e.accepted, 0);
    EXPECT_NEAR(e.fit.red.k1, 0.003, kTol);
    EXPECT_EQ(e.model.red.k1, 0);
}

// Red and blue of the chart imaged through linear maps about the frame centre:
// position q from the centre shows what green shows at q - A q.
struct Field {
    double xx, xy, yx, yy;
};
// Channels that look at the same point share one call of the chart.
auto mapped(uint32_t w, uint32_t h, Field red, Field blue) {
    const auto base = chart(w, h);
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    return [=](double x, double y) {
        const double qx = x - cx, qy = y - cy;
        const double rx = x - (red.xx * qx + red.xy * qy), ry = y - (red.yx * qx + red.yy * qy);
        const double bx = x - (blue.xx * qx + blue.xy * qy), by = y - (blue.yx * qx + blue.yy * qy);
        lateral_test::Linear v = base(x, y);
        const lateral_test::Linear r = rx == x && ry == y ? v : base(rx, ry);
        v.b = bx == x && by == y ? v.b : (bx == rx && by == ry ? r.b : base(bx, by).b);
        v.r = r.r;
        return v;
    };
}

TEST(LateralEstimate, GateDemandsRadialShifts) {
    // A lens magnifies: shifts along the radius only. Rotations and shears of a
    // channel are scene colour, not aberration, however consistent they are.
    const uint32_t w = 640, h = 480;
    const double k = 0.003;
    const Field none{0, 0, 0, 0}, magnified{k, 0, 0, k}, shrunk{-k, 0, 0, -k};
    const Field rotated{0, -k, k, 0}, stretched{k, 0, 0, -k}, sheared{0, k, k, 0};
    const Field twisted{k / 2, -k, k, k / 2};
    struct Case {
        const char *what;
        Field red, blue;
        uint32_t channels;  // accepted
    };
    const Case cases[] = {
        {"magnification", magnified, shrunk, 3},
        {"rotation", rotated, rotated, 0},
        {"shears", stretched, sheared, 0},
        {"unaberrated", none, none, 3},
        {"red twisted, blue magnified", twisted, shrunk, 2},
    };
    // Emulated: a channel refused for a rotation, and one refused beside one accepted.
    for (const Case &c : cac_test::sweep(cases, {1, 4})) {
        Frame f = render(mapped(w, h, c.red, c.blue), w, h, model(0, 0));
        cac_lateral_estimate_t e;
        ASSERT_EQ(estimate(f, e), 0);
        EXPECT_EQ(e.acceptedChannels, c.channels) << c.what;
        EXPECT_EQ(e.accepted, c.channels ? 1 : 0) << c.what;
        const double red = c.channels & 1 ? c.red.xx : 0, blue = c.channels & 2 ? c.blue.xx : 0;
        EXPECT_NEAR(e.model.red.k1, red, kTol) << c.what;
        EXPECT_NEAR(e.model.blue.k1, blue, kTol) << c.what;
        if (!(c.channels & 1)) {
            EXPECT_EQ(e.model.red.k1, 0) << c.what;
        }
        if (c.channels == 0) {
            EXPECT_GT(std::min(e.redNonRadialF, e.blueNonRadialF), 100) << c.what;
        }

        // The accumulator keeps the evidence: many such frames pass no better.
        cac_lateral_accumulator_t acc;
        ASSERT_EQ(cac_lateral_accumulator_init(&acc, 0), 0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(cac_lateral_accumulator_add(&acc, &e), 0);
        cac_lateral_estimate_t r = blank_estimate();
        ASSERT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &r), 0);
        EXPECT_EQ(r.acceptedChannels, c.channels) << c.what;
    }
}

TEST(LateralEstimate, MarginLeavesSmallMagnificationsAlone) {
    const uint32_t w = 640, h = 480;
    Frame &f = warped(w, h, model(0.004, -0.002));
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    cac_lateral_estimate_t plain, e;
    ASSERT_EQ(estimate(f, plain, 0, &o), 0);
    EXPECT_EQ(plain.acceptedChannels, 3u);
    // Without a margin, accepted coefficients pass from fit to model bit for bit.
    EXPECT_EQ(std::memcmp(&plain.model, &plain.fit, sizeof(plain.fit)), 0);

    // With m = k1Margin + 3 standard errors, a channel's k1 is applied in full
    // from 2 m, as 2 (|k1| - m) between m and 2 m, and not at all within m.
    struct Case {
        double margin;
        uint32_t channels;
    };
    // Fitted k1 is about 0.004 for red and -0.002 for blue. A margin of 0.0025 stops blue and
    // leaves red about 2 * (0.004 - 0.0025) = 0.003, a little less after the standard errors;
    // 0.005 stops both.
    for (const Case &c : {Case{CAC_LATERAL_PHOTO_K1_MARGIN, 3}, Case{0.0025, 1}, Case{0.005, 0}}) {
        o.k1Margin = c.margin;
        ASSERT_EQ(estimate(f, e, 0, &o), 0);
        // The margin acts on the model only; the measurement must not depend on it.
        EXPECT_EQ(std::memcmp(&e.fit, &plain.fit, sizeof(e.fit)), 0);
        EXPECT_EQ(e.acceptedChannels, c.channels) << c.margin;
        EXPECT_EQ(e.accepted, c.channels ? 1 : 0) << c.margin;
        const double fit[2] = {e.fit.red.k1, e.fit.blue.k1}, se[2] = {e.redStdErr, e.blueStdErr};
        const double got[2] = {e.model.red.k1, e.model.blue.k1};
        for (int ch = 0; ch < 2; ++ch) {
            const double m = c.margin + 3 * se[ch], k = std::fabs(fit[ch]);
            // The ramp has no jumps: it gives 0 at k = m and reaches k at k = 2 m, where min takes
            // over. The sign is put back last, as the margin works on magnitudes.
            const double want = k <= m ? 0 : std::copysign(std::min(k, 2 * (k - m)), fit[ch]);
            EXPECT_DOUBLE_EQ(got[ch], want) << c.margin << " channel " << ch;
        }
    }
    // Refers to the last case of the loop, the margin of 0.005 that refuses both channels, so the
    // order of the cases matters.
    EXPECT_EQ(cac_lateral_model_is_identity(&e.model, w, h), 1);

    // Negative, NaN or huge margins are refused.
    LogCapture log;
    for (double bad : {-1e-4, std::numeric_limits<double>::quiet_NaN(), 0.5}) {
        o.k1Margin = bad;
        EXPECT_EQ(estimate(f, e, 0, &o), 1) << bad;
    }
}

TEST(LateralEstimate, RefusalsLeaveTheOutputAlone) {
    Frame f(64, 64);
    const cac_lateral_frame_t good = view(f);
    cac_lateral_estimate_options_t defaults;
    cac_lateral_estimate_options_default(&defaults);
    struct Case {
        const char *what;
        cac_lateral_frame_t frame;
        cac_lateral_estimate_options_t options;
        bool null_frame, null_estimate;
        uint32_t estimate_size;
    };
    auto frame_with = [&](auto change) {
        cac_lateral_frame_t v = good;
        change(v);
        return v;
    };
    auto options_with = [&](auto change) {
        cac_lateral_estimate_options_t o = defaults;
        change(o);
        return o;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const uint32_t es = sizeof(cac_lateral_estimate_t);
    cac_lateral_estimate_t short_prior{};
    short_prior.size = es - 16;  // a record of before the residual bands
    const Case cases[] = {
        {"null frame", good, defaults, true, false, es},
        {"null Y", frame_with([](auto &v) { v.pY = nullptr; }), defaults, false, false, es},
        {"null C", frame_with([](auto &v) { v.pC = nullptr; }), defaults, false, false, es},
        {"width 0", frame_with([](auto &v) { v.width = 0; }), defaults, false, false, es},
        {"height 0", frame_with([](auto &v) { v.height = 0; }), defaults, false, false, es},
        {"huge", frame_with([](auto &v) { v.width = v.Y_stride = v.C_stride = 1u << 20; }), defaults, false, false, es},
        {"Y stride", frame_with([](auto &v) { v.Y_stride = 63; }), defaults, false, false, es},
        {"C stride", frame_with([](auto &v) { v.C_stride = 62; }), defaults, false, false, es},
        {"chroma order", frame_with([](auto &v) { v.chromaOrder = 2; }), defaults, false, false, es},
        {"options size", good, options_with([](auto &o) { o.size = 8; }), false, false, es},
        {"options size before k1Margin", good,
         options_with([](auto &o) { o.size = offsetof(cac_lateral_estimate_options_t, k1Margin); }), false, false, es},
        {"no points", good, options_with([](auto &o) { o.maxPoints = 0; }), false, false, es},
        {"too many points", good, options_with([](auto &o) { o.maxPoints = 1u << 30; }), false, false, es},
        {"inliers", good, options_with([](auto &o) { o.minInliers = 0; }), false, false, es},
        {"std err NaN", good, options_with([=](auto &o) { o.maxStdErr = nan; }), false, false, es},
        {"spread negative", good, options_with([](auto &o) { o.maxSectorSpread = -1; }), false, false, es},
        {"prior size", good, options_with([&](auto &o) { o.prior = &short_prior; }), false, false, es},
        {"null estimate", good, defaults, false, true, es},
        {"estimate size", good, defaults, false, false, es - 8},
        {"estimate size before the non-radial fields", good, defaults, false, false,
         uint32_t(offsetof(cac_lateral_estimate_t, redNonRadial))},
    };
    for (const Case &c : cases) {
        cac_lateral_estimate_t e = blank_estimate();
        e.size = c.estimate_size;
        const cac_lateral_estimate_t before = e;
        LogCapture log;
        const int rc = cac_lateral_estimate(c.null_frame ? nullptr : &c.frame, &c.options,
                                            c.null_estimate ? nullptr : &e);
        EXPECT_EQ(rc, 1) << c.what;
        EXPECT_EQ(std::memcmp(&e, &before, sizeof(e)), 0) << c.what;
        const auto entries = log.entries();
        ASSERT_FALSE(entries.empty()) << c.what;
        for (const auto &entry : entries) {
            EXPECT_EQ(entry.prio, 6) << c.what;
            EXPECT_EQ(entry.tag, "cac_oem") << c.what;
        }
    }
    // Odd widths need only the chroma pairs that exist.
    Frame odd(65, 64, 0, 64);
    cac_lateral_estimate_t e = blank_estimate();
    const cac_lateral_frame_t v = view(odd);
    EXPECT_EQ(cac_lateral_estimate(&v, nullptr, &e), 0);
    EXPECT_EQ(cac_lateral_estimate_options_default(nullptr), 1);
}

TEST(LateralModel, IdentityAndDisplacement) {
    cac_lateral_model_t m;
    // A nonzero fill shows whether the identity call sets the fields itself rather than relying on
    // zeroed memory.
    std::memset(&m, 0x5a, sizeof(m));
    ASSERT_EQ(cac_lateral_model_identity(&m), 0);
    EXPECT_EQ(m.size, sizeof(m));
    EXPECT_EQ(m.version, uint32_t(CAC_LATERAL_MODEL_VERSION));
    EXPECT_EQ(cac_lateral_model_is_identity(&m, 4000, 3000), 1);
    EXPECT_EQ(cac_lateral_model_identity(nullptr), 1);

    // 1/64 chroma pixel is 1/32 luma pixel at the farthest corner (N = 400 at 640x480,
    // the corners at 399.5 from the centre).
    struct Case {
        cac_lateral_model_t model;
        int identity;
    };
    const double corner = std::hypot(319.5, 239.5);
    // The first two cases bracket the limit from 1 percent below and above, about 7.8e-5 for k1.
    // In the cubic case the corner shift is zero, but at half radius it is 0.001 * 200 * (1 - 1/4)
    // = 0.15 pixels, so checking corners alone is not enough.
    const Case cases[] = {
        {model(0.99 / 32 / corner, 0), 1},
        {model(1.01 / 32 / corner, 0), 0},
        {model(0, -1.01 / 32 / corner), 0},
        // The cubic term cancels the linear one at the corner but not half way.
        {model(0.001, 0, -0.001 * 400 * 400 / (corner * corner)), 0},
        // Off centre, the far corner is farther.
        {lateral_test::model(0.95 / 32 / corner, 0, 0, 0, 0.1, 0), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cac_lateral_model_is_identity(&c.model, 640, 480), c.identity) << c.model.red.k1;

    // Starts only now, so the refused null call further up is not among the entries counted at the
    // end.
    LogCapture log;
    cac_lateral_model_t bad = model(0.05, 0);
    // An invalid model is not an identity. The result 0 alone looks the same as for a valid model
    // that moves pixels; the count of three log entries shows that each of these calls was
    // refused.
    EXPECT_EQ(cac_lateral_model_is_identity(&bad, 640, 480), 0);
    bad = model(0, 0);
    bad.version = 2;
    EXPECT_EQ(cac_lateral_model_is_identity(&bad, 640, 480), 0);
    EXPECT_EQ(cac_lateral_model_is_identity(nullptr, 640, 480), 0);
    EXPECT_EQ(log.entries().size(), 3u);
}

}  // namespace
