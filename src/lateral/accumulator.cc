// Combination of estimates over frames: inverse-variance weighted means of the
// fits, with the past decayed for clips. An estimate of one share of the
// budget counts as that part of a frame. The standard error of the result is
// that of the weighted mean, from the frames' own errors or from their scatter
// about it, whichever is larger: the scatter of a static clip's shares is their
// noise, already in their errors, and only scatter beyond it (frames that
// disagree) widens the error. The result keeps the frames' mean sector spread
// (a scene's colour does not average out over a clip of that scene) and the
// frames' mean residual band, for the next share's prior.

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
    kDecayedW,     // sum of d^2 w, d the frame's decay factor: d w is its weight, 1 / w its variance
    kFits,         // sum of d over the frames with a fit: what their scatter is expected to be
    kChannel = 10,
    kCentreW = 20,  // sum of the centre's weight
    kCentreX,
    kCentreY,
    kPoints,
    kFrames,     // sum of frame weights (1 each, decayed)
    kSectors,    // sum of frame weight * sectors
    kBandW,      // per channel (red, blue): sum of the frame weights of frames with a fit
    kBand = kBandW + 2,  // per channel: sum of frame weight * residual band
    kUsed = kBand + 2,   // entries that decay
    kSide = kUsed,       // per channel: the side (+1, -1) on which the last frame lay beyond
                         // kSceneChange, 0 when it did not
    kEntries = kSide + 2
};
static_assert(kEntries <= int(sizeof(cac_lateral_accumulator_t::state) / sizeof(double)),
              "accumulator state too small");

// No frame's standard error counts as smaller than this, so that one
// unusually clean frame cannot outweigh all the others.
constexpr double kSeFloor = 1e-5;

// Standard errors (of a clip's frame and of the past's mean, combined) beyond
// which the frame is taken for a scene change.
constexpr double kSceneChange = 5.0;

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
                        e.redSectorSpread, e.blueSectorSpread, e.redResidualBand, e.blueResidualBand};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return e.redStdErr >= 0 && e.blueStdErr >= 0 && e.redResidualBand >= 0 && e.blueResidualBand >= 0;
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
    // An estimate of one share of the budget is that part of a frame: its
    // weights are its own standard errors', its frame weight is the part.
    const double part = e.shares > 1 ? 1.0 / e.shares : 1.0;
    const double keep = 1 - acc->decay;
    for (int i = 0; i < kUsed; ++i) s[i] *= keep;

    double centre_w = 0;
    for (int c = 0; c < 2; ++c) {
        const ChannelEvidence v = channel_evidence(e, c);
        double *p = s + c * kChannel;
        const double w = 1 / (std::max(v.se, kSeFloor) * std::max(v.se, kSeFloor));
        if (v.inliers > 0 && acc->decay > 0 && p[kW] > 0) {
            // Two frames of a clip in a row whose k1 lies beyond kSceneChange
            // standard errors (of both, from the past's) on the same side are
            // another scene's: the past then counts as at most one frame of
            // the new one's weight (as if decayed by that much more), so that
            // a clean scene's weights do not hold off a noisier scene for
            // longer than the decay would. One such frame alone is an outlier.
            const double mean = p[kWk1] / p[kW], past_var = p[kDecayedW] / (p[kW] * p[kW]);
            const double d = v.terms.k1 - mean;
            const double side = d * d > kSceneChange * kSceneChange * (1 / w + past_var) ? (d > 0 ? 1 : -1) : 0;
            if (side != 0 && side == s[kSide + c] && w < p[kW]) {
                const double f = w / p[kW];
                for (int i = 0; i < kChannel; ++i) p[i] *= i == kDecayedW ? f * f : f;
                s[kBandW + c] *= f;
                s[kBand + c] *= f;
            }
            s[kSide + c] = side;
        }
        p[kInliers] += v.inliers;
        if (v.inliers == 0) continue;  // no fit for this channel
        s[kBandW + c] += part;
        s[kBand + c] += part * v.band;
        p[kW] += w;
        p[kWk1] += w * v.terms.k1;
        p[kWk1Sq] += w * v.terms.k1 * v.terms.k1;
        p[kWk3] += w * v.terms.k3;
        p[kWSpread] += w * v.spread;
        p[kWNonRadial] += w * v.non_radial;
        p[kWNonRadialF] += w * v.non_radial_f;
        // Squared weights decay twice over (the loop above decayed them once).
        p[kDecayedW] = p[kDecayedW] * keep + w;
        p[kFits] += 1;
        centre_w += w;
    }
    s[kCentreW] += centre_w;
    s[kCentreX] += centre_w * e.fit.centerX;
    s[kCentreY] += centre_w * e.fit.centerY;
    s[kPoints] += e.points;
    s[kFrames] += part;
    s[kSectors] += part * e.sectors;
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
    for (int c = 0; c < 2; ++c) {
        const double *p = s + c * kChannel;
        ChannelEvidence v{{0, 0}, uint32_t(std::lround(std::min(p[kInliers], 4e9))), 1, 0, 0, 0, 0};
        if (p[kW] > 0) {
            v.terms = {p[kWk1] / p[kW], p[kWk3] / p[kW]};
            // The weighted mean's variance from the frames' errors, D / W^2 with
            // D = sum d^2 w and W = sum d w, and from their scatter about it: the
            // same scaled by the ratio of the scatter, chi^2 = sum d w (k1 - mean)^2,
            // to what the frames' own errors give it, sum d - D / W (none with one
            // frame). For frames of equal error that is s^2 / (n - 1); a precise
            // frame among noisy shares is not widened by the shares' own noise.
            const double own = p[kDecayedW] / (p[kW] * p[kW]);
            const double chi2 = std::max(p[kWk1Sq] - p[kW] * v.terms.k1 * v.terms.k1, 0.0);
            const double expected = p[kFits] - p[kDecayedW] / p[kW];
            const double between = expected > 1e-9 ? own * chi2 / expected : 0;
            v.se = std::sqrt(std::max(own, between));
            v.spread = p[kWSpread] / p[kW];
            v.non_radial = p[kWNonRadial] / p[kW];
            v.non_radial_f = p[kWNonRadialF] / p[kW];
        }
        if (s[kBandW + c] > 0) v.band = s[kBand + c] / s[kBandW + c];
        set_channel_evidence(e, c, v);
    }
    if (s[kCentreW] > 0) {
        e.fit.centerX = s[kCentreX] / s[kCentreW];
        e.fit.centerY = s[kCentreY] / s[kCentreW];
    }
    e.points = uint32_t(std::lround(std::min(s[kPoints], 4e9)));
    e.sectors = frames > 0 ? uint32_t(std::lround(s[kSectors] / frames)) : 0;
    e.shares = 1;
    gate(opt, e);
    *estimate = e;
    return 0;
}

}  // extern "C"
