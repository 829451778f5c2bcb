// Lateral realignment in the tool: the lens model's JSON form, the --lateral
// choice, and the stage that realigns red and blue before the edge correction.
#pragma once

#include <nlohmann/json.hpp>
#include <functional>
#include <string>
#include <vector>

#include "cac_lateral.h"
#include "cac_residual.h"
#include "frame.h"
#include "library.h"

namespace cactool {

// The library's view of a frame (odd sizes: the chroma pairs that the library uses).
cac_lateral_frame_t lateral_view(const FrameView &f);
// The realignment's colorMatrix for the frame's matrix and range.
uint32_t lateral_matrix(Matrix m, bool full_range);
inline uint32_t lateral_matrix(const Frame &f) { return lateral_matrix(f.matrix, f.full_range); }

// Whether the realignment takes a frame of this size (sides up to CAC_LATERAL_MAX_SIDE;
// the tool and the edge correction take up to 65535), and the notice for one it does
// not take: "INPUT: frame N: WxH is wider or taller than ... `what`".
bool realignable(uint32_t width, uint32_t height);
inline bool realignable(const Frame &f) { return realignable(f.width, f.height); }
std::string too_large_notice(const std::string &input, size_t index, uint32_t width, uint32_t height,
                             const std::string &what);
inline std::string too_large_notice(const std::string &input, size_t index, const Frame &f, const std::string &what) {
    return too_large_notice(input, index, f.width, f.height, what);
}

// {"version": 1, "centerX": .., "centerY": .., "red": {"k1": .., "k3": ..}, "blue": {..}}
nlohmann::ordered_json model_json(const cac_lateral_model_t &m);
// The model to apply with its confidence beside it, and the fit before the gate.
nlohmann::ordered_json estimate_json(const cac_lateral_estimate_t &e, uint32_t frames);
// Reads what model_json or estimate_json wrote ("confidence" is skipped); errors name `where`.
cac_lateral_model_t parse_model(const nlohmann::json &j, const std::string &where);
// Refuses (a usage error naming `where` and the term) a model that the library would refuse
// for its terms: any beyond CAC_LATERAL_MAX_K or CAC_LATERAL_MAX_CENTER.
void check_model_range(const cac_lateral_model_t &m, const std::string &where);
// The lens model file that `flag` names, its terms checked.
cac_lateral_model_t load_model(const std::string &path, const std::string &flag = "--lateral");

// One line for --stats: the model's terms and, when estimated, how it was judged.
std::string model_line(const cac_lateral_model_t &m);
std::string estimate_line(const cac_lateral_estimate_t &e);

// What --lateral asks for: nothing, a model estimated from the frames, or a model file.
struct LateralChoice {
    enum class Mode { Off, Auto, Model } mode = Mode::Off;
    cac_lateral_model_t model{};
    // The residual stage (cac_residual.h) after the realignment: on unless --residual off.
    bool residual = true;
    // A word near a keyword (auto, off, or one of `others` that the caller takes itself)
    // that names no file is refused with the keyword it may have meant. Messages name `flag`.
    static LateralChoice parse(const std::string &arg, const std::vector<std::string> &others = {},
                               const std::string &flag = "--lateral");
};

// The gate that `auto` judges each estimate by: the defaults with the margin for
// photographs and standard errors up to kPhotoLooseStdErr, then significance_gate() with
// CAC_LATERAL_PHOTO_MAX_STDERR and kPhotoMinSignificance: a channel whose standard error is
// above CAC_LATERAL_PHOTO_MAX_STDERR is taken only with a k1 of kPhotoMinSignificance of them
// or more (docs/quality.md: such fits of aberration-free photographs stay under 7).
constexpr double kPhotoLooseStdErr = 4e-4;
constexpr double kPhotoMinSignificance = 8;
cac_lateral_estimate_options_t photo_gate();
// Refuses each channel of an accepted estimate whose standard error is above strictStdErr
// and whose fitted |k1| is under minSignificance of them (its terms 0, the estimate refused
// when no channel is left).
void significance_gate(cac_lateral_estimate_t &e, double strictStdErr, double minSignificance);

// Why the gate refused channel c (0 red, 1 blue) of an estimate, such as "12 inliers
// (48 needed)"; empty when it accepted it.
std::string channel_refusal(const cac_lateral_estimate_t &e, const cac_lateral_estimate_options_t &gate, int c);

// Why an estimate, judged by `gate`, leaves a width x height frame as it was, such as
// "refused: red 12 inliers (48 needed), blue std err 2.1e-04 above 1.5e-04", or "the
// accepted model moves no sample"; empty when its model moves the frame.
std::string left_alone_reason(const cac_lateral_estimate_t &e, const cac_lateral_estimate_options_t &gate,
                              uint32_t width, uint32_t height);

// The residual stage as the default path runs it after a model that moves something:
// kResidualRuns calls, each on the last's result. A second call clamps again what the first
// left between fringed neighbours (chosen on the residual lab's set, see the README and
// docs/quality.md).
constexpr int kResidualRuns = 2;
// The stage's options without the fringe median: the library's defaults with 1 level of overshoot.
cac_residual_options_t residual_options();
// The fringe median's luma range in the default path (0: off for its cost, about 10x the
// stage's instructions on ARM even in NEON; docs/quality.md),
// the range it takes when on, and the least shift at the corners, in pixels, of a model
// after which it runs. After a weaker model what is left is mostly the picture's own
// coloured detail, which the median blurs: with a calibrated model of 0.5 px it left a
// photograph worse than its input.
constexpr uint32_t kMedianRange = 0;
constexpr uint32_t kMedianRangeOn = 100;
constexpr double kMedianMinShift = 1.0;
// The largest shift, in pixels, that model m gives red or blue at a width x height frame's corners.
double corner_shift(const cac_lateral_model_t &m, uint32_t width, uint32_t height);
// The stage's options after model m on a width x height frame: residual_options() with the
// fringe median at medianRange before the first clamp and after the last, when m shifts
// the corners by kMedianMinShift or more.
cac_residual_options_t residual_options(const cac_lateral_model_t &m, uint32_t width, uint32_t height,
                                        uint32_t medianRange = kMedianRange);
// The options of call k of `runs`: a fringe median asked for before the clamp only on
// the first, one after it only on the last.
cac_residual_options_t residual_call_options(const cac_residual_options_t &o, int k, int runs);

// The edge correction's defaults after a realignment: the clean-up of what a warp leaves
// (chosen on the evaluation set: docs/quality.md). Tuning files and flags go over them.
Tuning cleanup_tuning();

// The edge correction's tuning of one frame: the clean-up after a model that moves
// something, the plain one otherwise (the realignment then did nothing).
struct StageTunings {
    Tuning plain, cleanup;
    // Whether the edge correction runs at all (off: a frame leaves after the realignment).
    bool edge_correction = true;
    const Tuning &after(const cac_lateral_model_t &m, uint32_t width, uint32_t height) const;
};

// The realignment stage of a run, before the edge correction: a fixed model, or in
// auto each frame's estimate, smoothed over the frames of a clip. A clip's frames
// after the first measure one share of the estimate's budget each (spread).
class Realigner {
public:
    // Past frames' weight falls by this at each frame of a clip in auto.
    static constexpr double kClipDecay = 0.2;

    // input: the name that a notice about the frames gives.
    Realigner(Library &lib, const LateralChoice &choice, uint32_t threads, std::string input = "");
    // Where a notice about the frames goes (a frame too large to realign): by default a
    // line "cactool: NOTICE" on stderr, as the tool gives it; a host of its own (the
    // element) passes it to its own log.
    void on_notice(std::function<void(const std::string &)> sink) { notice_ = std::move(sink); }
    bool active() const { return choice_.mode != LateralChoice::Mode::Off; }
    bool estimating() const { return choice_.mode == LateralChoice::Mode::Auto; }
    // Realigns the frame in place, then, when the model moves something, rebuilds red and
    // blue at the edges where fringes remain (the residual stage, unless the choice turns
    // it off); nothing when off. The library's result and lines of the first call that
    // fails, else of the last. A frame larger than the realignment takes is left to the
    // edge correction alone, with a notice on the first one.
    FrameResult process(const FrameView &f);
    // Why the last frame was not realigned at all ("" when it was offered to the library).
    const std::string &skipped() const { return skipped_; }
    // Why the last frame was left as it was: skipped(), or in auto why the estimate,
    // judged by photo_gate(), moves no sample of it; empty when it was realigned.
    std::string left_alone() const;
    // The model used on the last frame, and in auto the estimate that chose it.
    const cac_lateral_model_t &model() const { return model_; }
    const cac_lateral_estimate_t &estimate() const { return estimate_; }

private:
    Library &lib_;
    LateralChoice choice_;
    uint32_t threads_;
    std::string input_;
    size_t index_ = 0;  // of the next frame
    uint32_t width_ = 0, height_ = 0;  // of the last frame
    bool told_ = false; // the notice of a frame too large is given
    std::function<void(const std::string &)> notice_;
    std::string skipped_;
    cac_lateral_accumulator_t acc_{};
    cac_lateral_model_t model_{};
    cac_lateral_estimate_t estimate_{};
};

// One frame through both stages, as `correct` runs them: the realignment, then the edge
// correction with the tuning that suits what the realignment left. The edge correction is
// not run when the realignment fails: look at `lateral.status` first.
struct StageResults {
    FrameResult lateral, edge;
    const Tuning *tuning = nullptr;  // the edge correction's, from `tunings`
};
// `realigned`, when given, sees the frame between the stages.
StageResults correct_stages(Library &lib, Realigner &realigner, const StageTunings &tunings, Frame &f,
                            const std::function<void(const Frame &)> &realigned = {});
// The same on planes that live elsewhere (a mapped video buffer), corrected where they are.
StageResults correct_stages(Library &lib, Realigner &realigner, const StageTunings &tunings, const FrameView &f);

}  // namespace cactool
