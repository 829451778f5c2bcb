// Estimation spread over a clip: each frame measures one share of the budget
// (options.spread) and the accumulator combines them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cac_lateral.h"
#include "lateral/warped.h"
#include "support/sweep.h"

namespace {

using lateral_test::model;

cac_lateral_estimate_t fresh() {
    cac_lateral_estimate_t e;
    std::memset(&e, 0xab, sizeof(e));
    e.size = sizeof(e);
    return e;
}

cac_lateral_estimate_t estimate(cac_test::Frame &f, const cac_lateral_estimate_options_t *o) {
    const cac_lateral_frame_t v = lateral_test::view(f);
    cac_lateral_estimate_t e = fresh();
    EXPECT_EQ(cac_lateral_estimate(&v, o, &e), 0);
    return e;
}

cac_lateral_estimate_options_t spread_options(uint32_t index) {
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    o.spread = 1;
    o.frameIndex = index;
    return o;
}

TEST(LateralSpread, StillKeepsTheWholeBudget) {
    // The tool's frame size, or under an emulator a smaller one.
    const uint32_t w = cac_test::full_sweep() ? 1280 : 641, h = cac_test::full_sweep() ? 720 : 479;
    cac_test::Frame f = lateral_test::render(lateral_test::chart(w, h), w, h, model(0.002, -0.0015));
    const cac_lateral_estimate_t whole = estimate(f, nullptr);
    EXPECT_EQ(whole.shares, 1u);
    EXPECT_EQ(whole.share, 0u);
    // Without spread the frame index changes nothing, byte for byte.
    for (uint32_t index : {0u, 1u, 7u, 0xffffffffu}) {
        cac_lateral_estimate_options_t o;
        cac_lateral_estimate_options_default(&o);
        o.frameIndex = index;
        const cac_lateral_estimate_t e = estimate(f, &o);
        EXPECT_EQ(std::memcmp(&e, &whole, sizeof(e)), 0) << "frameIndex " << index;
    }
}

TEST(LateralSpread, PriorWithoutEvidenceChangesNothing) {
    // A prior with no fit (an empty accumulator's result), or one whose bands
    // are not numbers, leaves each share to choose its own inliers.
    const uint32_t w = 641, h = 479;
    cac_test::Frame f = lateral_test::render(lateral_test::chart(w, h), w, h, model(0.002, -0.0015));
    cac_lateral_accumulator_t acc;
    cac_lateral_accumulator_init(&acc, 0.2);
    cac_lateral_estimate_t empty = fresh(), bad = fresh();
    ASSERT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &empty), 0);
    cac_lateral_estimate_options_t o = spread_options(0);
    bad = estimate(f, &o);
    bad.redResidualBand = bad.blueResidualBand = std::nan("");
    for (uint32_t index : {0u, 3u}) {
        o = spread_options(index);
        const cac_lateral_estimate_t own = estimate(f, &o);
        for (const cac_lateral_estimate_t *prior : {&empty, &bad}) {
            o.prior = prior;
            const cac_lateral_estimate_t e = estimate(f, &o);
            EXPECT_EQ(std::memcmp(&e, &own, sizeof(e)), 0) << "share " << index;
        }
    }
}

TEST(LateralSpread, SharesPartitionTheWholeFramesPoints) {
    // A static clip: the shares measure exactly the points of the whole
    // budget between them, each a part spread over the frame.
    struct Case {
        uint32_t w, h, min_shares;
    };
    const Case cases[] = {{1280, 720, 10}, {1920, 1080, 5}, {641, 479, 10}};
    for (const Case &c : cac_test::sweep(cases, {2})) {
        cac_test::Frame f = lateral_test::render(lateral_test::chart(c.w, c.h), c.w, c.h, model(0.002, -0.0015));
        const cac_lateral_estimate_t whole = estimate(f, nullptr);
        const cac_lateral_estimate_options_t first = spread_options(0);
        const uint32_t shares = estimate(f, &first).shares;
        EXPECT_GE(shares, c.min_shares) << c.w << "x" << c.h;
        uint32_t points = 0;
        for (uint32_t k = 0; k < shares; ++k) {
            const cac_lateral_estimate_options_t o = spread_options(k + shares);  // modulo the shares
            const cac_lateral_estimate_t e = estimate(f, &o);
            EXPECT_EQ(e.shares, shares);
            EXPECT_EQ(e.share, k);
            EXPECT_LT(e.points, 2 * whole.points / shares + 8) << "share " << k;
            points += e.points;
        }
        EXPECT_EQ(points, whole.points) << c.w << "x" << c.h;
    }
}

TEST(LateralSpread, EveryShareSpansTheFrame) {
    // Whatever the number of shares against the grid's columns (644 points
    // at 1280x720: 17 shares of a grid 17 cells wide), the shares' points lie
    // in all four quadrants, bar a share short of inliers in one here and
    // there: the accumulator's gate needs three on average.
    const uint32_t w = 1280, h = 720;
    cac_test::Frame f = lateral_test::render(lateral_test::chart(w, h), w, h, model(0.002, -0.0018));
    for (uint32_t budget : {200u, 644u, 1024u}) {
        cac_lateral_estimate_options_t o = spread_options(0);
        o.maxPoints = budget;
        const uint32_t shares = estimate(f, &o).shares;
        ASSERT_GT(shares, 1u);
        uint32_t sectors = 0;
        for (uint32_t k = 0; k < shares; ++k) {
            o.frameIndex = k;
            sectors += estimate(f, &o).sectors;
        }
        EXPECT_GE(sectors, 3 * shares) << "budget " << budget << ", " << shares << " shares";
    }
}

// A clip through the spread estimate and the accumulator, as a host runs it:
// each share chooses its inliers against the result of the frames before.
struct Clip {
    cac_lateral_accumulator_t acc;
    cac_lateral_estimate_t last = fresh();
    explicit Clip(double decay) { cac_lateral_accumulator_init(&acc, decay); }

    cac_lateral_estimate_t frame(cac_test::Frame &f, uint32_t index) {
        cac_lateral_estimate_options_t o = spread_options(index);
        if (acc.frames > 0) o.prior = &last;
        const cac_lateral_estimate_t e = estimate(f, &o);
        EXPECT_EQ(cac_lateral_accumulator_add(&acc, &e), 0);
        EXPECT_EQ(cac_lateral_accumulator_result(&acc, nullptr, &last), 0);
        return last;
    }
};

double k1_error(const cac_lateral_estimate_t &a, const cac_lateral_estimate_t &b) {
    return std::max(std::fabs(a.model.red.k1 - b.model.red.k1), std::fabs(a.model.blue.k1 - b.model.blue.k1));
}

// The tool's clips (cactool's Realigner::kClipDecay).
constexpr double kDecay = 0.2;

TEST(LateralSpread, ClipConvergesToTheSingleFrameEstimate) {
    // From the first share on, within 30 frames and from then on: the
    // accumulated model within 1e-4 of the single frame's at the whole budget.
    // Also on the benchmark's chart (squares of 2% of the height, rendered
    // without supersampling, 1.5 pixels of aberration at the corners).
    struct Case {
        uint32_t w, h;
        bool bench_chart;
    };
    const Case cases[] = {{1280, 720, false}, {1920, 1080, false}, {641, 479, false}, {1920, 1080, true}, {1280, 720, true}};
    for (const Case &c : cac_test::sweep(cases, {2})) {
        const double k = 1.5 / (std::sqrt(double(c.w) * c.w + double(c.h) * c.h) / 2);
        cac_test::Frame f =
            c.bench_chart ? lateral_test::render(lateral_test::chart(c.w, c.h, 9.0, 0.02 * c.h + 8), c.w, c.h,
                                                 model(k, -k), 0, 0, 0, 1)
                          : lateral_test::render(lateral_test::chart(c.w, c.h), c.w, c.h, model(0.002, -0.0018));
        const cac_lateral_estimate_t single = estimate(f, nullptr);
        ASSERT_EQ(single.accepted, 1);
        Clip clip(kDecay);
        for (uint32_t i = 0; i < 45; ++i) {
            const cac_lateral_estimate_t r = clip.frame(f, i);
            if (std::getenv("CAC_SPREAD_TRACE"))
                std::printf("%ux%u%s frame %u: error %.3g, channels %u\n", c.w, c.h, c.bench_chart ? " bench" : "", i,
                            k1_error(r, single), r.acceptedChannels);
            if (i < 29) continue;
            EXPECT_LT(k1_error(r, single), 1e-4) << c.w << "x" << c.h << " frame " << i;
            EXPECT_EQ(r.acceptedChannels, single.acceptedChannels) << "frame " << i;
        }
    }
}

TEST(LateralSpread, SceneChangeIsFollowed) {
    // A chart through one lens, then a different chart through another, a
    // photograph through a third, and a flat frame with no edges: the model
    // follows each within 30 frames.
    // The tool's frame size, or under an emulator a smaller one (ten shares or more).
    const uint32_t w = cac_test::full_sweep() ? 1280 : 641, h = cac_test::full_sweep() ? 720 : 479;
    cac_test::Frame a = lateral_test::render(lateral_test::chart(w, h, 9, 26), w, h, model(0.002, -0.0018));
    cac_test::Frame b = lateral_test::render(lateral_test::chart(w, h, 23, 40), w, h, model(-0.001, 0.0012));
    const cac_lateral_estimate_t single_a = estimate(a, nullptr), single_b = estimate(b, nullptr);
    ASSERT_EQ(single_a.accepted, 1);
    ASSERT_EQ(single_b.accepted, 1);
    Clip clip(kDecay);
    uint32_t index = 0;
    for (int i = 0; i < 30; ++i) clip.frame(a, index++);
    for (int i = 0; i < 30; ++i) {
        const cac_lateral_estimate_t r = clip.frame(b, index++);
        if (i == 29) {
            EXPECT_LT(k1_error(r, single_b), 1e-4);
            EXPECT_EQ(r.acceptedChannels, single_b.acceptedChannels);
        }
    }
    // Then a photograph through a third lens: no regular pattern, more
    // outliers (colour edges, texture) than a chart.
    cac_test::Frame photo = lateral_test::render(lateral_test::photo(w, h), w, h, model(0.0015, -0.0012));
    const cac_lateral_estimate_t single_photo = estimate(photo, nullptr);
    ASSERT_EQ(single_photo.accepted, 1);
    for (int i = 0; i < 30; ++i) {
        const cac_lateral_estimate_t r = clip.frame(photo, index++);
        if (std::getenv("CAC_SPREAD_TRACE"))
            std::printf("photograph frame %d: error %.3g, channels %u\n", i, k1_error(r, single_photo),
                        r.acceptedChannels);
        if (i == 29) {
            EXPECT_LT(k1_error(r, single_photo), 1e-4);
            EXPECT_EQ(r.acceptedChannels, single_photo.acceptedChannels);
        }
    }
    cac_test::Frame flat = lateral_test::render(lateral_test::flat(w, h), w, h, model(0, 0));
    cac_lateral_estimate_t r{};
    for (int i = 0; i < 30; ++i) r = clip.frame(flat, index++);
    EXPECT_EQ(r.accepted, 0);
}

}  // namespace
