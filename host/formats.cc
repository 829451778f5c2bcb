/*
 * Decides what kind of file a path or an explicit format name stands for, and with it the chroma
 * order where the name settles one. Both sources go through one chain of lower-case name tests,
 * and a name that matches none ends in an exception: a usage error for a format, a file error for
 * a path.
 */
#include "formats.h"

#include <cctype>
#include <cstring>

#include "spelling.h"

namespace cactool {

namespace {

std::string lower(std::string s) {
    for (char &ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string extension(const std::string &path) {
    // A dot before the last slash belongs to a directory: "clips.v2/take" has no extension, while
    // "clips.v2/take.NV12" gives "nv12".
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot + 1));
}

}  // namespace

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Raw: return "raw";
    case Kind::Y4m: return "YUV4MPEG2";
    case Kind::Jpeg: return "JPEG";
    case Kind::Png: return "PNG";
    }
    return "?";
}

KindInfo kind_of(const std::string &path, const std::string &format, const char *flag) {
    if (path == "-" && format.empty())
        usage_error(std::string("-: standard ") + (std::strcmp(flag, "--format") == 0 ? "input" : "output") +
                    " has no name to tell its kind: give " + flag + " (nv12, nv21, yuv, raw, y4m, jpeg, png)");
    // An explicit format wins outright; the path's extension is then not looked at, even if the
    // two disagree.
    const std::string name = format.empty() ? extension(path) : lower(format);
    if (name == "nv12") return {Kind::Raw, ChromaOrder::CbCr};
    if (name == "nv21") return {Kind::Raw, ChromaOrder::CrCb};
    // These names leave the chroma order open, so the caller gets nullopt instead of a guess.
    if (name == "yuv" || name == "raw") return {Kind::Raw, std::nullopt};
    // yuvj420p is yuv420p's layout at full range, which is how raw frames are read anyway.
    if (name == "yuv420p" || name == "i420" || name == "yuvj420p") return {Kind::Raw, ChromaOrder::CbCr, true};
    if (name == "yv12") return {Kind::Raw, ChromaOrder::CrCb, true};
    if (name == "y4m") return {Kind::Y4m, std::nullopt};
    if (name == "jpg" || name == "jpeg") return {Kind::Jpeg, std::nullopt};
    if (name == "png") return {Kind::Png, std::nullopt};
    if (!format.empty())
        usage_error(std::string(flag) + " " + format + ": unknown format" + did_you_mean(format, format_names()) +
                    "; the formats are " + format_list());
    // An empty near means no suggestion, and the advice then goes in brackets; otherwise it
    // follows the suggestion after a semicolon.
    std::string near = nearest(name, {"nv12", "nv21", "yuv", "raw", "y4m", "jpg", "png"});
    if (!near.empty()) near = " (did you mean ." + near + "?)";
    file_error(path + ": unknown format" + (name.empty() ? "" : " '." + name + "'") + near +
                (near.empty() ? " (use" : "; use") + " a .nv12, .nv21, .yuv, .raw, .y4m, .jpg or .png name, or " + flag +
                (near.empty() ? ")" : ""));
}

const std::vector<std::string> &format_names() {
    // Feeds the suggestions and the list in the error message, but kind_of tests names on its own:
    // a new format has to be added in both places.
    static const std::vector<std::string> names = {"nv12", "nv21", "yuv420p", "i420", "yuvj420p", "yv12", "yuv",
                                                   "raw",  "y4m",  "jpeg",    "jpg",  "png"};
    return names;
}

std::string format_list() {
    std::string all;
    for (const std::string &n : format_names()) all += (all.empty() ? "" : ", ") + n;
    return all;
}

// A kind not named here counts as holding no clip, as JPEG and PNG do.
bool kind_holds_clips(Kind k) { return k == Kind::Raw || k == Kind::Y4m; }

}  // namespace cactool
