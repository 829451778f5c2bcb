// Estimation internals shared with the accumulator: options and the gate.
#pragma once

#include "cac_lateral.h"

namespace cac::lateral {

cac_lateral_estimate_options_t default_options();

// Shares of a budget of max_points that a clip's width x height frames measure
// one at a time (options.spread): about one point per kPixelsPerSharePoint
// pixels a frame, at least kMinSharePoints, at most one share per cell.
constexpr double kPixelsPerSharePoint = 30000;
constexpr uint32_t kMinSharePoints = 40;
uint32_t budget_shares(uint32_t width, uint32_t height, uint32_t max_points);

// Logged refusal of options of an unknown size or with absurd values; null is fine.
bool options_ok(const cac_lateral_estimate_options_t *options, const char *who);
// Options checked by options_ok, or the defaults for null.
cac_lateral_estimate_options_t read_options(const cac_lateral_estimate_options_t *options);

// Logged refusal of a record that was not prepared with its size.
bool estimate_record_ok(const cac_lateral_estimate_t *estimate, const char *who);

// One channel's terms in fit and its confidence fields, red (0) or blue (1).
struct ChannelEvidence {
    cac_lateral_channel_t terms;
    uint32_t inliers;
    double se, spread, non_radial, non_radial_f;
    double band;  // inlier band of the residuals, luma pixels (0: no fit)
};
ChannelEvidence channel_evidence(const cac_lateral_estimate_t &e, int c);
void set_channel_evidence(cac_lateral_estimate_t &e, int c, const ChannelEvidence &v);

// Sets accepted, acceptedChannels and model from fit and the confidence fields
// of e. Each channel is judged alone; with a k1Margin, an accepted k1 (and k3
// with it) is reduced as the options' record describes.
void gate(const cac_lateral_estimate_options_t &options, cac_lateral_estimate_t &e);

}  // namespace cac::lateral
