/*
 * Shifts the red and blue of a frame back into register with a radial lens model, then runs the
 * clean-up and edge correction that suit that model. The model comes from a JSON file, which is
 * parsed and range-checked, or is estimated from the frames themselves. In the second case an
 * accumulator combines the estimates, and significance_gate() drops weak channels before anything
 * is applied. Realigner carries the model, the estimate and the frame count from call to call, so
 * a clip's frames must go through one Realigner in order. The edge correction's tuning depends on
 * the model that process() leaves behind, so the realignment has to come first. The text helpers
 * explain why a frame was left as it came.
 */
#include "lateral.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include <sys/stat.h>

#include "spelling.h"
#include "tuning.h"

namespace cactool {

// The initialiser is positional: its order has to follow the fields of cac_lateral_frame_t.
cac_lateral_frame_t lateral_view(const FrameView &f) {
    return {f.y, f.c, f.width, f.height, f.y_stride, f.c_stride, uint32_t(f.order)};
}

// A side equal to CAC_LATERAL_MAX_SIDE still passes.
bool realignable(uint32_t width, uint32_t height) {
    return width <= CAC_LATERAL_MAX_SIDE && height <= CAC_LATERAL_MAX_SIDE;
}

// `index` is printed as given, and process() counts from 0, so a clip's first frame is "frame 0".
// `what` ends the sentence with what becomes of the frame.
std::string too_large_notice(const std::string &input, size_t index, uint32_t width, uint32_t height,
                             const std::string &what) {
    return input + ": frame " + std::to_string(index) + ": " + std::to_string(width) + "x" +
           std::to_string(height) + " is wider or taller than the lateral realignment takes (" +
           std::to_string(CAC_LATERAL_MAX_SIDE) + "): " + what;
}

// Bt601 leaves the switch for the last return, which also serves a value outside the enumerators.
// With no default label, a compiler that checks switches can point out an enumerator added later.
uint32_t lateral_matrix(Matrix m, bool full_range) {
    switch (m) {
    case Matrix::Bt709: return full_range ? CAC_LATERAL_BT709_FULL : CAC_LATERAL_BT709_LIMITED;
    case Matrix::Bt2020: return full_range ? CAC_LATERAL_BT2020_FULL : CAC_LATERAL_BT2020_LIMITED;
    case Matrix::Bt601: break;
    }
    return full_range ? CAC_LATERAL_BT601_FULL : CAC_LATERAL_BT601_LIMITED;
}

namespace {

nlohmann::ordered_json channel_json(const cac_lateral_channel_t &c) {
    return {{"k1", c.k1}, {"k3", c.k3}};
}

// `where` is the path of the value within the file and starts the message. The parsers here go
// straight on after lens_model_error(), so they rely on it not returning.
double number(const nlohmann::json &v, const std::string &where) {
    if (!v.is_number()) lens_model_error(where + ": expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) lens_model_error(where + ": expected a finite number");
    return d;
}

// k1 is required and k3 may be left out: {"k1": 0.001} gives k3 = 0. Any other key is an error, so
// a misspelt k3 is reported instead of being taken as 0.
cac_lateral_channel_t parse_channel(const nlohmann::json &j, const std::string &where) {
    if (!j.is_object()) lens_model_error(where + ": expected an object with k1 and k3");
    cac_lateral_channel_t c{0, 0};
    bool k1 = false;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "k1") c.k1 = number(it.value(), where + ".k1"), k1 = true;
        else if (it.key() == "k3") c.k3 = number(it.value(), where + ".k3");
        else lens_model_error(where + "." + it.key() + ": unknown model value");
    }
    if (!k1) lens_model_error(where + ": k1 is missing");
    return c;
}

}  // namespace

// The keys are the ones parse_model() reads, so a model written here can be loaded again. A key
// added here has to be added there too, or the file is refused as having an unknown value.
nlohmann::ordered_json model_json(const cac_lateral_model_t &m) {
    return {{"version", m.version}, {"centerX", m.centerX}, {"centerY", m.centerY},
            {"red", channel_json(m.red)}, {"blue", channel_json(m.blue)}};
}

// The model stands at the top level and the measurements under "confidence", a key that
// parse_model() skips, so the whole object can serve as a lens model file. "fit" keeps the values
// as measured, even for a channel whose terms in the model were set to zero by
// significance_gate().
nlohmann::ordered_json estimate_json(const cac_lateral_estimate_t &e, uint32_t frames) {
    nlohmann::ordered_json j = model_json(e.model);
    j["confidence"] = {{"accepted", e.accepted != 0},
                       {"frames", frames},
                       {"points", e.points},
                       {"redInliers", e.redInliers},
                       {"blueInliers", e.blueInliers},
                       {"redStdErr", e.redStdErr},
                       {"blueStdErr", e.blueStdErr},
                       {"redSectorSpread", e.redSectorSpread},
                       {"blueSectorSpread", e.blueSectorSpread},
                       {"sectors", e.sectors},
                       {"acceptedChannels", e.acceptedChannels},
                       {"redNonRadial", e.redNonRadial},
                       {"blueNonRadial", e.blueNonRadial},
                       {"redNonRadialF", e.redNonRadialF},
                       {"blueNonRadialF", e.blueNonRadialF},
                       {"fit", model_json(e.fit)}};
    return j;
}

// Starts from the identity, so a centre that the file leaves out keeps the identity's value. Only
// the form is checked here; load_model() adds check_model_range().
cac_lateral_model_t parse_model(const nlohmann::json &j, const std::string &where) {
    if (!j.is_object()) lens_model_error(where + ": the lens model must be a JSON object");
    cac_lateral_model_t m;
    cac_lateral_model_identity(&m);
    bool version = false, red = false, blue = false;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string &key = it.key();
        const std::string at = where + ": " + key;
        if (key == "version") {
            // The type is tested first because get<uint64_t>() would convert a fraction or a
            // negative number: a version written with a decimal point is refused, even if its
            // value is right. m.version itself stays as the identity call set it.
            if (!it.value().is_number_unsigned() || it.value().get<uint64_t>() != CAC_LATERAL_MODEL_VERSION)
                lens_model_error(at + ": only version " + std::to_string(CAC_LATERAL_MODEL_VERSION) +
                            " is known");
            version = true;
        } else if (key == "centerX") {
            m.centerX = number(it.value(), at);
        } else if (key == "centerY") {
            m.centerY = number(it.value(), at);
        } else if (key == "red") {
            m.red = parse_channel(it.value(), at), red = true;
        } else if (key == "blue") {
            m.blue = parse_channel(it.value(), at), blue = true;
        } else if (key != "confidence") {
            lens_model_error(at + ": unknown model value");
        }
    }
    if (!version || !red || !blue)
        lens_model_error(where + ": a lens model needs version, red and blue");
    return m;
}

void check_model_range(const cac_lateral_model_t &m, const std::string &where) {
    struct Term {
        const char *name;
        double value, limit;
    };
    const Term terms[] = {{"centerX", m.centerX, CAC_LATERAL_MAX_CENTER}, {"centerY", m.centerY, CAC_LATERAL_MAX_CENTER},
                          {"red.k1", m.red.k1, CAC_LATERAL_MAX_K},        {"red.k3", m.red.k3, CAC_LATERAL_MAX_K},
                          {"blue.k1", m.blue.k1, CAC_LATERAL_MAX_K},      {"blue.k3", m.blue.k3, CAC_LATERAL_MAX_K}};
    // The test is a negated <= so that a NaN, for which every comparison is false, counts as out
    // of range. The limits themselves are allowed.
    for (const Term &t : terms)
        if (!(std::fabs(t.value) <= t.limit)) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s: %g is out of range %g to %g", t.name, t.value, -t.limit, t.limit);
            lens_model_error(where + ": " + buf);
        }
}

// The range check belongs to loading: process() applies a fixed model without testing it again. A
// further check should go inside the lambda, so that rethrow_as covers its errors as well.
cac_lateral_model_t load_model(const std::string &path, const std::string &flag) {
    return rethrow_as<LensModelError>([&] {
        const cac_lateral_model_t m = parse_model(parse_json(read_json_file(path, flag, "lens model"), path), path);
        check_model_range(m, path);
        return m;
    });
}

std::string model_line(const cac_lateral_model_t &m) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "red k1 %+.6f k3 %+.6f, blue k1 %+.6f k3 %+.6f, centre %+.4f %+.4f",
                  m.red.k1, m.red.k3, m.blue.k1, m.blue.k3, m.centerX, m.centerY);
    return buf;
}

// Shows k1 of the fit, not of the model, so that a refused estimate still tells what was measured;
// its model is the identity by then.
std::string estimate_line(const cac_lateral_estimate_t &e) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "%s: fit red %+.6f blue %+.6f, %u points, inliers %u/%u, std err %.1e/%.1e, "
                  "sector spread %.1e/%.1e over %u",
                  e.accepted ? "accepted" : "refused", e.fit.red.k1, e.fit.blue.k1, e.points,
                  e.redInliers, e.blueInliers, e.redStdErr, e.blueStdErr, e.redSectorSpread,
                  e.blueSectorSpread, e.sectors);
    return buf;
}

// The words in `others` only feed the near-miss test and its message; none of them selects a mode
// here. A caller that accepts such a word has to handle it before calling this.
LateralChoice LateralChoice::parse(const std::string &arg, const std::vector<std::string> &others,
                                   const std::string &flag) {
    LateralChoice c;
    cac_lateral_model_identity(&c.model);
    if (arg.empty()) lens_model_error(flag + ": an empty name: expected auto, off or a lens model file");
    if (arg == "off") return c;
    if (arg == "auto") {
        c.mode = Mode::Auto;
        return c;
    }
    std::vector<std::string> words = {"auto", "off"};
    words.insert(words.end(), others.begin(), others.end());
    struct stat st;
    // An existing file wins over a likeness to a word, so a model file may be named almost like
    // "auto". A missing file whose name resembles no word goes on to load_model(). With no
    // `others` the message reads "not auto, off, or a lens model file".
    if (::stat(arg.c_str(), &st) != 0 && !nearest(arg, words).empty()) {
        std::string list;
        for (const std::string &w : words) list += w + ", ";
        lens_model_error(flag + " " + arg + ": not " + list + "or a lens model file" + did_you_mean(arg, words));
    }
    c.mode = Mode::Model;
    c.model = load_model(arg, flag);
    return c;
}

// Only half of the test for photographs: the library's gate lets standard errors up to
// kPhotoLooseStdErr pass, and significance_gate() then weighs the noisier of these fits against
// the size of their k1. process() and left_alone() both take the gate from here, so the reason
// given matches the test that was made.
cac_lateral_estimate_options_t photo_gate() {
    cac_lateral_estimate_options_t photo;  // the gate for photographs: docs/quality.md
    cac_lateral_estimate_options_default(&photo);
    photo.k1Margin = CAC_LATERAL_PHOTO_K1_MARGIN, photo.maxStdErr = kPhotoLooseStdErr;
    return photo;
}

namespace {

// The rule of significance_gate(): a fit noisier than strictStdErr with |k1| under
// minSignificance of its standard errors.
bool insignificant(double k1, double se, double strictStdErr, double minSignificance) {
    // For example, with strictStdErr 5e-5 and minSignificance 4, a fit with se 1e-4 needs |k1| of
    // at least 4e-4: 3e-4 is insignificant, 5e-4 is not. At an se of 5e-5 or less, k1 is not
    // looked at.
    return se > strictStdErr && std::fabs(k1) < minSignificance * se;
}

}  // namespace

// Judges the fit's k1 but changes only the model, the channel bits and `accepted`; the fit stays
// for the reports. process() must call this before it copies the model. The accumulator is not
// touched, so a channel dropped at one frame can come back at a later one as evidence gathers.
void significance_gate(cac_lateral_estimate_t &e, double strictStdErr, double minSignificance) {
    if (!e.accepted) return;
    // Index 0 is red and 1 is blue in these arrays, matching bits 0 and 1 of acceptedChannels.
    cac_lateral_channel_t *terms[2] = {&e.model.red, &e.model.blue};
    const double se[2] = {e.redStdErr, e.blueStdErr}, k1[2] = {e.fit.red.k1, e.fit.blue.k1};
    for (int c = 0; c < 2; ++c)
        if ((e.acceptedChannels & (1u << c)) && insignificant(k1[c], se[c], strictStdErr, minSignificance)) {
            *terms[c] = {0, 0};
            e.acceptedChannels &= ~(1u << c);
        }
    // With one channel left, the estimate stays accepted and that channel is still realigned. With
    // none, the whole model is reset, since the centre would otherwise keep its fitted value.
    if (e.acceptedChannels == 0) {
        e.accepted = 0;
        cac_lateral_model_identity(&e.model);
    }
}

// Why channel `c` (0 red, 1 blue) was refused, or an empty string if it was accepted. The library
// gives no reason, so the tests are repeated here on the fit and the last branch is reached by
// elimination. A test added to the gate needs a branch here, or its refusals will be reported as
// shifts that are not radial.
std::string channel_refusal(const cac_lateral_estimate_t &e, const cac_lateral_estimate_options_t &gate, int c) {
    if (e.acceptedChannels & (1u << c)) return "";
    const cac_lateral_model_t &f = e.fit;
    if (e.points == 0) return "no edge points to measure";
    char buf[120];
    if (e.sectors < 3) {
        std::snprintf(buf, sizeof buf, "edges in %u quadrants of the frame, 3 needed", e.sectors);
        return buf;
    }
    // True for NaN too. One term out of range, in either channel or in the centre, gives this
    // reason for both channels.
    auto out = [](double v, double lim) { return !(std::fabs(v) <= lim); };
    if (out(f.red.k1, CAC_LATERAL_MAX_K) || out(f.red.k3, CAC_LATERAL_MAX_K) || out(f.blue.k1, CAC_LATERAL_MAX_K) ||
        out(f.blue.k3, CAC_LATERAL_MAX_K) || out(f.centerX, CAC_LATERAL_MAX_CENTER) ||
        out(f.centerY, CAC_LATERAL_MAX_CENTER))
        return "the fit lies outside the models the library applies";
    // The gate's tests in its order; the one left is the shape of the shifts.
    const cac_lateral_channel_t &t = c == 0 ? f.red : f.blue;
    const uint32_t inliers = c == 0 ? e.redInliers : e.blueInliers;
    const double se = c == 0 ? e.redStdErr : e.blueStdErr, spread = c == 0 ? e.redSectorSpread : e.blueSectorSpread;
    // The margin widens with the noise: a k1Margin of 0.0002 and an se of 0.00005 make 0.00035, so
    // a k1 of 0.0003 is refused. Without a k1Margin only a k1 of exactly 0 falls within it. The
    // spread allowed below grows with |k1| in the same way, as a stronger shift may vary more
    // between quadrants.
    const double k = std::fabs(t.k1), margin = gate.k1Margin > 0 ? gate.k1Margin + 3 * se : 0;
    if (inliers < gate.minInliers)
        std::snprintf(buf, sizeof buf, "%u inliers (%u needed)", inliers, gate.minInliers);
    else if (!(se <= gate.maxStdErr))
        std::snprintf(buf, sizeof buf, "std err %.1e above %.1e", se, gate.maxStdErr);
    else if (insignificant(t.k1, se, CAC_LATERAL_PHOTO_MAX_STDERR, kPhotoMinSignificance))
        std::snprintf(buf, sizeof buf, "std err %.1e above %.1e with k1 %+.6f under %.0f of them", se,
                      CAC_LATERAL_PHOTO_MAX_STDERR, t.k1, kPhotoMinSignificance);
    else if (spread > gate.maxSectorSpread + k)
        std::snprintf(buf, sizeof buf, "quadrants disagree (spread %.1e)", spread);
    else if (k <= margin)
        std::snprintf(buf, sizeof buf, "k1 %+.6f within the picture's own margin %.6f", t.k1, margin);
    else
        std::snprintf(buf, sizeof buf, "shifts not radial (rotation or shear)");
    return buf;
}

// Empty when the model moves something at this size. The size matters because a model with small
// terms can be an identity for a small picture and not for a large one.
std::string left_alone_reason(const cac_lateral_estimate_t &e, const cac_lateral_estimate_options_t &gate,
                              uint32_t width, uint32_t height) {
    if (!cac_lateral_model_is_identity(&e.model, width, height)) return "";
    if (e.accepted) return "the accepted model moves no sample";
    const std::string red = channel_refusal(e, gate, 0), blue = channel_refusal(e, gate, 1);
    // Reasons that concern the whole frame, such as too few quadrants, come out alike for both
    // channels and are given once.
    if (red == blue) return "refused: " + red;
    return "refused: red " + red + ", blue " + blue;
}

cac_residual_options_t residual_options() {
    cac_residual_options_t o;
    cac_residual_options_default(&o);
    o.overshoot = 1;
    return o;
}

// The larger of the two channels' shifts at the corner, in pixels. For 4000x3000 the half diagonal
// is 2500, so k1 = 0.001 with k3 = -0.0002 gives 0.0008 * 2500 = 2 pixels. The terms are added
// before the absolute value is taken, so opposite signs cancel.
double corner_shift(const cac_lateral_model_t &m, uint32_t width, uint32_t height) {
    // At a corner r is about 1 (more with an off-centre optical centre, which the
    // margin of kMedianMinShift covers): the channel moves by |k1 + k3| N there.
    const double n = std::hypot(double(width), double(height)) / 2;
    return std::max(std::fabs(m.red.k1 + m.red.k3), std::fabs(m.blue.k1 + m.blue.k3)) * n;
}

// The median passes are asked for only when the corner shift reaches kMedianMinShift; a
// medianRange of 0 leaves the base options as they are.
cac_residual_options_t residual_options(const cac_lateral_model_t &m, uint32_t width, uint32_t height,
                                        uint32_t medianRange) {
    cac_residual_options_t o = residual_options();
    if (medianRange > 0 && corner_shift(m, width, height) >= kMedianMinShift)
        o.medianBefore = o.medianAfter = medianRange;
    return o;
}

// Keeps the median before for the first run and the median after for the last, so that repeated
// runs do not filter the picture again in between. Of three runs, run 0 has only the one before,
// run 1 neither and run 2 only the one after; a single run keeps both.
cac_residual_options_t residual_call_options(const cac_residual_options_t &o, int k, int runs) {
    cac_residual_options_t c = o;
    if (k > 0) c.medianBefore = 0;
    if (k < runs - 1) c.medianAfter = 0;
    return c;
}

Tuning cleanup_tuning() {
    Tuning t = Tuning::defaults();
    cac_threshold_t &th = t.threshold;
    th.edgeTH = 20;
    th.lumaTH = 190;
    th.rgRatioMin = 0;
    th.rgRatioMax = 1000;
    // B/G below 0.5 is mostly a photograph's own yellow and orange detail, not a fringe: at these
    // low thresholds the clean-up recoloured it and took back what the realignment removed.
    th.bgRatioMin = 64;
    // On the scale where 64 is a ratio of 0.5, 128 is 1.0 and 1000 is about 7.8.
    th.bgRatioMax = 1000;
    return t;
}

// Returns a reference to a member, and run_stages() stores its address in StageResults, so the
// StageTunings must outlive those results.
const Tuning &StageTunings::after(const cac_lateral_model_t &m, uint32_t width, uint32_t height) const {
    return cac_lateral_model_is_identity(&m, width, height) ? plain : cleanup;
}

Realigner::Realigner(Library &lib, const LateralChoice &choice, uint32_t threads, std::string input)
    : lib_(lib), choice_(choice), threads_(threads), input_(std::move(input)) {
    model_ = choice.model;
    cac_lateral_accumulator_init(&acc_, kClipDecay);
    // estimate_ starts as a refused identity, so left_alone() and a later frame's `prior` read a
    // set model even when no estimate has succeeded yet.
    estimate_.size = sizeof(estimate_);
    cac_lateral_model_identity(&estimate_.model);
    cac_lateral_model_identity(&estimate_.fit);
}

// Estimates if asked to, applies the model, then runs the residual clean-up on the same planes. An
// empty result means that there was nothing to do. The index advances on every call, also for
// frames that are skipped, so that notices name the right frame.
FrameResult Realigner::process(const FrameView &f) {
    const size_t index = index_++;
    // Set before the early returns, because left_alone() describes the latest frame, whichever way
    // it went.
    width_ = f.width, height_ = f.height;
    skipped_.clear();
    if (!active()) return {};
    if (!realignable(f.width, f.height)) {
        // Nothing to realign with: the edge correction's plain tuning follows.
        cac_lateral_model_identity(&model_);
        skipped_ = std::to_string(f.width) + "x" + std::to_string(f.height) +
                   " is wider or taller than it takes (" + std::to_string(CAC_LATERAL_MAX_SIDE) + ")";
        // The notice is given once per Realigner, while skipped_ is filled for each frame that is
        // too large.
        if (!told_) {
            const std::string notice = too_large_notice(input_.empty() ? "input" : input_, index, f.width,
                                                        f.height, "corrected without it");
            if (notice_)
                notice_(notice);
            else
                std::fprintf(stderr, "cactool: %s\n", notice.c_str());
        }
        told_ = true;
        return {};
    }
    // An earlier frame that was too large left the identity in model_; a fixed model is put back
    // here. When estimating, the new estimate replaces it below.
    if (!estimating()) model_ = choice_.model;
    const cac_lateral_frame_t view = lateral_view(f);
    if (estimating()) {
        cac_lateral_estimate_t e{};
        e.size = sizeof(e);
        const cac_lateral_estimate_options_t photo = photo_gate();
        // A still, and a clip's first frame, measure the whole budget; the
        // clip's later frames one share each, which the accumulator combines.
        cac_lateral_estimate_options_t share;
        cac_lateral_estimate_options_default(&share);
        share.spread = 1;
        share.frameIndex = uint32_t(index);
        share.prior = &estimate_;  // the frames before: the share's inliers are chosen against them
        const cac_lateral_estimate_options_t *options = index == 0 ? nullptr : &share;
        // The chain stops at the first call that returns nonzero, so a failed estimate never
        // reaches the accumulator. On failure model_ keeps its earlier value and nothing is
        // applied to this frame.
        FrameResult r = lib_.call([&] {
            return cac_lateral_estimate(&view, options, &e) || cac_lateral_accumulator_add(&acc_, &e) ||
                   cac_lateral_accumulator_result(&acc_, &photo, &estimate_);
        });
        if (r.status != 0) return r;
        significance_gate(estimate_, CAC_LATERAL_PHOTO_MAX_STDERR, kPhotoMinSignificance);
        model_ = estimate_.model;
    }
    cac_lateral_request_t req{};
    req.size = sizeof(req);
    req.frame = view;
    req.model = &model_;
    req.numThreads = threads_;
    // The frame's own matrix and range: stills and frames that say nothing are full-range BT.601.
    req.colorMatrix = lateral_matrix(f.matrix, f.full_range);
    // The luma's full-resolution detail places sharp edges better; the tool can afford its cost.
    req.lumaDetail = 1;
    const FrameResult r = lib_.call([&] { return cac_lateral_apply_on(lib_.workers(threads_), &req); });
    // Like the clean-up tuning, only after a model that moves something: a frame that the
    // realignment leaves alone goes to the edge correction as it came.
    if (r.status != 0 || !choice_.residual || cac_lateral_model_is_identity(&model_, f.width, f.height)) return r;
    cac_residual_request_t res{};
    res.size = sizeof(res);
    res.frame = view;
    res.numThreads = threads_;
    res.colorMatrix = req.colorMatrix;
    const cac_residual_options_t options = residual_options(model_, f.width, f.height);
    FrameResult last;
    // Each run works on what the one before left in the planes. A failed run ends the loop and its
    // result is returned; the work of the earlier runs is not undone.
    for (int k = 0; k < kResidualRuns; ++k) {
        res.options = residual_call_options(options, k, kResidualRuns);
        last = lib_.call([&] { return cac_residual_apply_on(lib_.workers(threads_), &res); });
        if (last.status != 0) break;
    }
    return last;
}

// Empty for a fixed model or with the realignment off, unless the latest frame was too large.
std::string Realigner::left_alone() const {
    if (!skipped_.empty() || !estimating()) return skipped_;
    return left_alone_reason(estimate_, photo_gate(), width_, height_);
}

namespace {

// The callback runs between the stages, when the realignment has succeeded and the edge correction
// has not begun. A failed realignment skips both, and r.edge stays as constructed.
StageResults run_stages(Library &lib, Realigner &realigner, const StageTunings &tunings, const FrameView &f,
                        const std::function<void()> &realigned) {
    StageResults r;
    // Set first, so that the caller finds a valid tuning even when the realignment fails.
    r.tuning = &tunings.plain;
    r.lateral = realigner.process(f);
    if (r.lateral.status != 0) return r;
    if (realigned) realigned();
    // Has to follow process(), which may change the model with each frame.
    r.tuning = &tunings.after(realigner.model(), f.width, f.height);
    if (tunings.edge_correction) r.edge = lib.process(f, *r.tuning);
    return r;
}

}  // namespace

// The callback receives the Frame itself, realigned but not yet edge-corrected. The inner test is
// needed because the wrapping lambda is never empty, and calling an empty std::function throws.
StageResults correct_stages(Library &lib, Realigner &realigner, const StageTunings &tunings, Frame &f,
                            const std::function<void(const Frame &)> &realigned) {
    return run_stages(lib, realigner, tunings, f, [&] {
        if (realigned) realigned(f);
    });
}

StageResults correct_stages(Library &lib, Realigner &realigner, const StageTunings &tunings, const FrameView &f) {
    return run_stages(lib, realigner, tunings, f, {});
}

}  // namespace cactool
