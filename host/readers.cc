#include "readers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <png.h>
#include <turbojpeg.h>

#include "jpeg_exact.h"

namespace cactool {

namespace {

// Two packed planes, Cb and Cr, into the frame's interleaved chroma.
void merge_chroma(const uint8_t *u, const uint8_t *v, Frame &f) {
    const int pw = int(f.pairs());
    const bool crcb = f.order == ChromaOrder::CrCb;
    libyuv::MergeUVPlane(crcb ? v : u, pw, crcb ? u : v, pw, f.c.data(), int(f.c_stride), pw, int(f.crows()));
}


std::string sys_error() { return std::strerror(errno); }

void check_pixels(const std::string &name, uint64_t w, uint64_t h, uint64_t max_pixels) {
    if (w * h > max_pixels)
        file_error(name + ": " + std::to_string(w) + "x" + std::to_string(h) + " is " + std::to_string(w * h) +
                    " pixels, above the limit of " + std::to_string(max_pixels) +
                    " pixels per frame (--max-pixels raises it)");
}

std::unique_ptr<Source> open_source(const std::string &path) {
    auto s = std::make_unique<Source>();
    s->name = path;
    if (path == "-") {
        s->name = "standard input";
        s->fp = stdin;
        s->owned = false;
    } else {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) file_error(path + ": cannot open: " + sys_error());
        if (S_ISDIR(st.st_mode)) file_error(path + ": is a directory, not a frame file");
        s->fp = std::fopen(path.c_str(), "rb");
        if (!s->fp) file_error(path + ": cannot open: " + sys_error());
    }
    struct stat st;
    if (::fstat(::fileno(s->fp), &st) == 0 && S_ISREG(st.st_mode)) s->size = uint64_t(st.st_size);
    return s;
}

std::unique_ptr<Source> memory_source(const uint8_t *data, size_t size) {
    auto s = std::make_unique<Source>();
    s->name = "memory";
    s->size = size;
    // fmemopen refuses an empty buffer; an empty file reads the same.
    s->fp = size ? ::fmemopen(const_cast<uint8_t *>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (!s->fp) throw std::bad_alloc();
    if (size) s->data = data;
    return s;
}

// Reads `n` bytes of an input whose length is not known into `buf`, which grows as they
// arrive: a stream that ends early costs what it held, not a whole frame. Returns the
// bytes read.
template <class Bytes> uint64_t read_growing(FILE *fp, Bytes &buf, uint64_t n) {
    constexpr uint64_t kStep = uint64_t(1) << 24;
    buf.clear();
    while (buf.size() < n) {
        const size_t at = buf.size(), want = size_t(std::min<uint64_t>(kStep, n - at));
        buf.resize(at + want);
        const size_t got = std::fread(buf.data() + at, 1, want, fp);
        if (got < want) {
            buf.resize(at + got);
            break;
        }
    }
    return buf.size();
}

// True at the end of the input, without consuming anything.
bool at_end(FILE *fp) {
    const int c = std::fgetc(fp);
    if (c == EOF) return true;
    std::ungetc(c, fp);
    return false;
}

// Raw frames back to back: the Y plane, then the chroma plane, rows at their strides.
class RawReader : public Reader {
public:
    RawReader(std::unique_ptr<Source> src, const RawLayout &l, ChromaOrder order, uint64_t max_pixels)
        : Reader(Kind::Raw), src_(std::move(src)), layout_(l), order_(order) {
        const std::string &name = src_->name;
        if (l.width == 0 || l.height == 0) usage_error(name + ": a raw frame needs its size: --size WxH");
        check_pixels(name, l.width, l.height, max_pixels);
        if (l.planar && (l.y_stride || l.c_stride))
            usage_error(name + ": --y-stride and --c-stride are for NV12 and NV21; yuv420p and yv12 rows are packed");
        ys_ = l.y_stride ? l.y_stride : l.width;
        cs_ = l.c_stride ? l.c_stride : Frame::chroma_row_bytes(l.width);
        if (ys_ < l.width)
            usage_error("--y-stride " + std::to_string(ys_) + " is less than the width " + std::to_string(l.width));
        if (cs_ < Frame::chroma_row_bytes(l.width))
            usage_error("--c-stride " + std::to_string(cs_) + " is less than the " +
                        std::to_string(Frame::chroma_row_bytes(l.width)) + " chroma bytes of a row " +
                        std::to_string(l.width) + " pixels wide");
        y_bytes_ = uint64_t(l.height) * ys_;
        frame_bytes_ = y_bytes_ + uint64_t(Frame::chroma_rows(l.height)) * cs_;
        if (!src_->size) return;
        const uint64_t size = *src_->size;
        if (size == 0) file_error(name + ": is empty");
        if (size % frame_bytes_ != 0) {
            std::ostringstream m;
            m << name << ": length " << size << " is not a whole number of " << l.width << "x" << l.height
              << " frames of " << frame_bytes_ << " bytes (" << size / frame_bytes_ << " frames and "
              << size % frame_bytes_ << " bytes left over); check --size and the strides";
            file_error(m.str());
        }
        count_ = size / frame_bytes_;
        ::posix_fadvise(::fileno(src_->fp), 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint: read ahead further
    }
    bool next(Frame &f) override {
        // Bytes go straight into the planes; planar chroma into buf_, to be interleaved.
        Plane &chroma = layout_.planar ? buf_ : f.c;
        if (src_->size) {
            if (read_ == count_) return false;
            f.reshape(layout_.width, layout_.height, order_, ys_, cs_);
            chroma.resize(f.c.size());
            if (std::fread(f.y.data(), 1, f.y.size(), src_->fp) != f.y.size() ||
                std::fread(chroma.data(), 1, chroma.size(), src_->fp) != chroma.size())
                file_error(src_->name + ": cannot read frame " + std::to_string(read_));
        } else {
            if (at_end(src_->fp)) {
                if (read_ == 0) file_error(src_->name + ": is empty");
                return false;
            }
            uint64_t got = read_growing(src_->fp, f.y, y_bytes_);
            if (got == y_bytes_) got += read_growing(src_->fp, chroma, frame_bytes_ - y_bytes_);
            if (got < frame_bytes_)
                file_error(src_->name + ": ends inside frame " + std::to_string(read_) + ", " +
                            std::to_string(got) + " of its " + std::to_string(frame_bytes_) +
                            " bytes; check --size and the strides");
            f.width = layout_.width, f.height = layout_.height, f.order = order_, f.full_range = true;
            f.y_stride = ys_, f.c_stride = cs_;
            f.c.resize(chroma.size());
        }
        if (layout_.planar) {
            // Two whole planes, interleaved into the frame's chroma in their order.
            const size_t n = size_t(f.pairs()) * f.crows();
            libyuv::MergeUVPlane(buf_.data(), int(f.pairs()), buf_.data() + n, int(f.pairs()), f.c.data(),
                                 int(f.c_stride), int(f.pairs()), int(f.crows()));
        }
        ++read_;
        return true;
    }
    size_t count() const override { return count_; }

private:
    std::unique_ptr<Source> src_;
    RawLayout layout_;
    ChromaOrder order_;
    uint32_t ys_ = 0, cs_ = 0;
    uint64_t y_bytes_ = 0, frame_bytes_ = 0;
    size_t count_ = 0, read_ = 0;
    Plane buf_;
};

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
    Y4mReader(std::unique_ptr<Source> src, uint64_t max_pixels) : Reader(Kind::Y4m), src_(std::move(src)) {
        const std::string &name = src_->name;
        std::string line;
        if (!read_line(src_->fp, line, 4096) || line.rfind("YUV4MPEG2", 0) != 0)
            file_error(name + ": not a YUV4MPEG2 file (no \"YUV4MPEG2\" header line)");
        header_ = line + "\n";
        std::istringstream tokens(line.substr(9));
        std::string t, colour = "420jpeg";
        while (tokens >> t) {
            if (t[0] == 'W') width_ = parse_dim(t);
            else if (t[0] == 'H') height_ = parse_dim(t);
            else if (t[0] == 'C') colour = t.substr(1);
            else if (t == "XCOLORRANGE=LIMITED") full_range_ = false;
        }
        if (width_ == 0 || height_ == 0) file_error(name + ": YUV4MPEG2 header has no valid W and H");
        if (colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2" && colour != "420")
            file_error(name + ": YUV4MPEG2 colour space C" + colour +
                        " is not supported: only 8-bit 4:2:0 (C420, C420jpeg, C420paldv, C420mpeg2)");
        check_pixels(name, width_, height_, max_pixels);
        cw_ = (width_ + 1) / 2;
        ch_ = (height_ + 1) / 2;
        payload_ = uint64_t(width_) * height_ + 2ull * cw_ * ch_;
        if (src_->size) {
            left_ = *src_->size - header_.size();
            count_ = left_ / (payload_ + 6);  // with plain "FRAME\n" lines
        }
    }
    bool next(Frame &f) override {
        FILE *fp = src_->fp;
        if (at_end(fp)) return false;
        std::string line;
        if (!read_line(fp, line, 4096) || line.rfind("FRAME", 0) != 0)
            file_error(src_->name + ": frame " + std::to_string(read_) + " has no \"FRAME\" line");
        tag_ = line;
        const uint64_t y_bytes = uint64_t(width_) * height_, c_bytes = uint64_t(cw_) * ch_;
        if (src_->size) {
            left_ -= std::min<uint64_t>(left_, line.size() + 1);
            if (left_ < payload_) truncated(left_);
            left_ -= payload_;
            f.reshape(width_, height_, ChromaOrder::CbCr);
            u_.resize(c_bytes);
            v_.resize(c_bytes);
            if (std::fread(f.y.data(), 1, y_bytes, fp) != y_bytes || std::fread(u_.data(), 1, c_bytes, fp) != c_bytes ||
                std::fread(v_.data(), 1, c_bytes, fp) != c_bytes)
                truncated(0);
            merge_chroma(u_.data(), v_.data(), f);
        } else {
            const uint64_t got = read_growing(fp, u_, payload_);
            if (got < payload_) truncated(got);
            f.width = width_, f.height = height_, f.order = ChromaOrder::CbCr;
            f.y_stride = width_, f.c_stride = Frame::chroma_row_bytes(width_);
            f.c.resize(size_t(c_bytes) * 2);
            merge_chroma(u_.data() + y_bytes, u_.data() + y_bytes + c_bytes, f);
            u_.resize(y_bytes);
            f.y.swap(u_);
        }
        f.full_range = full_range_;
        ++read_;
        return true;
    }
    size_t count() const override { return count_; }
    std::string y4m_frame_tag() const override { return tag_; }
    std::string y4m_header() const override { return header_; }

private:
    uint32_t parse_dim(const std::string &t) {
        char *end = nullptr;
        errno = 0;
        const long v = std::strtol(t.c_str() + 1, &end, 10);
        if (end == t.c_str() + 1 || *end || errno == ERANGE || v <= 0 || v > 65535)
            file_error(src_->name + ": YUV4MPEG2 header has a bad size field " + t + " (1 to 65535)");
        return uint32_t(v);
    }
    [[noreturn]] void truncated(uint64_t have) {
        file_error(src_->name + ": frame " + std::to_string(read_) + " is truncated: " + std::to_string(width_) +
                    "x" + std::to_string(height_) + " frames have " + std::to_string(payload_) + " bytes" +
                    (have ? ", " + std::to_string(have) + " are left" : std::string()));
    }
    std::unique_ptr<Source> src_;
    std::string header_, tag_;
    uint32_t width_ = 0, height_ = 0, cw_ = 0, ch_ = 0;
    uint64_t payload_ = 0, left_ = 0;
    size_t count_ = 0, read_ = 0;
    bool full_range_ = true;
    Plane u_, v_;
};

// A single picture decoded at once (JPEG, PNG), with the original it came from.
class StillReader : public Reader {
public:
    StillReader(Kind k, Frame f, std::shared_ptr<const Original> o)
        : Reader(k), frame_(std::move(f)), original_(std::move(o)) {}
    bool next(Frame &f) override {
        if (done_) return false;
        f = std::move(frame_);
        done_ = true;
        return true;
    }
    size_t count() const override { return 1; }
    std::shared_ptr<const Original> original() const override { return original_; }
    void release_original() override { original_.reset(); }

private:
    Frame frame_;
    std::shared_ptr<const Original> original_;
    bool done_ = false;
};

// What the decoding has produced so far. It lives outside the stack frames that
// setjmp guards, so that a longjmp skips no destructor.
struct JpegPlanes {
    std::vector<uint8_t> plane[3];
    uint32_t w[3] = {}, h[3] = {};
    std::vector<uint8_t> rows;        // one call's row group of every component
    std::vector<JSAMPROW> pointers;   // into rows
    bool header = false;              // the header has been read
    int samp = -1;                    // TurboJPEG's name of the sampling
    uint32_t step_x[3] = {}, step_y[3] = {};  // luma pixels per sample (0: not a whole number)
    size_t end = 0;                   // bytes up to the picture's end
};

// Plane p of pw x ph as w x h rows of w bytes in `out`: p itself if it is that size, else
// scaled into `buf` (box filter down, bilinear up).
const uint8_t *fit_plane(const std::vector<uint8_t> &p, uint32_t pw, uint32_t ph, uint32_t w, uint32_t h, Plane &buf) {
    if (pw == w && ph == h) return p.data();
    buf.resize(size_t(w) * h);
    libyuv::ScalePlane(p.data(), int(pw), int(pw), int(ph), buf.data(), int(w), int(w), int(h), libyuv::kFilterBox);
    return buf.data();
}

// The rows of every component, row group by row group, at the sizes libjpeg gives them:
// into the planes of `st`, or with `f` (a frame of the picture's size, whose chroma is
// the other components' at half its size both ways) straight into the frame's planes.
void read_jpeg_planes(jpeg_decompress_struct &cinfo, JpegPlanes &st, Frame *f = nullptr) {
    const int n = cinfo.num_components;
    const int group = cinfo.max_v_samp_factor * DCTSIZE;
    size_t row_bytes[3] = {}, offset[3] = {}, total = 0;
    for (int i = 0; i < n; ++i) {
        const jpeg_component_info &c = cinfo.comp_info[i];
        st.w[i] = c.downsampled_width;
        st.h[i] = c.downsampled_height;
        if (!f) st.plane[i].reserve(size_t(st.w[i]) * st.h[i]);  // filled row by row, never moved
        row_bytes[i] = size_t(c.width_in_blocks) * DCTSIZE;
        offset[i] = total;
        total += row_bytes[i] * size_t(c.v_samp_factor) * DCTSIZE;
    }
    st.rows.resize(total);
    st.pointers.resize(size_t(n) * group);
    JSAMPARRAY arrays[3];
    for (int i = 0; i < n; ++i) {
        arrays[i] = &st.pointers[size_t(i) * group];
        for (int r = 0; r < cinfo.comp_info[i].v_samp_factor * DCTSIZE; ++r)
            arrays[i][r] = &st.rows[offset[i] + size_t(r) * row_bytes[i]];
    }
    for (uint32_t g = 0; cinfo.output_scanline < cinfo.output_height; ++g) {
        jpeg_read_raw_data(&cinfo, arrays, JDIMENSION(group));
        if (f) {
            const uint32_t first = g * uint32_t(group), rows = std::min<uint32_t>(uint32_t(group), f->height - first);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(&f->y[size_t(first + r) * f->y_stride], arrays[0][r], f->width);
            const uint32_t cfirst = first / 2, crows = std::min<uint32_t>(uint32_t(group) / 2, f->crows() - cfirst);
            const bool crcb = f->order == ChromaOrder::CrCb;
            libyuv::MergeUVPlane(arrays[crcb ? 2 : 1][0], int(row_bytes[crcb ? 2 : 1]), arrays[crcb ? 1 : 2][0],
                                 int(row_bytes[crcb ? 1 : 2]), &f->c[size_t(cfirst) * f->c_stride], int(f->c_stride),
                                 int(f->pairs()), int(crows));
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const uint32_t per = uint32_t(cinfo.comp_info[i].v_samp_factor) * DCTSIZE, first = g * per;
            const uint32_t last = std::min(st.h[i], first + per);
            if (first >= last) continue;
            std::vector<uint8_t> &p = st.plane[i];
            for (uint32_t r = first; r < last; ++r) p.insert(p.end(), arrays[i][r - first], arrays[i][r - first] + st.w[i]);
        }
    }
}

// TurboJPEG's name of a three-component JPEG's sampling, or -1 if it has none.
int jpeg_sampling(const jpeg_decompress_struct &c) {
    const jpeg_component_info *k = c.comp_info;
    if (k[1].h_samp_factor != 1 || k[1].v_samp_factor != 1 || k[2].h_samp_factor != 1 || k[2].v_samp_factor != 1)
        return -1;
    const int h = k[0].h_samp_factor, v = k[0].v_samp_factor;
    if (h == 1 && v == 1) return TJSAMP_444;
    if (h == 2 && v == 1) return TJSAMP_422;
    if (h == 2 && v == 2) return TJSAMP_420;
    if (h == 1 && v == 2) return TJSAMP_440;
    if (h == 4 && v == 1) return TJSAMP_411;
    return -1;
}

// Luma pixels per sample of each component, where luma is the finest and every factor
// divides its factors; else all 0.
void jpeg_steps(const jpeg_decompress_struct &c, uint32_t (&sx)[3], uint32_t (&sy)[3]) {
    const jpeg_component_info *k = c.comp_info;
    const int h = k[0].h_samp_factor, v = k[0].v_samp_factor;
    if (h != c.max_h_samp_factor || v != c.max_v_samp_factor) return;
    for (int i = 1; i < c.num_components; ++i)
        if (h % k[i].h_samp_factor || v % k[i].v_samp_factor) return;
    for (int i = 0; i < c.num_components; ++i) {
        sx[i] = uint32_t(h / k[i].h_samp_factor);
        sy[i] = uint32_t(v / k[i].v_samp_factor);
    }
}

// Decodes to the JPEG's own YCbCr planes, row group by row group as the file delivers
// them, without going through RGB; chroma that is not 4:2:0 is box-filtered to it.
// With `keep` false, a 4:2:0 picture whose planes the frame holds as they are (luma at the
// frame's size, chroma at half of it) is decoded straight into the frame, and the original
// keeps no planes of its own (Original::in_frame).
Frame decode_jpeg(Source &src, ChromaOrder order, uint64_t max_pixels, Original *orig, bool keep = true) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_errors(err);
    JpegPlanes st;
    Frame f;  // before the setjmp: a longjmp skips no destructor
    jpeg_create_decompress(&cinfo);
    if (setjmp(err.jmp)) {
        jpeg_destroy_decompress(&cinfo);
        if (err.code == JERR_NO_BACKING_STORE || err.code == JERR_OUT_OF_MEMORY)
            file_error(src.name + ": this JPEG needs more memory to decode than its " +
                        std::to_string(src.size.value_or(0)) + "-byte file can plausibly hold data for");
        file_error(src.name + (st.header ? ": cannot decode JPEG: " : ": not a readable JPEG: ") + err.msg);
    }
    uint32_t w = 0, h = 0;
    bool in_frame = false;
    const bool in_memory = src.data && src.size && *src.size <= uint64_t(LONG_MAX);
    try {
        // Bytes in memory are handed over at once: libjpeg's fast Huffman decoding takes
        // only a buffer that holds a few MCUs' worth more.
        if (in_memory)
            jpeg_mem_src(&cinfo, src.data, static_cast<unsigned long>(*src.size));
        else
            jpeg_stdio_src(&cinfo, src.fp);
        jpeg_read_header(&cinfo, TRUE);
        st.header = true;
        w = cinfo.image_width;
        h = cinfo.image_height;
        if (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_GRAYSCALE)
            file_error(src.name + ": JPEG colour space is not YCbCr or greyscale (RGB, CMYK and YCCK JPEGs are not supported)");
        check_pixels(src.name, w, h, max_pixels);
        cinfo.out_color_space = cinfo.jpeg_color_space;
        cinfo.raw_data_out = TRUE;
        cinfo.dct_method = JDCT_ISLOW;
        // The planes are the blocks' inverse transforms and nothing else, so that a block
        // whose coefficients are kept decodes to the same samples in the written file.
        cinfo.do_block_smoothing = FALSE;
        if (src.size) cinfo.mem->max_memory_to_use = jpeg_memory_limit(*src.size);
        jpeg_start_decompress(&cinfo);
        // Before finish frees comp_info.
        st.samp = cinfo.num_components == 1 ? TJSAMP_GRAY : jpeg_sampling(cinfo);
        if (cinfo.num_components == 3) jpeg_steps(cinfo, st.step_x, st.step_y);
        const jpeg_component_info *k = cinfo.comp_info;
        in_frame = !keep && cinfo.num_components == 3 && st.step_x[0] == 1 && st.step_y[0] == 1 && st.step_x[1] == 2 &&
                   st.step_y[1] == 2 && st.step_x[2] == 2 && st.step_y[2] == 2 && k[0].downsampled_width == w &&
                   k[0].downsampled_height == h && k[1].downsampled_width == Frame::chroma_pairs(w) &&
                   k[1].downsampled_height == Frame::chroma_rows(h) && k[2].downsampled_width == Frame::chroma_pairs(w) &&
                   k[2].downsampled_height == Frame::chroma_rows(h);
        if (in_frame) f.reshape(w, h, order);
        read_jpeg_planes(cinfo, st, in_frame ? &f : nullptr);
        jpeg_finish_decompress(&cinfo);
        // Where the picture ends in the file: what the source has read, less what it holds.
        const long at = in_memory ? long(*src.size) : std::ftell(src.fp);
        st.end = at < 0 ? 0 : size_t(at) - std::min(size_t(at), cinfo.src->bytes_in_buffer);
    } catch (...) {
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    const int n = cinfo.num_components;
    jpeg_destroy_decompress(&cinfo);

    if (orig && in_frame) {
        orig->png = false;
        orig->grey = false;
        orig->width = w;
        orig->height = h;
        orig->samp = st.samp;
        orig->end = st.end;
        for (int i = 0; i < 3; ++i) {
            orig->pw[i] = st.w[i];
            orig->ph[i] = st.h[i];
            orig->step_x[i] = st.step_x[i];
            orig->step_y[i] = st.step_y[i];
        }
        orig->in_frame = true;
    }
    if (in_frame) return f;
    // The frame, made from the planes without changing them.
    f.width = w, f.height = h, f.order = order;
    f.y_stride = w, f.c_stride = Frame::chroma_row_bytes(w);
    Plane scaled;
    const uint8_t *luma = fit_plane(st.plane[0], st.w[0], st.h[0], w, h, scaled);
    f.y.resize(size_t(h) * w);
    std::memcpy(f.y.data(), luma, f.y.size());
    f.c.resize(size_t(f.crows()) * f.c_stride);
    if (n == 3) {
        Plane su, sv;
        merge_chroma(fit_plane(st.plane[1], st.w[1], st.h[1], f.pairs(), f.crows(), su),
                     fit_plane(st.plane[2], st.w[2], st.h[2], f.pairs(), f.crows(), sv), f);
    } else {
        std::fill(f.c.begin(), f.c.end(), uint8_t(128));  // greyscale: the chroma stays neutral
    }
    if (orig) {
        orig->png = false;
        orig->grey = n == 1;
        orig->width = w;
        orig->height = h;
        orig->samp = st.samp;
        orig->end = st.end;
        for (int i = 0; i < n; ++i) {
            orig->pw[i] = st.w[i];
            orig->ph[i] = st.h[i];
            orig->step_x[i] = st.step_x[i];
            orig->step_y[i] = st.step_y[i];
        }
        // One copy of the planes: as decoded, shared by the changed copies of the original,
        // or else the original's own.
        if (n == 3 && st.step_x[0]) {
            auto decoded = std::make_shared<std::array<std::vector<uint8_t>, 3>>();
            for (int i = 0; i < 3; ++i) (*decoded)[size_t(i)] = std::move(st.plane[i]);
            orig->decoded = std::move(decoded);
        } else {
            for (int i = 0; i < n; ++i) orig->plane[i] = std::move(st.plane[i]);
        }
    }
    return f;
}

// libpng reports errors through these. The picture goes straight into `o`.
struct PngState {
    std::jmp_buf jmp;
    char msg[256] = "";
    Original *o = nullptr;
    std::vector<uint8_t> rows;  // a row as it arrives; every row of an interlaced picture
    uint32_t width = 0, height = 0, rows_read = 0;
    int refusal = 0;  // 2: too many pixels, 3: out of memory
    bool failed = false;
};

void png_fail(png_structp png, png_const_charp msg) {
    auto *s = static_cast<PngState *>(png_get_error_ptr(png));
    std::snprintf(s->msg, sizeof s->msg, "%s", msg);
    std::longjmp(s->jmp, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// One row as libpng gives it (greyscale already as 8-bit R G B (A); else the file's own
// samples, palette indices one a byte) onto the original's pixels.
void take_png_row(Original &o, const uint8_t *row) {
    const uint32_t w = o.width, ch = o.channels;
    const size_t at = o.pixels.size();
    o.pixels.resize(at + size_t(w) * ch);
    uint8_t *p = &o.pixels[at];
    if (o.grey) {
        std::memcpy(p, row, size_t(w) * ch);
    } else if (o.png_type == PNG_COLOR_TYPE_PALETTE) {
        o.index.insert(o.index.end(), row, row + w);
        for (uint32_t x = 0; x < w; ++x) std::memcpy(p + size_t(x) * ch, &o.palette[size_t(row[x]) * 4], ch);
    } else if (o.png_depth == 8) {
        const uint32_t in = o.png_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
        for (uint32_t x = 0; x < w; ++x, row += in, p += ch) {
            std::memcpy(p, row, in);
            if (o.keyed) p[3] = row[0] == o.key[0] && row[1] == o.key[1] && row[2] == o.key[2] ? 0 : 255;
        }
    } else {  // 16 bits, big-endian
        const uint32_t in = o.png_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
        o.wide.resize(o.pixels.size());
        uint16_t *d = &o.wide[at];
        for (uint32_t x = 0; x < w; ++x, p += ch, d += ch) {
            for (uint32_t c = 0; c < in; ++c, row += 2) d[c] = uint16_t(row[0] << 8 | row[1]);
            if (o.keyed) d[3] = d[0] == o.key[0] && d[1] == o.key[1] && d[2] == o.key[2] ? 0 : 65535;
            for (uint32_t c = 0; c < ch; ++c) p[c] = uint8_t((d[c] + 128) / 257);  // rounded to 8 bits
        }
    }
}

// Any PNG into `o`: 8-bit R G B rows, or R G B A with transparency, read one by one as
// the file delivers them, with what writing it back in its own form needs (its palette
// and indices, its 16-bit samples, its colour key). Greyscale is only made R G B.
void decode_png(Source &src, uint64_t max_pixels, Original &o) {
    PngState s;
    s.o = &o;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_fail, png_quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw std::bad_alloc();
    }
    if (setjmp(s.jmp)) {
        s.failed = true;
    } else {
        png_init_io(png, src.fp);
        png_read_info(png, info);
        s.width = png_get_image_width(png, info);
        s.height = png_get_image_height(png, info);
        const int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
        if (uint64_t(s.width) * s.height > max_pixels) {
            s.refusal = 2;
        } else {
            o.width = s.width;
            o.height = s.height;
            o.png_type = type;
            o.png_depth = depth;
            o.interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
            o.grey = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
            const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
            png_bytep alphas = nullptr;
            int alpha_count = 0;
            png_color_16p key = nullptr;
            if (trns) png_get_tRNS(png, info, &alphas, &alpha_count, &key);
            try {
                if (o.grey) {
                    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
                    if (depth == 16) png_set_scale_16(png);
                    png_set_gray_to_rgb(png);
                    if (trns) png_set_tRNS_to_alpha(png);
                    o.channels = type == PNG_COLOR_TYPE_GRAY_ALPHA || trns ? 4 : 3;
                } else if (type == PNG_COLOR_TYPE_PALETTE) {
                    if (depth < 8) png_set_packing(png);
                    png_colorp entries = nullptr;
                    int count = 0;
                    png_get_PLTE(png, info, &entries, &count);
                    o.palette.assign(256 * 4, 0);
                    for (size_t e = 0; e < 256; ++e) o.palette[4 * e + 3] = 255;
                    o.palette_size = uint32_t(std::clamp(count, 0, 256));
                    for (uint32_t e = 0; e < o.palette_size; ++e) {
                        o.palette[4 * e] = entries[e].red;
                        o.palette[4 * e + 1] = entries[e].green;
                        o.palette[4 * e + 2] = entries[e].blue;
                    }
                    o.palette_alpha = trns && alphas ? uint32_t(std::clamp(alpha_count, 0, 256)) : 0;
                    for (uint32_t e = 0; e < o.palette_alpha; ++e) o.palette[4 * e + 3] = alphas[e];
                    o.channels = o.palette_alpha ? 4 : 3;
                } else {
                    o.keyed = type == PNG_COLOR_TYPE_RGB && trns && key;
                    if (o.keyed) o.key[0] = key->red, o.key[1] = key->green, o.key[2] = key->blue;
                    o.channels = type == PNG_COLOR_TYPE_RGB_ALPHA || o.keyed ? 4 : 3;
                }
                const int passes = png_set_interlace_handling(png);
                png_read_update_info(png, info);
                const size_t row = png_get_rowbytes(png, info);
                if (passes > 1) {
                    // An interlaced picture fills every row on each pass: it needs them all at once.
                    s.rows.resize(row * s.height);
                    for (int p = 0; p < passes; ++p)
                        for (s.rows_read = 0; s.rows_read < s.height; ++s.rows_read)
                            png_read_row(png, &s.rows[row * s.rows_read], nullptr);
                    for (uint32_t y = 0; y < s.height; ++y) take_png_row(o, &s.rows[row * y]);
                } else {
                    s.rows.resize(row);
                    for (s.rows_read = 0; s.rows_read < s.height; ++s.rows_read) {
                        png_read_row(png, s.rows.data(), nullptr);
                        take_png_row(o, s.rows.data());
                    }
                }
            } catch (const std::bad_alloc &) {
                s.refusal = 3;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (s.failed)
        file_error(src.name + (s.height == 0 ? ": not a readable PNG: " : ": cannot decode PNG at row " +
                                                                             std::to_string(s.rows_read) + ": ") +
                    s.msg);
    if (s.refusal == 2) check_pixels(src.name, s.width, s.height, max_pixels);
    if (s.refusal == 3) throw std::bad_alloc();
}

// R G B A rows as R G B.
std::vector<uint8_t> drop_alpha(const std::vector<uint8_t> &rgba, size_t pixels) {
    std::vector<uint8_t> rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) std::memcpy(&rgb[3 * i], &rgba[4 * i], 3);
    return rgb;
}

// The whole input, for a still picture whose metadata is written back: it grows as the
// bytes arrive, so it costs what the file holds.
std::vector<uint8_t> read_all(Source &src) {
    std::vector<uint8_t> data;
    const uint64_t want = src.size ? *src.size : UINT64_MAX;
    read_growing(src.fp, data, want);
    if (std::ferror(src.fp)) file_error(src.name + ": cannot read: " + sys_error());
    return data;
}

// A raw or YUV4MPEG2 reader whose frames take --range and --matrix over what the input says.
class ColourReader : public Reader {
public:
    ColourReader(std::unique_ptr<Reader> in, const RawLayout &raw)
        : Reader(in->kind()), in_(std::move(in)), full_range_(raw.full_range), matrix_(raw.matrix) {}
    bool next(Frame &f) override {
        if (!in_->next(f)) return false;
        if (full_range_) f.full_range = *full_range_;
        if (matrix_) f.matrix = *matrix_;
        return true;
    }
    size_t count() const override { return in_->count(); }
    std::string y4m_frame_tag() const override { return in_->y4m_frame_tag(); }
    std::string y4m_header() const override { return in_->y4m_header(); }

private:
    std::unique_ptr<Reader> in_;
    std::optional<bool> full_range_;
    std::optional<Matrix> matrix_;
};

std::unique_ptr<Reader> with_colour(std::unique_ptr<Reader> r, const RawLayout &raw) {
    if (!raw.full_range && !raw.matrix) return r;
    return std::make_unique<ColourReader>(std::move(r), raw);
}

std::unique_ptr<Reader> make_reader(std::unique_ptr<Source> src, const KindInfo &info, const RawLayout &raw,
                                    uint64_t max_pixels, bool keep_planes = true) {
    const ChromaOrder order = raw.order ? *raw.order : info.order.value_or(ChromaOrder::CrCb);
    switch (info.kind) {
    case Kind::Raw: {
        if (!raw.order && !info.order)
            std::fprintf(stderr,
                         "cactool: %s: the name does not say the layout: read as NV21 (give --pix-fmt nv12, nv21, "
                         "yuv420p or yv12; ffmpeg writes yuv420p)\n",
                         src->name.c_str());
        RawLayout l = raw;
        l.planar = raw.planar || (!raw.order && info.planar);
        return with_colour(std::make_unique<RawReader>(std::move(src), l, order, max_pixels), raw);
    }
    case Kind::Y4m: return with_colour(std::make_unique<Y4mReader>(std::move(src), max_pixels), raw);
    case Kind::Jpeg:
    case Kind::Png: {
        if (raw.full_range || raw.matrix)
            usage_error(src->name + ": --range and --matrix are for raw and YUV4MPEG2 frames: a " +
                        (info.kind == Kind::Jpeg ? "JPEG" : "PNG") +
                        " is read and written back in full-range BT.601, as its own format says");
        auto o = std::make_shared<Original>();
        o->file = read_all(*src);
        const std::unique_ptr<Source> mem = memory_source(o->file.data(), o->file.size());
        mem->name = src->name;
        if (info.kind == Kind::Jpeg) {
            Frame f = decode_jpeg(*mem, order, max_pixels, o.get(), keep_planes);
            return std::make_unique<StillReader>(Kind::Jpeg, std::move(f), std::move(o));
        }
        decode_png(*mem, max_pixels, *o);
        const size_t n = size_t(o->width) * o->height;
        Frame f = o->channels == 4 ? rgb_to_frame(drop_alpha(o->pixels, n).data(), o->width, o->height, o->width * 3, order)
                                   : rgb_to_frame(o->pixels.data(), o->width, o->height, o->width * 3, order);
        return std::make_unique<StillReader>(Kind::Png, std::move(f), std::move(o));
    }
    }
    file_error(src->name + ": unknown format");
}

}  // namespace

Source::~Source() {
    if (fp && owned) std::fclose(fp);
}

std::vector<uint8_t> read_png_rgb(const std::string &path, uint32_t &width, uint32_t &height, uint64_t max_pixels) {
    std::unique_ptr<Source> src = open_source(path);
    Original o;
    decode_png(*src, max_pixels, o);
    width = o.width;
    height = o.height;
    return o.channels == 4 ? drop_alpha(o.pixels, size_t(width) * height) : std::move(o.pixels);
}


void decode_jpeg_again(const std::vector<uint8_t> &file, const std::string &name, Original &o) {
    const std::unique_ptr<Source> mem = memory_source(file.data(), file.size());
    mem->name = name;
    decode_jpeg(*mem, ChromaOrder::CbCr, UINT64_MAX, &o);
}

std::unique_ptr<Reader> open_reader(const std::string &path, const std::string &format, const RawLayout &raw,
                                    uint64_t max_pixels, bool keep_planes) {
    const KindInfo info = kind_of(path, format, "--format");
    return make_reader(open_source(path), info, raw, max_pixels, keep_planes);
}

std::unique_ptr<Reader> open_reader_memory(const uint8_t *data, size_t size, const std::string &format,
                                           const RawLayout &raw, uint64_t max_pixels) {
    const KindInfo info = kind_of("memory", format, "--format");
    return make_reader(memory_source(data, size), info, raw, max_pixels);
}

}  // namespace cactool
