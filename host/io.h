// Frame files: raw NV12/NV21 frames and clips, YUV4MPEG2, JPEG and PNG, read from a
// path, standard input ("-") or memory, and written to a path or standard output.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "args.h"
#include "frame.h"
#include "still.h"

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
std::unique_ptr<Reader> open_reader(const std::string &path, const std::string &format,
                                    const RawLayout &raw, uint64_t max_pixels = kDefaultMaxPixels);
// The same over `size` bytes at `data`, which must outlive the reader; `format` names
// the kind ("png", "y4m", "nv12"...).
std::unique_ptr<Reader> open_reader_memory(const uint8_t *data, size_t size, const std::string &format,
                                           const RawLayout &raw, uint64_t max_pixels = kDefaultMaxPixels);

// Where an output goes, so that a failure never leaves a half-written or clobbered file:
// - a regular file or a new name: a temporary file beside it, renamed over it by commit();
// - a symbolic link: the same beside the file it points to, which is replaced, the link kept;
// - a character device, a FIFO, "-" (standard output) or a name of one of the process's
//   own descriptors (/dev/stdout, /dev/fd/N): written straight to it.
// Destroyed uncommitted, or on SIGINT, SIGTERM, SIGHUP or SIGPIPE, it removes its
// temporary file.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    void write(const void *data, size_t n);
    // Two pieces one after the other, at once where the disk takes them so.
    void write(const void *a, size_t an, const void *b, size_t bn);
    // From here on the bytes bypass the page cache: written from the caller's memory
    // straight to the disk where the file system allows it, so that neither a copy nor
    // the final sync is paid for them; `expected` bytes, when known, are reserved on the
    // disk at once. Before the first write; nothing for a stream or a device.
    void write_direct(uint64_t expected = 0);
    void commit();
    const std::string &path() const { return path_; }

private:
    class Direct;
    void adopt(int fd);
    void discard();
    std::string path_, target_, tmp_;
    FILE *fp_ = nullptr;
    std::unique_ptr<Direct> direct_;
    uint64_t written_ = 0, flushed_ = 0;  // bytes written, and handed to the disk early
    int slot_ = -1;  // in the table of temporary files that a signal removes
};

// Calls `watcher` with the name of each temporary output file as it is made (true) and
// as it is renamed or removed (false), so that another process can remove what a
// process killed outright (SIGKILL) leaves. It must not throw.
void watch_temp_files(void (*watcher)(const std::string &path, bool made));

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
bool kind_holds_clips(Kind k);

// Whole files, for still images written beside a run (masks, comparisons).
void write_png(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height);
void write_frame_png(const std::string &path, const Frame &f);
// Reads an 8-bit PNG of any colour type into R G B bytes (alpha is dropped).
std::vector<uint8_t> read_png_rgb(const std::string &path, uint32_t &width, uint32_t &height,
                                  uint64_t max_pixels = kDefaultMaxPixels);

}  // namespace cactool
