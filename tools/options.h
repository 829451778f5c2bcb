// Flag groups that several commands share, as records: each registers its flags on a
// command and turns what was typed into the values the command uses.
#pragma once

#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "io.h"
#include "lateral.h"
#include "tuning.h"
#include "visual.h"

namespace cactool {

// Refuses an empty value of a flag that names a file, which would otherwise be taken
// for the flag not given.
const CLI::Validator &named();

// Every tuning value of the request, as a flag of its own name (--lumaTH 60, --rGain 140,
// --gammaR srgb), over a JSON tuning file (--tuning) over a preset (--preset, else the
// defaults).
struct TuningOptions {
    std::string file, preset;
    std::map<std::string, std::string> values;  // flag name without "--" -> text
    void add(CLI::App &app);
    // The tuning of frames that are not realigned.
    Tuning resolve() const { return stages().plain; }
    // The same over other defaults (no preset).
    Tuning resolve(const Tuning &base) const;
    // Both stages' tunings: the preset's (or the defaults and the clean-up tuning) with
    // the file and the flags over each.
    StageTunings stages() const;
};

// The geometry of raw frames and the largest frame any reader accepts.
struct RawOptions {
    std::string size, layout, pix_fmt, max_pixels, range, matrix;
    uint32_t y_stride = 0, c_stride = 0;
    void add(CLI::App &app);
    RawLayout layout_of() const;
    uint64_t pixel_limit() const;
};

// "nv12" or "nv21", named by `flag` in messages.
ChromaOrder order_named(const std::string &s, const char *flag);

// Pictures of one frame's change: the mask, the side-by-side comparison.
struct VisualOptions {
    std::string mask, compare, crop;
    uint32_t zoom = 1;
    size_t frame = 0;
    void add(CLI::App &app);
    bool wanted() const { return !mask.empty() || !compare.empty(); }
    void write(const Frame &before, const Frame &after) const;
};

}  // namespace cactool
