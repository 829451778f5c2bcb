// cactool sample: the built-in chart or a photograph, fringed (and clean), in any output kind.
#include <memory>

#include "args.h"
#include "commands.h"
#include "options.h"
#include "paths.h"
#include "sample.h"

namespace cactool {

namespace {

// Size and shift stay text until run_sample parses them, so the defaults pass through the same
// range checks as typed values.
struct SampleOptions {
    std::string output, clean, size = "1280x960", shift = "1.5", layout, photo;
};

int run_sample(const SampleOptions &o) {
    RunFiles files;
    files.output("the output", o.output);
    files.output("--clean", o.clean);
    files.check();
    const double shift = parse_real(o.shift, "--shift", 0, 20);
    const Size s = parse_size(o.size, "--size", 16, 8192);
    uint32_t w = s.width, h = s.height;
    const KindInfo out = kind_of(o.output, "", "--format");
    // Fallback order for an output whose name fixes none. With a.nv12 as the output and b.yuv as
    // --clean, b.yuv is written CbCr too, unless --layout says otherwise.
    const ChromaOrder order = o.layout.empty() ? out.order.value_or(ChromaOrder::CrCb) : order_named(o.layout, "--layout");
    if (!o.photo.empty()) photo_size(o.photo, w, w, h);  // the width of --size, the photograph's aspect
    // The range given to parse_size covers --size, not the height worked out from the photograph:
    // a very wide picture can still come out under 16 rows.
    if (w < 16 || h < 16) usage_error("--photo " + o.photo + ": smaller than 16x16 at that width");
    const Scene chart = o.photo.empty() ? chart_scene(w, h) : photo_scene(o.photo, w, h);
    // Writes one rendering of the scene. An order fixed by the file name wins over --layout, so a
    // .nv12 file is CbCr even with --layout nv21.
    auto save = [&](const std::string &path, double sh) {
        const KindInfo k = kind_of(path, "", "--format");
        std::unique_ptr<Writer> wr = open_writer(path, k.kind, WriteOptions{});
        wr->write(render(chart, w, h, sh, k.order.value_or(order)), "");
        wr->commit();
    };
    // Both files come from the same scene, so they differ in the shift and not in the content.
    save(o.output, shift);
    if (!o.clean.empty()) save(o.clean, 0);
    return kOk;
}

}  // namespace

Command add_sample(CLI::App &parent) {
    auto o = std::make_shared<SampleOptions>();
    CLI::App *app = parent.add_subcommand("sample", "write the sample chart, with aberration, as a frame or image");
    app->add_option("output", o->output, "where to write it")->required();
    app->add_option("--clean", o->clean, "also write the chart without aberration")->type_name("FILE")->check(named());
    app->add_option("--size", o->size, "size of the chart, WxH from 16x16 to 8192x8192 (default 1280x960)")
        ->type_name("WxH");
    app->add_option("--shift", o->shift, "aberration at the corners in pixels, 0 to 20 (default 1.5)")->type_name("PX");
    app->add_option("--layout", o->layout, "chroma order of a raw output: nv12 or nv21")->type_name("ORDER");
    app->add_option("--photo", o->photo,
                    "a photograph (JPEG or PNG) instead of the chart, at the width of --size and its own aspect, "
                    "its own aberration kept")
        ->type_name("FILE")
        ->check(named());
    // The lambda holds its own shared pointer, because parsing fills the options and the command
    // runs after this function has returned.
    return {app, [o] { return run_sample(*o); }};
}

}  // namespace cactool
