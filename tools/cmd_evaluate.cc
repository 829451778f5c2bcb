// cactool evaluate: fringes of several strengths added to the chart and photographs,
// corrected with one tuning or each of a grid, and measured against the unfringed pictures.
#include <fstream>
#include <iostream>
#include <memory>

#include "args.h"
#include "commands.h"
#include "library.h"
#include "measure.h"
#include "options.h"
#include "sample.h"

namespace cactool {

namespace {

struct EvaluateOptions {
    std::vector<std::string> photos;
    std::vector<std::string> shifts = {"0", "0.5", "1.0", "1.5", "2.5"};
    uint32_t width = 1280;
    bool json = false;
    std::string grid;
    TuningOptions tuning;
};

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
        if (r.status != 0) throw Error(kLibraryFailed, refusal_message(c.image, 0, r, t));
        out.push_back({fringe(c.before, *c.clean, *c.band), fringe(after, *c.clean, *c.band),
                       fringe(after, c.before, *c.band)});
    }
    return out;
}

// One line per tuning of the grid: the chart's and the photographs' mean change of the
// edge-band error, the worst change of any fringed case, the error added to unfringed
// frames and the largest move away from edges.
void print_grid(Library &lib, const std::vector<Case> &cases, const Tuning &base, const std::string &grid) {
    std::ifstream in(grid);
    if (!in) usage_error(grid + ": cannot open the grid");
    const nlohmann::json list = parse_json({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, grid);
    if (!list.is_array()) usage_error(grid + ": expected a JSON array of tuning objects");
    std::printf("%-70s %7s %7s %7s %7s %7s %7s  %s\n", "tuning", "chart", "c1.5", "photos", "worst", "clean+", "elsew",
                "worst case");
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
        if (worst > -1e9) std::snprintf(at, sizeof at, "%s@%.2g", cases[worst_at].image.c_str(), cases[worst_at].shift);
        std::printf("%-70s %+6.1f%% %+6.1f%% %+6.1f%% %+6.1f%% %7.3f %7.4f  %s\n",
                    j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(), nc ? chart / nc : 0.0,
                    c15, np ? photo / np : 0.0, worst, clean_added, elsewhere, at);
        std::fflush(stdout);
    }
}

int run_evaluate(const EvaluateOptions &opt) {
    const Tuning base = opt.tuning.resolve();
    std::vector<double> shifts;
    for (const std::string &t : opt.shifts) shifts.push_back(parse_real(t, "--shifts", 0, 20));
    const std::vector<Case> cases = make_cases(opt.photos, shifts, opt.width);
    Library lib(false);
    if (!opt.grid.empty()) {
        print_grid(lib, cases, base, opt.grid);
        return kOk;
    }
    const std::vector<Outcome> o = run_cases(lib, cases, base);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    if (!opt.json)
        std::printf("%-28s %6s %9s %9s %7s %9s %9s %9s\n", "image", "shift", "band in", "band out", "change",
                    "whole in", "whole out", "elsewhere");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const Outcome &r = o[i];
        if (opt.json)
            rows.push_back({{"image", c.image}, {"shift", c.shift}, {"bandBefore", r.before.band},
                            {"bandAfter", r.after.band}, {"wholeBefore", r.before.whole},
                            {"wholeAfter", r.after.whole}, {"movedElsewhere", r.moved.outside}});
        else
            std::printf("%-28s %6.2f %9.3f %9.3f %+6.0f%% %9.3f %9.3f %9.4f\n", c.image.c_str(), c.shift,
                        r.before.band, r.after.band, r.change(), r.before.whole, r.after.whole, r.moved.outside);
    }
    if (opt.json) std::cout << rows.dump(1) << "\n";
    return kOk;
}

}  // namespace

Command add_evaluate(CLI::App &parent) {
    auto o = std::make_shared<EvaluateOptions>();
    CLI::App *app = parent.add_subcommand(
        "evaluate", "add fringes of several strengths to the chart and photographs, correct and measure");
    app->add_option("--grid", o->grid, "JSON array of tunings to compare, one summary line each");
    app->add_option("photos", o->photos, "photographs (JPEG or PNG) besides the chart");
    app->add_option("--shifts", o->shifts, "aberrations at the corners in pixels, 0 to 20 each")->delimiter(',');
    app->add_option("--width", o->width, "width of the test frames (default 1280)")->check(CLI::Range(64, 8192));
    app->add_flag("--json", o->json, "print the results as JSON");
    o->tuning.add(*app);
    return {app, [o] { return run_evaluate(*o); }};
}

}  // namespace cactool
