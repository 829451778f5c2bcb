// Shared pieces of the lateral realignment: the frame geometry that every
// model is expressed in, and the checks of frames and models that each entry
// point applies before it touches anything.
#pragma once

#include <cstdint>

#include "cac_lateral.h"

namespace cac::lateral {

// Largest values a model may hold: well beyond any lens, small enough that a
// sample never moves by more than a few percent of the frame.
constexpr double kMaxTerm = CAC_LATERAL_MAX_K;  // |k1|, |k3|
constexpr double kMaxCenter = CAC_LATERAL_MAX_CENTER;  // |centerX|, |centerY|, in units of N

// Geometry of a width x height frame in luma pixels, (0, 0) at the centre of
// the top left pixel.
struct Geometry {
    double cx, cy;  // frame centre
    double norm;    // N: half the diagonal
};
Geometry geometry(uint32_t width, uint32_t height);

// Logged refusals. `who` names the entry point in the message.
bool frame_ok(const cac_lateral_frame_t *frame, const char *who);
bool model_ok(const cac_lateral_model_t *model, const char *who);

// A model inside the limits above (no logging): finite, and every term bounded.
bool model_in_bounds(const cac_lateral_model_t &model);

// Largest displacement of a sample of the frame under one channel's terms, in luma pixels.
double max_displacement(const cac_lateral_model_t &model, const cac_lateral_channel_t &ch,
                        uint32_t width, uint32_t height);

}  // namespace cac::lateral
