/*
 * Reads and writes frames as raw data, YUV4MPEG2, JPEG and PNG. A file name or an explicit format
 * is turned into a kind, which selects a reader or a writer; a reader hands out frames through
 * next() until it returns false. Writers send their bytes to a temporary file beside the target,
 * and only commit() puts it in place, so a run that stops early leaves an existing output as it
 * was. Failures go to usage_error, which does not return, so the code after a check can rely on
 * it.
 */
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <png.h>
#include <turbojpeg.h>

namespace cactool {

namespace {

// The frame's interleaved chroma as two packed planes, Cb and Cr.
void split_chroma(const Frame &f, std::vector<uint8_t> &u, std::vector<uint8_t> &v) {
    // The planes have no row padding, so row r starts at r * pw, as the YUV4MPEG2 and JPEG writers
    // need.
    const uint32_t pw = f.pairs(), ph = f.crows();
    u.resize(size_t(pw) * ph);
    v.resize(u.size());
    for (uint32_t r = 0; r < ph; ++r)
        for (uint32_t x = 0; x < pw; ++x) {
            u[size_t(r) * pw + x] = f.cb(x, r);
            v[size_t(r) * pw + x] = f.cr(x, r);
        }
}

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for a negative char, which a non-ASCII byte can
    // be.
    for (char &ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The text after the last dot, in lower case, provided that dot is in the file name and not in a
// directory: "a.b/frame" gives an empty string, "clip.NV12" gives "nv12".
std::string extension(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot + 1));
}

std::string sys_error() { return std::strerror(errno); }

// Reads a whole file; a missing or unreadable file is an input error.
std::vector<uint8_t> read_file(const std::string &path) {
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) usage_error(path + ": cannot open: " + sys_error());
    std::vector<uint8_t> data;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) data.insert(data.end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, so the stream is asked which it
    // was.
    const bool bad = std::ferror(fp);
    std::fclose(fp);
    if (bad) usage_error(path + ": cannot read: " + sys_error());
    return data;
}

// Opens a file for a streaming reader and reports its size in bytes. The caller owns the returned
// handle and must close it.
FILE *open_input(const std::string &path, uint64_t &size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) usage_error(path + ": cannot open: " + sys_error());
    if (S_ISDIR(st.st_mode)) usage_error(path + ": is a directory, not a frame file");
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) usage_error(path + ": cannot open: " + sys_error());
    size = uint64_t(st.st_size);
    return fp;
}

// Raw frames back to back: the Y plane, then the chroma plane, rows at their strides.
class RawReader : public Reader {
public:
    RawReader(const std::string &path, const RawLayout &l, ChromaOrder order)
        : Reader(Kind::Raw), path_(path), layout_(l), order_(order) {
        if (l.width == 0 || l.height == 0)
            usage_error(path + ": a raw frame needs its size: --size WxH");
        // A stride of 0 means rows without padding.
        ys_ = l.y_stride ? l.y_stride : l.width;
        cs_ = l.c_stride ? l.c_stride : Frame::chroma_row_bytes(l.width);
        if (ys_ < l.width)
            usage_error("--y-stride " + std::to_string(ys_) + " is less than the width " +
                        std::to_string(l.width));
        if (cs_ < Frame::chroma_row_bytes(l.width))
            usage_error("--c-stride " + std::to_string(cs_) + " is less than the " +
                        std::to_string(Frame::chroma_row_bytes(l.width)) +
                        " chroma bytes of a row " + std::to_string(l.width) + " pixels wide");
        // Widened to 64 bits before multiplying. A 4x2 frame without padding takes 2 * 4 bytes of
        // luma and 1 * 4 of chroma, 12 in all.
        frame_bytes_ = uint64_t(l.height) * ys_ + uint64_t(Frame::chroma_rows(l.height)) * cs_;
        uint64_t size;
        fp_ = open_input(path, size);
        // Needs a check of its own, because 0 is a whole number of frames and would pass the next
        // test.
        if (size == 0) fail(path + ": is empty");
        // A wrong size or stride usually shows up here: with 12-byte frames, a 30-byte file holds
        // 2 frames and 6 bytes left over, and is refused.
        if (size % frame_bytes_ != 0) {
            std::ostringstream m;
            m << path << ": length " << size << " is not a whole number of " << l.width << "x"
              << l.height << " frames of " << frame_bytes_ << " bytes (" << size / frame_bytes_
              << " frames and " << size % frame_bytes_ << " bytes left over); check --size and the strides";
            fail(m.str());
        }
        count_ = size / frame_bytes_;
    }
    ~RawReader() override {
        if (fp_) std::fclose(fp_);
    }
    bool next(Frame &f) override {
        if (read_ == count_) return false;
        // Built with the same strides as frame_bytes_, so that the two plane reads together
        // consume exactly one frame and the file position stays on a frame boundary.
        f = Frame(layout_.width, layout_.height, order_, ys_, cs_);
        if (std::fread(f.y.data(), 1, f.y.size(), fp_) != f.y.size() ||
            std::fread(f.c.data(), 1, f.c.size(), fp_) != f.c.size())
            usage_error(path_ + ": cannot read frame " + std::to_string(read_));
        ++read_;
        return true;
    }
    size_t count() const override { return count_; }

private:
    // Closes the file itself, because the destructor does not run for an object whose constructor
    // has not finished. Clearing fp_ keeps the handle from being closed twice.
    [[noreturn]] void fail(const std::string &m) {
        std::fclose(fp_);
        fp_ = nullptr;
        usage_error(m);
    }
    std::string path_;
    RawLayout layout_;
    ChromaOrder order_;
    uint32_t ys_ = 0, cs_ = 0;
    uint64_t frame_bytes_ = 0;
    FILE *fp_ = nullptr;
    size_t count_ = 0, read_ = 0;
};

// Reads up to a newline, which is consumed but not stored. Returns false if the file ends first or
// the line grows past limit, so a binary file without newlines is not read to its end. A line of
// exactly limit characters is accepted.
bool read_line(FILE *fp, std::string &line, size_t limit) {
    line.clear();
    int ch;
    while ((ch = std::fgetc(fp)) != EOF) {
        if (ch == '\n') return true;
        line.push_back(char(ch));
        if (line.size() > limit) return false;
    }
    return false;
}

// YUV4MPEG2: a header line, then per frame a "FRAME" line and planar Y, Cb, Cr.
class Y4mReader : public Reader {
public:
    explicit Y4mReader(const std::string &path) : Reader(Kind::Y4m), path_(path) {
        uint64_t size;
        fp_ = open_input(path, size);
        std::string line;
        if (!read_line(fp_, line, 4096) || line.rfind("YUV4MPEG2", 0) != 0)
            fail(path + ": not a YUV4MPEG2 file (no \"YUV4MPEG2\" header line)");
        // Kept whole, with its newline, so that Y4mWriter can put it out unchanged and its length
        // is the number of bytes read so far.
        header_ = line + "\n";
        std::istringstream tokens(line.substr(9));
        // A header without a C field is taken as 420jpeg. The substr above skips the nine
        // characters of the signature.
        std::string t, colour = "420jpeg";
        while (tokens >> t) {
            if (t[0] == 'W') width_ = parse_dim(t);
            else if (t[0] == 'H') height_ = parse_dim(t);
            else if (t[0] == 'C') colour = t.substr(1);
        }
        if (width_ == 0 || height_ == 0) fail(path + ": YUV4MPEG2 header has no valid W and H");
        if (colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2" && colour != "420")
            fail(path + ": YUV4MPEG2 colour space C" + colour +
                 " is not supported: only 8-bit 4:2:0 (C420, C420jpeg, C420paldv, C420mpeg2)");
        // Odd sizes round up: a 5x3 picture has 3x2 chroma planes and a payload of 15 + 2 * 6 = 27
        // bytes.
        cw_ = (width_ + 1) / 2;
        ch_ = (height_ + 1) / 2;
        const uint64_t payload = uint64_t(width_) * height_ + 2ull * cw_ * ch_;
        const uint64_t rest = size - header_.size();
        // An estimate, since a FRAME line may carry parameters and be longer than these 6 bytes,
        // which can make the count too high. next() therefore stops at the end of the file and not
        // at this count.
        count_ = rest / (payload + 6);  // with plain "FRAME\n" lines
    }
    ~Y4mReader() override {
        if (fp_) std::fclose(fp_);
    }
    bool next(Frame &f) override {
        std::string line;
        // Looks one byte ahead to tell a normal end, right after a frame, from a file cut off
        // inside one; the byte is then put back for read_line.
        const int first = std::fgetc(fp_);
        if (first == EOF) return false;
        std::ungetc(first, fp_);
        if (!read_line(fp_, line, 4096) || line.rfind("FRAME", 0) != 0)
            usage_error(path_ + ": frame " + std::to_string(read_) + " has no \"FRAME\" line");
        // Kept with any parameters but without the newline, which Y4mWriter adds back.
        tag_ = line;
        // The order is fixed to CbCr, so Cb goes first in the merge below. The luma is read in one
        // go, which matches the file only while a frame made without strides has no row padding.
        f = Frame(width_, height_, ChromaOrder::CbCr);
        std::vector<uint8_t> u(size_t(cw_) * ch_), v(u.size());
        if (std::fread(f.y.data(), 1, f.y.size(), fp_) != f.y.size() ||
            std::fread(u.data(), 1, u.size(), fp_) != u.size() ||
            std::fread(v.data(), 1, v.size(), fp_) != v.size())
            usage_error(path_ + ": frame " + std::to_string(read_) + " is truncated");
        libyuv::MergeUVPlane(u.data(), int(cw_), v.data(), int(cw_), f.c.data(), int(f.c_stride),
                             int(cw_), int(ch_));
        ++read_;
        return true;
    }
    size_t count() const override { return count_; }
    std::string y4m_frame_tag() const override { return tag_; }
    std::string y4m_header() const override { return header_; }

private:
    // Parses a field such as W640, skipping its letter. Trailing characters, as in W640x, and a
    // bare W, which yields 0, are refused. Calling fail() is right only because this runs during
    // construction.
    uint32_t parse_dim(const std::string &t) {
        char *end = nullptr;
        const long v = std::strtol(t.c_str() + 1, &end, 10);
        if (*end || v <= 0 || v > 65535) fail(path_ + ": YUV4MPEG2 header has a bad size field " + t);
        return uint32_t(v);
    }
    [[noreturn]] void fail(const std::string &m) {
        std::fclose(fp_);
        fp_ = nullptr;
        usage_error(m);
    }
    std::string path_, header_, tag_;
    FILE *fp_ = nullptr;
    uint32_t width_ = 0, height_ = 0, cw_ = 0, ch_ = 0;
    size_t count_ = 0, read_ = 0;
};

// A single picture decoded at once (JPEG, PNG).
class StillReader : public Reader {
public:
    // Takes over a picture that is already decoded. next() moves it out, so it can be handed over
    // only once, and done_ guards the emptied frame from then on.
    StillReader(Kind k, Frame f) : Reader(k), frame_(std::move(f)) {}
    bool next(Frame &f) override {
        if (done_) return false;
        f = std::move(frame_);
        done_ = true;
        return true;
    }
    size_t count() const override { return 1; }

private:
    Frame frame_;
    bool done_ = false;
};

// Owns a TurboJPEG handle and frees it at the end of the scope. It must not be copied, or two
// owners would destroy the same handle.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(bool compress) : h(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// Decodes to YCbCr planes, without going through RGB; chroma that is not 4:2:0 is
// box-filtered to it.
Frame decode_jpeg(const std::string &path, ChromaOrder order) {
    std::vector<uint8_t> data = read_file(path);
    TjHandle tj(false);
    int w = 0, h = 0, samp = 0, cs = 0;
    if (tjDecompressHeader3(tj.h, data.data(), data.size(), &w, &h, &samp, &cs) != 0)
        usage_error(path + ": not a readable JPEG: " + tjGetErrorStr2(tj.h));
    if (cs != TJCS_YCbCr && cs != TJCS_GRAY)
        usage_error(path + ": JPEG colour space is not YCbCr or greyscale (RGB, CMYK and YCCK JPEGs are not supported)");
    Frame f(uint32_t(w), uint32_t(h), order);
    // A greyscale JPEG has no chroma planes to decode, so the decoder gets null pointers for them.
    if (samp == TJSAMP_GRAY) {
        unsigned char *planes[3] = {f.y.data(), nullptr, nullptr};
        int strides[3] = {int(f.y_stride), 0, 0};
        if (tjDecompressToYUVPlanes(tj.h, data.data(), data.size(), planes, w, strides, h,
                                    TJFLAG_ACCURATEDCT) != 0)
            usage_error(path + ": cannot decode JPEG: " + tjGetErrorStr2(tj.h));
        return f;  // chroma stays neutral
    }
    // Chroma plane size as stored in the file: for a 640x480 picture, 640x480 with 4:4:4, 320x480
    // with 4:2:2 and 320x240 with 4:2:0.
    const int cw = tjPlaneWidth(1, w, samp), chh = tjPlaneHeight(1, h, samp);
    std::vector<uint8_t> u(size_t(cw) * chh), v(u.size());
    unsigned char *planes[3] = {f.y.data(), u.data(), v.data()};
    int strides[3] = {int(f.y_stride), cw, cw};
    if (tjDecompressToYUVPlanes(tj.h, data.data(), data.size(), planes, w, strides, h,
                                TJFLAG_ACCURATEDCT) != 0)
        usage_error(path + ": cannot decode JPEG: " + tjGetErrorStr2(tj.h));
    const int pw = int(f.pairs()), ph = int(f.crows());
    // 4:2:0 chroma already fits and is used untouched. For 4:4:4 the box filter averages each 2x2
    // block into one sample.
    if (cw != pw || chh != ph) {
        std::vector<uint8_t> u2(size_t(pw) * ph), v2(u2.size());
        libyuv::ScalePlane(u.data(), cw, cw, chh, u2.data(), pw, pw, ph, libyuv::kFilterBox);
        libyuv::ScalePlane(v.data(), cw, cw, chh, v2.data(), pw, pw, ph, libyuv::kFilterBox);
        u.swap(u2);
        v.swap(v2);
    }
    // MergeUVPlane puts its first source in the first byte of each pair, so Cr leads for CrCb.
    const bool crcb = order == ChromaOrder::CrCb;
    libyuv::MergeUVPlane(crcb ? v.data() : u.data(), pw, crcb ? u.data() : v.data(), pw,
                         f.c.data(), int(f.c_stride), pw, ph);
    return f;
}

}  // namespace

std::vector<uint8_t> read_png_rgb(const std::string &path, uint32_t &width, uint32_t &height) {
    std::vector<uint8_t> data = read_file(path);
    png_image img;
    // libpng's simplified interface needs a zeroed structure with the version set before the first
    // call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, data.data(), data.size()))
        usage_error(path + ": not a readable PNG: " + img.message);
    // The linear flag marks a 16-bit source. The image is freed by hand here because
    // png_image_finish_read, which otherwise releases it, is not reached.
    if (img.format & PNG_FORMAT_FLAG_LINEAR) {
        png_image_free(&img);
        usage_error(path + ": 16-bit PNG is not supported: only 8-bit RGB or RGBA");
    }
    // Palette, grey and RGB files are all expanded to four bytes a pixel. Asking for RGB directly
    // would require a background to blend transparent pixels with; this way they keep their stored
    // colour.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr))
        usage_error(path + ": cannot decode PNG: " + img.message);
    width = img.width;
    height = img.height;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i)  // alpha is dropped
        std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
    return rgb;
}

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Raw: return "raw";
    case Kind::Y4m: return "YUV4MPEG2";
    case Kind::Jpeg: return "JPEG";
    case Kind::Png: return "PNG";
    }
    return "?";
}

// An explicit format wins over the extension, and case is ignored in both. The order is left unset
// where the name does not fix it, so that callers can apply their own default; flag serves only
// the error messages.
KindInfo kind_of(const std::string &path, const std::string &format, const char *flag) {
    const std::string name = format.empty() ? extension(path) : lower(format);
    if (name == "nv12") return {Kind::Raw, ChromaOrder::CbCr};
    if (name == "nv21") return {Kind::Raw, ChromaOrder::CrCb};
    if (name == "yuv" || name == "raw") return {Kind::Raw, std::nullopt};
    if (name == "y4m") return {Kind::Y4m, std::nullopt};
    if (name == "jpg" || name == "jpeg") return {Kind::Jpeg, std::nullopt};
    if (name == "png") return {Kind::Png, std::nullopt};
    if (!format.empty())
        usage_error(std::string(flag) + " " + format +
                    ": unknown format (nv12, nv21, yuv, raw, y4m, jpeg, png)");
    usage_error(path + ": unknown format" + (name.empty() ? "" : " '." + name + "'") +
                " (use a .nv12, .nv21, .yuv, .raw, .y4m, .jpg or .png name, or " + flag + ")");
}

// JPEG and PNG files are decoded here in full, so their errors appear on opening, while raw and
// YUV4MPEG2 files are read frame by frame in next().
std::unique_ptr<Reader> open_reader(const std::string &path, const std::string &format,
                                    const RawLayout &raw) {
    const KindInfo info = kind_of(path, format, "--format");
    // An order given in raw wins over the file name, so x.nv21 can be read as CbCr; with neither,
    // CrCb is used. YUV4MPEG2 ignores the result, as its planes come in a fixed order.
    const ChromaOrder order = raw.order ? *raw.order : info.order.value_or(ChromaOrder::CrCb);
    switch (info.kind) {
    case Kind::Raw: return std::make_unique<RawReader>(path, raw, order);
    case Kind::Y4m: return std::make_unique<Y4mReader>(path);
    case Kind::Jpeg: return std::make_unique<StillReader>(Kind::Jpeg, decode_jpeg(path, order));
    case Kind::Png: {
        uint32_t w, h;
        std::vector<uint8_t> rgb = read_png_rgb(path, w, h);
        return std::make_unique<StillReader>(Kind::Png, rgb_to_frame(rgb.data(), w, h, w * 3, order));
    }
    }
    usage_error(path + ": unknown format");
}

// The temporary file sits in the target's directory, because rename cannot move a file to another
// file system: "out/a.png" is first written as "out/.a.png." plus six characters.
AtomicFile::AtomicFile(const std::string &path) : path_(path) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmpl = dir + "." + base + ".XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a modifiable buffer ending
    // in a null byte.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    // mkstemp creates the file readable by its owner alone, hence the change of mode that follows.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) usage_error(path + ": cannot create the output: " + sys_error());
    ::fchmod(fd, 0644);
    tmp_ = name.data();
    fp_ = ::fdopen(fd, "wb");
}

// An open handle here means that commit() was not reached, so the partial file is deleted.
AtomicFile::~AtomicFile() {
    if (fp_) {
        std::fclose(fp_);
        ::unlink(tmp_.c_str());
    }
}

void AtomicFile::write(const void *data, size_t n) {
    if (std::fwrite(data, 1, n, fp_) != n) usage_error(path_ + ": cannot write: " + sys_error());
}

// Ends the object's use: the handle is closed and cleared, so no write() may follow and the
// destructor has nothing left to do.
void AtomicFile::commit() {
    // The data is forced to disk before the rename, so that a crash cannot leave the final name on
    // a file whose contents were not stored.
    const bool ok = std::fflush(fp_) == 0 && ::fsync(::fileno(fp_)) == 0;
    // Saved at once, because fclose may change errno.
    const int err = errno;
    std::fclose(fp_);
    fp_ = nullptr;
    // rename replaces an existing target in one step, so other programs see either the old file or
    // the complete new one.
    if (!ok || ::rename(tmp_.c_str(), path_.c_str()) != 0) {
        const int e = ok ? errno : err;
        ::unlink(tmp_.c_str());
        usage_error(path_ + ": cannot write: " + std::strerror(e));
    }
}

namespace {

// Writes both planes as they lie in memory, row padding included, so the file has the strides of
// the frame; use repack first for others.
class RawWriter : public Writer {
public:
    explicit RawWriter(const std::string &path) : Writer(path) {}
    void write(const Frame &f, const std::string &) override {
        file_.write(f.y.data(), f.y.size());
        file_.write(f.c.data(), f.c.size());
    }
    bool holds_clips() const override { return true; }
};

class Y4mWriter : public Writer {
public:
    Y4mWriter(const std::string &path, std::string header) : Writer(path), header_(std::move(header)) {}
    void write(const Frame &f, const std::string &tag) override {
        if (!started_) {
            // Without a header from a reader, one is made from the first frame. It declares full
            // range and a single size, so the frames that follow must match both; neither is
            // checked here.
            if (header_.empty())
                header_ = "YUV4MPEG2 W" + std::to_string(f.width) + " H" + std::to_string(f.height) +
                          " F30:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL\n";
            file_.write(header_.data(), header_.size());
            started_ = true;
        }
        const std::string line = (tag.empty() ? std::string("FRAME") : tag) + "\n";
        file_.write(line.data(), line.size());
        // Written row by row because YUV4MPEG2 has no strides, and padding would shift all that
        // follows.
        for (uint32_t r = 0; r < f.height; ++r) file_.write(&f.y[size_t(r) * f.y_stride], f.width);
        std::vector<uint8_t> u, v;
        split_chroma(f, u, v);
        file_.write(u.data(), u.size());
        file_.write(v.data(), v.size());
    }
    bool holds_clips() const override { return true; }

private:
    std::string header_;
    bool started_ = false;
};

// Hands the 4:2:0 planes straight to the encoder, with no detour through RGB. The levels are
// stored as they are, and JPEG decoders take them as full range, so a limited-range frame needs
// to_full_range first.
class JpegWriter : public Writer {
public:
    JpegWriter(const std::string &path, int quality) : Writer(path), quality_(quality) {}
    void write(const Frame &f, const std::string &) override {
        const uint32_t pw = f.pairs();
        std::vector<uint8_t> u, v;
        split_chroma(f, u, v);
        const unsigned char *planes[3] = {f.y.data(), u.data(), v.data()};
        int strides[3] = {int(f.y_stride), int(pw), int(pw)};
        TjHandle tj(true);
        // Starting from null makes TurboJPEG allocate the buffer itself, which is why tjFree
        // releases it on both paths.
        unsigned char *out = nullptr;
        unsigned long size = 0;
        if (tjCompressFromYUVPlanes(tj.h, planes, int(f.width), strides, int(f.height), TJSAMP_420,
                                    &out, &size, quality_, TJFLAG_ACCURATEDCT) != 0) {
            const std::string why = tjGetErrorStr2(tj.h);
            tjFree(out);
            usage_error(file_.path() + ": cannot encode JPEG: " + why);
        }
        file_.write(out, size);
        tjFree(out);
    }
    bool holds_clips() const override { return false; }

private:
    int quality_;
};

// Encodes packed 8-bit RGB rows in two passes: with a null buffer libpng only reports the size
// needed, and the second call fills a buffer of that size.
std::vector<uint8_t> encode_png(const uint8_t *rgb, uint32_t width, uint32_t height,
                                const std::string &path) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgb, 0, nullptr))
        usage_error(path + ": cannot encode PNG: " + img.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgb, 0, nullptr))
        usage_error(path + ": cannot encode PNG: " + img.message);
    // The second call sets size to the bytes actually written.
    out.resize(size);
    return out;
}

// Accepts either level range, since frame_to_rgb chooses the conversion by the frame's flag.
class PngWriter : public Writer {
public:
    explicit PngWriter(const std::string &path) : Writer(path) {}
    void write(const Frame &f, const std::string &) override {
        const std::vector<uint8_t> rgb = frame_to_rgb(f);
        const std::vector<uint8_t> png = encode_png(rgb.data(), f.width, f.height, file_.path());
        file_.write(png.data(), png.size());
    }
    bool holds_clips() const override { return false; }
};

}  // namespace

// Gives the answer without opening a writer, which would create a temporary file. It must agree
// with holds_clips() of the writer classes.
bool kind_holds_clips(Kind k) { return k == Kind::Raw || k == Kind::Y4m; }

std::unique_ptr<Writer> open_writer(const std::string &path, Kind kind, const WriteOptions &opt) {
    switch (kind) {
    case Kind::Raw: return std::make_unique<RawWriter>(path);
    case Kind::Y4m: return std::make_unique<Y4mWriter>(path, opt.y4m_header);
    case Kind::Jpeg: return std::make_unique<JpegWriter>(path, opt.jpeg_quality);
    case Kind::Png: return std::make_unique<PngWriter>(path);
    }
    usage_error(path + ": unknown format");
}

// Encoding comes first, so a picture that cannot be encoded leaves no temporary file behind. The
// rows of rgb must be packed, width * 3 bytes each.
void write_png(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> png = encode_png(rgb, width, height, path);
    AtomicFile file(path);
    file.write(png.data(), png.size());
    file.commit();
}

void write_frame_png(const std::string &path, const Frame &f) {
    const std::vector<uint8_t> rgb = frame_to_rgb(f);
    write_png(path, rgb.data(), f.width, f.height);
}

}  // namespace cactool
