/*
 * Turns the text of a command-line value into a number, or throws a UsageError that opens with the
 * flag and the text as typed. Form is checked before range, so a malformed value and an overlarge
 * one get different messages.
 */
#include "args.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "frame.h"

namespace cactool {

namespace {

// Digits only: no sign, blank or base prefix, which strtoull would take.
bool all_digits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string range_text(uint64_t lo, uint64_t hi) { return std::to_string(lo) + " to " + std::to_string(hi); }

}  // namespace

uint64_t parse_uint(const std::string &text, const std::string &flag, uint64_t lo, uint64_t hi) {
    const std::string head = flag + " " + text + ": ";
    if (!all_digits(text)) usage_error(head + "expected a whole number " + range_text(lo, hi));
    // strtoull sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
    // value. The ERANGE test matters when hi is 2^64 - 1: an overflow returns just that number.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) usage_error(head + "out of range " + range_text(lo, hi));
    return v;
}

double parse_real(const std::string &text, const std::string &flag, double lo, double hi) {
    char *end = nullptr;
    errno = 0;
    const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    std::ostringstream range;
    range << lo << " to " << hi;
    // Empty text is tested first because end is still null then. strtod skips leading blanks,
    // hence the isspace test; "inf" and "nan" pass here and are refused by isfinite below.
    if (text.empty() || *end || std::isspace(static_cast<unsigned char>(text[0])))
        usage_error(flag + " " + text + ": expected a number " + range.str());
    if (errno == ERANGE || !std::isfinite(v) || v < lo || v > hi)
        usage_error(flag + " " + text + ": out of range " + range.str());
    return v;
}

Size parse_size(const std::string &text, const std::string &flag, uint32_t lo, uint32_t hi) {
    // Splits at the first x: "1920x1080x2" leaves "1080x2" as the height and is refused, as is
    // "1920", whose height is empty.
    const size_t x = text.find_first_of("xX");
    const std::string w = x == std::string::npos ? text : text.substr(0, x);
    const std::string h = x == std::string::npos ? "" : text.substr(x + 1);
    if (!all_digits(w) || !all_digits(h))
        usage_error(flag + " " + text + ": expected WxH such as 1920x1080");
    auto side = [&](const std::string &s, const char *what) {
        errno = 0;
        const unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
        if (errno == ERANGE || v < lo || v > hi)
            usage_error(flag + " " + text + ": the " + what + " " + s + " is out of range " + range_text(lo, hi));
        return uint32_t(v);
    };
    Size s;
    s.width = side(w, "width");
    s.height = side(h, "height");
    return s;
}

}  // namespace cactool
