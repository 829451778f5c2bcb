// cactool correct: a frame, a clip or an image through the library, frame by frame.
#include <memory>
#include <new>
#include <turbojpeg.h>
#include <unistd.h>

#include "commands.h"
#include "lateral.h"
#include "library.h"
#include "options.h"
#include "visual.h"

namespace cactool {

namespace {

struct CorrectOptions {
    std::string input, output, in_format, out_format;
    std::string lateral = "off";
    int quality = 95;
    bool stats = false, verbose = false;
    RawOptions raw;
    TuningOptions tuning;
    VisualOptions visuals;
};

void progress(size_t done, size_t total) {
    if (total < 2 || !::isatty(2)) return;
    const int width = 40, fill = int(width * done / total);
    std::fprintf(stderr, "\r[%.*s%*s] %zu/%zu frames", fill, "########################################",
                 width - fill, "", done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

void print_stats(size_t index, const Frame &f, const FrameResult &r, long corrected) {
    const double positions = double(f.width / 2) * (f.height / 2);
    std::printf("frame %zu: %ux%u, edges %ld (%.1f%%), threshold %d, corrected %ld, %.2f ms\n", index, f.width,
                f.height, r.total_count, positions > 0 ? 100.0 * r.total_count / positions : 0.0,
                r.installed_threshold, corrected, r.wall_ms);
}

[[noreturn]] void one_frame_only(const CorrectOptions &o, Kind out, const std::string &how_many) {
    usage_error(o.output + ": a " + std::string(kind_name(out)) + " file holds one frame, but " + o.input + " has " +
                how_many + "; write a raw or .y4m clip");
}

// What a still picture loses when it is written as something else than itself.
void warn_lost(const CorrectOptions &o, const Original &orig, Kind out) {
    std::string lost;
    if (orig.png && orig.channels == 4) lost = "its alpha channel";
    if (!orig.png && orig.samp != TJSAMP_420 && out == Kind::Jpeg)
        lost = "its chroma sampling (a kind this writer has no name for: written as 4:2:0)";
    const bool other_kind = orig.png ? out != Kind::Png : out != Kind::Jpeg;
    if (other_kind && has_metadata(orig)) lost += std::string(lost.empty() ? "" : ", ") + "its metadata";
    if (!lost.empty()) std::fprintf(stderr, "cactool: %s: %s is not kept in %s\n", o.input.c_str(), lost.c_str(), o.output.c_str());
}

int run_correct(const CorrectOptions &o) {
    const LateralChoice lateral = LateralChoice::parse(o.lateral);
    const StageTunings tunings = o.tuning.stages();
    const VisualOptions &vis = o.visuals;
    if (!vis.crop.empty()) parse_crop(vis.crop, "--crop");
    const RawLayout raw = o.raw.layout_of();
    const KindInfo out = kind_of(o.output, o.out_format, "--output-format");
    if (o.output == "-" && (vis.mask == "-" || vis.compare == "-"))
        usage_error("-: the output and " + std::string(vis.mask == "-" ? "--mask" : "--compare") +
                    " cannot both go to standard output");
    std::unique_ptr<Reader> reader = open_reader(o.input, o.in_format, raw, o.raw.pixel_limit());
    if (!kind_holds_clips(out.kind) && reader->count() > 1)
        one_frame_only(o, out.kind, std::to_string(reader->count()));
    WriteOptions wopt;
    wopt.jpeg_quality = o.quality;
    // A raw output named without a layout (.yuv, .raw) keeps a planar input's planes.
    const KindInfo in = kind_of(o.input, o.in_format, "--format");
    const bool in_planar = in.kind == Kind::Raw && (raw.planar || (!raw.order && in.planar));
    if (out.kind == Kind::Raw && (out.planar || (!out.order && in_planar)))
        wopt.planar = out.order ? *out.order : raw.order.value_or(in.order.value_or(ChromaOrder::CbCr));
    if (reader->kind() == Kind::Y4m && out.kind == Kind::Y4m) wopt.y4m_header = reader->y4m_header();
    std::unique_ptr<Writer> writer;  // opened with the first frame: a bad input touches no output
    Library lib(o.verbose);
    Realigner realigner(lib, lateral, tunings.plain.numThreads);
    Frame f;
    size_t index = 0;
    bool shown = false;
    const char *doing = "reading";
    try {
        while (reader->next(f)) {
            if (!kind_holds_clips(out.kind) && index > 0) one_frame_only(o, out.kind, "more");
            const std::shared_ptr<const Original> orig = reader->original();
            if (orig && orig->grey) {
                // Nothing for the library to do: the picture goes through as it is.
                std::fprintf(stderr, "cactool: %s: greyscale, no colour to correct: written unchanged\n",
                             o.input.c_str());
                doing = "writing";
                writer = open_writer(o.output, out.kind, wopt);
                if (out.kind == reader->kind()) writer->write_bytes(orig->file);
                else writer->write(f, "");
                ++index;
                continue;
            }
            const bool keep = (vis.wanted() && index == vis.frame) || o.stats || orig;
            Frame before;
            if (keep) before = f;
            doing = "correcting";
            const FrameResult lr = realigner.process(f);
            if (lr.status != 0) throw Error(kLibraryFailed, refusal_message(o.input, index, lr, tunings.plain));
            if (o.stats && realigner.active())
                std::printf("frame %zu: lateral %s%s%s\n", index, model_line(realigner.model()).c_str(),
                            realigner.estimating() ? "; " : "",
                            realigner.estimating() ? estimate_line(realigner.estimate()).c_str() : "");
            const Tuning &tuning = tunings.after(realigner.model(), f.width, f.height);
            const FrameResult r = lib.process(f, tuning);
            if (r.status != 0) throw Error(kLibraryFailed, refusal_message(o.input, index, r, tuning));
            if (o.stats) print_stats(index, f, r, changed_positions(before, f));
            if (vis.wanted() && index == vis.frame) {
                vis.write(before, f);
                shown = true;
            }
            doing = "writing";
            if (!writer) writer = open_writer(o.output, out.kind, wopt);
            if (orig && writer->writes_back(*orig)) {
                // Only the blocks that the library changed change in the original's pixels.
                Original changed = *orig;
                apply_change(changed, before, f);
                writer->write_original(changed);
            } else {
                if (orig) warn_lost(o, *orig, out.kind);
                if (out.kind == Kind::Raw && out.order && *out.order != f.order && !wopt.planar)
                    writer->write(repack(f, *out.order, f.y_stride, f.c_stride), reader->y4m_frame_tag());
                else
                    writer->write(f, reader->y4m_frame_tag());
            }
            progress(++index, reader->count());
            doing = "reading";
        }
    } catch (const std::bad_alloc &) {
        usage_error(o.input + ": frame " + std::to_string(index) + ": out of memory while " + doing + " it");
    }
    if (index == 0) usage_error(o.input + ": holds no frame");
    if (vis.wanted() && !shown)
        usage_error("--frame " + std::to_string(vis.frame) + ": " + o.input + " has only " + std::to_string(index) +
                    " frames");
    writer->commit();
    return kOk;
}

}  // namespace

Command add_correct(CLI::App &parent) {
    auto o = std::make_shared<CorrectOptions>();
    CLI::App *app = parent.add_subcommand("correct", "correct a frame, a clip or an image");
    app->add_option("input", o->input, "frame, clip or image to correct ('-': standard input)")->required();
    app->add_option("output", o->output, "where to write it; the kind follows the name ('-': standard output)")->required();
    app->add_option("--format", o->in_format, "kind of the input: nv12, nv21, yuv, y4m, jpeg, png");
    app->add_option("--output-format", o->out_format, "kind of the output, same names");
    app->add_option("--quality", o->quality, "JPEG quality of the output (default 95)")->check(CLI::Range(1, 100));
    app->add_flag("--stats", o->stats, "print per-frame statistics (and the lens model used)");
    app->add_option("--lateral", o->lateral,
                    "realign red and blue before the edge correction: a lens model file (as 'cactool "
                    "calibrate' prints it), auto (estimated from each frame, smoothed over a clip) or off "
                    "(the default); after a model that moves something, the edge correction's defaults are the "
                    "clean-up tuning");
    app->add_flag("-v,--verbose", o->verbose, "print the library's log lines");
    o->raw.add(*app);
    o->visuals.add(*app);
    o->tuning.add(*app);
    return {app, [o] { return run_correct(*o); }};
}

}  // namespace cactool
