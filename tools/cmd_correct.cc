// cactool correct: frames, clips and images through the library, frame by frame; several
// inputs into a folder, one process per file, several at once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <turbojpeg.h>

#include "args.h"
#include "batch.h"
#include "commands.h"
#include "lateral.h"
#include "library.h"
#include "options.h"
#include "paths.h"
#include "pipeline.h"
#include "visual.h"

namespace cactool {

namespace {

struct CorrectOptions {
    std::vector<std::string> files;  // input and output, or with -o every input
    std::string out_dir, in_format, out_format, stats_json;
    std::string lateral = "auto", residual = "on";
    std::optional<int> quality;  // none: a JPEG written back keeps its own coefficients
    unsigned jobs = 0;  // 0: the cores
    bool stats = false, verbose = false;
    RawOptions raw;
    TuningOptions tuning;
    VisualOptions visuals;
};

// What every file of a run shares, worked out once from the flags.
struct Plan {
    // A reference, so the options must outlive the plan. Worker processes get the finished plan
    // through fork and need not parse anything again.
    const CorrectOptions &o;
    LateralChoice lateral;
    StageTunings tunings;
    RawLayout raw;
    bool batch;  // -o: --stats lines start with the file's name
};

// What one frame's stages did. corrected counts the positions that the edge correction
// changed, realigned those that the realignment changed before it (-1: none ran).
struct FrameCounts {
    long corrected = 0, realigned = -1;
    std::string left_alone;  // in auto: why the realignment left the frame as it was
};

std::string stats_text(size_t index, const Frame &f, const FrameResult &r, const FrameCounts &c) {
    const double positions = double(f.width / 2) * (f.height / 2);
    char buf[240];
    std::snprintf(buf, sizeof buf,
                  "frame %zu: %ux%u, edges %ld (%.1f%% of positions), threshold %d, edge positions corrected %ld, "
                  "%.2f ms",
                  index, f.width, f.height, r.total_count, positions > 0 ? 100.0 * r.total_count / positions : 0.0,
                  r.installed_threshold, c.corrected, r.wall_ms);
    return buf;
}

// The realignment's line of --stats: the model and how many positions it moved, or why
// auto left the frame alone; in auto, how the estimate was judged.
std::string lateral_text(size_t index, const Realigner &realigner, const FrameCounts &c) {
    std::string line = "frame " + std::to_string(index) + ": lateral ";
    if (c.left_alone.empty())
        line += model_line(realigner.model()) + ", realigned " + std::to_string(c.realigned) + " positions";
    else
        line += "left the frame alone (" + c.left_alone + ")";
    if (realigner.estimating() && realigner.skipped().empty()) {
        const cac_lateral_estimate_t &e = realigner.estimate();
        line += "; " + estimate_line(e);
        if (e.accepted)
            for (int ch = 0; ch < 2; ++ch) {
                const std::string why = channel_refusal(e, photo_gate(), ch);
                if (!why.empty()) line += std::string("; ") + (ch ? "blue" : "red") + " refused: " + why;
            }
    }
    return line;
}

std::string stats_json(const std::string &file, size_t index, const Frame &f, const FrameResult &r,
                       const FrameCounts &c, const Realigner &realigner, double ms) {
    nlohmann::ordered_json j = {{"file", file},
                                {"frame", index},
                                {"width", f.width},
                                {"height", f.height},
                                {"edges", r.total_count},
                                {"threshold", r.installed_threshold},
                                {"corrected", c.corrected},
                                {"realigned", nullptr},
                                {"lateral", nullptr}};
    if (realigner.active()) {
        j["realigned"] = c.realigned;
        j["lateral"] = model_json(realigner.model());
    }
    if (realigner.estimating()) {
        j["lateralAccepted"] = realigner.estimate().accepted != 0;
        j["lateralLeftAlone"] = c.left_alone.empty() ? nlohmann::json() : nlohmann::json(c.left_alone);
    }
    j["ms"] = rounded_ms(ms);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A frame that goes through as it is, with the reason.
std::string passed_json(const std::string &file, size_t index, const Frame &f, const std::string &why) {
    nlohmann::ordered_json j = {{"file", file},   {"frame", index},      {"width", f.width},
                                {"height", f.height}, {"edges", nullptr}, {"threshold", nullptr},
                                {"corrected", 0}, {"realigned", nullptr}, {"lateral", nullptr},
                                {"unchanged", why}, {"ms", 0.0}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

[[noreturn]] void one_frame_only(const std::string &input, const std::string &output, Kind out,
                                 const std::string &how_many) {
    usage_error(output + ": a " + std::string(kind_name(out)) + " file holds one frame, but " + input + " has " +
                how_many + "; write a raw or .y4m clip");
}

// What a still picture loses when it is written as something else than itself.
void warn_lost(const std::string &input, const std::string &output, const Original &orig, Kind out) {
    std::string lost;
    if (orig.png && orig.channels == 4) lost = "its alpha channel";
    if (orig.png && !orig.wide.empty()) lost += std::string(lost.empty() ? "" : ", ") + "its 16-bit depth";
    if (!orig.png && orig.samp != TJSAMP_420 && out == Kind::Jpeg)
        lost = "its chroma sampling (a kind this writer has no name for: written as 4:2:0)";
    const bool other_kind = orig.png ? out != Kind::Png : out != Kind::Jpeg;
    if (other_kind && has_metadata(orig)) lost += std::string(lost.empty() ? "" : ", ") + "its metadata";
    if (!lost.empty()) std::fprintf(stderr, "cactool: %s: %s is not kept in %s\n", input.c_str(), lost.c_str(), output.c_str());
}

// The input opened and what its output will be, before anything is read or written.
struct FileIO {
    KindInfo out;
    std::unique_ptr<Reader> reader;
    WriteOptions wopt;
    bool repack = false;             // a raw output named for one chroma order gets its frames in it
    std::unique_ptr<Writer> writer;  // opened with the first frame: a bad input touches no output
};

FileIO open_files(const Plan &p, const std::string &input, const std::string &output) {
    const CorrectOptions &o = p.o;
    const RawLayout &raw = p.raw;
    FileIO io;
    io.out = kind_of(output, o.out_format, "--output-format");
    const KindInfo &out = io.out;
    // A JPEG written back from its coefficients finds its changed blocks against the frame
    // as read (the library's copy of it), with no copy of the planes as decoded.
    io.reader = open_reader(input, o.in_format, raw, o.raw.pixel_limit(), !(out.kind == Kind::Jpeg && !o.quality));
    const Reader &reader = *io.reader;
    if (!kind_holds_clips(out.kind) && reader.count() > 1)
        one_frame_only(input, output, out.kind, std::to_string(reader.count()));
    WriteOptions &wopt = io.wopt;
    wopt.jpeg_quality = o.quality;
    // A raw output named without a layout (.yuv, .raw) keeps a planar input's planes.
    const KindInfo in = kind_of(input, o.in_format, "--format");
    const bool in_planar = in.kind == Kind::Raw && (raw.planar || (!raw.order && in.planar));
    if (out.kind == Kind::Raw && (out.planar || (!out.order && in_planar)))
        wopt.planar = out.order ? *out.order : raw.order.value_or(in.order.value_or(ChromaOrder::CbCr));
    if (reader.kind() == Kind::Y4m && out.kind == Kind::Y4m) wopt.y4m_header = reader.y4m_header();
    wopt.frames = reader.count();
    io.repack = out.kind == Kind::Raw && out.order && !wopt.planar;
    return io;
}

// One input corrected into one output, frame by frame, each frame's lines reported as it
// is done.
class FileCorrection {
public:
    FileCorrection(const Plan &p, const std::string &input, const std::string &output, Reporter &rep)
        : p_(p), o_(p.o), vis_(p.o.visuals), input_(input), output_(output), rep_(rep),
          prefix_(p.batch ? input + ": " : ""), json_(!p.o.stats_json.empty()), io_(open_files(p, input, output)),
          // A clip of a known length is read ahead and written behind in threads of their
          // own; a single frame or a stream (which may stall) is read and written in turn.
          pipe_(*io_.reader, io_.reader->count() > 1, [this](const Item &it) { write_out(it); }),
          // Made while a clip's first frame is being read.
          lib_(o_.verbose), realigner_(lib_, p.lateral, p.tunings.plain.numThreads, input) {
        stats_.counted = o_.stats || json_;
    }

    FileStats run() {
        try {
            Item it;
            while (pipe_.next(it)) {
                if (!kind_holds_clips(io_.out.kind) && index_ > 0) one_frame_only(input_, output_, io_.out.kind, "more");
                std::shared_ptr<const Original> orig = io_.reader->original();
                if (orig && orig->grey) {
                    pass_through(it.f, *orig);
                } else {
                    correct(it, std::move(orig));
                    doing_ = "reading";
                }
                ++stats_.frames;
                rep_.frames(++index_, io_.reader->count());
            }
            doing_ = "writing";
            pipe_.finish();
        } catch (const std::bad_alloc &) {
            usage_error(input_ + ": frame " + std::to_string(index_) + ": out of memory while " + doing_ + " it");
        }
        finish();
        return stats_;
    }

private:
    // A greyscale picture: nothing for the library to do, it goes through as it is.
    void pass_through(const Frame &f, const Original &orig) {
        const char *why = "greyscale, no colour to correct";
        std::fprintf(stderr, "cactool: %s: %s: written unchanged\n", input_.c_str(), why);
        if (o_.stats) rep_.stats_line(prefix_ + "frame " + std::to_string(index_) + ": " + why + ": written unchanged");
        if (json_) rep_.json_line(passed_json(input_, index_, f, why));
        doing_ = "writing";
        io_.writer = open_writer(output_, io_.out.kind, io_.wopt);
        if (io_.out.kind == io_.reader->kind()) io_.writer->write_bytes(orig.file);
        else io_.writer->write(f, "");
    }

    // Both stages on the frame, their lines, then the frame shown and written.
    void correct(Item &it, std::shared_ptr<const Original> orig) {
        // What the library changed is counted from its own copy of the frame; ours is for
        // showing or writing back the change, and for a count that takes in a realignment.
        // A 4:2:0 JPEG written back from its coefficients takes its change from its
        // decoded planes and the corrected frame, with no copy of the frame.
        const bool edits = orig && io_.out.kind == Kind::Jpeg && !o_.quality && jpeg_edits_apply(*orig);
        const bool keep = (vis_.wanted() && index_ == vis_.frame) || (orig && !edits) ||
                          (stats_.counted && realigner_.active());
        if (keep) before_ = it.f;
        run_stages(it.f);
        if (vis_.wanted() && index_ == vis_.frame) {
            vis_.write(before_, it.f);
            shown_ = true;
        }
        write(it, std::move(orig), edits);
    }

    // The realignment and the edge correction in place, a refusal of either thrown, and
    // their lines.
    void run_stages(Frame &f) {
        doing_ = "correcting";
        const Clock::time_point t0 = Clock::now();
        FrameCounts counts;
        // The realignment's own count, from the frame between the stages.
        const auto between = [&](const Frame &realigned) {
            if (stats_.counted && realigner_.active()) counts.realigned = changed_positions(before_, realigned);
        };
        const StageResults stages = correct_stages(lib_, realigner_, p_.tunings, f, between);
        const double ms = seconds_since(t0) * 1000;
        if (stages.lateral.status != 0)
            throw Error(kLibraryFailed, refusal_message(input_, index_, stages.lateral, p_.tunings.plain));
        counts.left_alone = realigner_.left_alone();
        stats_.left_alone += realigner_.estimating() && !counts.left_alone.empty();
        if (o_.stats && realigner_.active()) rep_.stats_line(prefix_ + lateral_text(index_, realigner_, counts));
        stats_.library_ms += ms;
        if (stages.edge.status != 0)
            throw Error(kLibraryFailed, refusal_message(input_, index_, stages.edge, *stages.tuning));
        if (stats_.counted) report(f, stages.edge, counts, ms);
    }

    // The corrected frame into the output: a still written back in its own form where its
    // kind can, else the frame itself (what a still then loses said).
    void write(Item &it, std::shared_ptr<const Original> orig, bool edits) {
        doing_ = "writing";
        if (!io_.writer) io_.writer = open_writer(output_, io_.out.kind, io_.wopt);
        if (orig && io_.writer->writes_back(*orig)) {
            write_back(it.f, std::move(orig), edits);
        } else {
            if (orig) warn_lost(input_, output_, *orig, io_.out.kind);
            pipe_.write(std::move(it));  // from the corrected buffer, no copy
        }
    }

    // The edge correction's lines of --stats and --stats-json.
    void report(const Frame &f, const FrameResult &r, FrameCounts &counts, double ms) {
        // Its own changes, against the library's copy of what it was given.
        counts.corrected = lib_.changed_by_last(f);
        stats_.changed += counts.corrected > 0 || counts.realigned > 0;
        if (o_.stats) rep_.stats_line(prefix_ + stats_text(index_, f, r, counts));
        if (json_) rep_.json_line(stats_json(input_, index_, f, r, counts, realigner_, ms));
    }

    // A still picture written back in its own form: only the blocks that the library
    // changed change in the original's pixels.
    void write_back(Frame &f, std::shared_ptr<const Original> orig, bool edits) {
        // The reader's own reference goes first: where this one is then the last, the
        // original (made by the reader, not const) is moved rather than copied with its file.
        io_.reader->release_original();
        Original changed = orig.use_count() == 1 ? std::move(const_cast<Original &>(*orig)) : *orig;
        bool taken = false;
        if (edits && changed.in_frame) {
            // The frame as read: the one kept, or the library's copy of it where the
            // realignment left the frame as it came to the edge correction; else the file
            // decoded again.
            const bool as_read = p_.tunings.edge_correction &&
                                 (!realigner_.active() || cac_lateral_model_is_identity(&realigner_.model(), f.width, f.height));
            if (!before_.y.empty())
                taken = take_jpeg_edits_from(changed, f, before_.y.data(), before_.c.data(), f.pairs(), f.crows());
            else if (as_read)
                taken = take_jpeg_edits_from(changed, f, lib_.given_y(f), lib_.given_c(f), f.width / 2, f.height / 2);
            if (!taken) decode_jpeg_again(changed.file, input_, changed);
        }
        if (!taken && (!edits || !take_jpeg_edits(changed, f))) {
            if (before_.y.empty()) throw Error(kLibraryFailed, input_ + ": the frame as read was not kept");
            apply_change(changed, before_, f);
        }
        // A still picture is the only frame: what it was made from is freed before its
        // file is written back, which needs memory of its own (a JPEG's coefficients, 2
        // bytes a sample).
        before_ = Frame();
        f = Frame();
        lib_.release_scratch();
        orig.reset();
        io_.reader->release_original();
        io_.writer->write_original(changed);
    }

    // A corrected frame into the output, in the pipeline's writing thread for a clip.
    void write_out(const Item &it) {
        if (io_.repack && *io_.out.order != it.f.order)
            io_.writer->write(repack(it.f, *io_.out.order, it.f.y_stride, it.f.c_stride), it.tag);
        else
            io_.writer->write(it.f, it.tag);
    }

    // An input of no frame, or without the frame to show, fails here, before its output is kept.
    void finish() {
        if (index_ == 0) usage_error(input_ + ": holds no frame");
        if (vis_.wanted() && !shown_)
            usage_error("--frame " + std::to_string(vis_.frame) + ": " + input_ + " has only " +
                        std::to_string(index_) + " frames");
        io_.writer->commit();
    }

    const Plan &p_;
    const CorrectOptions &o_;
    const VisualOptions &vis_;
    const std::string &input_, &output_;
    Reporter &rep_;
    const std::string prefix_;  // of --stats lines
    const bool json_;           // --stats-json
    FileIO io_;
    Pipeline pipe_;
    Library lib_;
    Realigner realigner_;
    FileStats stats_;
    Frame before_;  // the frame as read, when it is kept
    size_t index_ = 0;
    bool shown_ = false;
    const char *doing_ = "reading";
};

// Corrects one input into one output; frames reported as they are done.
FileStats correct_file(const Plan &p, const std::string &input, const std::string &output, Reporter &rep) {
    return FileCorrection(p, input, output, rep).run();
}

// The output of `input` in the folder: its name, with the extension of --output-format
// when one is given.
std::string output_in(const std::string &dir, const std::string &input, const std::string &format) {
    // For example, "in/clip.nv12" into "out" with the format "Y4M" becomes "out/clip.y4m". Without
    // a format the name is kept as it is.
    const size_t slash = input.find_last_of('/');
    std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    if (!format.empty()) {
        const KindInfo k = kind_of("-", format, "--output-format");
        std::string ext = format;
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        // Planar formats share the extension yuv, and jpeg is shortened to jpg, whatever spelling
        // was typed.
        if (k.planar) ext = "yuv";
        if (ext == "jpeg") ext = "jpg";
        // A dot at the very start belongs to a hidden file's name and does not begin an extension:
        // ".clip" becomes ".clip.y4m".
        const size_t dot = base.find_last_of('.');
        base = (dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) + "." + ext;
    }
    // back() needs a non-empty folder name, which holds because a batch run starts only when -o
    // has a value.
    return dir + (dir.back() == '/' ? "" : "/") + base;
}

int run_correct(const CorrectOptions &o) {
    const VisualOptions &vis = o.visuals;
    const bool batch = !o.out_dir.empty();
    // Every file the run reads and writes, checked before any of them is opened.
    RunFiles files;
    std::vector<std::string> inputs, outputs;
    if (batch) {
        if (vis.wanted()) usage_error(std::string(vis.mask.empty() ? "--compare" : "--mask") +
                                      " shows one file: leave out -o, or correct that file alone");
        std::map<std::string, std::string> seen;
        for (const std::string &in : o.files) {
            if (in == "-") usage_error("-: standard input cannot be one of several inputs (-o)");
            const std::string out = output_in(o.out_dir, in, o.out_format);
            kind_of(out, o.out_format, "--output-format");  // a name of no known kind fails before any work
            if (!seen.emplace(out, in).second)
                usage_error(in + " and " + seen[out] + " would both be written to " + out);
            inputs.push_back(in);
            outputs.push_back(out);
        }
    } else {
        if (o.files.size() != 2)
            usage_error(o.files.size() < 2 ? "correct: needs an input and an output (or -o DIR for several inputs)"
                                           : "correct: unexpected argument '" + o.files[2] +
                                                 "' (one input and one output; -o DIR corrects several inputs "
                                                 "into a folder)");
        inputs.push_back(o.files[0]);
        outputs.push_back(o.files[1]);
    }
    for (const std::string &in : inputs) files.input("the input", in);
    for (const std::string &out : outputs) files.output("the output", out);
    if (o.lateral != "auto" && o.lateral != "off") files.input("--lateral", o.lateral);
    files.input("--tuning", o.tuning.file);
    files.output("--mask", vis.mask);
    files.output("--compare", vis.compare);
    files.output("--stats-json", o.stats_json);
    files.check();
    Plan p{o, LateralChoice::parse(o.lateral), o.tuning.stages(), o.raw.layout_of(), batch};
    p.lateral.residual = o.residual == "on";
    if (!vis.crop.empty()) parse_crop(vis.crop, "--crop");
    if (batch) {
        struct stat st;
        if (::stat(o.out_dir.c_str(), &st) != 0 && ::mkdir(o.out_dir.c_str(), 0755) != 0 && errno != EEXIST)
            usage_error("-o " + o.out_dir + ": cannot create the folder: " + std::strerror(errno));
        if (::stat(o.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            usage_error("-o " + o.out_dir + ": not a folder");
    }
    std::unique_ptr<OutputFile> json;
    if (!o.stats_json.empty()) json = std::make_unique<OutputFile>(o.stats_json);
    int status = kOk;
    const Clock::time_point t0 = Clock::now();
    RunSummary summary;
    summary.files = p.batch ? inputs.size() : 1;
    summary.estimating = p.lateral.mode == LateralChoice::Mode::Auto;
    summary.counted = o.stats || json;
    if (p.batch) {
        const FileJob job = [&](size_t i, Reporter &rep) { return correct_file(p, inputs[i], outputs[i], rep); };
        status = run_batch(inputs, o.jobs, job, json.get(), summary);
    } else {
        Progress progress(1);
        DirectReporter rep(progress, json.get());
        summary.add(correct_file(p, o.files[0], o.files[1], rep));
        progress.finish();
    }
    if (json) {
        const std::string line = summary.json(seconds_since(t0) * 1000);
        json->write(line.data(), line.size());
        json->write("\n", 1);
        json->commit();
    }
    return status;
}

}  // namespace

Command add_correct(CLI::App &parent) {
    auto o = std::make_shared<CorrectOptions>();
    CLI::App *app = parent.add_subcommand("correct", "correct a frame, a clip or an image, or several into a folder");
    app->add_option("files", o->files,
                    "INPUT OUTPUT: a frame, clip or image and where to write it, the kind following the name "
                    "('-': standard input or output); with -o, every input")
        ->required();
    app->add_option("-o,--output-dir", o->out_dir,
                    "correct every input into this folder (made if missing), each under its own name")
        ->type_name("DIR")
        ->check(named());
    app->add_option("--jobs", o->jobs, "files corrected at once with -o, 1 to 1024 (default: the cores)")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");
    app->add_option("--format", o->in_format, "kind of the input (default: from its name): " + format_list())
        ->type_name("NAME");
    app->add_option("--output-format", o->out_format, "kind of the output, the same names (with -o: its extension)")
        ->type_name("NAME");
    app->add_option("--quality", o->quality,
                    "JPEG quality of the output (default 95); a JPEG corrected into a JPEG keeps its own "
                    "encoding except in the blocks the correction changes, unless this is given: then the "
                    "whole picture is encoded again at this quality, 1 to 100")
        ->check(CLI::Range(1, 100))
        ->type_name("N");
    app->add_flag("--stats", o->stats,
                  "print a line per frame: its edge positions, the installed threshold, the positions that the edge "
                  "correction changed and the time; with a realignment, a line before it: the model and the "
                  "positions it moved, or in auto why it left the frame alone");
    app->add_option("--stats-json", o->stats_json,
                    "write to FILE or '-' (standard output) one JSON object per frame: file, frame, width, height, "
                    "edges, threshold, corrected (positions the edge correction changed), realigned (those the "
                    "realignment changed; null without one), lateral (the model or null), in auto lateralAccepted "
                    "and lateralLeftAlone (why it left the frame alone, or null), ms (3 decimals), and unchanged "
                    "(why, for a frame that went through as it was); one object per failed file (file, status, "
                    "error); and last one {\"summary\": {...}}: files, frames, failed, failures, unchanged (files "
                    "with no position changed), lateralLeftAlone (frames; null unless auto), libraryMs, ms")
        ->type_name("FILE")
        ->check(named());
    app->add_option("--lateral", o->lateral,
                    "realign red and blue before the edge correction: a lens model file (as 'cactool "
                    "calibrate' prints it), auto (the default: estimated from each frame, smoothed over a clip, "
                    "gated for photographs) or off; after a model that moves something, the edge correction's defaults are the "
                    "clean-up tuning")
        ->type_name("MODE");
    app->add_option("--residual", o->residual, "the residual stage after the realignment: red and blue rebuilt at strong edges where fringes remain (on, the default, or off)")
        ->check(CLI::IsMember({"on", "off"}));
    app->add_flag("-v,--verbose", o->verbose, "print the library's log lines");
    o->raw.add(*app);
    o->visuals.add(*app);
    o->tuning.add(*app);
    return {app, [o] { return run_correct(*o); }};
}

}  // namespace cactool
