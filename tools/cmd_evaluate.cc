// cactool evaluate: fringes of several strengths added to the chart and photographs,
// corrected with one tuning or each of a grid, and measured against the unfringed pictures.
#include <algorithm>
#include <fstream>
#include <map>
#include <iostream>
#include <memory>

#include "args.h"
#include "commands.h"
#include "lateral.h"
#include "library.h"
#include "measure.h"
#include "options.h"
#include "sample.h"
#include "spelling.h"

namespace cactool {

namespace {

struct EvaluateOptions {
    std::vector<std::string> photos;
    std::vector<std::string> shifts = {"0", "0.5", "1.0", "1.5", "2.5"};
    uint32_t width = 1280;
    bool json = false;
    std::string grid, lateral = "off", references = "cleaned", residual = "on";
    TuningOptions tuning;
};

// Budget of the estimate that finds a photograph's own aberration: far more points than a
// frame's default, so that only what the whole picture shows clearly is undone.
constexpr uint32_t kOwnPoints = 16384;

struct Case {
    std::string image;
    double shift;
    std::shared_ptr<const cac_lateral_model_t> own;  // the picture's own aberration, undone (null: none)
    std::shared_ptr<const Frame> clean;
    std::shared_ptr<const std::vector<uint8_t>> band;
    Frame before;
    Frame realigned;                // before, realigned (a copy of before when off)
    cac_lateral_model_t model{};    // the model the realignment used
    int accepted = -1;              // in auto: whether the frame's estimate was accepted
};

// A photograph's own lateral aberration as the library measures it on the unfringed
// picture: a high budget, the default gate (no margin: quadrants that agree, small standard
// errors, no rotation or shear), each channel alone. Null when no channel is accepted.
std::shared_ptr<const cac_lateral_model_t> own_aberration(Library &lib, const std::string &name,
                                                          const Frame &plain) {
    Frame f = plain;
    const cac_lateral_frame_t view = lateral_view(f);
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    o.maxPoints = kOwnPoints;
    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    const FrameResult r = lib.call([&] { return cac_lateral_estimate(&view, &o, &e); });
    if (r.status != 0) throw Error(kLibraryFailed, refusal_message(name, 0, r, Tuning::defaults()));
    if (!e.accepted || cac_lateral_model_is_identity(&e.model, f.width, f.height)) return nullptr;
    return std::make_shared<const cac_lateral_model_t>(e.model);
}

// The chart and each photograph, unfringed and with each added aberration. With cleaned
// references a photograph's own lateral aberration, where it is clearly measured, is undone
// in the scene before anything is added, so that the clean picture holds none and removing
// the photograph's own is not scored as damage.
std::vector<Case> make_cases(Library &lib, const std::vector<std::string> &photos, const std::vector<double> &shifts,
                             uint32_t width, bool cleaned) {
    struct Source {
        std::string name;
        Scene scene;
        uint32_t w, h;
        bool photo;
    };
    std::vector<Source> sources;
    const uint32_t cw = width & ~1u, chh = (width * 3 / 4) & ~1u;
    sources.push_back({"chart", chart_scene(cw, chh), cw, chh, false});
    for (const std::string &p : photos) {
        uint32_t w, h;
        photo_size(p, width, w, h);
        const size_t slash = p.find_last_of('/');
        sources.push_back({slash == std::string::npos ? p : p.substr(slash + 1), photo_scene(p, w, h), w, h, true});
    }
    std::vector<Case> cases;
    for (const Source &s : sources) {
        Frame plain = render(s.scene, s.w, s.h, 0, ChromaOrder::CrCb);
        // The chart is drawn without aberration of its own.
        const auto own = cleaned && s.photo ? own_aberration(lib, s.name, plain) : nullptr;
        auto clean = std::make_shared<const Frame>(own ? render(s.scene, s.w, s.h, 0, ChromaOrder::CrCb, own.get())
                                                       : std::move(plain));
        auto band = std::make_shared<const std::vector<uint8_t>>(edge_band(*clean));
        for (double shift : shifts)
            cases.push_back({s.name, shift, own, clean, band,
                             shift == 0 ? *clean : render(s.scene, s.w, s.h, shift, ChromaOrder::CrCb, own.get()),
                             Frame{}, cac_lateral_model_t{}, -1});
    }
    return cases;
}

// One line per picture whose own aberration was undone, before the results.
void print_references(const std::vector<Case> &cases, bool cleaned) {
    if (!cleaned) {
        std::printf("references: the pictures as they are (their own lateral aberration kept)\n");
        return;
    }
    int undone = 0, photos = 0;
    std::string last;
    for (const Case &c : cases) {
        if (c.image == last || c.image == "chart") continue;
        last = c.image, ++photos;
        if (!c.own) continue;
        ++undone;
        std::printf("reference %-28s own aberration undone: %s\n", c.image.c_str(), model_line(*c.own).c_str());
    }
    std::printf("references: %d of %d photographs had their own lateral aberration undone\n", undone, photos);
}

// The realignment of every case, once: a model file for all, auto (each frame's own
// estimate, gated), or chart (each strength's model calibrated from the chart of that
// strength, as a camera would be calibrated from chart captures, then used for every
// picture of that strength).
void realign_cases(Library &lib, std::vector<Case> &cases, const std::string &arg, bool residual, uint32_t threads) {
    const bool chart = arg == "chart";
    LateralChoice choice = LateralChoice::parse(chart ? "off" : arg, {"chart"});
    choice.residual = residual;
    std::map<double, cac_lateral_model_t> calibrated;
    if (chart)
        for (Case &c : cases) {
            if (c.image != "chart") continue;
            const cac_lateral_frame_t view = lateral_view(c.before);
            cac_lateral_estimate_t e{};
            e.size = sizeof(e);
            const FrameResult r = lib.call([&] { return cac_lateral_estimate(&view, nullptr, &e); });
            if (r.status != 0) throw Error(kLibraryFailed, refusal_message(c.image, 0, r, Tuning::defaults()));
            calibrated[c.shift] = e.model;
        }
    for (Case &c : cases) {
        c.realigned = c.before;
        LateralChoice one = choice;
        if (chart) {
            one.mode = LateralChoice::Mode::Model;
            one.model = calibrated.at(c.shift);
        }
        Realigner r(lib, one, threads);  // one frame each: no smoothing across cases
        const FrameResult res = r.process(c.realigned);
        if (res.status != 0) throw Error(kLibraryFailed, refusal_message(c.image, 0, res, Tuning::defaults()));
        c.model = r.model();
        if (r.estimating()) c.accepted = r.estimate().accepted;
    }
}

// The first three measures are errors against the clean picture. The last compares the result with
// the fringed input, so it tells how far the stages moved the picture, not how good it is. The two
// percentages are relative to the input's edge-band error: from 4 down to 1 is -75, and an input
// without error gives 0.
struct Outcome {
    Fringe before, realigned, after, moved;
    double stage1() const { return before.band > 0 ? 100.0 * (realigned.band - before.band) / before.band : 0.0; }
    double change() const { return before.band > 0 ? 100.0 * (after.band - before.band) / before.band : 0.0; }
};

// Runs only the edge correction, starting from the stored realigned frames, so a grid can call it
// for each tuning without realigning again. Result i belongs to case i, and the summaries rely on
// that pairing.
std::vector<Outcome> run_cases(Library &lib, const std::vector<Case> &cases, const StageTunings &tunings) {
    std::vector<Outcome> out;
    for (const Case &c : cases) {
        // Chosen for each case, since two pictures in one run can have different models.
        const Tuning &t = tunings.after(c.model, c.before.width, c.before.height);
        // The correction works in place, and the stored frame must stay as it is for the next
        // tuning.
        Frame after = c.realigned;
        const FrameResult r = lib.process(after, t);
        if (r.status != 0) throw Error(kLibraryFailed, refusal_message(c.image, 0, r, t));
        out.push_back({fringe(c.before, *c.clean, *c.band), fringe(c.realigned, *c.clean, *c.band),
                       fringe(after, *c.clean, *c.band), fringe(after, c.before, *c.band)});
    }
    return out;
}

// The summary of one stage over the cases: the chart's and the photographs' mean change
// of the edge-band error, the chart's at 1.5 px, the worst change of any fringed case,
// the most error left in an unfringed frame and the largest move away from edges.
struct Summary {
    // worst starts far below -100%, the lowest change possible, so the first fringed case replaces
    // it. summarize turns it back to 0 if there was no such case.
    double chart = 0, c15 = 0, photo = 0, worst = -1e9, clean_added = 0, elsewhere = 0;
    std::string worst_at;
};

// With realigned_only the figures describe the first stage, otherwise both together. Each fringed
// case has equal weight in its mean: chart changes of -40 and -60 give -50, whatever their
// strengths.
Summary summarize(const std::vector<Case> &cases, const std::vector<Outcome> &o, bool realigned_only) {
    Summary s;
    int nc = 0, np = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Fringe &out = realigned_only ? o[i].realigned : o[i].after;
        const double change = realigned_only ? o[i].stage1() : o[i].change();
        // The movement was measured after both stages, so it says nothing about the realignment
        // alone and stays 0 in that row.
        if (!realigned_only) s.elsewhere = std::max(s.elsewhere, o[i].moved.outside);
        // Without fringes there is no error to take a percentage of. Such a case counts by the
        // error it gained, and is kept out of the means and the worst change.
        if (cases[i].shift == 0) {
            s.clean_added = std::max(s.clean_added, out.band - o[i].before.band);
            continue;
        }
        // The worst case has the highest change, that is the least improvement: -20 replaces -80.
        if (change > s.worst) {
            s.worst = change;
            char at[96];
            std::snprintf(at, sizeof at, "%s@%.2g", cases[i].image.c_str(), cases[i].shift);
            s.worst_at = at;
        }
        if (cases[i].image == "chart") {
            s.chart += change, ++nc;
            // Exact comparison is enough, as 1.5 has an exact binary value. The column stays 0 if
            // that strength was not asked for.
            if (cases[i].shift == 1.5) s.c15 = change;
        } else {
            s.photo += change, ++np;
        }
    }
    if (nc) s.chart /= nc;
    if (np) s.photo /= np;
    if (s.worst == -1e9) s.worst = 0;
    return s;
}

void print_summary(const std::string &label, const Summary &s) {
    std::printf("%-70s %+6.1f%% %+6.1f%% %+6.1f%% %+6.1f%% %7.3f %7.4f  %s\n", label.c_str(), s.chart, s.c15, s.photo,
                s.worst, s.clean_added, s.elsewhere, s.worst_at.c_str());
    // Flushed line by line, so a long grid shows each result as soon as it is ready, even through
    // a pipe.
    std::fflush(stdout);
}

// One line per tuning of the grid, after the realignment when there is one (and then a
// first line for the realignment alone).
void print_grid(Library &lib, const std::vector<Case> &cases, const StageTunings &base, const std::string &grid,
                bool realigned) {
    const nlohmann::json list = parse_json(read_json_file(grid, "--grid", "grid of tunings"), grid);
    if (!list.is_array()) usage_error(grid + ": expected a JSON array of tuning objects");
    std::printf("%-70s %7s %7s %7s %7s %7s %7s  %s\n", "tuning", "chart", "c1.5", "photos", "worst", "clean+", "elsew",
                "worst case");
    bool first = true;
    for (const nlohmann::json &j : list) {
        StageTunings t = base;
        for (Tuning *one : {&t.plain, &t.cleanup}) {
            one->merge_json(j, grid);
            one->validate(grid);
        }
        const std::vector<Outcome> o = run_cases(lib, cases, t);
        if (first && realigned) print_summary("(realignment alone)", summarize(cases, o, true));
        first = false;
        print_summary(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), summarize(cases, o, false));
    }
}

// Per strength: the chart's change and the photographs' mean and worst change, after
// the realignment and after both stages.
void print_strengths(const std::vector<Case> &cases, const std::vector<Outcome> &o) {
    std::printf("\n%6s %12s %12s %12s %12s %12s %12s\n", "shift", "chart real.", "chart both", "photos real.",
                "photos both", "worst real.", "worst both");
    // The distinct strengths in order of first use; one given twice still gets a single row.
    std::vector<double> shifts;
    for (const Case &c : cases)
        if (std::find(shifts.begin(), shifts.end(), c.shift) == shifts.end()) shifts.push_back(c.shift);
    for (double shift : shifts) {
        double c1 = 0, c2 = 0, p1 = 0, p2 = 0, w1 = -1e9, w2 = -1e9;
        int np = 0;
        for (size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].shift != shift) continue;
            // At strength 0 these are absolute errors, otherwise percentages. The two kinds never
            // mix within a row, because each row covers one strength.
            const double a = shift == 0 ? o[i].realigned.band : o[i].stage1();
            const double b = shift == 0 ? o[i].after.band : o[i].change();
            // The worst values cover the chart and the photographs together. Each strength was
            // taken from a case, so the starting value never reaches the output.
            w1 = std::max(w1, a), w2 = std::max(w2, b);
            if (cases[i].image == "chart") {
                c1 = a, c2 = b;
            } else {
                p1 += a, p2 += b, ++np;
            }
        }
        if (np) p1 /= np, p2 /= np;
        // Unfringed pictures have no error to remove: their rows show the error added.
        const char *f = shift == 0 ? "%6.2f %12.3f %12.3f %12.3f %12.3f %12.3f %12.3f\n"
                                   : "%6.2f %+11.1f%% %+11.1f%% %+11.1f%% %+11.1f%% %+11.1f%% %+11.1f%%\n";
        std::printf(f, shift, c1, c2, p1, p2, w1, w2);
    }
}

int run_evaluate(const EvaluateOptions &opt) {
    const StageTunings base = opt.tuning.stages();
    std::vector<double> shifts;
    for (const std::string &t : opt.shifts) shifts.push_back(parse_real(t, "--shifts", 0, 20));
    if (opt.references != "cleaned" && opt.references != "as-is")
        usage_error("--references " + opt.references + ": expected cleaned or as-is" +
                    did_you_mean(opt.references, {"cleaned", "as-is"}));
    Library lib(false);
    const bool cleaned = opt.references == "cleaned";
    std::vector<Case> cases = make_cases(lib, opt.photos, shifts, opt.width, cleaned);
    if (!opt.json) print_references(cases, cleaned);
    realign_cases(lib, cases, opt.lateral, opt.residual == "on", base.plain.numThreads);
    if (!opt.grid.empty()) {
        print_grid(lib, cases, base, opt.grid, opt.lateral != "off");
        return kOk;
    }
    const std::vector<Outcome> o = run_cases(lib, cases, base);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    if (!opt.json)
        std::printf("%-28s %6s %9s %9s %7s %9s %7s %9s %9s %9s  %s\n", "image", "shift", "band in", "realigned",
                    "change", "band out", "change", "whole in", "whole out", "elsewhere", "red k1, blue k1");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const Outcome &r = o[i];
        if (opt.json)
            rows.push_back({{"image", c.image}, {"shift", c.shift}, {"bandBefore", r.before.band},
                            {"bandRealigned", r.realigned.band}, {"bandAfter", r.after.band},
                            {"wholeBefore", r.before.whole}, {"wholeAfter", r.after.whole},
                            {"movedElsewhere", r.moved.outside}, {"lateral", model_json(c.model)},
                            {"ownLateral", c.own ? model_json(*c.own) : nlohmann::ordered_json()}});
        else
            std::printf("%-28s %6.2f %9.3f %9.3f %+6.0f%% %9.3f %+6.0f%% %9.3f %9.3f %9.4f  %+.5f %+.5f%s\n",
                        c.image.c_str(), c.shift, r.before.band, r.realigned.band, r.stage1(), r.after.band,
                        r.change(), r.before.whole, r.after.whole, r.moved.outside, c.model.red.k1, c.model.blue.k1,
                        c.accepted == 0 ? " (refused)" : "");
    }
    if (opt.json) std::cout << rows.dump(1) << "\n";
    else print_strengths(cases, o);
    return kOk;
}

}  // namespace

Command add_evaluate(CLI::App &parent) {
    auto o = std::make_shared<EvaluateOptions>();
    CLI::App *app = parent.add_subcommand(
        "evaluate", "add fringes of several strengths to the chart and photographs, correct and measure");
    app->add_option("--grid", o->grid, "JSON array of tunings to compare, one summary line each")
        ->type_name("FILE")
        ->check(named());
    app->add_option("photos", o->photos, "photographs (JPEG or PNG) besides the chart");
    std::string shifts;
    for (const std::string &x : o->shifts) shifts += (shifts.empty() ? "" : ",") + x;
    app->add_option("--shifts", o->shifts,
                    "aberrations at the corners in pixels, 0 to 20 each, comma-separated (default " + shifts + ")")
        ->delimiter(',')
        ->type_name("PX");
    app->add_option("--width", o->width,
                    "width of the test frames, 64 to 8192 (default " + std::to_string(o->width) + ")")
        ->check(CLI::Range(64, 8192))
        ->type_name("N");
    app->add_flag("--json", o->json, "print the results as JSON");
    app->add_option("--lateral", o->lateral,
                    "realignment before the edge correction: a lens model file, auto (each picture's own "
                    "estimate), chart (each strength's model calibrated from the chart of that strength) or "
                    "off (the default); after a model that moves something, the edge correction's defaults are "
                    "the clean-up tuning")
        ->type_name("MODE");
    app->add_option("--residual", o->residual, "the residual stage after the realignment: red and blue rebuilt at strong edges where fringes remain (on, the default, or off)")
        ->check(CLI::IsMember({"on", "off"}));
    app->add_option("--references", o->references,
                    "cleaned (the default): each photograph's own lateral aberration, where a high-budget "
                    "estimate with the library's default gate measures it, is undone before the fringes are "
                    "added, and the results are measured against that; as-is: the photographs as they are")
        ->type_name("KIND");
    o->tuning.add(*app);
    return {app, [o] { return run_evaluate(*o); }};
}

}  // namespace cactool
