// Fuzz target: the lateral estimation and the accumulator (cac_lateral.h).
//
// A frame with every field over its whole type (see lateral_frame.h); options,
// records (a clip's share of the budget included) and the accumulator's decay
// over their whole types, and a second estimate record made of arbitrary
// bytes. Checked on every call: the result
// is 0 or 1, with an error line exactly when it is 1; the frame is never
// written; a failed call leaves the record it was given as it was; the same
// frame and options give the same estimate; an estimate that is not accepted
// holds the identity model, an accepted one holds its fit with each refused
// channel at 0 and each accepted one scaled by a factor in (0, 1], which the
// library accepts as a model.
#include <cmath>
#include <cstddef>

#include "check.h"
#include "lateral_frame.h"

namespace {

using namespace cac_fuzz;

constexpr char kTarget[] = "cac_fuzz_lateral_estimate";

template <typename F>
int call(F &&fn) {
    return checked_call(kTarget, fn);
}

template <typename T>
T blank() {
    T t;
    std::memset(&t, 0xab, sizeof t);
    return t;
}

// What every successful estimate, from a frame or an accumulator, must hold;
// `given` is the record as the caller prepared it.
void check_estimate(const cac_lateral_estimate_t &e, const cac_lateral_estimate_t &given, uint32_t w,
                    uint32_t h) {
    if (e.size != sizeof e || given.size != sizeof given) fail(kTarget, "a record of another size was filled");
    if (e.accepted != 0 && e.accepted != 1) fail(kTarget, "accepted is neither 0 nor 1");
    if (e.accepted == 0) {
        cac_lateral_model_t id;
        cac_lateral_model_identity(&id);
        if (!same_bytes(e.model, id)) fail(kTarget, "a refused estimate does not hold the identity");
        return;
    }
    if (e.acceptedChannels == 0 || e.acceptedChannels > 3) fail(kTarget, "accepted without its channels");
    if (e.model.centerX != e.fit.centerX || e.model.centerY != e.fit.centerY)
        fail(kTarget, "an accepted estimate does not hold its fit's centre");
    const cac_lateral_channel_t model[2] = {e.model.red, e.model.blue}, fit[2] = {e.fit.red, e.fit.blue};
    for (int c = 0; c < 2; ++c) {
        const bool on = e.acceptedChannels & (1u << c);
        const double f = fit[c].k1 != 0 ? model[c].k1 / fit[c].k1 : 0;
        const bool scaled = f > 0 && f <= 1 && std::fabs(model[c].k3 - f * fit[c].k3) <= 1e-12;
        if (on ? !scaled : (model[c].k1 != 0 || model[c].k3 != 0))
            fail(kTarget, "an accepted estimate's channel is neither its fit, scaled, nor 0");
    }
    error_lines() = 0;
    cac_lateral_model_is_identity(&e.model, w, h);
    if (error_lines() != 0) fail(kTarget, "an accepted model is refused as a model");
}

// with_prior: the options are to take the second estimate (arbitrary bytes) as their prior.
cac_lateral_estimate_options_t make_options(Input &in, bool &with_prior) {
    cac_lateral_estimate_options_t o{};
    cac_lateral_estimate_options_default(&o);
    const uint8_t mode = in.u8();
    if (mode & 1) o.size = in.any_u32();
    if (mode & 2) o.maxPoints = in.any_u32();
    if (mode & 4) o.minInliers = in.any_u32();
    if (mode & 8) o.maxStdErr = in.any_f64();
    if (mode & 16) o.maxSectorSpread = in.any_f64();
    if (mode & 32) o.k1Margin = in.any_f64();
    o.fitCubic = in.u8() & 1 ? in.any_u32() : 0;
    o.fitCenter = in.u8() & 1 ? in.any_u32() : 0;
    // A share of a clip's budget, now and then a spread value out of range.
    const uint8_t spread = in.u8();
    o.spread = spread & 1 ? (spread & 2 ? in.any_u32() : 1) : 0;
    o.frameIndex = spread & 4 ? in.any_u32() : in.u8();
    with_prior = (spread & 8) != 0;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    install_log_counter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    LateralFrame frame(in);
    const bool with_options = frame.flags() & 4;
    bool with_prior = false;
    cac_lateral_estimate_options_t options = make_options(in, with_prior);
    const double decay = in.u8() & 1 ? in.any_f64() : 0.0;
    const uint8_t size_pick = in.u8();
    const uint32_t est_size = size_pick < 250 ? uint32_t(sizeof(cac_lateral_estimate_t)) : in.any_u32();
    // A second estimate, arbitrary bytes with a valid size and model header most of the time.
    cac_lateral_estimate_t other;
    for (size_t i = 0; i < sizeof other; ++i) reinterpret_cast<uint8_t *>(&other)[i] = in.u8();
    if (in.u8() < 200) {
        other.size = sizeof other;
        other.fit.size = sizeof other.fit;
        other.fit.version = CAC_LATERAL_MODEL_VERSION;
    }
    if (with_prior) options.prior = &other;
    Rng rng(in.u32());
    if (!frame.fits()) return 0;
    frame.fill(in, rng);
    const cac_lateral_frame_t &f = frame.f;
    const cac_lateral_estimate_options_t *opt = with_options ? &options : nullptr;

    cac_lateral_estimate_t e1 = blank<cac_lateral_estimate_t>(), e2 = e1;
    e1.size = e2.size = est_size;
    const cac_lateral_estimate_t before = e1;
    const int r = call([&] { return cac_lateral_estimate(&f, opt, &e1); });
    if (!frame.unchanged()) fail(kTarget, "the estimate wrote into the frame");
    if (r == 1) {
        if (!same_bytes(e1, before)) fail(kTarget, "a failed estimate wrote its record");
    } else {
        check_estimate(e1, before, f.width, f.height);
        const bool spread = opt != nullptr && opt->spread != 0;
        if (e1.shares == 0 || e1.share >= e1.shares || (!spread && e1.shares != 1) ||
            (spread && e1.share != opt->frameIndex % e1.shares))
            fail(kTarget, "an estimate names a share of its budget that it cannot have measured");
        if (call([&] { return cac_lateral_estimate(&f, opt, &e2); }) != 0 || !same_bytes(e1, e2))
            fail(kTarget, "the same frame gave another estimate");
    }

    cac_lateral_accumulator_t acc = blank<cac_lateral_accumulator_t>();
    const cac_lateral_accumulator_t raw = acc;
    if (call([&] { return cac_lateral_accumulator_init(&acc, decay); }) == 1) {
        if (!same_bytes(acc, raw)) fail(kTarget, "a failed init wrote the accumulator");
        return 0;
    }
    for (const cac_lateral_estimate_t *add : {&e1, &other, &e1}) {
        if (add == &e1 && r != 0) continue;
        const cac_lateral_accumulator_t was = acc;
        if (call([&] { return cac_lateral_accumulator_add(&acc, add); }) == 1 && !same_bytes(acc, was))
            fail(kTarget, "a failed add wrote the accumulator");
    }
    cac_lateral_estimate_t res = blank<cac_lateral_estimate_t>();
    res.size = est_size;
    const cac_lateral_estimate_t res_before = res;
    const cac_lateral_accumulator_t acc_before = acc;
    const int rr = call([&] { return cac_lateral_accumulator_result(&acc, opt, &res); });
    if (!same_bytes(acc, acc_before)) fail(kTarget, "the result changed the accumulator");
    if (rr == 1 && !same_bytes(res, res_before)) fail(kTarget, "a failed result wrote its record");
    if (rr == 0) check_estimate(res, res_before, f.width ? f.width : 1, f.height ? f.height : 1);
    return 0;
}
