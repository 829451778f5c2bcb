// cactool: corrects chromatic aberration in frames, clips and images with libcac,
// tunes it, and shows what changed.
#include <cmath>
#include <fstream>
#include <memory>
#include <cstdio>
#include <iostream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "args.h"
#include "cac.h"
#include "io.h"
#include "library.h"
#include "measure.h"
#include "sample.h"
#include "tuning.h"
#include "visual.h"

using namespace cactool;

namespace {

// Tuning flags carry the request's own names: --lumaTH 60, --rGain 140, --gammaR srgb.
struct TuningFlags {
    std::string file;
    std::map<std::string, std::string> values;

    void add(CLI::App &app) {
        app.add_option("--tuning", file, "JSON tuning file (as printed by 'cactool tuning')");
        for (const std::string &k : Tuning::threshold_keys())
            app.add_option("--" + k, values[k], "threshold." + k)->group("Tuning");
        for (const char *k : {"rGain", "bGain"})
            app.add_option(std::string("--") + k, values[k], "Q7 gain, 128 is 1.0")->group("Tuning");
        app.add_option("--dynamicEdgeTH", values["dynamicEdgeTH"],
                       "1: edge threshold from the frame's edge density, 0: edgeTH as given")
            ->group("Tuning");
        app.add_option("--numThreads,--threads", values["numThreads"], "worker threads, 1 to 8")
            ->group("Tuning");
        for (const char *k : {"gamma", "gammaR", "gammaG", "gammaB"})
            app.add_option(std::string("--") + k, values[k],
                           std::string(k) == "gamma" ? "all three gamma curves: srgb, bt709, linear, power:G or 64 packed values"
                                                     : "one gamma curve, same forms")
                ->group("Tuning");
    }

    Tuning resolve() const {
        Tuning t = Tuning::defaults();
        if (!file.empty()) t.load_file(file);
        // "gamma" first, so that a single curve flag overrides it.
        for (const char *k : {"gamma", "gammaR", "gammaG", "gammaB"}) {
            const std::string &v = values.at(k);
            if (v.empty()) continue;
            const Curve c = parse_curve(v, std::string("--") + k);
            if (std::string(k) == "gamma") t.gammaR = t.gammaG = t.gammaB = c;
            else if (k[5] == 'R') t.gammaR = c;
            else if (k[5] == 'G') t.gammaG = c;
            else t.gammaB = c;
        }
        for (const auto &[k, v] : values) {
            if (v.empty() || k.rfind("gamma", 0) == 0) continue;
            nlohmann::json j = nlohmann::json::parse(v, nullptr, false);
            if (j.is_discarded() || j.is_object() || j.is_array()) j = v;
            t.set(k, j, "--" + k);
        }
        t.validate(file.empty() ? "tuning" : file + " with the flags");
        return t;
    }
};

struct Geometry {
    std::string size, layout, max_pixels;
    uint32_t y_stride = 0, c_stride = 0;

    void add(CLI::App &app) {
        app.add_option("--size", size, "WxH of raw frames");
        app.add_option("--y-stride", y_stride, "bytes per Y row of raw frames (default: the width)");
        app.add_option("--c-stride", c_stride, "bytes per chroma row of raw frames (default: the width rounded up to even)");
        app.add_option("--layout", layout, "chroma order of raw frames: nv12 or nv21 (default: from the name, else nv21)");
        app.add_option("--max-pixels", max_pixels, "largest frame read, in pixels (default 268435456, 2^28)");
    }
    uint64_t pixel_limit() const {
        return max_pixels.empty() ? kDefaultMaxPixels : parse_uint(max_pixels, "--max-pixels", 1, uint64_t(1) << 40);
    }
    RawLayout raw() const {
        RawLayout l;
        if (!size.empty()) {
            const Size s = parse_size(size, "--size", 1, 65536);
            l.width = s.width;
            l.height = s.height;
        }
        l.y_stride = y_stride;
        l.c_stride = c_stride;
        if (!layout.empty()) l.order = order_named(layout, "--layout");
        return l;
    }
    static ChromaOrder order_named(const std::string &s, const char *flag) {
        if (s == "nv12" || s == "NV12") return ChromaOrder::CbCr;
        if (s == "nv21" || s == "NV21") return ChromaOrder::CrCb;
        usage_error(std::string(flag) + " " + s + ": expected nv12 or nv21");
    }
};

std::string frame_failure(const std::string &input, size_t index, const FrameResult &r, const Tuning &t) {
    std::string msg = input + ": frame " + std::to_string(index) + ": the library refused the frame";
    std::string why;
    for (const std::string &e : r.errors) why += (why.empty() ? "" : "; ") + e;
    if (!why.empty()) msg += " (" + why + ")";
    for (const std::string &e : r.errors)
        if (e == "Gamma error") {
            uint8_t table[256];
            const std::pair<const char *, const Curve *> curves[] = {
                {"--gammaR", &t.gammaR}, {"--gammaG", &t.gammaG}, {"--gammaB", &t.gammaB}};
            for (const auto &[flag, c] : curves)
                if (CalculateInverseGamma(c->packed.data(), table) != 0)
                    msg += std::string("; the ") + flag + " curve cannot be inverted (it falls or has too many steps)";
        }
    return msg;
}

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
    std::printf("frame %zu: %ux%u, edges %ld (%.1f%%), threshold %d, corrected %ld, %.2f ms\n", index,
                f.width, f.height, r.total_count, positions > 0 ? 100.0 * r.total_count / positions : 0.0,
                r.installed_threshold, corrected, r.wall_ms);
}

struct Visuals {
    std::string mask, compare, crop;
    uint32_t zoom = 1;
    size_t frame = 0;

    void add(CLI::App &app) {
        app.add_option("--mask", mask, "PNG of where and how much the chroma moved");
        app.add_option("--compare", compare, "PNG of before and after side by side");
        app.add_option("--crop", crop, "region X,Y,W,H of the comparison");
        app.add_option("--zoom", zoom, "enlargement of the comparison, 1 to 16")->check(CLI::Range(1, 16));
        app.add_option("--frame", frame, "frame of a clip that --mask and --compare show (default 0)");
    }
    bool wanted() const { return !mask.empty() || !compare.empty(); }
    void write(const Frame &before, const Frame &after) const {
        if (!mask.empty()) {
            const Image m = change_mask(before, after);
            write_png(mask, m.rgb.data(), m.width, m.height);
        }
        if (!compare.empty()) {
            const Image c = compare_image(before, after);
            write_png(compare, c.rgb.data(), c.width, c.height);
        }
    }
    Image compare_image(const Frame &before, const Frame &after) const {
        return cactool::compare(before, after, crop.empty() ? Crop{} : parse_crop(crop, "--crop"), zoom);
    }
};

int run_correct(const std::string &input, const std::string &output, const std::string &in_format,
                const std::string &out_format, const Geometry &geo, const TuningFlags &flags,
                const Visuals &vis, int quality, bool stats, bool verbose) {
    const Tuning tuning = flags.resolve();
    if (!vis.crop.empty()) parse_crop(vis.crop, "--crop");
    const RawLayout raw = geo.raw();
    const KindInfo out = kind_of(output, out_format, "--output-format");
    if (output == "-" && (vis.mask == "-" || vis.compare == "-"))
        usage_error("-: the output and " + std::string(vis.mask == "-" ? "--mask" : "--compare") +
                    " cannot both go to standard output");
    std::unique_ptr<Reader> reader = open_reader(input, in_format, raw, geo.pixel_limit());
    if (!kind_holds_clips(out.kind) && reader->count() > 1)
        usage_error(output + ": a " + std::string(kind_name(out.kind)) + " file holds one frame, but " +
                    input + " has " + std::to_string(reader->count()) + "; write a raw or .y4m clip");
    WriteOptions wopt;
    wopt.jpeg_quality = quality;
    if (reader->kind() == Kind::Y4m && out.kind == Kind::Y4m) wopt.y4m_header = reader->y4m_header();
    std::unique_ptr<Writer> writer;  // opened with the first frame: a bad input touches no output
    Library lib(verbose);
    Frame f;
    size_t index = 0;
    bool shown = false;
    while (reader->next(f)) {
        if (!kind_holds_clips(out.kind) && index > 0)
            usage_error(output + ": a " + std::string(kind_name(out.kind)) + " file holds one frame, but " +
                        input + " has more; write a raw or .y4m clip");
        const bool keep = (vis.wanted() && index == vis.frame) || stats;
        Frame before;
        if (keep) before = f;
        const FrameResult r = lib.process(f, tuning);
        if (r.status != 0) throw Error(kLibraryFailed, frame_failure(input, index, r, tuning));
        if (stats) print_stats(index, f, r, changed_positions(before, f));
        if (vis.wanted() && index == vis.frame) {
            vis.write(before, f);
            shown = true;
        }
        Frame outf = f;
        if (out.kind == Kind::Raw && out.order && *out.order != f.order)
            outf = repack(f, *out.order, f.y_stride, f.c_stride);
        if (!writer) writer = open_writer(output, out.kind, wopt);
        writer->write(outf, reader->y4m_frame_tag());
        progress(++index, reader->count());
    }
    if (index == 0) usage_error(input + ": holds no frame");
    if (vis.wanted() && !shown)
        usage_error("--frame " + std::to_string(vis.frame) + ": " + input + " has only " +
                    std::to_string(index) + " frames");
    writer->commit();
    return kOk;
}

void make_dir(const std::string &dir) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
                usage_error(partial + ": cannot create the folder: " + std::strerror(errno));
        }
        if (i < dir.size()) partial.push_back(dir[i]);
    }
}

void print_fringe(const char *label, const Fringe &before, const Fringe &after) {
    auto pct = [](double b, double a) { return b > 0 ? 100.0 * (a - b) / b : 0.0; };
    std::printf("  %-16s before %6.3f  after %6.3f  (%+.0f%%)\n", label, before.band, after.band,
                pct(before.band, after.band));
    std::printf("  %-16s before %6.3f  after %6.3f  (%+.0f%%)\n", "whole frame", before.whole,
                after.whole, pct(before.whole, after.whole));
    std::printf("  %-16s before %6.3f  after %6.3f\n", "away from edges", before.outside, after.outside);
}

int run_demo(const std::string &dir, const std::string &size, const std::string &shift_text,
             const TuningFlags &flags, bool verbose) {
    const double shift = parse_real(shift_text, "--shift", 0, 20);
    const Tuning tuning = flags.resolve();
    const Size s = parse_size(size, "--size", 64, 8192);
    const uint32_t w = s.width, h = s.height;
    if (w % 2 || h % 2) usage_error("--size " + size + ": expected an even width and height");
    make_dir(dir);
    const Scene chart = chart_scene(w, h);
    const Frame clean = render(chart, w, h, 0, ChromaOrder::CrCb);
    const Frame before = render(chart, w, h, shift, ChromaOrder::CrCb);
    Frame after = before;
    Library lib(verbose);
    const FrameResult r = lib.process(after, tuning);
    if (r.status != 0) throw Error(kLibraryFailed, frame_failure("the sample", 0, r, tuning));
    const std::vector<uint8_t> band = edge_band(clean);
    const Fringe fb = fringe(before, clean, band), fa = fringe(after, clean, band);
    write_frame_png(dir + "/clean.png", clean);
    write_frame_png(dir + "/before.png", before);
    write_frame_png(dir + "/after.png", after);
    const Image m = change_mask(before, after);
    write_png(dir + "/mask.png", m.rgb.data(), m.width, m.height);
    // The top-left tile and the star's rim, where the fringes are widest.
    const Crop crop{uint32_t(0.03 * w), uint32_t(0.05 * h), uint32_t(0.22 * w) & ~1u, uint32_t(0.2 * h) & ~1u};
    const Image c = compare(before, after, crop, 3);
    write_png(dir + "/compare.png", c.rgb.data(), c.width, c.height);
    const Image full = compare(before, after, Crop{}, 1);
    write_png(dir + "/compare-full.png", full.rgb.data(), full.width, full.height);
    std::printf("Sample chart %ux%u, lateral aberration %.2f px at the corners (red out, blue in)\n", w, h, shift);
    std::printf("Corrected %ld positions of %ld edge positions, threshold %d, %.2f ms\n",
                changed_positions(before, after), r.total_count, r.installed_threshold, r.wall_ms);
    std::printf("Fringe measure, mean chroma error against the clean chart:\n");
    print_fringe("edge band", fb, fa);
    std::printf("Images in %s/: before.png after.png mask.png compare.png compare-full.png clean.png\n",
                dir.c_str());
    return kOk;
}

int run_sample(const std::string &output, const std::string &clean_out, const std::string &size,
               const std::string &shift_text, const std::string &layout) {
    const double shift = parse_real(shift_text, "--shift", 0, 20);
    const Size sz = parse_size(size, "--size", 16, 8192);
    const uint32_t w = sz.width, h = sz.height;
    const KindInfo out = kind_of(output, "", "--format");
    const ChromaOrder order = layout.empty() ? out.order.value_or(ChromaOrder::CrCb)
                                             : Geometry::order_named(layout, "--layout");
    const Scene chart = chart_scene(w, h);
    auto save = [&](const std::string &path, double s) {
        const KindInfo k = kind_of(path, "", "--format");
        std::unique_ptr<Writer> wr = open_writer(path, k.kind, WriteOptions{});
        wr->write(render(chart, w, h, s, k.order.value_or(order)), "");
        wr->commit();
    };
    save(output, shift);
    if (!clean_out.empty()) save(clean_out, 0);
    return kOk;
}

int run_measure(const std::string &clean_path, const std::vector<std::string> &inputs, const Geometry &geo) {
    const RawLayout raw = geo.raw();
    Frame clean;
    if (!open_reader(clean_path, "", raw, geo.pixel_limit())->next(clean)) usage_error(clean_path + ": holds no frame");
    const std::vector<uint8_t> band = edge_band(clean);
    std::printf("%-40s %10s %10s %10s\n", "file", "edge band", "whole", "elsewhere");
    for (const std::string &in : inputs) {
        Frame f;
        if (!open_reader(in, "", raw, geo.pixel_limit())->next(f)) usage_error(in + ": holds no frame");
        if (f.width != clean.width || f.height != clean.height)
            usage_error(in + ": " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                        " does not match the reference " + std::to_string(clean.width) + "x" +
                        std::to_string(clean.height));
        const Fringe m = fringe(f, clean, band);
        std::printf("%-40s %10.3f %10.3f %10.3f\n", in.c_str(), m.band, m.whole, m.outside);
    }
    return kOk;
}

// Fringes of several strengths on the chart and on photographs, corrected with the tuning.
struct Case {
    std::string image;
    double shift;
    std::shared_ptr<const Frame> clean;
    std::shared_ptr<const std::vector<uint8_t>> band;
    Frame before;
};

std::vector<Case> make_cases(const std::vector<std::string> &photos, const std::vector<double> &shifts,
                             uint32_t width) {
    struct Source {
        std::string name;
        Scene scene;
        uint32_t w, h;
    };
    std::vector<Source> sources;
    const uint32_t cw = width & ~1u, chh = (width * 3 / 4) & ~1u;
    sources.push_back({"chart", chart_scene(cw, chh), cw, chh});
    for (const std::string &p : photos) {
        uint32_t w, h;
        photo_size(p, width, w, h);
        const size_t slash = p.find_last_of('/');
        sources.push_back({slash == std::string::npos ? p : p.substr(slash + 1), photo_scene(p, w, h), w, h});
    }
    std::vector<Case> cases;
    for (const Source &s : sources) {
        auto clean = std::make_shared<const Frame>(render(s.scene, s.w, s.h, 0, ChromaOrder::CrCb));
        auto band = std::make_shared<const std::vector<uint8_t>>(edge_band(*clean));
        for (double shift : shifts)
            cases.push_back({s.name, shift, clean, band,
                             shift == 0 ? *clean : render(s.scene, s.w, s.h, shift, ChromaOrder::CrCb)});
    }
    return cases;
}

struct Outcome {
    Fringe before, after, moved;
    double change() const { return before.band > 0 ? 100.0 * (after.band - before.band) / before.band : 0.0; }
};

std::vector<Outcome> run_cases(Library &lib, const std::vector<Case> &cases, const Tuning &t) {
    std::vector<Outcome> out;
    for (const Case &c : cases) {
        Frame after = c.before;
        const FrameResult r = lib.process(after, t);
        if (r.status != 0) throw Error(kLibraryFailed, frame_failure(c.image, 0, r, t));
        out.push_back({fringe(c.before, *c.clean, *c.band), fringe(after, *c.clean, *c.band),
                       fringe(after, c.before, *c.band)});
    }
    return out;
}

int run_evaluate(const std::vector<std::string> &photos, const std::vector<std::string> &shift_texts,
                 uint32_t width, const TuningFlags &flags, const std::string &grid, bool json) {
    std::vector<double> shifts;
    for (const std::string &t : shift_texts) shifts.push_back(parse_real(t, "--shifts", 0, 20));
    const Tuning base = flags.resolve();
    const std::vector<Case> cases = make_cases(photos, shifts, width);
    Library lib(false);
    if (!grid.empty()) {
        // One line per tuning of the grid: the chart's and the photographs' mean change of
        // the edge-band error, the worst change of any fringed case, the error added to
        // unfringed frames and the largest move away from edges.
        std::ifstream in(grid);
        if (!in) usage_error(grid + ": cannot open the grid");
        const nlohmann::json list = parse_json({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, grid);
        if (!list.is_array()) usage_error(grid + ": expected a JSON array of tuning objects");
        std::printf("%-70s %7s %7s %7s %7s %7s %7s  %s\n", "tuning", "chart", "c1.5", "photos", "worst", "clean+",
                    "elsew", "worst case");
        for (const nlohmann::json &j : list) {
            Tuning t = base;
            t.merge_json(j, grid);
            t.validate(grid);
            const std::vector<Outcome> o = run_cases(lib, cases, t);
            double chart = 0, c15 = 0, photo = 0, worst = -1e9, clean_added = 0, elsewhere = 0;
            int nc = 0, np = 0;
            size_t worst_at = 0;
            for (size_t i = 0; i < cases.size(); ++i) {
                elsewhere = std::max(elsewhere, o[i].moved.outside);
                if (cases[i].shift == 0) {
                    clean_added = std::max(clean_added, o[i].after.band);
                    continue;
                }
                if (o[i].change() > worst) worst = o[i].change(), worst_at = i;
                if (cases[i].image == "chart") {
                    chart += o[i].change(), ++nc;
                    if (cases[i].shift == 1.5) c15 = o[i].change();
                } else {
                    photo += o[i].change(), ++np;
                }
            }
            char at[64] = "";
            if (worst > -1e9)
                std::snprintf(at, sizeof at, "%s@%.2g", cases[worst_at].image.c_str(), cases[worst_at].shift);
            std::printf("%-70s %+6.1f%% %+6.1f%% %+6.1f%% %+6.1f%% %7.3f %7.4f  %s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(),
                        nc ? chart / nc : 0.0, c15, np ? photo / np : 0.0, worst, clean_added, elsewhere, at);
            std::fflush(stdout);
        }
        return kOk;
    }
    const std::vector<Outcome> o = run_cases(lib, cases, base);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    if (!json) std::printf("%-28s %6s %9s %9s %7s %9s %9s %9s\n", "image", "shift", "band in", "band out",
                           "change", "whole in", "whole out", "elsewhere");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const Outcome &r = o[i];
        if (json)
            rows.push_back({{"image", c.image}, {"shift", c.shift}, {"bandBefore", r.before.band},
                            {"bandAfter", r.after.band}, {"wholeBefore", r.before.whole},
                            {"wholeAfter", r.after.whole}, {"movedElsewhere", r.moved.outside}});
        else
            std::printf("%-28s %6.2f %9.3f %9.3f %+6.0f%% %9.3f %9.3f %9.4f\n", c.image.c_str(), c.shift,
                        r.before.band, r.after.band, r.change(), r.before.whole, r.after.whole, r.moved.outside);
    }
    if (json) std::cout << rows.dump(1) << "\n";
    return kOk;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"cactool: chromatic-aberration correction of camera frames with libcac"};
    app.require_subcommand(1);
    bool verbose = false;

    CLI::App *demo = app.add_subcommand("demo", "correct the built-in sample chart and write before, after, mask and comparison images");
    std::string demo_dir = "out/demo", demo_size = "1280x960";
    std::string demo_shift = "1.5";
    TuningFlags demo_tuning;
    demo->add_option("--out", demo_dir, "folder for the images (default out/demo)");
    demo->add_option("--size", demo_size, "size of the chart (default 1280x960)");
    demo->add_option("--shift", demo_shift, "aberration at the corners in pixels, 0 to 20 (default 1.5)");
    demo->add_flag("-v,--verbose", verbose, "print the library's log lines");
    demo_tuning.add(*demo);

    CLI::App *correct = app.add_subcommand("correct", "correct a frame, a clip or an image");
    std::string input, output, in_format, out_format;
    int quality = 95;
    bool stats = false;
    Geometry geo;
    TuningFlags tflags;
    Visuals vis;
    correct->add_option("input", input, "frame, clip or image to correct")->required();
    correct->add_option("output", output, "where to write it; the kind follows the name")->required();
    correct->add_option("--format", in_format, "kind of the input: nv12, nv21, yuv, y4m, jpeg, png");
    correct->add_option("--output-format", out_format, "kind of the output, same names");
    correct->add_option("--quality", quality, "JPEG quality of the output (default 95)")->check(CLI::Range(1, 100));
    correct->add_flag("--stats", stats, "print per-frame statistics");
    correct->add_flag("-v,--verbose", verbose, "print the library's log lines");
    geo.add(*correct);
    vis.add(*correct);
    tflags.add(*correct);

    CLI::App *tuning = app.add_subcommand("tuning", "print the effective tuning as JSON");
    TuningFlags print_flags;
    print_flags.add(*tuning);

    CLI::App *sample = app.add_subcommand("sample", "write the sample chart, with aberration, as a frame or image");
    std::string sample_out, sample_clean, sample_size = "1280x960", sample_layout;
    std::string sample_shift = "1.5";
    sample->add_option("output", sample_out, "where to write it")->required();
    sample->add_option("--clean", sample_clean, "also write the chart without aberration");
    sample->add_option("--size", sample_size, "size of the chart (default 1280x960)");
    sample->add_option("--shift", sample_shift, "aberration at the corners in pixels, 0 to 20 (default 1.5)");
    sample->add_option("--layout", sample_layout, "chroma order of a raw output: nv12 or nv21");

    CLI::App *measure = app.add_subcommand("measure", "mean chroma error of frames against a clean reference");
    std::string measure_ref;
    std::vector<std::string> measure_in;
    Geometry measure_geo;
    measure->add_option("reference", measure_ref, "the clean frame")->required();
    measure->add_option("inputs", measure_in, "frames to measure")->required();
    measure_geo.add(*measure);

    CLI::App *evaluate = app.add_subcommand("evaluate", "add fringes of several strengths to the chart and photographs, correct and measure");
    std::vector<std::string> eval_photos;
    std::vector<std::string> eval_shifts = {"0", "0.5", "1.0", "1.5", "2.5"};
    uint32_t eval_width = 1280;
    bool eval_json = false;
    std::string eval_grid;
    TuningFlags eval_tuning;
    evaluate->add_option("--grid", eval_grid, "JSON array of tunings to compare, one summary line each");
    evaluate->add_option("photos", eval_photos, "photographs (JPEG or PNG) besides the chart");
    evaluate->add_option("--shifts", eval_shifts, "aberrations at the corners in pixels")->delimiter(',');
    evaluate->add_option("--width", eval_width, "width of the test frames (default 1280)")->check(CLI::Range(64, 8192));
    evaluate->add_flag("--json", eval_json, "print the results as JSON");
    eval_tuning.add(*evaluate);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "cactool: %s\nRun 'cactool --help' or 'cactool <command> --help'.\n", e.what());
        return kUsage;
    }

    try {
        if (*demo) return run_demo(demo_dir, demo_size, demo_shift, demo_tuning, verbose);
        if (*correct)
            return run_correct(input, output, in_format, out_format, geo, tflags, vis, quality, stats, verbose);
        if (*tuning) {
            std::cout << print_flags.resolve().to_json().dump(2) << "\n";
            return kOk;
        }
        if (*sample) return run_sample(sample_out, sample_clean, sample_size, sample_shift, sample_layout);
        if (*measure) return run_measure(measure_ref, measure_in, measure_geo);
        if (*evaluate) return run_evaluate(eval_photos, eval_shifts, eval_width, eval_tuning, eval_grid, eval_json);
    } catch (const Error &e) {
        std::fprintf(stderr, "cactool: %s\n", e.what());
        return e.status;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "cactool: out of memory\n");
        return kUsage;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cactool: %s\n", e.what());
        return kUsage;
    }
    return kUsage;
}
