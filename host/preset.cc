/*
 * Builds the table of named tunings on first use and looks names up in it by exact match, turning
 * an unknown name into an error that lists the valid ones.
 */
#include "preset.h"

#include "args.h"

namespace cactool {

namespace {

// Works on a copy, so the base stays as it was and everything but these four thresholds carries
// over. For "safe" the first stage passes the base's own edgeTH and bgRatioMin, so only lumaTH
// (200) and rgRatioMax (108) are new.
Tuning with(Tuning t, int edgeTH, int lumaTH, int rgMax, int bgMin) {
    t.threshold.edgeTH = edgeTH;
    t.threshold.lumaTH = lumaTH;
    t.threshold.rgRatioMax = rgMax;
    t.threshold.bgRatioMin = bgMin;
    return t;
}

}  // namespace

const std::vector<Preset> &presets() {
    // Initialised once, even if threads race here; the const list never reallocates, so references
    // handed out by preset_named stay valid.
    static const std::vector<Preset> list = [] {
        const Tuning d = Tuning::defaults(), c = cleanup_tuning();
        const cac_threshold_t &dt = d.threshold, &ct = c.threshold;
        return std::vector<Preset>{
            {"safe", "more margin than the defaults: lumaTH 200, R/G at most 108; after a realignment lumaTH 222",
             {with(d, dt.edgeTH, 200, 108, dt.bgRatioMin), with(c, ct.edgeTH, 222, ct.rgRatioMax, ct.bgRatioMin)}},
            {"default", "the defaults (blue-side fringes only); after a realignment the clean-up tuning",
             {d, c}},
            // After a realignment B/G at least 64: below it (yellow and orange detail) the clean-up
            // at these low thresholds took back most of what the realignment removed.
            {"strong", "both sides of fringes: lumaTH 222, every ratio admitted; after a realignment edgeTH 10, "
                       "lumaTH 160, B/G at least 64 (removes more; not realigned it can make mildly fringed pictures slightly worse)",
             {with(d, dt.edgeTH, 222, 32640, 0), with(c, 10, 160, ct.rgRatioMax, 64)}},
        };
    }();
    return list;
}

const Preset &preset_named(const std::string &name, const std::string &flag) {
    std::vector<std::string> names;
    for (const Preset &p : presets()) {
        if (p.name == name) return p;
        names.push_back(p.name);
    }
    const std::string near = nearest(name, names);
    std::string all;
    for (const std::string &n : names) all += (all.empty() ? "" : ", ") + n;
    // This call must not return: no Preset is left to give back. Without a near name the hint is
    // dropped.
    tuning_error(flag + " " + name + ": unknown preset" + (near.empty() ? "" : " (did you mean " + near + "?)") +
                "; the presets are " + all);
}

}  // namespace cactool
