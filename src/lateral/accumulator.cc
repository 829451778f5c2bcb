// Combination of estimates over frames: inverse-variance weighted means of the
// fits, with the past decayed for clips. The confidence of the result counts
// the scatter between frames as well as each frame's own standard error, and
// keeps the frames' mean sector spread (a scene's colour does not average out
// over a clip of that scene).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/log.h"
#include "lateral/estimate.h"
#include "lateral/model.h"


namespace cac::lateral {

namespace {

// Layout of the state: per channel (red at 0, blue at kChannel) the weight and
// weighted sums, then what both share.
enum : int {
    kW = 0,      // sum of w = 1 / se^2
    kWk1,        // sum of w k1
    kWk1Sq,      // sum of w k1^2
    kWk3,        // sum of w k3
    kWSpread,    // sum of w spread
    kInliers,    // sum of inliers
    kWNonRadial,   // sum of w non-radial size
    kWNonRadialF,  // sum of w non-radial F statistic
    kChannel = 8,
    kCentreW = 16,  // sum of the centre's weight
    kCentreX,
    kCentreY,
    kPoints,
    kFrames,     // sum of frame weights (1 each, decayed)
    kFramesSq,   // sum of their squares: for the effective number of frames
    kSectors,    // sum of frame weight * sectors
    kUsed        // entries in use
};
static_assert(kUsed <= int(sizeof(cac_lateral_accumulator_t::state) / sizeof(double)),
              "accumulator state too small");

// No frame's standard error counts as smaller than this, so that one
// unusually clean frame cannot outweigh all the others.
constexpr double kSeFloor = 1e-5;

bool acc_ok(const cac_lateral_accumulator_t *acc, const char *who) {
    if (acc == nullptr) {
        LOGE("%s: accumulator pointer error.\n", who);
        return false;
    }
    if (acc->size != sizeof(cac_lateral_accumulator_t) || !(acc->decay >= 0 && acc->decay < 1)) {
        LOGE("%s: accumulator not initialised (size %u, decay %g).\n", who, acc->size, acc->decay);
        return false;
    }
    return true;
}

bool finite_fit(const cac_lateral_estimate_t &e) {
    const double v[] = {e.fit.centerX, e.fit.centerY, e.fit.red.k1,  e.fit.red.k3,
                        e.fit.blue.k1, e.fit.blue.k3, e.redStdErr,   e.blueStdErr,
                        e.redSectorSpread, e.blueSectorSpread};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return e.redStdErr >= 0 && e.blueStdErr >= 0;
}

}  // namespace

}  // namespace cac::lateral

extern "C" {

CAC_API int cac_lateral_accumulator_init(cac_lateral_accumulator_t *acc, double decay) {
    if (acc == nullptr) {
        LOGE("cac_lateral_accumulator_init: accumulator pointer error.\n");
        return 1;
    }
    if (!(decay >= 0 && decay < 1)) {
        LOGE("cac_lateral_accumulator_init: decay %g is outside 0 to 1.\n", decay);
        return 1;
    }
    std::memset(acc, 0, sizeof(*acc));
    acc->size = sizeof(cac_lateral_accumulator_t);
    acc->decay = decay;
    return 0;
}

CAC_API int cac_lateral_accumulator_add(cac_lateral_accumulator_t *acc,
                                        const cac_lateral_estimate_t *estimate) {
    using namespace cac::lateral;
    static const char kWho[] = "cac_lateral_accumulator_add";
    if (!acc_ok(acc, kWho) || !estimate_record_ok(estimate, kWho)) return 1;
    const cac_lateral_estimate_t &e = *estimate;
    if (e.fit.size != sizeof(cac_lateral_model_t) || e.fit.version != CAC_LATERAL_MODEL_VERSION ||
        !finite_fit(e)) {
        LOGE("%s: estimate holds no valid fit.\n", kWho);
        return 1;
    }
    double s[sizeof(acc->state) / sizeof(double)];
    std::memcpy(s, acc->state, sizeof(s));
    const double keep = 1 - acc->decay;
    for (int i = 0; i < kUsed; ++i) s[i] *= keep;

    double centre_w = 0;
    for (int c = 0; c < 2; ++c) {
        const ChannelEvidence v = channel_evidence(e, c);
        double *p = s + c * kChannel;
        p[kInliers] += v.inliers;
        if (v.inliers == 0) continue;  // no fit for this channel
        const double w = 1 / (std::max(v.se, kSeFloor) * std::max(v.se, kSeFloor));
        p[kW] += w;
        p[kWk1] += w * v.terms.k1;
        p[kWk1Sq] += w * v.terms.k1 * v.terms.k1;
        p[kWk3] += w * v.terms.k3;
        p[kWSpread] += w * v.spread;
        p[kWNonRadial] += w * v.non_radial;
        p[kWNonRadialF] += w * v.non_radial_f;
        centre_w += w;
    }
    s[kCentreW] += centre_w;
    s[kCentreX] += centre_w * e.fit.centerX;
    s[kCentreY] += centre_w * e.fit.centerY;
    s[kPoints] += e.points;
    s[kFrames] += 1;
    s[kFramesSq] = s[kFramesSq] * keep + 1;  // squares of the frame weights decay twice over
    s[kSectors] += e.sectors;
    std::memcpy(acc->state, s, sizeof(s));
    acc->frames += 1;
    return 0;
}

CAC_API int cac_lateral_accumulator_result(const cac_lateral_accumulator_t *acc,
                                           const cac_lateral_estimate_options_t *options,
                                           cac_lateral_estimate_t *estimate) {
    using namespace cac::lateral;
    static const char kWho[] = "cac_lateral_accumulator_result";
    if (!acc_ok(acc, kWho) || !options_ok(options, kWho) || !estimate_record_ok(estimate, kWho))
        return 1;
    const cac_lateral_estimate_options_t opt = read_options(options);
    const double *s = acc->state;

    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    cac_lateral_model_identity(&e.fit);
    const double frames = s[kFrames];
    const double n_eff = s[kFramesSq] > 0 ? frames * frames / s[kFramesSq] : 0;
    for (int c = 0; c < 2; ++c) {
        const double *p = s + c * kChannel;
        ChannelEvidence v{{0, 0}, uint32_t(std::lround(std::min(p[kInliers], 4e9))), 1, 0, 0, 0};
        if (p[kW] > 0) {
            v.terms = {p[kWk1] / p[kW], p[kWk3] / p[kW]};
            const double scatter = std::max(p[kWk1Sq] / p[kW] - v.terms.k1 * v.terms.k1, 0.0);
            v.se = std::sqrt(1 / p[kW] + scatter / std::max(n_eff, 1.0));
            v.spread = p[kWSpread] / p[kW];
            v.non_radial = p[kWNonRadial] / p[kW];
            v.non_radial_f = p[kWNonRadialF] / p[kW];
        }
        set_channel_evidence(e, c, v);
    }
    if (s[kCentreW] > 0) {
        e.fit.centerX = s[kCentreX] / s[kCentreW];
        e.fit.centerY = s[kCentreY] / s[kCentreW];
    }
    e.points = uint32_t(std::lround(std::min(s[kPoints], 4e9)));
    e.sectors = frames > 0 ? uint32_t(std::lround(s[kSectors] / frames)) : 0;
    gate(opt, e);
    *estimate = e;
    return 0;
}

}  // extern "C"
