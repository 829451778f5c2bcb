/*
 * Registers the groups of flags that commands share and turns what was typed into the values the
 * tool works with. Each group has an add method that ties its fields to a CLI11 app; after the
 * parse, other methods read those fields. Many values are kept as plain text until then, where an
 * empty string means the flag was not given, so that errors can name the flag. A tuning is built
 * in layers: a base, then the tuning file, then single flags.
 */
#include "options.h"

#include "args.h"
#include "cli.h"
#include "preset.h"

namespace cactool {

// CLI11 takes an empty result as acceptance and any other text as the error. An empty name has to
// be refused here, because the code that reads these fields would take it for a missing flag.
const CLI::Validator &named() {
    static const CLI::Validator v(
        [](std::string &s) { return s.empty() ? std::string("an empty name: expected a file") : std::string(); }, "",
        "FILE");
    return v;
}

// Must run before resolve, which looks up its keys with at(). CLI11 keeps references to the
// fields, so this object has to stay in place until the command line is parsed.
void TuningOptions::add(CLI::App &app) {
    app.add_option("--tuning", file, "JSON tuning file (as printed by 'cactool tuning'); flags override it")
        ->group(kTuningGroup)
        ->type_name("FILE")
        ->check(named());
    // Each preset becomes a line with two leading blanks, which the man page turns into an
    // indented list.
    std::string names;
    for (const Preset &p : presets()) names += "\n  " + p.name + ": " + p.summary;
    app.add_option("--preset", preset,
                   "a measured tuning to start from (the tuning file and flags go over it):" + names)
        ->group(kTuningGroup)
        ->type_name("NAME");
    // Finds the one-line help of a key; a key without an entry gives an empty text, not an error.
    auto summary = [](const std::string &key) {
        for (const TuningHelp &h : tuning_help())
            if (h.key == key) return h.summary;
        return std::string();
    };
    // values[k] creates an empty entry for the key, and the parse writes the argument into it.
    for (const std::string &k : Tuning::threshold_keys())
        app.add_option("--" + k, values[k], summary(k))->group(kTuningGroup)->type_name("N");
    for (const char *k : {"rGain", "bGain", "dynamicEdgeTH", "numThreads"})
        app.add_option(std::string("--") + k, values[k], summary(k))->group(kTuningGroup)->type_name("N");
    // Its own entry, so that a message names the flag as it was typed.
    app.add_option("--threads", values["threads"], "the same as --numThreads")->group(kTuningGroup)->type_name("N");
    app.add_option("--gamma", values["gamma"], summary("gamma"))->group(kTuningGroup)->type_name("CURVE");
    // k[5] is the letter after "gamma", so "gammaR" gives "the R curve alone".
    for (const char *k : {"gammaR", "gammaG", "gammaB"})
        app.add_option(std::string("--") + k, values[k], std::string("the ") + k[5] + " curve alone, same forms")
            ->group(kTuningGroup)
            ->type_name("CURVE");
    app.footer(tuning_help_text());
}

// Later layers win: the file goes over the base and the flags go over the file. The checks of the
// whole come last, because a value can be judged only once every layer is in.
Tuning TuningOptions::resolve(const Tuning &base) const {
    Tuning t = base;
    if (!file.empty()) t.load_file(file);
    // "gamma" first, so that a single curve flag overrides it.
    for (const char *k : {"gamma", "gammaR", "gammaG", "gammaB"}) {
        const std::string &v = values.at(k);
        if (v.empty()) continue;
        const Curve c = parse_curve(v, std::string("--") + k);
        // The whole name is compared first; the tests on k[5] below then see only the three longer
        // names.
        if (std::string(k) == "gamma") t.gammaR = t.gammaG = t.gammaB = c;
        else if (k[5] == 'R') t.gammaR = c;
        else if (k[5] == 'G') t.gammaG = c;
        else t.gammaB = c;
    }
    // Both names set numThreads, so with both given the order of the map would decide without a
    // word.
    if (!values.at("numThreads").empty() && !values.at("threads").empty())
        usage_error("--threads and --numThreads are the same value: give one of them");
    for (const auto &[k, v] : values) {
        // The curves were handled above, in an order that matters, so every key that starts with
        // "gamma" is passed over.
        if (v.empty() || k.rfind("gamma", 0) == 0) continue;
        check_json_limits(v, "--" + k);
        // The third argument turns exceptions off, so text that is not JSON comes back as
        // discarded. "200" becomes a number, while "abc" and "[1]" are handed on as strings, so
        // set() gets no object or array from a flag.
        nlohmann::json j = nlohmann::json::parse(v, nullptr, false);
        if (j.is_discarded() || j.is_object() || j.is_array()) j = v;
        // The value is stored under numThreads, but the last argument keeps the flag as typed for
        // messages.
        t.set(k == "threads" ? "numThreads" : k, j, "--" + k);
    }
    t.validate(file.empty() ? "tuning" : file + " with the flags");
    return t;
}

// The file and the flags go over both stages: --lumaTH 200 sets 200 in the plain tuning and in the
// cleanup tuning, whatever their bases hold. Without a preset the two bases are the defaults and
// cleanup_tuning().
StageTunings TuningOptions::stages() const {
    if (preset.empty()) return {resolve(Tuning::defaults()), resolve(cleanup_tuning())};
    const StageTunings &base = preset_named(preset, "--preset").stages;
    return {resolve(base.plain), resolve(base.cleanup)};
}

// The size, layout, format, range and matrix are only stored here; a wrong one is reported when
// layout_of reads it, and a wrong --max-pixels when pixel_limit does.
void RawOptions::add(CLI::App &app) {
    app.add_option("--size", size, "WxH of raw frames")->group(kRawGroup)->type_name("WxH");
    app.add_option("--y-stride", y_stride, "bytes per Y row of raw frames (default: the width)")
        ->group(kRawGroup)
        ->type_name("N");
    app.add_option("--c-stride", c_stride, "bytes per chroma row of raw frames (default: the width rounded up to even)")
        ->group(kRawGroup)
        ->type_name("N");
    app.add_option("--layout", layout, "chroma order of raw frames: nv12 or nv21 (default: from the name, else nv21)")
        ->group(kRawGroup)
        ->type_name("ORDER");
    app.add_option("--pix-fmt", pix_fmt,
                   "layout of raw frames by ffmpeg's name: nv12, nv21, yuv420p (also i420) or yuvj420p (the same "
                   "layout; raw frames are read at full range unless --range says limited); also yv12, which is not an ffmpeg name: "
                   "yuv420p with Cr before Cb")
        ->group(kRawGroup)
        ->type_name("NAME");
    app.add_option("--range", range,
                   "levels of raw and YUV4MPEG2 frames: full (0 to 255) or limited (the video range, Y 16 to 235, "
                   "chroma 16 to 240) (default: full, or what a YUV4MPEG2 header's XCOLORRANGE says; ffmpeg's "
                   "yuv420p is usually limited)")
        ->group(kRawGroup)
        ->type_name("full|limited");
    app.add_option("--matrix", matrix,
                   "Y'CbCr matrix of raw and YUV4MPEG2 frames: bt601, bt709 or bt2020 (default bt601; video from "
                   "ffmpeg is usually bt709); the realignment resamples red and blue in its R'G'B'. The edge "
                   "correction keeps its own fixed full-range BT.601 conversion whatever these say: on limited-range "
                   "frames its ratios and thresholds see compressed levels (a 235 white as 235, not 255), so its "
                   "brightness gate (lumaTH) and ratio windows act as if on a slightly darker, paler picture")
        ->group(kRawGroup)
        ->type_name("NAME");
    app.add_option("--max-pixels", max_pixels, "largest frame read, in pixels (default 268435456, 2^28)")
        ->group(kRawGroup)
        ->type_name("N");
}

// Starts from a default RawLayout and changes only what a flag names, apart from the strides,
// which are copied as they are. Bad text ends in usage_error.
RawLayout RawOptions::layout_of() const {
    RawLayout l;
    if (!size.empty()) {
        const Size s = parse_size(size, "--size", 1, 65536);
        l.width = s.width;
        l.height = s.height;
    }
    l.y_stride = y_stride;
    l.c_stride = c_stride;
    if (!layout.empty()) l.order = order_named(layout, "--layout");
    if (!pix_fmt.empty()) {
        // Refused even when the two agree, as with nv21 in both.
        if (!layout.empty()) usage_error("--pix-fmt and --layout both give the layout: give one of them");
        const std::string p = pix_fmt;
        // The planar names set both the order and planar: yv12 is CrCb and the others CbCr. nv12
        // and nv21 set the order alone and leave planar at its default.
        if (p == "yuv420p" || p == "i420" || p == "yuvj420p") l.order = ChromaOrder::CbCr, l.planar = true;
        else if (p == "yv12") l.order = ChromaOrder::CrCb, l.planar = true;
        else if (p == "nv12" || p == "nv21") l.order = order_named(p, "--pix-fmt");
        else
            usage_error("--pix-fmt " + p + ": unknown layout" +
                        did_you_mean(p, {"nv12", "nv21", "yuv420p", "i420", "yuvj420p", "yv12"}) +
                        "; expected nv12, nv21, yuv420p, i420, yuvj420p or yv12");
    }
    // Without --range neither branch runs and full_range keeps its default; the same holds for the
    // matrix below.
    if (range == "full") l.full_range = true;
    else if (range == "limited") l.full_range = false;
    else if (!range.empty())
        usage_error("--range " + range + ": unknown range" + did_you_mean(range, {"full", "limited"}) +
                    "; expected full or limited");
    if (matrix == "bt601") l.matrix = Matrix::Bt601;
    else if (matrix == "bt709") l.matrix = Matrix::Bt709;
    else if (matrix == "bt2020") l.matrix = Matrix::Bt2020;
    else if (!matrix.empty())
        usage_error("--matrix " + matrix + ": unknown matrix" + did_you_mean(matrix, {"bt601", "bt709", "bt2020"}) +
                    "; expected bt601, bt709 or bt2020");
    return l;
}

// Accepts 1 to 2^40 (1099511627776) pixels; without the flag the limit is kDefaultMaxPixels.
uint64_t RawOptions::pixel_limit() const {
    return max_pixels.empty() ? kDefaultMaxPixels : parse_uint(max_pixels, "--max-pixels", 1, uint64_t(1) << 40);
}

// Takes all-lower or all-upper spelling, so "Nv12" is refused. There is no return after
// usage_error: the function relies on it not coming back. The flag is passed in because --layout
// and --pix-fmt share this check.
ChromaOrder order_named(const std::string &s, const char *flag) {
    if (s == "nv12" || s == "NV12") return ChromaOrder::CbCr;
    if (s == "nv21" || s == "NV21") return ChromaOrder::CrCb;
    usage_error(std::string(flag) + " " + s + ": expected nv12 or nv21" + did_you_mean(s, {"nv12", "nv21"}));
}

void VisualOptions::add(CLI::App &app) {
    app.add_option("--mask", mask, "PNG of where and how much the chroma moved")
        ->group(kPictureGroup)
        ->type_name("FILE")
        ->check(named());
    app.add_option("--compare", compare, "PNG of before and after side by side")
        ->group(kPictureGroup)
        ->type_name("FILE")
        ->check(named());
    app.add_option("--crop", crop, "region X,Y,W,H of the comparison")->group(kPictureGroup)->type_name("X,Y,W,H");
    // CLI11 checks the range during the parse, so 0 or 17 ends there and write gets a zoom from 1
    // to 16.
    app.add_option("--zoom", zoom, "enlargement of the comparison, 1 to 16")
        ->check(CLI::Range(1, 16))
        ->group(kPictureGroup)
        ->type_name("N");
    app.add_option("--frame", frame, "frame of a clip that --mask and --compare show (default 0)")
        ->group(kPictureGroup)
        ->type_name("N");
}

// Writes only the pictures that were asked for, and nothing when both names are empty. Both frames
// are only read.
void VisualOptions::write(const Frame &before, const Frame &after) const {
    if (!mask.empty()) {
        const Image m = change_mask(before, after);
        write_png(mask, m.rgb.data(), m.width, m.height);
    }
    if (!compare.empty()) {
        // The namespace is spelled out because the member compare, a file name, hides the
        // function. --crop is read only when a comparison is written; without it an empty Crop{}
        // is passed on.
        const Image c = cactool::compare(before, after, crop.empty() ? Crop{} : parse_crop(crop, "--crop"), zoom);
        write_png(compare, c.rgb.data(), c.width, c.height);
    }
}

}  // namespace cactool
