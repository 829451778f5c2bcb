// cactool calibrate: the lens model from captures (frames, clips, images) of any scene
// with strong edges, all frames weighed together, printed as JSON with its confidence.
#include <cstdio>
#include <memory>

#include "args.h"
#include "commands.h"
#include "lateral.h"
#include "library.h"
#include "options.h"

namespace cactool {

namespace {

struct CalibrateOptions {
    std::vector<std::string> inputs;
    std::string output = "-", points;
    bool cubic = false, center = false, verbose = false;
    RawOptions raw;
};

int run_calibrate(const CalibrateOptions &o) {
    cac_lateral_estimate_options_t opt;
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
                return cac_lateral_estimate(&view, &opt, &e) || cac_lateral_accumulator_add(&acc, &e);
            });
            if (r.status != 0) {
                std::string why;
                for (const std::string &line : r.errors) why += (why.empty() ? "" : "; ") + line;
                throw Error(kLibraryFailed, in + ": frame " + std::to_string(index) +
                                                ": the library refused the frame (" + why + ")");
            }
            std::fprintf(stderr, "%s: frame %zu: %s\n", in.c_str(), index, estimate_line(e).c_str());
            ++frames;
        }
        if (index == 0) usage_error(in + ": holds no frame");
    }
    if (frames == 0)
        usage_error("no frame of the captures can be measured: all " + std::to_string(skipped) +
                    " are wider or taller than " + std::to_string(CAC_LATERAL_MAX_SIDE));
    cac_lateral_estimate_t result{};
    result.size = sizeof(result);
    lib.call([&] { return cac_lateral_accumulator_result(&acc, &opt, &result); });
    if (!result.accepted)
        std::fprintf(stderr, "cactool: the captures do not agree on a model (%s); the identity is printed\n",
                     estimate_line(result).c_str());
    const std::string text = estimate_json(result, frames).dump(2) + "\n";
    OutputFile out(o.output);
    out.write(text.data(), text.size());
    out.commit();
    return kOk;
}

}  // namespace

Command add_calibrate(CLI::App &parent) {
    auto o = std::make_shared<CalibrateOptions>();
    CLI::App *app = parent.add_subcommand(
        "calibrate", "measure the lens's red and blue magnification from captures and print the model as JSON");
    app->add_option("inputs", o->inputs, "captures: frames, clips or images (raw, y4m, JPEG, PNG), any number")
        ->required();
    app->add_option("-o,--output", o->output, "where to write the model (default: standard output)");
    app->add_option("--points", o->points, "edge points measured per frame, 64 to 65536 (default 1024)");
    app->add_flag("--cubic", o->cubic, "fit the cubic radial term as well");
    app->add_flag("--center", o->center, "fit the optical centre as well");
    app->add_flag("-v,--verbose", o->verbose, "print the library's log lines");
    o->raw.add(*app);
    return {app, [o] { return run_calibrate(*o); }};
}

}  // namespace cactool
