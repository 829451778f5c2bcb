// Frame files: raw NV12/NV21 frames and clips, YUV4MPEG2, JPEG and PNG.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "frame.h"

namespace cactool {

enum class Kind { Raw, Y4m, Jpeg, Png };

const char *kind_name(Kind k);

// The kind named by a --format value ("nv12", "nv21", "yuv", "raw", "y4m", "jpeg",
// "jpg", "png"), or by the path's extension when the value is empty. Also the
// chroma order that the name implies, if any.
struct KindInfo {
    Kind kind;
    std::optional<ChromaOrder> order;
};
KindInfo kind_of(const std::string &path, const std::string &format, const char *flag);

// How to read a raw file: its size, strides and chroma order.
struct RawLayout {
    uint32_t width = 0, height = 0;
    uint32_t y_stride = 0, c_stride = 0;  // 0: packed rows
    std::optional<ChromaOrder> order;     // default: the extension's, else NV21
};

class Reader {
public:
    virtual ~Reader() = default;
    // Reads the next frame; false at the end of the file.
    virtual bool next(Frame &f) = 0;
    // Frames in the file, when known before reading them (0 if not).
    virtual size_t count() const = 0;
    // The last frame's "FRAME..." line of a YUV4MPEG2 file, else empty.
    virtual std::string y4m_frame_tag() const { return {}; }
    // The stream header of a YUV4MPEG2 file, else empty.
    virtual std::string y4m_header() const { return {}; }
    Kind kind() const { return kind_; }

protected:
    explicit Reader(Kind k) : kind_(k) {}
    Kind kind_;
};

std::unique_ptr<Reader> open_reader(const std::string &path, const std::string &format,
                                    const RawLayout &raw);

// A file written under a temporary name beside its final path and renamed over it
// by commit(); destroyed uncommitted, it leaves nothing behind.
class AtomicFile {
public:
    explicit AtomicFile(const std::string &path);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;
    void write(const void *data, size_t n);
    void commit();
    const std::string &path() const { return path_; }

private:
    std::string path_, tmp_;
    FILE *fp_ = nullptr;
};

struct WriteOptions {
    int jpeg_quality = 95;
    std::string y4m_header;  // copied from a YUV4MPEG2 input, else one is made
};

class Writer {
public:
    virtual ~Writer() = default;
    virtual void write(const Frame &f, const std::string &y4m_tag) = 0;
    void commit() { file_.commit(); }
    // Whether the kind holds more than one frame.
    virtual bool holds_clips() const = 0;

protected:
    explicit Writer(const std::string &path) : file_(path) {}
    AtomicFile file_;
};

// The writer for `kind`; raw output keeps each frame's strides and chroma order.
std::unique_ptr<Writer> open_writer(const std::string &path, Kind kind, const WriteOptions &opt);
bool kind_holds_clips(Kind k);

// Whole files, for still images written beside a run (masks, comparisons).
void write_png(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height);
void write_frame_png(const std::string &path, const Frame &f);
// Reads an 8-bit RGB(A) PNG into R G B bytes.
std::vector<uint8_t> read_png_rgb(const std::string &path, uint32_t &width, uint32_t &height);

}  // namespace cactool
