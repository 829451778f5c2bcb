// Tuning of a run: every tuning value of the request, from defaults, a JSON file and flags.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cac.h"

namespace cactool {

using PackedCurve = std::array<uint16_t, 64>;

// A gamma curve by name ("srgb", "bt709", "linear", "power:G") or as 64 packed values.
struct Curve {
    std::string name;  // empty when given as values
    PackedCurve packed{};
};

// Packs an encoding function of linear light (0..1 -> 0..1) into 64 entries of base and
// increment over the 8-bit linear scale.
PackedCurve pack_curve(double (*encode)(double, double), double param);
// The named curve; throws a usage error naming `where` for an unknown name.
Curve curve_by_name(const std::string &name, const std::string &where);
// "srgb", "bt709", ... or 64 comma-separated packed values.
Curve parse_curve(const std::string &text, const std::string &where);

// The most JSON the tool reads from a file or flag, in bytes and in levels of nesting:
// far above any tuning, lens model or grid, far below what would exhaust memory (3 MB
// of "[" would take 229 MB as parsed values).
constexpr size_t kMaxJsonBytes = size_t(1) << 20;
constexpr size_t kMaxJsonDepth = 64;

// The text of the JSON file named by `flag` ("--tuning"), a `what` ("tuning file");
// errors (no file, a folder, a read error, more than kMaxJsonBytes) name the flag and
// the file.
std::string read_json_file(const std::string &path, const std::string &flag, const std::string &what);
// A usage error naming `source` for text beyond kMaxJsonBytes or kMaxJsonDepth.
void check_json_limits(const std::string &text, const std::string &source);
// Parses JSON text within those limits; a syntax error or a number that does not fit is
// a usage error naming `source`.
nlohmann::json parse_json(const std::string &text, const std::string &source);

struct Tuning {
    cac_threshold_t threshold{};
    int32_t rGain = 128;
    int32_t bGain = 128;
    bool dynamicEdgeTH = false;
    uint32_t numThreads = 4;
    Curve gammaR, gammaG, gammaB;

    static Tuning defaults();
    nlohmann::ordered_json to_json() const;
    // Sets the values present in `j`; `source` names the file in messages.
    void merge_json(const nlohmann::json &j, const std::string &source);
    // Sets one value by its name in the request ("lumaTH", "rGain", "gammaR", "gamma" for
    // all three curves...); false for an unknown name. `where` names it in messages.
    bool set(const std::string &name, const nlohmann::json &value, const std::string &where);
    static const std::vector<std::string> &threshold_keys();
    // The tuning file that `flag` names.
    void load_file(const std::string &path, const std::string &flag = "--tuning");
    // The same from the text of a tuning file; `source` names it in messages.
    void load_text(const std::string &text, const std::string &source);
    // Checks ranges that the types do not; `source` names where values came from.
    void validate(const std::string &source) const;
    // Sets the request's tuning: thresholds, gains, dynamicEdgeTH, numThreads and the three
    // curves, which point into this tuning for as long as it lives.
    void fill(cac_args_t &a) const;
};

// What one tuning value does, for --help and the man page.
struct TuningHelp {
    std::string key;      // the request's name, also the flag's
    std::string summary;  // one line: what, unit, range, default
    std::string detail;   // a paragraph on what it does
};
const std::vector<TuningHelp> &tuning_help();
// Every tuning value as wrapped paragraphs, to follow a command's flags.
std::string tuning_help_text();

}  // namespace cactool
