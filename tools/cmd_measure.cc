// cactool measure: the fringe measure of frames against a clean reference.
#include <memory>

#include "commands.h"
#include "measure.h"
#include "options.h"

namespace cactool {

namespace {

struct MeasureOptions {
    std::string reference;
    std::vector<std::string> inputs;
    RawOptions raw;
};

Frame first_frame(const std::string &path, const MeasureOptions &o) {
    Frame f;
    if (!open_reader(path, "", o.raw.layout_of(), o.raw.pixel_limit())->next(f)) usage_error(path + ": holds no frame");
    // Scored in full-range levels, so that a limited-range frame's errors count as much as
    // a full-range one's (its chroma spans 224 levels, not 255).
    return to_full_range(f);
}

int run_measure(const MeasureOptions &o) {
    const Frame clean = first_frame(o.reference, o);
    // Computed once from the reference, so every input is measured over the same positions and the
    // rows can be compared.
    const std::vector<uint8_t> band = edge_band(clean);
    std::printf("%-40s %10s %10s %10s\n", "file", "edge band", "whole", "elsewhere");
    for (const std::string &in : o.inputs) {
        const Frame f = first_frame(in, o);
        // The measure pairs positions of the frame, the reference and the band, so the sizes must
        // agree. The check is made file by file: rows of earlier inputs are already printed when a
        // later one fails.
        if (f.width != clean.width || f.height != clean.height)
            usage_error(in + ": " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                        " does not match the reference " + std::to_string(clean.width) + "x" +
                        std::to_string(clean.height));
        const Fringe m = fringe(f, clean, band);
        std::printf("%-40s %10.3f %10.3f %10.3f\n", in.c_str(), m.band, m.whole, m.outside);
    }
    return kOk;
}

}  // namespace

Command add_measure(CLI::App &parent) {
    auto o = std::make_shared<MeasureOptions>();
    CLI::App *app = parent.add_subcommand("measure", "mean chroma error of frames against a clean reference");
    // Positionals are filled in the order they are registered: the first path becomes the
    // reference and the rest become inputs.
    app->add_option("reference", o->reference, "the clean frame")->required();
    app->add_option("inputs", o->inputs, "frames to measure")->required();
    o->raw.add(*app);
    return {app, [o] { return run_measure(*o); }};
}

}  // namespace cactool
