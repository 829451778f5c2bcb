// The kinds of frame file (raw NV12/NV21 and planar 4:2:0, YUV4MPEG2, JPEG, PNG) and
// the names that say which one a path or a --format value means.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frame.h"

namespace cactool {

enum class Kind { Raw, Y4m, Jpeg, Png };

const char *kind_name(Kind k);

// The kind named by a --format value ("nv12", "nv21", "yuv", "raw", "y4m", "jpeg",
// "jpg", "png"), or by the path's extension when the value is empty. Also the
// chroma order that the name implies, if any. "-" (a stream) needs the value.
struct KindInfo {
    Kind kind;
    std::optional<ChromaOrder> order;
    bool planar = false;  // "yuv420p" (also "i420", "yuvj420p") or "yv12": three planes, not two
};
KindInfo kind_of(const std::string &path, const std::string &format, const char *flag);
// Every name that --format and --output-format take, as help and messages list them.
const std::vector<std::string> &format_names();
std::string format_list();  // "nv12, nv21, ..."
// Whether the kind holds more than one frame.
bool kind_holds_clips(Kind k);

}  // namespace cactool
