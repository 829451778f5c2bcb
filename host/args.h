// Numbers and sizes typed on the command line: every value range-checked, and a
// value that does not fit refused with the flag as the user typed it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spelling.h"

namespace cactool {

// A decimal integer from lo to hi; "--zoom 99" names `flag` and the range.
uint64_t parse_uint(const std::string &text, const std::string &flag, uint64_t lo, uint64_t hi);

// A finite number from lo to hi.
double parse_real(const std::string &text, const std::string &flag, double lo, double hi);

struct Size {
    uint32_t width = 0, height = 0;
};

// "WxH", each side from lo to hi.
Size parse_size(const std::string &text, const std::string &flag, uint32_t lo, uint32_t hi);

// Pixels per frame that the readers accept unless --max-pixels raises it: above
// every camera sensor (2^28 is 16384x16384), far below what would exhaust memory.
constexpr uint64_t kDefaultMaxPixels = uint64_t(1) << 28;

}  // namespace cactool
