#include "writers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <libyuv/planar_functions.h>
#include <png.h>
#include <turbojpeg.h>

#include "jpeg_exact.h"
#include "readers.h"

namespace cactool {

namespace {

// The frame's interleaved chroma as two packed planes, Cb and Cr.
void split_chroma(const Frame &f, std::vector<uint8_t> &u, std::vector<uint8_t> &v) {
    const uint32_t pw = f.pairs(), ph = f.crows();
    u.resize(size_t(pw) * ph);
    v.resize(u.size());
    for (uint32_t r = 0; r < ph; ++r)
        for (uint32_t x = 0; x < pw; ++x) {
            u[size_t(r) * pw + x] = f.cb(x, r);
            v[size_t(r) * pw + x] = f.cr(x, r);
        }
}

// The frame's Y plane with rows of its width: where they lie when they are packed, else
// copied into `buf`.
const uint8_t *packed_luma(const Frame &f, Plane &buf) {
    if (f.y_stride == f.width) return f.y.data();
    buf.resize(size_t(f.width) * f.height);
    libyuv::CopyPlane(f.y.data(), int(f.y_stride), buf.data(), int(f.width), int(f.width), int(f.height));
    return buf.data();
}

// The frame's chroma as two packed planes one after the other in `out`, Cb first for
// CbCr and Cr first for CrCb.
void split_planes(const Frame &f, ChromaOrder first, Plane &out) {
    const size_t n = size_t(f.pairs()) * f.crows();
    out.resize(2 * n);
    // The frame's first byte of a pair goes to the first plane when the orders agree.
    uint8_t *a = f.order == first ? out.data() : out.data() + n;
    uint8_t *b = f.order == first ? out.data() + n : out.data();
    libyuv::SplitUVPlane(f.c.data(), int(f.c_stride), a, int(f.pairs()), b, int(f.pairs()), int(f.pairs()),
                         int(f.crows()));
}


class RawWriter : public Writer {
public:
    RawWriter(const std::string &path, std::optional<ChromaOrder> planar, size_t frames)
        : Writer(path), planar_(planar), frames_(frames) {}
    void write(const Frame &f, const std::string &) override {
        const uint64_t chroma = uint64_t(f.pairs()) * f.crows();
        if (!started_) {  // every frame of a clip has the first one's size
            const uint64_t each = planar_ ? uint64_t(f.width) * f.height + 2 * chroma : f.bytes();
            // A small output is cheaper through the page cache than set up for direct writes.
            constexpr uint64_t kDirectFrom = uint64_t(1) << 20;
            if (frames_ == 0 || frames_ * each >= kDirectFrom) file_.write_direct(frames_ * each);
            started_ = true;
        }
        if (!planar_) return file_.write(f.y.data(), f.y.size(), f.c.data(), f.c.size());
        // Like a semi-planar frame, two pieces in one request: the Y plane, and both chroma
        // planes one after the other in a buffer kept from frame to frame.
        const uint8_t *y = packed_luma(f, y_);
        split_planes(f, *planar_, uv_);
        file_.write(y, size_t(f.width) * f.height, uv_.data(), uv_.size());
    }
    bool holds_clips() const override { return true; }

private:
    std::optional<ChromaOrder> planar_;
    size_t frames_;
    bool started_ = false;
    Plane y_, uv_;
};

class Y4mWriter : public Writer {
public:
    Y4mWriter(const std::string &path, std::string header) : Writer(path), header_(std::move(header)) {}
    void write(const Frame &f, const std::string &tag) override {
        if (!started_) {
            if (header_.empty())
                header_ = "YUV4MPEG2 W" + std::to_string(f.width) + " H" + std::to_string(f.height) +
                          " F30:1 Ip A1:1 C420jpeg XCOLORRANGE=" + (f.full_range ? "FULL" : "LIMITED") + "\n";
            file_.write(header_.data(), header_.size());
            started_ = true;
        }
        const std::string line = (tag.empty() ? std::string("FRAME") : tag) + "\n";
        file_.write(line.data(), line.size());
        const uint8_t *y = packed_luma(f, y_);
        split_planes(f, ChromaOrder::CbCr, uv_);
        file_.write(y, size_t(f.width) * f.height, uv_.data(), uv_.size());
    }
    bool holds_clips() const override { return true; }

private:
    std::string header_;
    bool started_ = false;
    Plane y_, uv_;
};

struct TjHandle {
    tjhandle h = tjInitCompress();
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// 4:2:0 from a frame. A JPEG written back keeps its own coefficients wherever the
// correction left its samples alone; with a quality asked for, it is encoded again at
// that quality in its own sampling instead.
class JpegWriter : public Writer {
public:
    JpegWriter(const std::string &path, std::optional<int> quality)
        : Writer(path), quality_(quality.value_or(kDefaultQuality)), coefficients_(!quality) {}
    void write(const Frame &frame, const std::string &) override {
        // A JPEG holds full-range levels.
        Frame converted;
        const Frame &f = frame.full_range ? frame : (converted = to_full_range(frame));
        std::vector<uint8_t> u, v;
        split_chroma(f, u, v);
        const Plane planes[3] = {{f.y.data(), f.width, f.height, f.y_stride},
                                 {u.data(), f.pairs(), f.crows(), f.pairs()},
                                 {v.data(), f.pairs(), f.crows(), f.pairs()}};
        encode(planes, f.width, f.height, TJSAMP_420, {});
    }
    bool writes_back(const Original &o) const override {
        if (o.png || o.grey) return false;
        return coefficients_ ? o.decoded != nullptr || o.edited || o.in_frame : o.samp >= 0 && o.samp != TJSAMP_GRAY;
    }
    void write_original(const Original &o) override {
        if (coefficients_) {
            std::vector<uint8_t> j;
            try {
                j = rewrite_jpeg(o, file_.path());
            } catch (const Error &e) {
                // A file that libjpeg decodes but cannot copy (a table redefined between
                // scans): encoded again in its own sampling where TurboJPEG can.
                if (o.samp < 0 || o.samp == TJSAMP_GRAY) throw;
                std::fprintf(stderr, "cactool: %s; encoded again at quality %d instead\n", e.what(), quality_);
            }
            if (!j.empty()) {
                file_.write(j.data(), j.size());
                return;
            }
        }
        // Edits without planes: the planes decoded again, and the edits written into them.
        std::array<std::vector<uint8_t>, 3> edited;
        if (o.edited) {
            Original again;
            decode_jpeg_again(o.file, file_.path(), again);
            if (!again.decoded) file_error(file_.path() + ": cannot write the JPEG back: it decodes otherwise");
            edited = *again.decoded;
            for (const Original::Edit &e : o.edits) {
                const uint32_t pw = o.pw[e.c], ph = o.ph[e.c];
                for (uint32_t r = 0; r < 8 && e.by * 8 + r < ph; ++r)
                    for (uint32_t k = 0; k < 8 && e.bx * 8 + k < pw; ++k)
                        edited[e.c][size_t(e.by * 8 + r) * pw + e.bx * 8 + k] = e.s[8 * r + k];
            }
        }
        auto plane = [&](int c) -> const std::vector<uint8_t> & { return o.edited ? edited[size_t(c)] : o.planes(c); };
        const Plane planes[3] = {{plane(0).data(), o.pw[0], o.ph[0], o.pw[0]},
                                 {plane(1).data(), o.pw[1], o.ph[1], o.pw[1]},
                                 {plane(2).data(), o.pw[2], o.ph[2], o.pw[2]}};
        encode(planes, o.width, o.height, o.samp, o.file, o.end);
    }
    bool holds_clips() const override { return false; }

private:
    static constexpr int kDefaultQuality = 95;
    struct Plane {
        const uint8_t *data;
        uint32_t width, height;
        size_t stride;
    };
    // Planes at the sizes TurboJPEG reads for the sampling, which pad to whole chroma
    // samples: the last column and row are repeated into the padding. With `markers` (a
    // JPEG file whose picture ends at `end`), its APPn and COM markers are kept, and so is
    // what follows its picture.
    void encode(const Plane (&in)[3], uint32_t width, uint32_t height, int samp, const std::vector<uint8_t> &markers,
                size_t end = 0) {
        const int w = int(width), h = int(height);
        std::vector<uint8_t> planes[3];
        int strides[3];
        const unsigned char *ptrs[3];
        for (int i = 0; i < 3; ++i) {
            const int pw = tjPlaneWidth(i, w, samp), ph = tjPlaneHeight(i, h, samp);
            const unsigned long size = tjPlaneSizeYUV(i, w, pw, h, samp);
            if (pw < 1 || ph < 1 || size == (unsigned long)-1 || size < (unsigned long)pw * ph)
                file_error(file_.path() + ": cannot encode JPEG: " + std::to_string(w) + "x" + std::to_string(h));
            planes[i].resize(size);
            const uint8_t *src = in[i].data;
            const int sw = int(in[i].width), sh = int(in[i].height);
            const size_t sstride = in[i].stride;
            for (int r = 0; r < ph; ++r) {
                uint8_t *dst = &planes[i][size_t(r) * pw];
                const uint8_t *row = src + size_t(std::min(r, sh - 1)) * sstride;
                std::memcpy(dst, row, size_t(std::min(sw, pw)));
                std::fill(dst + std::min(sw, pw), dst + pw, row[sw - 1]);
            }
            strides[i] = pw;
            ptrs[i] = planes[i].data();
        }
        TjHandle tj;
        if (!tj.h) throw std::bad_alloc();
        unsigned char *out = nullptr;
        unsigned long size = 0;
        if (tjCompressFromYUVPlanes(tj.h, ptrs, w, strides, h, samp, &out, &size, quality_, TJFLAG_ACCURATEDCT) != 0) {
            const std::string why = tjGetErrorStr2(tj.h);
            tjFree(out);
            file_error(file_.path() + ": cannot encode JPEG: " + why);
        }
        try {
            if (markers.empty()) {
                file_.write(out, size);
            } else {
                std::vector<uint8_t> j = with_jpeg_markers(markers, out, size);
                keep_trailer(markers, end, j);
                file_.write(j.data(), j.size());
            }
        } catch (...) {
            tjFree(out);
            throw;
        }
        tjFree(out);
    }
    int quality_;
    bool coefficients_;
};

std::vector<uint8_t> encode_png(const uint8_t *rgb, uint32_t width, uint32_t height, const std::string &path) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = width;
    img.height = height;
    img.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgb, 0, nullptr))
        file_error(path + ": cannot encode PNG: " + img.message);
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, rgb, 0, nullptr))
        file_error(path + ": cannot encode PNG: " + img.message);
    out.resize(size);
    return out;
}

class PngWriter : public Writer {
public:
    explicit PngWriter(const std::string &path) : Writer(path) {}
    void write(const Frame &f, const std::string &) override {
        const std::vector<uint8_t> rgb = frame_to_rgb(f);
        const std::vector<uint8_t> png = encode_png(rgb.data(), f.width, f.height, file_.path());
        file_.write(png.data(), png.size());
    }
    bool writes_back(const Original &o) const override { return o.png; }
    void write_original(const Original &o) override {
        // No pixel moved: the file as it was, byte for byte.
        if (o.moved == 0) return write_bytes(o.file);
        std::vector<std::string> notes;
        const std::vector<uint8_t> png = write_back_png(o, file_.path(), notes);
        for (const std::string &n : notes) std::fprintf(stderr, "cactool: %s: %s\n", file_.path().c_str(), n.c_str());
        file_.write(png.data(), png.size());
    }
    bool holds_clips() const override { return false; }
};

}  // namespace

std::unique_ptr<Writer> open_writer(const std::string &path, Kind kind, const WriteOptions &opt) {
    switch (kind) {
    case Kind::Raw: return std::make_unique<RawWriter>(path, opt.planar, opt.frames);
    case Kind::Y4m: return std::make_unique<Y4mWriter>(path, opt.y4m_header);
    case Kind::Jpeg: return std::make_unique<JpegWriter>(path, opt.jpeg_quality);
    case Kind::Png: return std::make_unique<PngWriter>(path);
    }
    file_error(path + ": unknown format");
}

void write_png(const std::string &path, const uint8_t *rgb, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> png = encode_png(rgb, width, height, path);
    OutputFile file(path);
    file.write(png.data(), png.size());
    file.commit();
}

void write_frame_png(const std::string &path, const Frame &f) {
    const std::vector<uint8_t> rgb = frame_to_rgb(f);
    write_png(path, rgb.data(), f.width, f.height);
}

}  // namespace cactool