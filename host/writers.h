// Writers of frame files: raw NV12/NV21 and planar frames and clips, YUV4MPEG2, JPEG and
// PNG, each into an OutputFile, and a PNG or JPEG written back in its own form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"
#include "frame.h"
#include "output_file.h"
#include "still.h"

namespace cactool {

struct WriteOptions {
    // A JPEG's quality (default 95). Given, a JPEG written back is encoded again at it;
    // else only the blocks the correction changed are.
    std::optional<int> jpeg_quality;
    // Raw output in planar 4:2:0: Cb then Cr planes ("yuv420p") or Cr then Cb ("yv12").
    std::optional<ChromaOrder> planar;
    std::string y4m_header;  // copied from a YUV4MPEG2 input, else one is made
    size_t frames = 0;       // frames to come, when known: a raw output reserves their bytes
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void write(const Frame &f, const std::string &y4m_tag) = 0;
    // Whether the kind can write the original back in its own form, and doing so.
    virtual bool writes_back(const Original &) const { return false; }
    virtual void write_original(const Original &) {}
    // Bytes as they are: a picture passed through unchanged.
    void write_bytes(const std::vector<uint8_t> &b) { file_.write(b.data(), b.size()); }
    void commit() { file_.commit(); }
    // Whether the kind holds more than one frame.
    virtual bool holds_clips() const = 0;

protected:
    explicit Writer(const std::string &path) : file_(path) {}
    OutputFile file_;
};

// The writer for `kind`; raw output keeps each frame's strides and chroma order.
std::unique_ptr<Writer> open_writer(const std::string &path, Kind kind, const WriteOptions &opt);

// Whole files, for still images written beside a run (masks, comparisons).
void write_png(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height);
void write_frame_png(const std::string &path, const Frame &f);

}  // namespace cactool
