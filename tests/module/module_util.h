// Shared helpers of the module tests: frames with content, a reference edge
// map of the whole frame, and the log messages of a frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cac.h"
#include "support/scene.h"
#include "support/frames.h"
#include "support/log_capture.h"

namespace cac_test {

inline void paint_scene(Frame &f, uint32_t seed, uint32_t chromaOrder = 0) {
    cac_scene::paint(f.y.data(), f.y_stride, f.c.data(), f.c_stride, f.width, f.height, seed,
                     chromaOrder);
}

// Swaps the two bytes of every chroma pair: NV12 <-> NV21.
inline void swap_pairs(Frame &f) {
    for (uint32_t j = 0; j < f.height / 2; ++j)
        for (uint32_t i = 0; i < f.width / 2; ++i) std::swap(f.chroma(i, j, 0), f.chroma(i, j, 1));
}

// Edge codes of the whole frame as one strip would classify it.
inline std::vector<int8_t> reference_edge_map(const Frame &f, int16_t edgeTH) {
    const uint32_t hw = f.width / 2, hh = f.height / 2;
    std::vector<uint8_t> avg(size_t(hw) * hh + 1);
    std::vector<int8_t> map(size_t(hw) * hh + 1, -1);
    if (hw == 0 || hh == 0) return map;
    cac_421_average(f.y.data(), int32_t(f.width), int32_t(f.height), int32_t(f.y_stride), avg.data(),
                    int32_t(hw));
    cac_edge_filter2(avg.data(), int32_t(hw), int32_t(hh), int32_t(hw), edgeTH, map.data());
    return map;
}

inline std::string fmt(const char *format, int a) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a);
    return buf;
}

inline std::string fmt(const char *format, int a, int b) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

inline int count_of(const std::vector<std::string> &texts, const std::string &t) {
    int n = 0;
    for (const auto &s : texts) n += s == t;
    return n;
}

inline int index_of(const std::vector<std::string> &texts, const std::string &t) {
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == t) return int(i);
    return -1;
}

// The integer logged by the first message that starts with `prefix`, or -1.
inline int logged_value(const std::vector<std::string> &texts, const std::string &prefix) {
    for (const auto &s : texts)
        if (s.compare(0, prefix.size(), prefix) == 0) return std::atoi(s.c_str() + prefix.size());
    return -1;
}

}  // namespace cac_test
