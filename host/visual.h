// Pictures of what a correction changed.
#pragma once

#include <string>
#include <vector>

#include "frame.h"

namespace cactool {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Where and how much the chroma moved, over the luma dimmed to a third: red for a
// small move, through orange to yellow for 24 levels or more.
Image change_mask(const Frame &before, const Frame &after);

struct Crop {
    uint32_t x = 0, y = 0, width = 0, height = 0;  // width 0: the whole frame
};
// Parses "X,Y,W,H"; `flag` names the option in messages.
Crop parse_crop(const std::string &text, const char *flag);

// Before and after side by side, cropped and enlarged `zoom` times without smoothing.
Image compare(const Frame &before, const Frame &after, const Crop &crop, uint32_t zoom);

}  // namespace cactool
