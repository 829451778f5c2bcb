/*
 * Holds the settings of the fringe correction and turns text into them. Tuning::defaults gives the
 * starting values. JSON text is checked for size and nesting, parsed, and merged over them one key
 * at a time through Tuning::set, which ranges each value by itself. Since later sources overwrite
 * earlier ones, the checks that compare two values sit apart in validate, to be run after the last
 * merge. Tuning::fill then hands the result to the library's argument struct, which borrows the
 * gamma tables. The help text is built from the same defaults.
 */
#include "tuning.h"

#include <cmath>
#include <algorithm>
#include <climits>
#include <fstream>
#include <limits>
#include <sstream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frame.h"
#include "spelling.h"

namespace cactool {

namespace {

// The four encoders share one signature so that pack_curve can take any of them; only enc_power
// reads the second argument, its exponent G.
double enc_srgb(double x, double) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055; }
double enc_bt709(double x, double) { return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099; }
double enc_linear(double x, double) { return x; }
double enc_power(double x, double g) { return std::pow(x, 1 / g); }

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 are
    // where char is signed.
    for (char &ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace

// Samples the curve at 65 points, four linear levels apart, and stores 64 entries of base in the
// low byte and increment to the next point in the high byte. For the linear curve entry 1 has base
// 4 and increment 4, so it is 4 * 256 + 4 = 1028.
PackedCurve pack_curve(double (*encode)(double, double), double param) {
    // Entry j covers linear levels 4j..4j+3; its base is the encoded level at 4j and its
    // increment reaches the next entry's base.
    int base[65];
    for (int j = 0; j < 64; ++j) {
        const double x = std::min(1.0, 4.0 * j / 255.0);
        // Clamping to 0 to 1 before scaling keeps the base within 0 to 255; a larger one would
        // spill into the increment's byte below.
        base[j] = int(std::lround(255.0 * std::clamp(encode(x, param), 0.0, 1.0)));
    }
    // The last increment aims at level 256, so that linear level 255 encodes to 255.
    base[64] = int(std::lround(255.0 * encode(256.0 / 255.0, param)));
    PackedCurve c{};
    for (int j = 0; j < 64; ++j) {
        // Differences are taken between rounded bases, so rounding errors do not add up along the
        // table. A curve that falls gets increment 0, as the high byte holds no negative step.
        const int inc = std::clamp(base[j + 1] - base[j], 0, 255);
        // For sRGB, entry 0 has base 0 and entry 1 has base 34 (4/255 encodes to about 0.132), so
        // entry 0 is 34 * 256 + 0 = 8704.
        c[j] = uint16_t((inc << 8) | base[j]);
    }
    return c;
}

// Matches without regard to case and gives the curve one canonical name, which to_json writes:
// "Rec709" becomes "bt709". The branches that report an error rely on tuning_error not returning.
Curve curve_by_name(const std::string &name, const std::string &where) {
    const std::string n = lower(name);
    Curve c;
    if (n == "srgb") c = {"srgb", pack_curve(enc_srgb, 0)};
    else if (n == "bt709" || n == "rec709") c = {"bt709", pack_curve(enc_bt709, 0)};
    else if (n == "linear") c = {"linear", pack_curve(enc_linear, 0)};
    else if (n.rfind("power:", 0) == 0) {
        char *end = nullptr;
        const double g = std::strtod(n.c_str() + 6, &end);
        // Three refusals: nothing was read as a number, text follows the number, or it is out of
        // range. The range is tested as a negated "inside" so that NaN, for which each comparison
        // is false, is refused too.
        if (end == n.c_str() + 6 || *end || !(g >= 1.0 && g <= 4.0))
            tuning_error(where + ": gamma curve '" + name + "': the exponent of power:G must be 1.0 to 4.0");
        // The name is rebuilt from the parsed number, so "POWER:2.20" is kept as "power:2.2".
        std::ostringstream s;
        s << "power:" << g;
        c = {s.str(), pack_curve(enc_power, g)};
    } else {
        tuning_error(where + ": unknown gamma curve '" + name + "'" +
                    did_you_mean(name, {"srgb", "bt709", "rec709", "linear"}) +
                    " (srgb, bt709, linear, power:G such as power:2.2, or 64 packed values)");
    }
    return c;
}

Curve parse_curve(const std::string &text, const std::string &where) {
    // A comma is what tells packed values from a name, so a lone number goes to curve_by_name and
    // is refused there as an unknown curve.
    if (text.find(',') == std::string::npos) return curve_by_name(text, where);
    Curve c;
    std::istringstream in(text);
    std::string item;
    size_t n = 0;
    while (std::getline(in, item, ',')) {
        char *end = nullptr;
        // Base 0 accepts decimal, hexadecimal (0x0404 is 1028) and octal with a leading zero (010
        // is 8). A number too large for long comes back as LONG_MAX and fails the 65535 test.
        const long v = std::strtol(item.c_str(), &end, 0);
        if (item.empty() || *end || v < 0 || v > 65535)
            tuning_error(where + ": gamma value '" + item + "' is not an integer 0 to 65535");
        // Tested before the store, which would otherwise write past the 64th entry.
        if (n == 64) tuning_error(where + ": a packed gamma curve has 64 values, not more");
        c.packed[n++] = uint16_t(v);
    }
    if (n != 64) tuning_error(where + ": a packed gamma curve has 64 values, got " + std::to_string(n));
    // The name stays empty, which is how curve_json knows to write the values themselves.
    return c;
}

// Chosen by measurement with 'cactool evaluate' on the sample chart and fifteen photographs
// with fringes of 0.5 to 2.5 pixels, over a grid of tunings (docs/tuning-grid.json). Only positions with a blue excess and
// a red deficit are candidates (R/G at most 0.875, B/G at least 1.0625): on photographs the
// opposite kind is mostly the picture's own warm colour, and correcting it makes mild fringes
// worse. A candidate's ratios are always pulled fully into the range of its profile's ends:
// no difference (at most 32640) reaches rDiffLow.
Tuning Tuning::defaults() {
    Tuning t;
    t.threshold.edgeTH = 30;
    t.threshold.lumaTH = 190;
    t.threshold.rgRatioMin = 0;
    // Ratios are in Q7, so 112 is 0.875 * 128, 136 below is 1.0625 * 128, and 32640 is 255 * 128,
    // which leaves B/G without an effective upper bound.
    t.threshold.rgRatioMax = 112;
    t.threshold.bgRatioMin = 136;
    t.threshold.bgRatioMax = 32640;
    t.threshold.rDiffLow = 32768;
    t.threshold.rDiffHigh = 65536;
    t.threshold.bDiffLow = 32768;
    t.threshold.bDiffHigh = 65536;
    t.rGain = 128;
    t.bGain = 128;
    t.dynamicEdgeTH = false;
    t.numThreads = 4;
    // The library's inverse table follows a curve faithfully only where it rises by at most
    // one level per quarter of a linear level; sRGB and power curves are steeper near black.
    t.gammaR = t.gammaG = t.gammaB = curve_by_name("linear", "default");
    return t;
}

namespace {

// Writes a named curve as its name and an unnamed one as its 64 values, the two forms that
// get_curve reads back.
nlohmann::ordered_json curve_json(const Curve &c) {
    if (!c.name.empty()) return c.name;
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (uint16_t v : c.packed) a.push_back(v);
    return a;
}

std::string type_name(const nlohmann::json &v) {
    // The JSON library calls whole and fractional numbers alike "number", which would make
    // "expected an integer, got number" puzzling; hence the separate wording for floats.
    std::string t = v.type_name();
    if (v.is_number_float()) t = "a fractional number";
    return t;
}

// The value as JSON text; bytes that are not UTF-8 (from a flag) become U+FFFD.
std::string shown(const nlohmann::json &v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads an integer from lo to hi, both included. The range must fit T, because the final cast
// narrows without a check of its own.
template <typename T>
T get_int(const nlohmann::json &v, const std::string &where, long long lo, long long hi) {
    if (v.is_number_float()) {  // a whole number too large for 64 bits arrives as a float
        // Only the choice of message is made here. 1e30 is whole and beyond the range, so it is
        // reported as out of range; 2.5 and 5.0 go on to the next test, which refuses each float
        // as not an integer.
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && (d < double(lo) || d > double(hi)))
            tuning_error(where + ": " + shown(v) + " is out of range " + std::to_string(lo) + " to " +
                        std::to_string(hi));
    }
    if (!v.is_number_integer())
        tuning_error(where + ": expected an integer " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", got " + type_name(v) + " " + shown(v));
    // Unsigned values above LLONG_MAX are capped first: converted directly, 18446744073709551615
    // would become -1 and be reported as a negative number. Capped, it still exceeds hi.
    const long long x = v.is_number_unsigned() ? (long long)std::min<uint64_t>(v.get<uint64_t>(), uint64_t(LLONG_MAX))
                                               : v.get<long long>();
    if (x < lo || x > hi)
        tuning_error(where + ": " + std::to_string(x) + " is out of range " + std::to_string(lo) +
                    " to " + std::to_string(hi));
    return T(x);
}

Curve get_curve(const nlohmann::json &v, const std::string &where) {
    if (v.is_string()) return curve_by_name(v.get<std::string>(), where);
    if (!v.is_array())
        tuning_error(where + ": expected a curve name or an array of 64 packed values, got " + type_name(v));
    if (v.size() != 64)
        tuning_error(where + ": a packed gamma curve has 64 values, got " + std::to_string(v.size()));
    Curve c;
    // The index goes into the location, so an error names the entry, such as "gamma[3]".
    for (size_t i = 0; i < 64; ++i)
        c.packed[i] = get_int<uint16_t>(v[i], where + "[" + std::to_string(i) + "]", 0, 65535);
    return c;
}

}  // namespace

// The ordered JSON type keeps the keys in the order written here. The layout, with a "threshold"
// object and a "gamma" object of R, G and B, is one that merge_json accepts, so the output can
// serve as a tuning file.
nlohmann::ordered_json Tuning::to_json() const {
    nlohmann::ordered_json j;
    const cac_threshold_t &t = threshold;
    j["threshold"] = {{"edgeTH", t.edgeTH},         {"lumaTH", t.lumaTH},
                      {"rgRatioMin", t.rgRatioMin}, {"rgRatioMax", t.rgRatioMax},
                      {"bgRatioMin", t.bgRatioMin}, {"bgRatioMax", t.bgRatioMax},
                      {"rDiffLow", t.rDiffLow},     {"rDiffHigh", t.rDiffHigh},
                      {"bDiffLow", t.bDiffLow},     {"bDiffHigh", t.bDiffHigh}};
    j["rGain"] = rGain;
    j["bGain"] = bGain;
    j["dynamicEdgeTH"] = dynamicEdgeTH;
    j["numThreads"] = numThreads;
    j["gamma"] = {{"R", curve_json(gammaR)}, {"G", curve_json(gammaG)}, {"B", curve_json(gammaB)}};
    return j;
}

// Sets one value by key; w is the location that error messages begin with. False means only that
// the key is unknown, while a bad value is reported as an error before its field is assigned.
// Pairs are not compared here: raising rgRatioMin to 200 and then rgRatioMax to 300 passes through
// a state where the minimum is above the default maximum of 112.
bool Tuning::set(const std::string &k, const nlohmann::json &x, const std::string &w) {
    constexpr long long kI32 = std::numeric_limits<int32_t>::max();
    cac_threshold_t &th = threshold;
    if (k == "edgeTH") th.edgeTH = get_int<int16_t>(x, w, 0, 255);
    else if (k == "lumaTH") th.lumaTH = get_int<uint8_t>(x, w, 0, 255);
    else if (k == "rgRatioMin") th.rgRatioMin = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "rgRatioMax") th.rgRatioMax = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "bgRatioMin") th.bgRatioMin = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "bgRatioMax") th.bgRatioMax = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "rDiffLow") th.rDiffLow = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "rDiffHigh") th.rDiffHigh = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "bDiffLow") th.bDiffLow = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "bDiffHigh") th.bDiffHigh = get_int<int32_t>(x, w, 0, kI32);
    else if (k == "rGain") rGain = get_int<int32_t>(x, w, 0, 8421504);
    else if (k == "bGain") bGain = get_int<int32_t>(x, w, 0, 8421504);
    else if (k == "dynamicEdgeTH") {
        // The integer test comes before the comparison with 0 and 1 because 1.0 also compares
        // equal to 1; as a float it is refused.
        if (x.is_boolean()) dynamicEdgeTH = x.get<bool>();
        else if (x.is_number_integer() && (x == 0 || x == 1)) dynamicEdgeTH = x == 1;
        else tuning_error(w + ": expected true, false, 0 or 1, got " + type_name(x) + " " + shown(x));
    } else if (k == "numThreads") numThreads = get_int<uint32_t>(x, w, 1, 8);
    else if (k == "gammaR") gammaR = get_curve(x, w);
    else if (k == "gammaG") gammaG = get_curve(x, w);
    else if (k == "gammaB") gammaB = get_curve(x, w);
    else if (k == "gamma") gammaR = gammaG = gammaB = get_curve(x, w);
    else return false;
    return true;
}

// These are the keys that merge_json takes inside "threshold" and refuses outside it. A new
// threshold field needs an entry here as well as a branch in set; with the branch alone it would
// be accepted at the top level and refused in the object.
const std::vector<std::string> &Tuning::threshold_keys() {
    static const std::vector<std::string> keys = {"edgeTH",     "lumaTH",     "rgRatioMin",
                                                  "rgRatioMax", "bgRatioMin", "bgRatioMax",
                                                  "rDiffLow",   "rDiffHigh",  "bDiffLow",
                                                  "bDiffHigh"};
    return keys;
}

// Changes only the values that j names, so several sources can be laid over each other. Keys
// before a faulty one have already been applied when its error is raised.
void Tuning::merge_json(const nlohmann::json &j, const std::string &source) {
    if (!j.is_object()) tuning_error(source + ": the tuning must be a JSON object");
    const auto &tk = threshold_keys();
    // This JSON type iterates its keys in sorted order, not in the file's. "gamma" therefore comes
    // before "gammaB", "gammaG" and "gammaR", and a single curve overrides the common one wherever
    // it stands in the text.
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string key = it.key(), where = source + ": " + key;
        const nlohmann::json &v = it.value();
        if (key == "threshold") {
            if (!v.is_object()) tuning_error(where + ": expected an object");
            for (auto t = v.begin(); t != v.end(); ++t) {
                // The list is searched first so that set is not reached for a key that it knows
                // but that belongs at the top level, such as rGain.
                if (std::find(tk.begin(), tk.end(), t.key()) == tk.end() ||
                    !set(t.key(), t.value(), where + "." + t.key()))
                    tuning_error(where + "." + t.key() + ": unknown tuning value");
            }
        } else if (key == "gamma" && v.is_object()) {
            for (auto g = v.begin(); g != v.end(); ++g) {
                const std::string k = g.key(), w = where + "." + k;
                // Checked before the key is joined to "gamma", so set is given a name it knows and
                // its result need not be tested. Lower-case r, g and b are refused.
                if (k != "R" && k != "G" && k != "B") tuning_error(w + ": unknown curve (R, G or B)");
                set("gamma" + k, g.value(), w);
            }
        } else if (std::find(tk.begin(), tk.end(), key) != tk.end() || !set(key, v, where)) {
            tuning_error(where + ": unknown tuning value" +
                        (std::find(tk.begin(), tk.end(), key) != tk.end() ? " here (it belongs in \"threshold\")" : ""));
        }
    }
}

void Tuning::load_file(const std::string &path, const std::string &flag) {
    // The reader and the parser report through file_error and usage_error rather than
    // tuning_error, so both run inside the TuningError wrapper.
    rethrow_as<TuningError>([&] { load_text(read_json_file(path, flag, "tuning file"), path); });
}

std::string read_json_file(const std::string &path, const std::string &flag, const std::string &what) {
    const std::string head = flag + " " + path + ": ";
    if (path.empty()) usage_error(flag + ": an empty name: expected a " + what);
    // O_CLOEXEC keeps the descriptor from passing to a program that this process may start.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) file_error(head + "cannot open the " + what + ": " + std::strerror(errno));
    struct stat st;
    // Opening a folder for reading succeeds on POSIX systems and only the read fails, so the
    // folder is recognised here for a clearer message. If fstat itself fails, the read below
    // decides.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        file_error(head + "is a folder, not a " + what);
    }
    // Read to one byte past the limit, so that a longer file (or stream) is refused
    // before more of it is held.
    std::string text;
    // Input comes in pieces of up to 64 KiB, and the size is tested between them, so text holds at
    // most kMaxJsonBytes + 65536 bytes before the loop ends.
    char buf[65536];
    while (text.size() <= kMaxJsonBytes) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before it got any data; it is tried again rather than
        // reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved before the close, which may overwrite errno.
            const int err = errno;
            ::close(fd);
            file_error(head + "cannot read the " + what + ": " + std::strerror(err));
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    // A file of exactly kMaxJsonBytes passes: the loop runs once more, reads 0 bytes and stops.
    if (text.size() > kMaxJsonBytes)
        file_error(head + "larger than " + std::to_string(kMaxJsonBytes) + " bytes (1 MiB), the most a " + what +
                    " may hold");
    return text;
}

// Guards the parser for text from whatever source, so the size is tested here too and not only
// while reading a file. The scan counts brackets without judging the syntax: "[}" returns to depth
// 0 and is left for the parser to refuse.
void check_json_limits(const std::string &text, const std::string &source) {
    if (text.size() > kMaxJsonBytes)
        usage_error(source + ": larger than " + std::to_string(kMaxJsonBytes) + " bytes (1 MiB), the most JSON read");
    // Nesting, outside strings: the parser is not asked to build what is refused anyway.
    size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string. Brackets inside strings do not count: {"a": "[["} has depth 1.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // A depth of exactly kMaxJsonDepth is still accepted.
            if (++depth > kMaxJsonDepth)
                usage_error(source + ": nested deeper than " + std::to_string(kMaxJsonDepth) +
                            " levels, the most JSON read");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

nlohmann::json parse_json(const std::string &text, const std::string &source) {
    check_json_limits(text, source);
    try {
        // An out_of_range error, as for 1e400, is also a json::exception, so its handler has to
        // stand first or the message would call the text invalid JSON.
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range &e) {
        usage_error(source + ": a number is out of range: " + e.what());
    } catch (const nlohmann::json::exception &e) {
        usage_error(source + ": not valid JSON: " + e.what());
    }
}

void Tuning::load_text(const std::string &text, const std::string &source) {
    rethrow_as<TuningError>([&] { merge_json(parse_json(text, source), source); });
}

// Compares the values that only make sense together, so it belongs after all sources are merged.
// Equal bounds pass: as both are included, the window then admits a single ratio.
void Tuning::validate(const std::string &source) const {
    // Any blend thresholds are fine: the library handles spans of every width.
    const cac_threshold_t &t = threshold;
    if (t.rgRatioMin > t.rgRatioMax)
        tuning_error(source + ": rgRatioMin " + std::to_string(t.rgRatioMin) + " is above rgRatioMax " +
                    std::to_string(t.rgRatioMax));
    if (t.bgRatioMin > t.bgRatioMax)
        tuning_error(source + ": bgRatioMin " + std::to_string(t.bgRatioMin) + " is above bgRatioMax " +
                    std::to_string(t.bgRatioMax));
}

// Built once, on the first call, and shared from then on. The defaults shown are taken from
// Tuning::defaults and follow any change there, but the ranges are written out by hand and must be
// kept equal to the limits in set.
const std::vector<TuningHelp> &tuning_help() {
    static const std::vector<TuningHelp> help = [] {
        const Tuning d = Tuning::defaults();
        const cac_threshold_t &t = d.threshold;
        // Widening to long long prints each kind of field as a number, so the bool dynamicEdgeTH
        // shows as 0.
        auto n = [](long long v) { return std::to_string(v); };
        const std::string any = "0 to 2147483647";
        std::vector<TuningHelp> h = {
            {"edgeTH", "edge threshold, luma levels, 0 to 255, default " + n(t.edgeTH),
             "A half-resolution position (one per 2x2 pixels) is an edge, and examined, when the strongest luma "
             "change across it reaches this many luma levels. 0 makes every position an edge; higher values "
             "examine only sharper edges."},
            {"lumaTH", "brightness gate, luma level, 0 to 255, default " + n(t.lumaTH),
             "The brighter end of the luma profile across the edge must reach this level for the position to be "
             "corrected: fringes sit beside bright areas. 0 lets every edge through."},
            {"rgRatioMin", "lowest R/G of a candidate, Q7, " + any + ", default " + n(t.rgRatioMin),
             "With rgRatioMax, the window of the position's own R/G ratio in linear light, in Q7 (128 is equal R "
             "and G; ratios reach 32640): a position outside it is left alone. Both bounds are included."},
            {"rgRatioMax", "highest R/G of a candidate, Q7, " + any + ", default " + n(t.rgRatioMax),
             "The window's upper bound; the default admits only positions with a red deficit."},
            {"bgRatioMin", "lowest B/G of a candidate, Q7, " + any + ", default " + n(t.bgRatioMin),
             "With bgRatioMax, the window of the position's B/G ratio, as for R/G; the default admits only "
             "positions with a blue excess."},
            {"bgRatioMax", "highest B/G of a candidate, Q7, " + any + ", default " + n(t.bgRatioMax),
             "The window's upper bound."},
            {"rDiffLow", "red blend start, Q7 ratio difference, " + any + ", default " + n(t.rDiffLow),
             "diffR is how far the position's gained R/G lies from that of the mean of the profile's two ends, "
             "in Q7. Below rDiffLow the position's R/G is pulled fully into the range of the ends; from rDiffLow "
             "to rDiffHigh the pull fades out linearly; above rDiffHigh R/G is kept. The defaults lie above every "
             "difference (at most 32640): always the full pull."},
            {"rDiffHigh", "red blend end, Q7 ratio difference, " + any + ", default " + n(t.rDiffHigh),
             "Above it red is not corrected; a position above both rDiffHigh and bDiffHigh is not touched."},
            {"bDiffLow", "blue blend start, Q7 ratio difference, " + any + ", default " + n(t.bDiffLow),
             "As rDiffLow, for B/G and diffB."},
            {"bDiffHigh", "blue blend end, Q7 ratio difference, " + any + ", default " + n(t.bDiffHigh),
             "As rDiffHigh, for B/G."},
            {"rGain", "red gain, Q7 (128 is 1.0), 0 to 8421504, default " + n(d.rGain),
             "Scales linear red before diffR is measured: a larger gain makes red differences look larger, so the "
             "blend fades sooner. It changes nothing else."},
            {"bGain", "blue gain, Q7 (128 is 1.0), 0 to 8421504, default " + n(d.bGain), "As rGain, for blue and diffB."},
            {"dynamicEdgeTH", "0 or 1, default " + n(d.dynamicEdgeTH),
             "1: the edge threshold of each frame follows its edge density (the busier the frame, the higher), "
             "in place of edgeTH; 0: edgeTH as given."},
            {"numThreads", "worker threads, 1 to 8, default " + n(d.numThreads),
             "One vertical strip of the frame per thread; frames too narrow for that many strips use fewer. The "
             "result is the same with any count. Also --threads."},
            {"gamma", "all three gamma curves, default " + d.gammaG.name,
             "The camera's encoding of linear light into 8-bit levels, through which the library works in linear "
             "light: srgb, bt709, linear, power:G (G from 1.0 to 4.0, such as power:2.2) or 64 comma-separated "
             "packed values (each (increment << 8) | base, over linear levels 4j to 4j+3; see the README). "
             "--gammaR, --gammaG and --gammaB set one curve each and override --gamma."},
        };
        return h;
    }();
    return help;
}

std::string tuning_help_text() {
    // Paragraphs wrapped at 78 columns, indented under their flag.
    std::string out = "Tuning values (flags of these names, and keys of a --tuning file; Q7: 128 is 1.0):\n";
    for (const TuningHelp &h : tuning_help()) {
        out += "  --" + h.key + ": " + h.summary + "\n";
        // Splitting on white space means that the breaks between the string pieces of a detail
        // have no effect on the wrapping.
        std::istringstream words(h.detail);
        std::string word, line = "     ";
        while (words >> word) {
            // The 1 counts the space put before each word. That space also completes the indent:
            // five in the fresh line and one from the first word make six columns.
            if (line.size() + 1 + word.size() > 78) {
                out += line + "\n";
                line = "     ";
            }
            line += " " + word;
        }
        // The loop writes a line only when the next word does not fit, so the last one is still
        // pending here.
        out += line + "\n";
    }
    return out;
}

// The gamma pointers lead into this object's own curves, so this Tuning must outlive each use of
// a. Only the fields below are set, the others in a are left as they were, and nothing is
// validated here.
void Tuning::fill(cac_args_t &a) const {
    a.numThreads = numThreads;
    a.rGain = rGain;
    a.bGain = bGain;
    a.RGammaTable_16 = gammaR.packed.data();
    a.GGammaTable_16 = gammaG.packed.data();
    a.BGammaTable_16 = gammaB.packed.data();
    a.threshold = threshold;
    a.dynamicEdgeTH = dynamicEdgeTH ? 1 : 0;
}

}  // namespace cactool
