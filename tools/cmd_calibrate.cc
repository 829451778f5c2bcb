// cactool calibrate: the lens model from captures (frames, clips, images) of any scene
// with strong edges, all frames weighed together, printed as JSON with its confidence.
#include <cmath>
#include <cstdio>
#include <memory>

#include "args.h"
#include "commands.h"
#include "lateral.h"
#include "library.h"
#include "options.h"
#include "paths.h"

namespace cactool {

namespace {

// Filled by the parser through the references that add_calibrate() binds. points stays text so
// that empty can mean "not given", which leaves the library's own default in place.
struct CalibrateOptions {
    std::vector<std::string> inputs;
    std::string output = "-", points;
    bool cubic = false, center = false, verbose = false, allow_identity = false;
    RawOptions raw;
};

// Why the gate refused every channel, from the estimate's evidence against the gate's
// options: the library's rules, said in words.
std::string refusal_reason(const cac_lateral_estimate_t &e, const cac_lateral_estimate_options_t &opt) {
    // The checks go from the broadest lack to the narrowest: no points, then too few quadrants,
    // then each channel's own figures.
    if (e.points == 0) return "no edge points were found: the captures need strong edges";
    if (e.sectors < 3)
        return "edges in " + std::to_string(e.sectors) +
               " of the frame's quadrants, and three are needed: the captures need edges across the frame";
    std::string why;
    const struct {
        const char *name;
        double k1, se, spread, non_radial_f;
        uint32_t inliers;
    } channels[] = {{"red", e.fit.red.k1, e.redStdErr, e.redSectorSpread, e.redNonRadialF, e.redInliers},
                    {"blue", e.fit.blue.k1, e.blueStdErr, e.blueSectorSpread, e.blueNonRadialF, e.blueInliers}};
    // Names the first test a channel fails. The standard error is tested as "not within the
    // limit", which also catches a NaN. The spread's limit grows with the channel's magnification:
    // 2e-4 allowed and a k1 of -3e-4 make 5e-4. The last message is reached by elimination and
    // compares nothing itself.
    for (const auto &c : channels) {
        char buf[200];
        if (c.inliers < opt.minInliers)
            std::snprintf(buf, sizeof buf, "%s: %u inliers, %u needed", c.name, c.inliers, opt.minInliers);
        else if (!(c.se <= opt.maxStdErr))
            std::snprintf(buf, sizeof buf, "%s: standard error %.1e, above %.1e", c.name, c.se, opt.maxStdErr);
        else if (c.spread > opt.maxSectorSpread + std::fabs(c.k1))
            std::snprintf(buf, sizeof buf, "%s: a quadrant differs from the fit by %.1e, more than %.1e", c.name,
                          c.spread, opt.maxSectorSpread + std::fabs(c.k1));
        else
            std::snprintf(buf, sizeof buf, "%s: its shifts are not a magnification (rotation or shear, F %.1f)",
                          c.name, c.non_radial_f);
        // Both channels end up in one line, parted by "; ".
        why += (why.empty() ? "" : "; ") + std::string(buf);
    }
    return why;
}

// Measures each frame, adds its estimate to one accumulator over all inputs, and asks for a single
// model at the end. Messages and measurements go to standard error, which keeps standard output
// clear for the JSON.
int run_calibrate(const CalibrateOptions &o) {
    RunFiles files;
    for (const std::string &in : o.inputs) files.input("the input", in);
    files.output("-o", o.output);
    // Comes after every path is registered and before any input is opened.
    files.check();
    cac_lateral_estimate_options_t opt;
    // The defaults go in first, as the flags below override single fields.
    cac_lateral_estimate_options_default(&opt);
    if (!o.points.empty()) opt.maxPoints = uint32_t(parse_uint(o.points, "--points", 64, 65536));
    opt.fitCubic = o.cubic;
    opt.fitCenter = o.center;
    const RawLayout raw = o.raw.layout_of();
    Library lib(o.verbose);
    cac_lateral_accumulator_t acc;
    cac_lateral_accumulator_init(&acc, 0);
    uint32_t frames = 0;
    size_t skipped = 0;  // frames larger than the realignment takes
    for (const std::string &in : o.inputs) {
        std::unique_ptr<Reader> reader = open_reader(in, "", raw, o.raw.pixel_limit());
        Frame f;
        // index counts skipped frames too, so messages give a frame's place in its input.
        // skipped_here starts again with each input, while skipped runs over all of them.
        size_t index = 0, skipped_here = 0;
        for (; reader->next(f); ++index) {
            if (!realignable(f)) {
                // Once per input: a clip's frames share their size.
                if (skipped_here++ == 0)
                    std::fprintf(stderr, "cactool: %s\n", too_large_notice(in, index, f, "skipped").c_str());
                ++skipped;
                continue;
            }
            const cac_lateral_frame_t view = lateral_view(f);
            cac_lateral_estimate_t e{};
            e.size = sizeof(e);
            const FrameResult r = lib.call([&] {
                // A non-zero status from the estimate stops the || there, so a refused frame is
                // not added to the accumulator.
                return cac_lateral_estimate(&view, &opt, &e) || cac_lateral_accumulator_add(&acc, &e);
            });
            if (r.status != 0) {
                std::string why;
                // Joins the library's error lines into one reason for the exception.
                for (const std::string &line : r.errors) why += (why.empty() ? "" : "; ") + line;
                throw Error(kLibraryFailed, in + ": frame " + std::to_string(index) +
                                                ": the library refused the frame (" + why + ")");
            }
            std::fprintf(stderr, "%s: frame %zu: %s\n", in.c_str(), index, estimate_line(e).c_str());
            ++frames;
        }
        // Tells an empty input from one whose frames were all skipped, since skipped frames
        // advance index as well.
        if (index == 0) usage_error(in + ": holds no frame");
    }
    // Each input held at least one frame by now, so none measured means that all were skipped for
    // their size.
    if (frames == 0)
        usage_error("no frame of the captures can be measured: each of the " + std::to_string(skipped) +
                    " is wider or taller than " + std::to_string(CAC_LATERAL_MAX_SIDE));
    cac_lateral_estimate_t result{};
    result.size = sizeof(result);
    lib.call([&] { return cac_lateral_accumulator_result(&acc, &opt, &result); });
    // A refused result ends the run with an exception before the output is opened, unless
    // --allow-identity lets it go on with a notice.
    if (!result.accepted) {
        const std::string why = "the captures give no lens model: " + refusal_reason(result, opt) + " (" +
                                estimate_line(result) + ")";
        if (!o.allow_identity)
            throw Error(kLibraryFailed, why + "; no model is written (--allow-identity writes the identity)");
        std::fprintf(stderr, "cactool: %s; the identity is written, as --allow-identity asks\n", why.c_str());
    }
    const std::string text = estimate_json(result, frames).dump(2) + "\n";
    // Opened only when the text is ready, so no failure above has touched the output; commit()
    // follows once the whole text is written.
    OutputFile out(o.output);
    out.write(text.data(), text.size());
    out.commit();
    return kOk;
}

}  // namespace

Command add_calibrate(CLI::App &parent) {
    // Shared with the returned callback, which keeps the options alive after this function
    // returns: the parser fills them later, and the command reads them later still.
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App *app = parent.add_subcommand(
        "calibrate", "measure the lens's red and blue magnification from captures and print the model as JSON");
    app->add_option("inputs", o->inputs, "captures: frames, clips or images (raw, y4m, JPEG, PNG), any number")
        ->required();
    app->add_option("-o,--output", o->output, "where to write the model (default: standard output)")
        ->type_name("FILE")
        ->check(named());
    // Taken as text here; the range is checked by parse_uint() when the command runs.
    app->add_option("--points", o->points, "edge points measured per frame, 64 to 65536 (default 1024)")
        ->type_name("N");
    app->add_flag("--cubic", o->cubic, "fit the cubic radial term as well");
    app->add_flag("--center", o->center, "fit the optical centre as well");
    app->add_flag("--allow-identity", o->allow_identity,
                  "when the captures give no model (too few or inconsistent edges), write the identity model "
                  "and exit 0; without it, nothing is written and the exit status is 1");
    app->add_flag("-v,--verbose", o->verbose, "print the library's log lines");
    o->raw.add(*app);
    return {app, [o] { return run_calibrate(*o); }};
}

}  // namespace cactool
