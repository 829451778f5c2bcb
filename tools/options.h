// Flag groups that several commands share, as records: each registers its flags on a
// command and turns what was typed into the values the command uses.
#pragma once

#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "io.h"
#include "tuning.h"
#include "visual.h"

namespace cactool {

// Every tuning value of the request, as a flag of its own name (--lumaTH 60, --rGain 140,
// --gammaR srgb), over a JSON tuning file (--tuning) over the defaults.
struct TuningOptions {
    std::string file;
    std::map<std::string, std::string> values;  // flag name without "--" -> text
    void add(CLI::App &app);
    Tuning resolve() const { return resolve(Tuning::defaults()); }
    // The same over other defaults.
    Tuning resolve(const Tuning &base) const;
};

// The geometry of raw frames and the largest frame any reader accepts.
struct RawOptions {
    std::string size, layout, pix_fmt, max_pixels;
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
