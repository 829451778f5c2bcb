// cactool demo: the built-in chart, fringed, corrected and measured, with its pictures.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "args.h"
#include "commands.h"
#include "lateral.h"
#include "library.h"
#include "measure.h"
#include "options.h"
#include "paths.h"
#include "sample.h"
#include "visual.h"

namespace cactool {

namespace {

// Filled in by the option parser through the bindings in add_demo and read by run_demo. Size,
// shift and lateral stay text until run_demo parses them. The defaults for dir, size and shift are
// repeated by hand in the help strings, so change both together.
struct DemoOptions {
    std::string dir = "out/demo", size = "1280x960", shift = "1.5", lateral = "auto", residual = "on";
    bool verbose = false;
    TuningOptions tuning;
};

// Creates the folder and its missing parents by calling mkdir on each prefix that ends at a slash,
// then on the whole path: "out/demo" makes "out", then "out/demo". A leading slash leaves the
// prefix empty, and that step is skipped.
void make_dir(const std::string &dir) {
    std::string partial;
    // Runs one step past the last character so that the final component, which has no slash after
    // it, is created too.
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            // EEXIST is the normal result for existing parents and for a repeated run into the
            // same folder, so it does not stop the loop.
            if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
                usage_error(partial + ": cannot create the folder: " + std::strerror(errno));
        }
        if (i < dir.size()) partial.push_back(dir[i]);
    }
}

void print_fringe(const char *label, const Fringe &before, const Fringe &after) {
    // Negative means the error shrank: 2.0 before and 0.5 after gives -75%. A zero starting error
    // yields 0 instead of a division by zero.
    auto pct = [](double b, double a) { return b > 0 ? 100.0 * (a - b) / b : 0.0; };
    std::printf("  %-16s before %6.3f  after %6.3f  (%+.0f%%)\n", label, before.band, after.band,
                pct(before.band, after.band));
    std::printf("  %-16s before %6.3f  after %6.3f  (%+.0f%%)\n", "whole frame", before.whole, after.whole,
                pct(before.whole, after.whole));
    std::printf("  %-16s before %6.3f  after %6.3f\n", "away from edges", before.outside, after.outside);
}

// These names must match the ones run_demo writes below, since this list is what gets registered
// as outputs and checked before any work starts.
const char *const kImages[] = {"clean.png", "before.png", "after.png", "mask.png", "compare.png", "compare-full.png"};

int run_demo(const DemoOptions &o) {
    RunFiles files;
    // Any value other than the two keywords is taken as the path of a model file, so it joins the
    // inputs that are checked.
    if (o.lateral != "auto" && o.lateral != "off") files.input("--lateral", o.lateral);
    files.input("--tuning", o.tuning.file);
    for (const char *name : kImages) files.output("--out", o.dir + "/" + name);
    files.check();
    const StageTunings tunings = o.tuning.stages();
    LateralChoice choice = LateralChoice::parse(o.lateral);
    choice.residual = o.residual == "on";
    const double shift = parse_real(o.shift, "--shift", 0, 20);
    const Size s = parse_size(o.size, "--size", 64, 8192);
    const uint32_t w = s.width, h = s.height;
    if (w % 2 || h % 2) usage_error("--size " + o.size + ": expected an even width and height");
    // Comes after the options are parsed, so a malformed size or shift is reported before any
    // folder is created.
    make_dir(o.dir);
    const Scene chart = chart_scene(w, h);
    // The same scene is rendered twice, differing only in the shift, so clean serves as the exact
    // reference for the fringes in before.
    const Frame clean = render(chart, w, h, 0, ChromaOrder::CrCb);
    const Frame before = render(chart, w, h, shift, ChromaOrder::CrCb);
    // Both stages, as `correct` runs them: the realignment, then the edge correction with
    // the tuning that suits what the realignment left.
    Frame after = before;
    Library lib(o.verbose);
    Realigner realigner(lib, choice, tunings.plain.numThreads);
    const auto t0 = std::chrono::steady_clock::now();
    // Works in place on after, which is why before is kept as a separate frame. The timing covers
    // this call alone, not the construction of the realigner.
    const FrameResult lr = realigner.process(after);
    const double realign_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (lr.status != 0) throw Error(kLibraryFailed, refusal_message("the sample", 0, lr, tunings.plain));
    // Keeps the state between the two stages, needed to measure the realignment separately and to
    // count what the edge correction alone changed.
    const Frame realigned = after;
    // Must follow process, because the choice depends on the model the realigner ended up with.
    const Tuning &tuning = tunings.after(realigner.model(), w, h);
    const FrameResult r = lib.process(after, tuning);
    if (r.status != 0) throw Error(kLibraryFailed, refusal_message("the sample", 0, r, tuning));
    // The band is taken from the clean chart and shared by all three measurements, so their
    // figures cover the same positions and can be compared.
    const std::vector<uint8_t> band = edge_band(clean);
    const Fringe fb = fringe(before, clean, band), fm = fringe(realigned, clean, band),
                 fa = fringe(after, clean, band);
    const std::string &dir = o.dir;
    write_frame_png(dir + "/clean.png", clean);
    write_frame_png(dir + "/before.png", before);
    write_frame_png(dir + "/after.png", after);
    // Compares with before, not realigned, so the mask shows the changes of both stages together.
    const Image m = change_mask(before, after);
    write_png(dir + "/mask.png", m.rgb.data(), m.width, m.height);
    // The top-left tile and the star's rim, where the fringes are widest.
    const Crop crop{uint32_t(0.03 * w), uint32_t(0.05 * h), uint32_t(0.22 * w) & ~1u, uint32_t(0.2 * h) & ~1u};
    // At the default 1280x960 the crop values come to 38, 48, 280 and 192. The last two are cut to
    // even numbers: 0.22 * 1280 is 281.6, truncated to 281, then 280.
    const Image c = compare(before, after, crop, 3);
    write_png(dir + "/compare.png", c.rgb.data(), c.width, c.height);
    const Image full = compare(before, after, Crop{}, 1);
    write_png(dir + "/compare-full.png", full.rgb.data(), full.width, full.height);
    std::printf("Sample chart %ux%u, lateral aberration %.2f px at the corners (red out, blue in)\n", w, h, shift);
    if (realigner.active()) {
        std::printf("Realignment (--lateral %s): %s\n", o.lateral.c_str(), model_line(realigner.model()).c_str());
        if (realigner.estimating()) std::printf("  %s\n", estimate_line(realigner.estimate()).c_str());
        std::printf("  edge band        before %6.3f  realigned %6.3f  (%+.0f%%), %.2f ms\n", fb.band, fm.band,
                    fb.band > 0 ? 100.0 * (fm.band - fb.band) / fb.band : 0.0, realign_ms);
    }
    // The count is taken against realigned, so positions moved only by the first stage are not
    // credited to this one.
    std::printf("Edge correction: %ld positions of %ld edge positions corrected, threshold %d, %.2f ms\n",
                changed_positions(realigned, after), r.total_count, r.installed_threshold, r.wall_ms);
    std::printf("Fringe measure, mean chroma error against the clean chart, %s:\n",
                realigner.active() ? "both stages" : "edge correction alone");
    print_fringe("edge band", fb, fa);
    std::printf("Images in %s/: before.png after.png mask.png compare.png compare-full.png clean.png\n", dir.c_str());
    return kOk;
}

}  // namespace

Command add_demo(CLI::App &parent) {
    // The parser keeps references to these fields and writes them after this function has
    // returned. The copy of the pointer in the returned lambda keeps them alive until the command
    // runs.
    auto o = std::make_shared<DemoOptions>();
    CLI::App *app = parent.add_subcommand(
        "demo", "correct the built-in sample chart and write before, after, mask and comparison images");
    app->add_option("--out", o->dir, "folder for the images (default out/demo)")->type_name("DIR")->check(named());
    app->add_option("--size", o->size, "size of the chart, even WxH from 64x64 to 8192x8192 (default 1280x960)")
        ->type_name("WxH");
    app->add_option("--shift", o->shift, "aberration at the corners in pixels, 0 to 20 (default 1.5)")->type_name("PX");
    app->add_option("--lateral", o->lateral,
                    "realignment before the edge correction: auto (estimated from the chart, the default), "
                    "off, or a lens model file")
        ->type_name("MODE");
    // The membership check rejects other words, so run_demo can treat anything but "on" as off.
    app->add_option("--residual", o->residual, "the residual stage after the realignment: red and blue rebuilt at strong edges where fringes remain (on, the default, or off)")
        ->check(CLI::IsMember({"on", "off"}));
    app->add_flag("-v,--verbose", o->verbose, "print the library's log lines");
    o->tuning.add(*app);
    return {app, [o] { return run_demo(*o); }};
}

}  // namespace cactool
