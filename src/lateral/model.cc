// The model record: identity, bounds, and the checks shared by the entry points.
#include "lateral/model.h"
#include "common/log.h"


#include <algorithm>
#include <cmath>
#include <cstring>


namespace cac::lateral {

namespace {
// Larger frames than any sensor; keeps every plane size and coordinate well inside 32 bits.
constexpr uint32_t kMaxSide = CAC_LATERAL_MAX_SIDE;
}  // namespace

Geometry geometry(uint32_t width, uint32_t height) {
    const double w = width, h = height;
    return {(w - 1) / 2, (h - 1) / 2, std::sqrt(w * w + h * h) / 2};
}

bool frame_ok(const cac_lateral_frame_t *f, const char *who) {
    // A frame of one row or one column has no chroma plane to point at.
    const bool has_chroma = f != nullptr && f->width >= 2 && f->height >= 2;
    if (f == nullptr || f->pY == nullptr || (has_chroma && f->pC == nullptr)) {
        LOGE("%s: frame pointer error.\n", who);
        return false;
    }
    const uint64_t pairs = 2u * uint64_t(f->width / 2);
    const bool size_ok = f->width != 0 && f->height != 0 && f->width <= kMaxSide &&
                         f->height <= kMaxSide && f->Y_stride >= f->width &&
                         f->C_stride >= pairs &&
                         uint64_t(f->Y_stride) * f->height <= uint64_t(PTRDIFF_MAX) &&
                         uint64_t(f->C_stride) * (f->height / 2) <= uint64_t(PTRDIFF_MAX);
    if (!size_ok) {
        LOGE("%s: frame size error.\n", who);
        LOGE("width %u, height %u, Y_stride %u, C_stride %u\n", f->width, f->height, f->Y_stride,
             f->C_stride);
        return false;
    }
    if (f->chromaOrder > 1u) {
        LOGE("%s: chromaOrder is %u, but only 0 (cbcr) or 1 (crcb) is supported.\n", who,
             f->chromaOrder);
        return false;
    }
    return true;
}

bool model_in_bounds(const cac_lateral_model_t &m) {
    const double terms[] = {m.red.k1, m.red.k3, m.blue.k1, m.blue.k3};
    for (double t : terms)
        if (!(std::fabs(t) <= kMaxTerm)) return false;  // also rejects NaN
    return std::fabs(m.centerX) <= kMaxCenter && std::fabs(m.centerY) <= kMaxCenter;
}

bool model_ok(const cac_lateral_model_t *m, const char *who) {
    if (m == nullptr) {
        LOGE("%s: model pointer error.\n", who);
        return false;
    }
    if (m->size != sizeof(cac_lateral_model_t) || m->version != CAC_LATERAL_MODEL_VERSION) {
        LOGE("%s: model size %u or version %u is not supported.\n", who, m->size, m->version);
        return false;
    }
    if (!model_in_bounds(*m)) {
        LOGE("%s: model out of range: centre %g %g, red %g %g, blue %g %g.\n", who, m->centerX,
             m->centerY, m->red.k1, m->red.k3, m->blue.k1, m->blue.k3);
        return false;
    }
    return true;
}

double max_displacement(const cac_lateral_model_t &m, const cac_lateral_channel_t &ch,
                        uint32_t width, uint32_t height) {
    const Geometry g = geometry(width, height);
    const double ox = g.cx + m.centerX * g.norm, oy = g.cy + m.centerY * g.norm;
    // Farthest pixel centre from the optical centre.
    const double dx = std::max(std::fabs(ox), std::fabs(double(width) - 1 - ox));
    const double dy = std::max(std::fabs(oy), std::fabs(double(height) - 1 - oy));
    const double rho_max = std::hypot(dx, dy);
    // |k1 rho + k3 rho^3 / N^2| over 0..rho_max: at the end or where its derivative vanishes.
    auto f = [&](double rho) {
        return std::fabs(ch.k1 * rho + ch.k3 * rho * rho * rho / (g.norm * g.norm));
    };
    double worst = f(rho_max);
    if (ch.k3 != 0 && ch.k1 * ch.k3 < 0) {
        const double rho_s = g.norm * std::sqrt(-ch.k1 / (3 * ch.k3));
        if (rho_s < rho_max) worst = std::max(worst, f(rho_s));
    }
    return worst;
}

}  // namespace cac::lateral

extern "C" {

CAC_API int cac_lateral_model_identity(cac_lateral_model_t *model) {
    if (model == nullptr) {
        LOGE("cac_lateral_model_identity: model pointer error.\n");
        return 1;
    }
    std::memset(model, 0, sizeof(*model));
    model->size = sizeof(cac_lateral_model_t);
    model->version = CAC_LATERAL_MODEL_VERSION;
    return 0;
}

CAC_API int cac_lateral_model_is_identity(const cac_lateral_model_t *model, uint32_t width,
                                          uint32_t height) {
    // A model that cannot be applied is not the identity; the refusal is logged.
    if (!cac::lateral::model_ok(model, "cac_lateral_model_is_identity")) return 0;
    if (width == 0 || height == 0) return 1;
    // 1/64 chroma pixel is 1/32 luma pixel.
    constexpr double kLimit = 1.0 / 32;
    return cac::lateral::max_displacement(*model, model->red, width, height) < kLimit &&
           cac::lateral::max_displacement(*model, model->blue, width, height) < kLimit;
}

}  // extern "C"
