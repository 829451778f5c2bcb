// How far a frame's colour is from a clean reference, near edges and everywhere.
#pragma once

#include <vector>

#include "frame.h"

namespace cactool {

// One byte per chroma position: 1 within `radius` half-resolution positions of an edge
// of the reference's luma, else 0.
std::vector<uint8_t> edge_band(const Frame &clean, int radius = 3);

struct Fringe {
    double band = 0;     // mean chroma error in the edge band
    double whole = 0;    // mean chroma error over the frame
    double outside = 0;  // mean chroma error away from the band
};

// Chroma error of a position: the distance between its (Cb, Cr) and the reference's.
Fringe fringe(const Frame &f, const Frame &clean, const std::vector<uint8_t> &band);

}  // namespace cactool
