// Readers of frame files: raw NV12/NV21 frames and clips, YUV4MPEG2, JPEG and PNG, from a
// path, standard input ("-") or memory, with no memory taken for a frame before its bytes
// are known to be there.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "formats.h"
#include "frame.h"
#include "still.h"

namespace cactool {

// How to read a raw file: its size, strides and chroma order.
struct RawLayout {
    uint32_t width = 0, height = 0;
    uint32_t y_stride = 0, c_stride = 0;  // 0: packed rows
    std::optional<ChromaOrder> order;     // default: the extension's, else NV21 with a warning
    // Planar 4:2:0: the Y plane, then whole Cb and Cr planes (order CbCr, "yuv420p") or
    // Cr and Cb (order CrCb, "yv12"), packed rows.
    bool planar = false;
    // Colour of raw and YUV4MPEG2 frames over what the input says (--range, --matrix);
    // unset: full range unless a YUV4MPEG2 header says XCOLORRANGE=LIMITED, BT.601.
    std::optional<bool> full_range{};
    std::optional<Matrix> matrix{};
};

// An opened input: a file, standard input, or bytes in memory.
struct Source {
    std::string name;              // in messages
    FILE *fp = nullptr;
    std::optional<uint64_t> size;  // known for regular files and memory
    const uint8_t *data = nullptr; // the bytes themselves, for memory of `size` bytes
    bool owned = true;             // closed with the source
    Source() = default;
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    ~Source();
};

class Reader {
public:
    virtual ~Reader() = default;
    // Reads the next frame; false at the end of the input.
    virtual bool next(Frame &f) = 0;
    // Frames in the input, when known before reading them (0 if not).
    virtual size_t count() const = 0;
    // The last frame's "FRAME..." line of a YUV4MPEG2 file, else empty.
    virtual std::string y4m_frame_tag() const { return {}; }
    // The stream header of a YUV4MPEG2 file, else empty.
    virtual std::string y4m_header() const { return {}; }
    // A PNG or JPEG as it was read (its pixels and metadata), else null.
    virtual std::shared_ptr<const Original> original() const { return nullptr; }
    // Lets go of the original (original() is null from then on).
    virtual void release_original() {}
    Kind kind() const { return kind_; }

protected:
    explicit Reader(Kind k) : kind_(k) {}
    Kind kind_;
};

// A reader of the file at `path` ("-": standard input, whose kind `format` must
// name). Frames above `max_pixels` are refused before anything is allocated for them,
// and no frame's memory is taken before its bytes are known to be there: raw and
// YUV4MPEG2 frames are checked against the file's length, streams and PNG and JPEG
// rows are read into memory as they arrive.
// With `keep_planes` false, a JPEG whose planes the frame holds as they are (4:2:0 at the
// frame's size) is decoded straight into the frame, and its original keeps no planes as
// decoded (Original::in_frame): for a caller that has the frame as read elsewhere.
std::unique_ptr<Reader> open_reader(const std::string &path, const std::string &format,
                                    const RawLayout &raw, uint64_t max_pixels = kDefaultMaxPixels,
                                    bool keep_planes = true);
// The same over `size` bytes at `data`, which must outlive the reader; `format` names
// the kind ("png", "y4m", "nv12"...).
std::unique_ptr<Reader> open_reader_memory(const uint8_t *data, size_t size, const std::string &format,
                                           const RawLayout &raw, uint64_t max_pixels = kDefaultMaxPixels);

// Reads an 8-bit PNG of any colour type into R G B bytes (alpha is dropped).
std::vector<uint8_t> read_png_rgb(const std::string &path, uint32_t &width, uint32_t &height,
                                  uint64_t max_pixels = kDefaultMaxPixels);

// The JPEG in `file` decoded as its reader decodes it, without a size limit, into `o` (its
// planes and coefficients): for a writer that writes a JPEG back from edits alone. `name`
// is for errors.
void decode_jpeg_again(const std::vector<uint8_t> &file, const std::string &name, Original &o);

}  // namespace cactool
