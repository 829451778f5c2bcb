// Test pictures: a chart drawn in linear light and photographs, with lens-like
// lateral chromatic aberration added (red and blue scaled radially against green).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cac_lateral.h"
#include "frame.h"

namespace cactool {

// A picture as a function of continuous pixel coordinates, in linear light (0..1).
struct Rgb {
    float r, g, b;
};
using Scene = std::function<Rgb(double x, double y)>;

// The chart: a star, slanted black squares, fine lines of 1 to 3 pixels, colour patches.
Scene chart_scene(uint32_t width, uint32_t height);

// A photograph (JPEG or PNG), linearised and stretched over width x height.
Scene photo_scene(const std::string &path, uint32_t width, uint32_t height);

// Renders the scene with `shift` pixels of lateral aberration at the frame's corners
// (red magnified, blue shrunk by as much about the centre), 4x4 samples per pixel,
// encoded with sRGB and converted to a full-range BT.601 frame. With `own`, a lens model
// of the scene at this size, red and blue are first sampled where that model says the
// scene holds them (as the realignment does, but in linear light and before any
// sampling), which undoes the scene's own lateral aberration.
Frame render(const Scene &scene, uint32_t width, uint32_t height, double shift, ChromaOrder order,
             const cac_lateral_model_t *own = nullptr);

// Aspect-preserving size of a photograph scaled to the given width.
void photo_size(const std::string &path, uint32_t width, uint32_t &out_w, uint32_t &out_h);

}  // namespace cactool
