// Pictures come back as they went in wherever the library changed nothing: a PNG keeps
// its pixels, alpha and chunks, a JPEG its coefficients, sampling and markers, greyscale
// is untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <random>
#include <tuple>
#include <png.h>
#include <turbojpeg.h>

#include "helpers.h"
#include "io.h"
#include "jpeg_exact.h"
#include "jpeg_planes.h"
#include "sample.h"

using namespace cactool;
using namespace cactool_test;

namespace {

// Both sides are multiples of 16, so 4:2:0 blocks fill the picture without padding, and the map of
// 2x2 blocks is exactly 48 by 32.
constexpr uint32_t kW = 96, kH = 64;

// The fringed chart as R G B.
std::vector<uint8_t> chart_rgb(uint32_t w = kW, uint32_t h = kH) {
    return frame_to_rgb(render(chart_scene(w, h), w, h, 2.0, ChromaOrder::CrCb));
}

// An 8-bit PNG of `channels` per pixel, with `extra` chunks between IHDR and IDAT.
std::vector<uint8_t> png_file(const std::vector<uint8_t> &px, uint32_t w, uint32_t h, int channels,
                              const std::vector<std::pair<const char *, std::vector<uint8_t>>> &extra) {
    // The eight signature bytes come first; ihdr and rows start empty and are filled below.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, ihdr, rows;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    // PNG colour types: 0 is grey, 2 is RGB and 6 is RGB with alpha. The bytes after the type
    // select deflate, the standard filters and no interlacing.
    const uint8_t type = channels == 1 ? 0 : channels == 3 ? 2 : 6;
    ihdr.insert(ihdr.end(), {8, type, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    for (const auto &[t, body] : extra) put_chunk(png, t, body);
    for (uint32_t y = 0; y < h; ++y) {
        // Each row starts with its filter byte, 0 for none. An RGBA row 96 wide takes 1 + 96 * 4 =
        // 385 bytes.
        rows.push_back(0);
        rows.insert(rows.end(), px.begin() + long(size_t(y) * w * channels), px.begin() + long(size_t(y + 1) * w * channels));
    }
    // compress needs room for its worst case and returns the real length in n, to which the buffer
    // is then cut.
    std::vector<uint8_t> z(compressBound(uLong(rows.size())));
    uLongf n = z.size();
    compress(z.data(), &n, rows.data(), uLong(rows.size()));
    z.resize(n);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

// A PNG as libpng writes it: rows already in the file's sample layout (palette indices
// packed at `depth`, 16-bit samples big-endian), with its palette, tRNS and Adam7.
struct PngSpec {
    int type = PNG_COLOR_TYPE_RGB, depth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas;  // tRNS of a palette
    bool keyed = false;
    png_color_16 key{};
};

void append_png(png_structp png, png_bytep data, size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

std::vector<uint8_t> make_png(const PngSpec &s, uint32_t w, uint32_t h, std::vector<uint8_t> rows) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_compression_level(png, 9);  // not what the tool's encoder does
    png_set_IHDR(png, info, w, h, s.depth, s.type, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.alphas.empty()) png_set_tRNS(png, info, s.alphas.data(), int(s.alphas.size()), nullptr);
    if (s.keyed) png_set_tRNS(png, info, nullptr, 0, &s.key);
    png_write_info(png, info);
    const size_t row = rows.size() / h;
    std::vector<png_bytep> ptrs(h);
    for (uint32_t y = 0; y < h; ++y) ptrs[y] = &rows[y * row];
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

using ChunkList = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// A chunk, whole, to splice into a file.
std::pair<std::string, std::vector<uint8_t>> chunk(const char *type, const std::string &body) {
    std::vector<uint8_t> c;
    put_chunk(c, type, {body.begin(), body.end()});
    return {type, c};
}

// `png` with `early` after IHDR, `late` just before the image data and `after` after it.
std::vector<uint8_t> with_chunks(const std::vector<uint8_t> &png, const ChunkList &early, const ChunkList &late,
                                 const ChunkList &after) {
    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    bool in_idat = false;
    for (const auto &[type, bytes] : png_chunks(png)) {
        if (type == "IDAT" && !in_idat)
            for (const auto &c : late) out.insert(out.end(), c.second.begin(), c.second.end());
        if (type == "IEND")
            for (const auto &c : after) out.insert(out.end(), c.second.begin(), c.second.end());
        in_idat = type == "IDAT";
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (type == "IHDR")
            for (const auto &c : early) out.insert(out.end(), c.second.begin(), c.second.end());
    }
    return out;
}

// A PNG read without conversion: its header, palette and samples (indices a byte each,
// 16-bit samples as two bytes, big-endian), and every pixel as 8-bit R G B A.
struct RawPng {
    int type = -1, depth = 0, interlace = -1;
    std::vector<png_color> palette;
    std::vector<uint8_t> alphas;
    bool keyed = false;
    png_color_16 key{};
    std::vector<uint8_t> samples;
    size_t row = 0;
    bool ok = false;
    uint16_t sample16(size_t i) const { return uint16_t(samples[2 * i] << 8 | samples[2 * i + 1]); }
};

struct Reading {
    const std::vector<uint8_t> *data;
    size_t at;
};

void read_from(png_structp png, png_bytep out, size_t n) {
    auto *r = static_cast<Reading *>(png_get_io_ptr(png));
    if (r->at + n > r->data->size()) png_error(png, "short");
    std::memcpy(out, r->data->data() + r->at, n);
    r->at += n;
}

RawPng read_raw_png(const std::vector<uint8_t> &file) {
    RawPng p;
    Reading r{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return RawPng{};
    }
    png_set_read_fn(png, &r, read_from);
    png_read_info(png, info);
    p.type = png_get_color_type(png, info);
    p.depth = png_get_bit_depth(png, info);
    p.interlace = png_get_interlace_type(png, info);
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png, info, &pal, &n)) p.palette.assign(pal, pal + n);
    png_bytep alphas = nullptr;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alphas, &n, &key)) {
        if (p.type == PNG_COLOR_TYPE_PALETTE) p.alphas.assign(alphas, alphas + n);
        else p.keyed = true, p.key = *key;
    }
    if (p.depth < 8) png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    p.row = png_get_rowbytes(png, info);
    const uint32_t h = png_get_image_height(png, info);
    p.samples.resize(p.row * h);
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = &p.samples[y * p.row];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    p.ok = true;
    return p;
}

std::vector<std::string> chunk_types(const std::vector<uint8_t> &png) {
    std::vector<std::string> t;
    for (const auto &[type, bytes] : png_chunks(png))
        if (t.empty() || type != "IDAT" || t.back() != "IDAT") t.push_back(type);
    return t;
}

// The chart with each channel cut to `levels` levels: few colours, the fringes kept.
std::vector<uint8_t> posterised(uint32_t levels) {
    std::vector<uint8_t> px = chart_rgb();
    for (uint8_t &v : px) v = uint8_t((v * levels / 256) * 255 / (levels - 1));
    return px;
}

// R G B(A) pixels as a palette picture: its colours in order of first use, each
// pixel's index packed at `depth`; `alpha` gives each colour's alpha.
PngSpec palette_of(const std::vector<uint8_t> &rgb, int depth, std::vector<uint8_t> &rows,
                   uint8_t (*alpha)(uint32_t colour) = nullptr) {
    PngSpec s;
    s.type = PNG_COLOR_TYPE_PALETTE;
    s.depth = depth;
    std::vector<uint32_t> colours;
    const uint32_t per = 8 / uint32_t(depth), row = (kW + per - 1) / per;
    rows.assign(size_t(row) * kH, 0);
    for (uint32_t i = 0; i < kW * kH; ++i) {
        const uint32_t c = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        auto it = std::find(colours.begin(), colours.end(), c);
        const uint32_t e = uint32_t(it - colours.begin());
        if (it == colours.end()) colours.push_back(c);
        const uint32_t x = i % kW, y = i / kW;
        rows[y * row + x / per] |= uint8_t(e << (8 - depth * int(x % per + 1)));
    }
    EXPECT_LE(colours.size(), size_t(1) << depth);
    for (uint32_t c : colours) {
        s.palette.push_back({uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        if (alpha) s.alphas.push_back(alpha(c));
    }
    return s;
}

// Every pixel of an 8-bit PNG as R G B A, from its own samples (no gamma applied).
std::vector<uint8_t> rgba8(const RawPng &p) {
    std::vector<uint8_t> out;
    if (!p.ok || p.depth == 16) return out;
    const size_t w = p.type == PNG_COLOR_TYPE_PALETTE ? p.row : p.row / (p.type == PNG_COLOR_TYPE_RGB ? 3 : 4);
    for (size_t i = 0; i < p.samples.size() / p.row * w; ++i) {
        if (p.type == PNG_COLOR_TYPE_PALETTE) {
            const uint8_t e = p.samples[i];
            const png_color c = e < p.palette.size() ? p.palette[e] : png_color{0, 0, 0};
            out.insert(out.end(), {c.red, c.green, c.blue, e < p.alphas.size() ? p.alphas[e] : uint8_t(255)});
        } else if (p.type == PNG_COLOR_TYPE_RGB) {
            const uint8_t *s = &p.samples[3 * i];
            const bool clear = p.keyed && s[0] == p.key.red && s[1] == p.key.green && s[2] == p.key.blue;
            out.insert(out.end(), {s[0], s[1], s[2], uint8_t(clear ? 0 : 255)});
        } else {
            out.insert(out.end(), &p.samples[4 * i], &p.samples[4 * i] + 4);
        }
    }
    return out;
}

std::vector<uint8_t> rgba_of(const std::string &path) {
    png_image img;
    // libpng's simplified API requires a zeroed structure with its version set before the first
    // call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    // An unreadable file gives an empty vector, which the callers notice when they compare sizes
    // or contents.
    if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
    // The format has to be set before PNG_IMAGE_SIZE, which derives the buffer size from it: four
    // bytes per pixel whatever the file stores.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
    return px;
}

// 2x2 blocks that the library changes in the frame made from `in` (w x h): the converted
// frame (no position can be a candidate) against the corrected one.
std::vector<uint8_t> changed_blocks(const std::string &in, const TempDir &dir, uint32_t w = kW, uint32_t h = kH) {
    // Minimum and maximum are set to the same high ratio, which closes the windows. The tool still
    // does its conversion to NV12, so the two outputs differ by the correction alone.
    const std::string closed = " --rgRatioMin 40000 --rgRatioMax 40000 --bgRatioMin 40000 --bgRatioMax 40000";
    EXPECT_EQ(run_tool("correct '" + in + "' '" + dir / "ref.nv12" + "'" + closed, dir).status, 0);
    EXPECT_EQ(run_tool("correct '" + in + "' '" + dir / "fixed.nv12" + "'", dir).status, 0);
    Frame a, b;
    open_reader(dir / "ref.nv12", "", RawLayout{w, h, 0, 0, {}})->next(a);
    open_reader(dir / "fixed.nv12", "", RawLayout{w, h, 0, 0, {}})->next(b);
    // Rounded up, so an odd last column has its own block: 93 pixels give 47 blocks.
    const uint32_t bw = (w + 1) / 2;
    // One flag per block. A single differing luma pixel or chroma sample sets it: at width 96 the
    // pixel (5, 3) belongs to flag 1 * 48 + 2 = 50.
    std::vector<uint8_t> m(size_t(bw) * ((h + 1) / 2));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            if (a.luma(x, y) != b.luma(x, y) || a.cb(x / 2, y / 2) != b.cb(x / 2, y / 2) || a.cr(x / 2, y / 2) != b.cr(x / 2, y / 2))
                m[size_t(y / 2) * bw + x / 2] = 1;
    return m;
}

// JPEG segments APPn (n >= 1) and COM, in order.
std::vector<std::vector<uint8_t>> jpeg_markers(const std::vector<uint8_t> &j) {
    std::vector<std::vector<uint8_t>> out;
    // Starts after the two bytes of the start marker and stops at 0xDA, the start of scan, because
    // entropy-coded data has no segment lengths to follow.
    for (size_t at = 2; at + 4 <= j.size() && j[at] == 0xFF && j[at + 1] != 0xDA;) {
        const size_t len = size_t(j[at + 2]) << 8 | j[at + 3];
        // APP0 is not collected, so a JFIF header does not have to be listed in the expected
        // segments.
        if ((j[at + 1] >= 0xE1 && j[at + 1] <= 0xEF) || j[at + 1] == 0xFE)
            out.emplace_back(j.begin() + long(at), j.begin() + long(at + 2 + len));
        // The length field counts its own two bytes but not the two of the marker, so the next
        // segment is 2 + len further on.
        at += 2 + len;
    }
    return out;
}

std::vector<uint8_t> segment(uint8_t marker, const std::string &body) {
    std::vector<uint8_t> s(body.size() + 4);
    // The stored length includes its own two bytes: the 13 characters of \"taken at dusk\" give
    // 15, and the whole segment takes 17 bytes. A body can have at most 65533 bytes.
    s[0] = 0xFF, s[1] = marker, s[2] = uint8_t((body.size() + 2) >> 8), s[3] = uint8_t(body.size() + 2);
    std::copy(body.begin(), body.end(), s.begin() + 4);
    return s;
}

}  // namespace

TEST(Fidelity, PngKeepsEveryUntouchedPixelItsAlphaAndItsChunks) {
    TempDir dir;
    const std::vector<uint8_t> rgb = chart_rgb();
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
        rgba.insert(rgba.end(), rgb.begin() + long(3 * i), rgb.begin() + long(3 * i + 3));
        // Alpha differs from pixel to pixel, so a dropped, constant or shifted alpha channel shows
        // up.
        rgba.push_back(uint8_t(i * 7));
    }
    // A tEXt chunk separates keyword and text by a zero byte, which is appended as a character
    // because a plain literal would end there.
    const std::string text = std::string("Comment") + '\0' + "taken at dusk";
    // The length is given because the data holds zero bytes. It is a big-endian TIFF header whose
    // directory, at offset 8, has no entries.
    const std::string exif = std::string("MM\0*\0\0\0\x08\0\0", 10);
    const std::vector<uint8_t> phys = {0, 0, 0x0b, 0x13, 0, 0, 0x0b, 0x13, 1};
    write_bytes(dir / "in.png", png_file(rgba, kW, kH, 4,
                                         {{"tEXt", {text.begin(), text.end()}}, {"eXIf", {exif.begin(), exif.end()}}, {"pHYs", phys}}));
    const std::vector<uint8_t> moved = changed_blocks(dir / "in.png", dir);
    ASSERT_EQ(run_tool("correct '" + dir / "in.png" + "' '" + dir / "out.png" + "'", dir).status, 0);
    const std::vector<uint8_t> out = rgba_of(dir / "out.png");
    // Checked first because the loops below index both buffers; it also catches an output that
    // could not be read.
    ASSERT_EQ(out.size(), rgba.size());
    size_t blocks = 0, changed = 0;
    for (uint8_t b : moved) blocks += b;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const size_t p = (size_t(y) * kW + x) * 4;
            const bool same = std::equal(&out[p], &out[p] + 4, &rgba[p]);
            changed += !same;
            // The rule goes one way. A pixel in an unchanged block must be identical, while one in
            // a changed block may still come out equal after rounding, so those are only counted.
            if (!moved[size_t(y / 2) * (kW / 2) + x / 2]) {
                EXPECT_TRUE(same) << "untouched pixel " << x << "," << y;
            }
            EXPECT_EQ(out[p + 3], rgba[p + 3]) << "alpha at " << x << "," << y;
        }
    EXPECT_GT(blocks, 20u) << "the chart needs fringes that the library corrects";
    EXPECT_GT(changed, 0u);
    // Each chunk except the pixel data must be found in the output with the same bytes. This
    // covers IHDR as well; the order of the chunks is not checked.
    for (const auto &[type, bytes] : png_chunks(read_bytes(dir / "in.png")))
        if (type != "IDAT") {
            bool found = false;
            // Only the bytes are compared, so a chunk passes if an identical one is anywhere in
            // the output.
            for (const auto &[t2, b2] : png_chunks(read_bytes(dir / "out.png"))) found = found || b2 == bytes;
            EXPECT_TRUE(found) << type << " is not kept";
        }
    // Nothing corrected: every pixel as it was.
    ASSERT_EQ(run_tool("correct '" + dir / "in.png" + "' '" + dir / "same.png" + "' --edgeTH 255", dir).status, 0);
    EXPECT_EQ(rgba_of(dir / "same.png"), rgba);
}

namespace {

// The chart's pixels as 8-bit rows of `type` (2 or 6, alpha from `alpha`).
std::vector<uint8_t> truecolour_rows(const std::vector<uint8_t> &rgb, bool with_alpha, uint8_t (*alpha)(uint32_t) = nullptr) {
    std::vector<uint8_t> rows;
    for (size_t i = 0; i < rgb.size() / 3; ++i) {
        rows.insert(rows.end(), &rgb[3 * i], &rgb[3 * i] + 3);
        if (with_alpha) rows.push_back(alpha ? alpha(uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2]) : 255);
    }
    return rows;
}

uint8_t some_translucent(uint32_t c) { return c % 3 == 0 ? uint8_t(40 + c % 200) : 255; }

// A picture in some PNG form, and the same pixels as a plain 8-bit RGBA PNG: corrected,
// both must give the same pixels.
struct PngCase {
    std::string name;
    std::vector<uint8_t> file, reference;
};

std::vector<uint8_t> reference_png(const std::vector<uint8_t> &rgb, uint8_t (*alpha)(uint32_t) = nullptr) {
    PngSpec s;
    s.type = PNG_COLOR_TYPE_RGB_ALPHA;
    return make_png(s, kW, kH, truecolour_rows(rgb, true, alpha));
}

std::string be32s(std::initializer_list<uint32_t> v) {
    std::string s;
    for (uint32_t x : v)
        for (int b = 24; b >= 0; b -= 8) s.push_back(char(x >> b));
    return s;
}

std::string deflated(const std::string &text) {
    std::vector<uint8_t> z(compressBound(uLong(text.size())));
    uLongf n = z.size();
    compress(z.data(), &n, reinterpret_cast<const Bytef *>(text.data()), uLong(text.size()));
    return std::string(z.begin(), z.begin() + long(n));
}

const ChunkList kEarly = {chunk("gAMA", std::string("\0\0\xb1\x8f", 4)),
                          chunk("cHRM", be32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000})),
                          chunk("iCCP", std::string("icc\0\0", 5) + "x-not-a-profile"),
                          chunk("sBIT", "\x08\x08\x08")};
const ChunkList kLate = {chunk("pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9)),
                         chunk("tEXt", std::string("Comment\0taken at dusk", 21)),
                         chunk("zTXt", std::string("Title\0\0", 7) + deflated("at dusk")),
                         chunk("iTXt", std::string("Author\0\0\0en\0\0someone", 21)),
                         chunk("eXIf", std::string("MM\0*\0\0\0\x08\0\0", 10)),
                         chunk("prVt", "kept: safe to copy"),
                         chunk("unSF", "dropped: not safe to copy")};
const ChunkList kAfter = {chunk("tIME", std::string("\x07\xea\x0c\x1f\x17\x3b\x3b", 7)),
                          chunk("tEXt", std::string("Software\0after the data", 23)), chunk("prVt", "after")};

std::vector<PngCase> png_cases() {
    std::vector<PngCase> cases;
    const std::vector<uint8_t> chart = chart_rgb(), few = posterised(4), fewer = posterised(2);
    {
        PngSpec s;
        const ChunkList late = {chunk("bKGD", std::string("\0\x10\0\x20\0\x30", 6))};
        ChunkList l = kLate;
        l.insert(l.begin(), late.begin(), late.end());
        cases.push_back({"RGB with every kind of chunk", with_chunks(make_png(s, kW, kH, truecolour_rows(chart, false)), kEarly, l, kAfter),
                         reference_png(chart)});
    }
    {
        PngSpec s;
        s.interlaced = true;
        cases.push_back({"RGB, Adam7", with_chunks(make_png(s, kW, kH, truecolour_rows(chart, false)), {}, kLate, kAfter),
                         reference_png(chart)});
    }
    {
        PngSpec s;
        s.type = PNG_COLOR_TYPE_RGB_ALPHA, s.depth = 8, s.interlaced = true;
        cases.push_back({"RGBA, Adam7", make_png(s, kW, kH, truecolour_rows(chart, true, some_translucent)),
                         reference_png(chart, some_translucent)});
    }
    {
        std::vector<uint8_t> rows;
        PngSpec s = palette_of(few, 8, rows, some_translucent);
        std::string hist(2 * s.palette.size(), '\x01');
        cases.push_back({"palette with translucent entries",
                         with_chunks(make_png(s, kW, kH, rows), {chunk("sRGB", std::string(1, '\0'))},
                                     {chunk("bKGD", std::string(1, '\x01')), chunk("hIST", hist), chunk("tEXt", std::string("k\0v", 3))},
                                     kAfter),
                         reference_png(few, some_translucent)});
    }
    {
        std::vector<uint8_t> rows;
        PngSpec s = palette_of(fewer, 4, rows);
        s.interlaced = true;
        cases.push_back({"palette of 4 bits, Adam7", with_chunks(make_png(s, kW, kH, rows), {}, kLate, {}), reference_png(fewer)});
    }
    {
        // The colour of the corner, transparent.
        PngSpec s;
        s.keyed = true;
        s.key.red = chart[0], s.key.green = chart[1], s.key.blue = chart[2];
        static uint8_t k[3];
        std::copy(chart.begin(), chart.begin() + 3, k);
        cases.push_back({"RGB with a colour key", make_png(s, kW, kH, truecolour_rows(chart, false)),
                         reference_png(chart, [](uint32_t c) { return uint8_t(c == (uint32_t(k[0]) << 16 | uint32_t(k[1]) << 8 | k[2]) ? 0 : 255); })});
    }
    return cases;
}

// The ancillary chunks, whole and in order.
ChunkList ancillary(const std::vector<uint8_t> &png) {
    ChunkList out;
    for (const auto &c : png_chunks(png))
        if (c.first[0] & 0x20) out.push_back(c);
    return out;
}

}  // namespace

// A picture whose correction fits its form comes back in it: a palette PNG stays one
// (the new colours after its entries, untouched pixels on their indices, its
// transparency kept), Adam7 stays Adam7, a colour key stays one; every chunk is where it
// was around the image data, byte for byte, but an unknown chunk that is not safe to
// copy, and hIST when the palette grew. The pixels are those of the same picture
// corrected as plain RGBA.
TEST(Fidelity, PngKeepsItsFormAndItsChunksInTheirPlaces) {
    for (const PngCase &c : png_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_bytes(dir / "in.png", c.file);
        write_bytes(dir / "ref.png", c.reference);
        RunResult r = run_tool("correct '" + dir / "in.png" + "' '" + dir / "out.png" + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("written as"), std::string::npos) << r.err;
        ASSERT_EQ(run_tool("correct '" + dir / "ref.png" + "' '" + dir / "ref-out.png" + "'", dir).status, 0);
        const std::vector<uint8_t> out = read_bytes(dir / "out.png");
        const RawPng in = read_raw_png(c.file), got = read_raw_png(out), ref = read_raw_png(read_bytes(dir / "ref-out.png"));
        ASSERT_TRUE(got.ok);
        EXPECT_NE(rgba8(ref), rgba8(read_raw_png(c.reference))) << "the chart needs fringes that the library corrects";
        EXPECT_EQ(rgba8(got), rgba8(ref));
        EXPECT_EQ(got.type, in.type);
        EXPECT_EQ(got.interlace, in.interlace);
        EXPECT_EQ(got.keyed, in.keyed);
        bool grown = false;
        if (in.type == PNG_COLOR_TYPE_PALETTE) {
            EXPECT_GE(got.depth, in.depth);
            ASSERT_GE(got.palette.size(), in.palette.size());
            grown = got.palette.size() > in.palette.size();
            for (size_t e = 0; e < in.palette.size(); ++e) {
                EXPECT_EQ(std::make_tuple(got.palette[e].red, got.palette[e].green, got.palette[e].blue),
                          std::make_tuple(in.palette[e].red, in.palette[e].green, in.palette[e].blue));
                EXPECT_EQ(e < got.alphas.size() ? got.alphas[e] : 255, e < in.alphas.size() ? in.alphas[e] : 255);
            }
            const std::vector<uint8_t> before = rgba8(in), after = rgba8(got);
            for (size_t i = 0; i < in.samples.size(); ++i)
                if (std::equal(&before[4 * i], &before[4 * i] + 4, &after[4 * i])) {
                    ASSERT_EQ(got.samples[i], in.samples[i]) << "pixel " << i << " changed its index";
                }
        } else {
            EXPECT_EQ(got.depth, in.depth);
        }
        std::vector<std::string> types;
        ChunkList kept;
        for (const std::string &t : chunk_types(c.file))
            if (t != "unSF" && (t != "hIST" || !grown)) types.push_back(t);
        for (const auto &k : ancillary(c.file))
            if (k.first != "unSF" && k.first != "tRNS" && (k.first != "hIST" || !grown)) kept.push_back(k);
        EXPECT_EQ(chunk_types(out), types);
        ChunkList out_kept;
        for (const auto &k : ancillary(out))
            if (k.first != "tRNS") out_kept.push_back(k);
        EXPECT_EQ(out_kept, kept);
        const std::vector<std::string> in_types = chunk_types(c.file);
        if (std::find(in_types.begin(), in_types.end(), "unSF") != in_types.end()) {
            EXPECT_NE(r.err.find("out.png: chunk unSF is not kept: it is not marked safe to copy into a changed picture\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

// A palette without room for the corrected colours, or a colour key that a corrected
// pixel takes: RGB or RGBA, said in a line; bKGD becomes the colour it named, sBIT gains
// the alpha, hIST (counts of the old palette) goes.
TEST(Fidelity, PngThatItsFormCannotHoldBecomesTruecolourAndSaysWhy) {
    const std::vector<uint8_t> few = posterised(4);
    struct Case {
        const char *name;
        uint8_t (*alpha)(uint32_t);
        int type;
        const char *message;
    } cases[] = {
        {"full palette", nullptr, PNG_COLOR_TYPE_RGB, "palette entries, more than the 256 a palette holds: written as RGB\n"},
        {"full palette, translucent entries", some_translucent, PNG_COLOR_TYPE_RGB_ALPHA,
         "palette entries, more than the 256 a palette holds: written as RGBA\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        std::vector<uint8_t> rows;
        PngSpec s = palette_of(few, 8, rows, k.alpha);
        // The other entries taken by colours that the picture does not use.
        while (s.palette.size() < 256) s.palette.push_back({uint8_t(s.palette.size()), 3, 251});
        const std::string hist(512, '\x02');
        write_bytes(dir / "in.png", with_chunks(make_png(s, kW, kH, rows), {chunk("sBIT", "\x05\x06\x05")},
                                                {chunk("bKGD", std::string(1, '\x02')), chunk("hIST", hist)}, kAfter));
        write_bytes(dir / "ref.png", reference_png(few, k.alpha));
        const RunResult r = run_tool("correct '" + dir / "in.png" + "' '" + dir / "out.png" + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("out.png: the corrected colours need "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
        ASSERT_EQ(run_tool("correct '" + dir / "ref.png" + "' '" + dir / "ref-out.png" + "'", dir).status, 0);
        const std::vector<uint8_t> out = read_bytes(dir / "out.png");
        const RawPng got = read_raw_png(out);
        EXPECT_EQ(got.type, k.type);
        EXPECT_EQ(got.depth, 8);
        EXPECT_EQ(rgba8(got), rgba8(read_raw_png(read_bytes(dir / "ref-out.png"))));
        const std::string alpha_bits = k.type == PNG_COLOR_TYPE_RGB_ALPHA ? "\x08" : "";
        ChunkList want = {chunk("sBIT", "\x05\x06\x05" + alpha_bits),
                          chunk("bKGD", std::string{'\0', char(s.palette[2].red), '\0', char(s.palette[2].green), '\0',
                                                    char(s.palette[2].blue)})};
        want.insert(want.end(), kAfter.begin(), kAfter.end());
        EXPECT_EQ(ancillary(out), want);
    }
    // A colour key that a corrected pixel takes: found by correcting the chart once.
    TempDir dir;
    const std::vector<uint8_t> chart = chart_rgb();
    write_bytes(dir / "ref.png", reference_png(chart));
    ASSERT_EQ(run_tool("correct '" + dir / "ref.png" + "' '" + dir / "ref-out.png" + "'", dir).status, 0);
    const std::vector<uint8_t> fixed = rgba8(read_raw_png(read_bytes(dir / "ref-out.png")));
    size_t taken = 0;
    auto present = [&](const uint8_t *c) {
        for (size_t i = 0; i < chart.size(); i += 3)
            if (std::equal(c, c + 3, &chart[i])) return true;
        return false;
    };
    while (taken < fixed.size() && present(&fixed[taken])) taken += 4;
    ASSERT_LT(taken, fixed.size());
    PngSpec s;
    s.keyed = true;
    s.key.red = fixed[taken], s.key.green = fixed[taken + 1], s.key.blue = fixed[taken + 2];
    write_bytes(dir / "in.png", make_png(s, kW, kH, truecolour_rows(chart, false)));
    const RunResult r = run_tool("correct '" + dir / "in.png" + "' '" + dir / "out.png" + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("out.png: a corrected pixel took the colour that its tRNS chunk makes transparent: written as RGBA\n"),
              std::string::npos)
        << r.err;
    const RawPng got = read_raw_png(read_bytes(dir / "out.png"));
    EXPECT_EQ(got.type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(rgba8(got), fixed);
}

// 16 bits per sample: corrected at 8 bits (each sample rounded to its nearest 8-bit
// level), the change put onto the 16-bit samples, 257 levels to one. Untouched pixels
// keep all 16 bits, alpha too; moved ones land within half an 8-bit level of their
// sample moved by the 8-bit picture's change.
TEST(Fidelity, SixteenBitPngMovesByTheEightBitChangeAndKeepsItsOtherSamples) {
    const std::vector<uint8_t> chart = chart_rgb();
    for (const bool alpha : {false, true}) {
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(alpha ? "RGBA" : "RGB") + (interlaced ? ", Adam7" : ""));
            TempDir dir;
            const uint32_t ch = alpha ? 4 : 3;
            // Low bits that the 8-bit picture does not see: each sample within 100 of v * 257.
            std::vector<uint16_t> wide;
            for (uint32_t i = 0; i < kW * kH; ++i)
                for (uint32_t c = 0; c < ch; ++c) {
                    const int v = c < 3 ? chart[3 * i + c] : int(128 + i % 128);
                    wide.push_back(uint16_t(std::clamp(v * 257 + int((i * 37 + c * 11) % 201) - 100, 0, 65535)));
                }
            std::vector<uint8_t> rows;
            for (uint16_t v : wide) rows.insert(rows.end(), {uint8_t(v >> 8), uint8_t(v)});
            PngSpec s;
            s.type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, s.depth = 16, s.interlaced = interlaced;
            const std::vector<uint8_t> file = with_chunks(make_png(s, kW, kH, rows), {chunk("sBIT", std::string(ch, '\x10'))},
                                                          {chunk("tEXt", std::string("k\0v", 3))}, {});
            write_bytes(dir / "in.png", file);
            std::vector<uint8_t> eight;
            for (uint16_t v : wide) eight.push_back(uint8_t((v + 128) / 257));
            PngSpec s8;
            s8.type = s.type;
            write_bytes(dir / "ref.png", make_png(s8, kW, kH, eight));
            const RunResult r = run_tool("correct '" + dir / "in.png" + "' '" + dir / "out.png" + "'", dir);
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_EQ(run_tool("correct '" + dir / "ref.png" + "' '" + dir / "ref-out.png" + "'", dir).status, 0);
            const RawPng got = read_raw_png(read_bytes(dir / "out.png")), ref = read_raw_png(read_bytes(dir / "ref-out.png"));
            ASSERT_TRUE(got.ok);
            EXPECT_EQ(got.depth, 16);
            EXPECT_EQ(got.type, s.type);
            EXPECT_EQ(got.interlace, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
            EXPECT_EQ(chunk_types(read_bytes(dir / "out.png")), chunk_types(file));
            size_t moved = 0;
            for (size_t i = 0; i < wide.size(); ++i) {
                const int d8 = int(ref.samples[i]) - eight[i];
                if (d8 == 0) {
                    // Alpha never moves; an unmoved 8-bit sample may still move by less than half a level.
                    if (i % ch == 3 || got.sample16(i) == wide[i]) continue;
                }
                ++moved;
                const int want = std::clamp(int(wide[i]) + 257 * d8, 0, 65535);
                ASSERT_LE(std::abs(int(got.sample16(i)) - want), 129) << "sample " << i << ": " << wide[i] << " by " << d8;
            }
            EXPECT_GT(moved, 50u) << "the chart needs fringes that the library corrects";
            // As another kind: at 8 bits, and said so.
            const RunResult j = run_tool("correct '" + dir / "in.png" + "' '" + dir / "out.jpg" + "'", dir);
            ASSERT_EQ(j.status, 0) << j.err;
            EXPECT_NE(j.err.find(std::string("in.png: ") + (alpha ? "its alpha channel, " : "") + "its 16-bit depth, its metadata is not kept in"),
                      std::string::npos)
                << j.err;
            // Pixels of blocks the 8-bit picture left alone keep every bit.
            const std::vector<uint8_t> blocks = changed_blocks(dir / "ref.png", dir);
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    if (!blocks[size_t(y / 2) * (kW / 2) + x / 2])
                        for (uint32_t c = 0; c < ch; ++c) {
                            const size_t i = (size_t(y) * kW + x) * ch + c;
                            ASSERT_EQ(got.sample16(i), wide[i]) << x << "," << y;
                        }
        }
    }
}

// Nothing corrected: the same file, whatever its form, chunks or trailing bytes.
TEST(Fidelity, PngWithNothingToCorrectComesBackAsTheSameFile) {
    std::vector<PngCase> cases = png_cases();
    {
        PngSpec s;
        s.type = PNG_COLOR_TYPE_RGB_ALPHA, s.depth = 16, s.interlaced = true;
        std::vector<uint8_t> rows;
        for (uint32_t i = 0; i < kW * kH * 4; ++i) rows.insert(rows.end(), {uint8_t(i * 7), uint8_t(i * 13)});
        cases.push_back({"RGBA, 16 bits, Adam7", make_png(s, kW, kH, rows), {}});
    }
    for (PngCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_bytes(dir / "in.png", c.file);
        const RunResult r = run_tool("correct '" + dir / "in.png" + "' '" + dir / "out.png" + "' --edgeTH 255", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_bytes(dir / "out.png"), c.file);
    }
}

TEST(Fidelity, JpegKeepsItsSamplingAndMarkers) {
    TempDir dir;
    const std::vector<uint8_t> rgb = chart_rgb();
    const std::vector<uint8_t> app1 = segment(0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)),
                               app2 = segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(40, 'p')),
                               com = segment(0xFE, "taken at dusk");
    for (int samp : {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_440}) {
        tjhandle tj = tjInitCompress();
        unsigned char *buf = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(tj, rgb.data(), int(kW), int(kW * 3), int(kH), TJPF_RGB, &buf, &size, samp, 95, 0), 0);
        std::vector<uint8_t> jpeg(buf, buf + size);
        // TurboJPEG allocated the buffer, so its own tjFree releases it, after the copy into the
        // vector.
        tjFree(buf);
        tjDestroy(tj);
        // The encoder writes APP0 directly after the two-byte start marker, so its length is at
        // bytes 4 and 5. The usual length of 16 puts the end at 4 + 16 = 20.
        const size_t after_app0 = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
        // Each segment goes in at the same position and pushes the earlier ones back, so the
        // reversed list ends up as APP1, APP2, COM.
        for (const auto &seg : {com, app2, app1}) jpeg.insert(jpeg.begin() + long(after_app0), seg.begin(), seg.end());
        write_bytes(dir / "in.jpg", jpeg);
        for (const char *extra : {"", " --edgeTH 255 --quality 100"}) {
            const RunResult r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "out.jpg" + "'" + extra, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<uint8_t> out = read_bytes(dir / "out.jpg");
            tjhandle d = tjInitDecompress();
            int w = 0, h = 0, s = -1, cs = -1;
            ASSERT_EQ(tjDecompressHeader3(d, out.data(), out.size(), &w, &h, &s, &cs), 0);
            EXPECT_EQ(s, samp) << "sampling " << samp << extra;
            EXPECT_EQ(jpeg_markers(out), (std::vector<std::vector<uint8_t>>{app1, app2, com})) << samp << extra;
            // In this run the threshold keeps the correction from changing anything, so the input
            // and output may be compared over the whole picture.
            if (*extra) {  // encoded again at the quality asked for: only its rounding
                for (const JpegComponent &c : read_jpeg_planes(out).comp)
                    EXPECT_EQ(c.quant, std::vector<uint16_t>(64, 1)) << "quality 100's tables";
                // An alignment of 1 means no padding between rows, so every byte compared is a
                // sample.
                std::vector<uint8_t> a(tjBufSizeYUV2(w, 1, h, s)), b(a.size());
                tjDecompressToYUV2(d, jpeg.data(), jpeg.size(), a.data(), w, 1, h, 0);
                tjDecompressToYUV2(d, out.data(), out.size(), b.data(), w, 1, h, 0);
                int worst = 0;
                for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
                EXPECT_LE(worst, 2) << "sampling " << samp;
            }
            tjDestroy(d);
        }
    }
}

TEST(Fidelity, GreyscalePassesThroughUnchanged) {
    TempDir dir;
    const std::vector<uint8_t> rgb = chart_rgb();
    std::vector<uint8_t> grey(size_t(kW) * kH);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[3 * i + 1];
    write_bytes(dir / "g.png", png_file(grey, kW, kH, 1, {}));
    tjhandle tj = tjInitCompress();
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, grey.data(), int(kW), int(kW), int(kH), TJPF_GRAY, &buf, &size, TJSAMP_GRAY, 90, 0), 0);
    write_bytes(dir / "g.jpg", std::vector<uint8_t>(buf, buf + size));
    tjFree(buf);
    tjDestroy(tj);
    // Greyscale with alpha, at 16 bits, at 2 bits and interlaced.
    std::vector<uint8_t> ga, g16, g2((kW / 4) * kH);
    for (size_t i = 0; i < grey.size(); ++i) {
        ga.insert(ga.end(), {grey[i], uint8_t(i)});
        g16.insert(g16.end(), {grey[i], uint8_t(i * 7)});
        g2[i / 4] |= uint8_t((grey[i] >> 6) << (6 - 2 * (i % 4)));
    }
    PngSpec s;
    s.type = PNG_COLOR_TYPE_GRAY_ALPHA;
    write_bytes(dir / "ga.png", make_png(s, kW, kH, ga));
    s.type = PNG_COLOR_TYPE_GRAY, s.depth = 16;
    write_bytes(dir / "g16.png", make_png(s, kW, kH, g16));
    s.depth = 2, s.interlaced = true;
    write_bytes(dir / "g2.png", make_png(s, kW, kH, g2));
    for (const char *name : {"g.png", "g.jpg", "ga.png", "g16.png", "g2.png"}) {
        SCOPED_TRACE(name);
        const std::string out = dir / (std::string("out-") + name);
        const RunResult r = run_tool("correct '" + dir / name + "' '" + out + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string(name) + ": greyscale, no colour to correct: written unchanged"), std::string::npos)
            << r.err;
        EXPECT_EQ(read_bytes(out), read_bytes(dir / name)) << name;
        // As a frame: its luma, neutral chroma.
        ASSERT_EQ(run_tool("correct '" + dir / name + "' '" + dir / "g.nv21" + "'", dir).status, 0);
        Frame f;
        open_reader(dir / "g.nv21", "", RawLayout{kW, kH, 0, 0, {}})->next(f);
        EXPECT_EQ(f.cb(10, 10), 128);
        EXPECT_EQ(f.cr(20, 5), 128);
        EXPECT_NEAR(f.luma(33, 17), grey[17 * kW + 33], std::string(name) == "g2.png" ? 43 : std::string(name) == "g.jpg" ? 4 : 1);
    }
}

// A JPEG corrected into a JPEG: every block of every component that the correction left
// alone keeps its coefficients, so that a decoder gives the same samples there; the
// blocks it changed are as close to the corrected samples (those of a quality-100
// encoding) as an encoding of the whole picture at the file's own quality;
// the markers, tables, sampling and coding mode are the file's. Nothing corrected, the
// file comes back as it was.
TEST(Fidelity, JpegKeepsTheCoefficientsOfEveryBlockTheCorrectionLeavesAlone) {
    const std::vector<uint8_t> app1 = segment(0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)),
                               app2 = segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(40, 'p')),
                               com = segment(0xFE, "taken at dusk");
    struct Case {
        const char *name;
        uint32_t w, h;
        JpegParams p;
    };
    auto params = [](int h, int v, bool progressive, bool arithmetic, unsigned restart, bool adobe) {
        JpegParams p;
        p.h = h, p.v = v, p.progressive = progressive, p.arithmetic = arithmetic, p.restart = restart, p.adobe = adobe;
        return p;
    };
    const Case cases[] = {
        {"4:4:4", 96, 64, params(1, 1, false, false, 0, false)},
        {"4:2:2, restart markers", 96, 64, params(2, 1, false, false, 3, false)},
        {"4:2:0 odd size, progressive", 93, 61, params(2, 2, true, false, 0, false)},
        {"4:2:0 odd size", 93, 61, params(2, 2, false, false, 0, false)},
        {"4:2:0, restart markers every 2 MCUs", 77, 50, params(2, 2, false, false, 2, false)},
        {"4:4:0, arithmetic", 96, 64, params(1, 2, false, true, 0, false)},
        {"4:1:1 odd size", 90, 63, params(4, 1, false, false, 0, false)},
        {"4:2:0, Adobe marker, progressive arithmetic, restarts", 77, 50, params(2, 2, true, true, 1, true)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        JpegParams jp = k.p;
        jp.markers = {app1, app2, com};
        const std::vector<uint8_t> jpeg = make_jpeg(chart_rgb(k.w, k.h), k.w, k.h, jp);
        write_bytes(dir / "in.jpg", jpeg);
        const std::vector<uint8_t> moved = changed_blocks(dir / "in.jpg", dir, k.w, k.h);
        RunResult r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "out.jpg" + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "q100.jpg" + "' --quality 100", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "q90.jpg" + "' --quality " + std::to_string(jp.quality), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const JpegPlanes again = read_jpeg_planes(read_bytes(dir / "q90.jpg"));
        const JpegPlanes in = read_jpeg_planes(jpeg), out = read_jpeg_planes(read_bytes(dir / "out.jpg")),
                         target = read_jpeg_planes(read_bytes(dir / "q100.jpg"));
        ASSERT_EQ(in.error + out.error + target.error + again.error, "");
        if (jp.h == 2 && jp.v == 2) {
            // 4:2:0: the corrected frame's planes are the target itself, within quality 100's rounding.
            Frame fixed;
            open_reader(dir / "fixed.nv12", "", RawLayout{k.w, k.h, 0, 0, {}})->next(fixed);
            int worst = 0;
            for (uint32_t y = 0; y < k.h; ++y)
                for (uint32_t x = 0; x < k.w; ++x) {
                    worst = std::max(worst, std::abs(int(target.comp[0].at(x, y)) - fixed.luma(x, y)));
                    if (x % 2 == 0 && y % 2 == 0) {
                        worst = std::max(worst, std::abs(int(target.comp[1].at(x / 2, y / 2)) - fixed.cb(x / 2, y / 2)));
                        worst = std::max(worst, std::abs(int(target.comp[2].at(x / 2, y / 2)) - fixed.cr(x / 2, y / 2)));
                    }
                }
            EXPECT_LE(worst, 2);
        }
        EXPECT_EQ(out.markers, in.markers);
        EXPECT_EQ(out.markers.size(), 4u) << "JFIF or Adobe, APP1, APP2, COM";
        EXPECT_EQ(out.progressive, in.progressive);
        EXPECT_EQ(out.arithmetic, in.arithmetic);
        EXPECT_EQ(out.restart, in.restart);
        ASSERT_EQ(out.comp.size(), 3u);
        size_t touched = 0, differ = 0;
        for (size_t i = 0; i < 3; ++i) {
            const JpegComponent &a = in.comp[i], &b = out.comp[i], &t = target.comp[i];
            ASSERT_EQ(std::make_tuple(b.h, b.v, b.width, b.height), std::make_tuple(a.h, a.v, a.width, a.height));
            EXPECT_EQ(b.quant, a.quant);
            // Luma pixels per sample of this component.
            const uint32_t sx = uint32_t(in.comp[0].h / a.h), sy = uint32_t(in.comp[0].v / a.v);
            for (uint32_t by = 0; by < a.bh; ++by)
                for (uint32_t bx = 0; bx < a.bw; ++bx) {
                    bool alone = true;
                    for (uint32_t y = by * 8 * sy; y < std::min(k.h, (by + 1) * 8 * sy); y += 2)
                        for (uint32_t x = bx * 8 * sx; x < std::min(k.w, (bx + 1) * 8 * sx); x += 2)
                            alone = alone && !moved[size_t(y / 2) * ((k.w + 1) / 2) + x / 2];
                    const bool same_coef = std::equal(a.block(bx, by), a.block(bx, by) + 64, b.block(bx, by));
                    int worst = 0, worst_again = 0;
                    for (uint32_t y = by * 8; y < std::min(a.height, by * 8 + 8); ++y)
                        for (uint32_t x = bx * 8; x < std::min(a.width, bx * 8 + 8); ++x) {
                            if (alone) {
                                ASSERT_EQ(b.at(x, y), a.at(x, y)) << "component " << i << " sample " << x << "," << y;
                            }
                            worst = std::max(worst, std::abs(int(b.at(x, y)) - int(t.at(x, y))));
                            worst_again = std::max(worst_again, std::abs(int(again.comp[i].at(x, y)) - int(t.at(x, y))));
                        }
                    if (alone) {
                        EXPECT_TRUE(same_coef) << "component " << i << " block " << bx << "," << by;
                        continue;
                    }
                    ++touched;
                    differ += !same_coef;
                    // As close as the whole picture encoded again at the file's own quality.
                    EXPECT_LE(worst, worst_again + 4) << "component " << i << " block " << bx << "," << by;
                }
        }
        EXPECT_GT(touched, 5u) << "the chart needs fringes that the library corrects";
        EXPECT_GT(differ, 0u);
        // Nothing corrected: the same file.
        r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "same.jpg" + "' --edgeTH 255", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_bytes(dir / "same.jpg"), jpeg);
    }
}

// Coefficients that decode (arithmetic coding holds them) but that no 8-bit encoder could
// write: the picture is encoded again rather than written undecodable, and said so.
TEST(Fidelity, JpegThatCannotKeepItsCoefficientsIsEncodedAgain) {
    TempDir dir;
    JpegParams jp;
    jp.arithmetic = true;
    const std::vector<uint8_t> jpeg = transcode_jpeg(make_jpeg(chart_rgb(), kW, kH, jp), [](int c, JDIMENSION bx, JDIMENSION by, JCOEF *b) {
        if (c == 0 && bx == 0 && by == 0) b[0] = 3000;
    });
    write_bytes(dir / "in.jpg", jpeg);
    ASSERT_EQ(read_jpeg_planes(jpeg).comp.at(0).block(0, 0)[0], 3000);
    RunResult r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "out.jpg" + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("out.jpg: cannot write the JPEG back: it holds coefficients beyond what 8-bit samples can have; "
                         "encoded again at quality 95 instead"),
              std::string::npos)
        << r.err;
    const JpegPlanes out = read_jpeg_planes(read_bytes(dir / "out.jpg"));
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.comp.at(0).h, 2);
    EXPECT_FALSE(out.arithmetic);
    // The corrected planes, encoded again as --quality 95 encodes them.
    r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "q95.jpg" + "' --quality 95", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "out.jpg"), read_bytes(dir / "q95.jpg"));
    // Nothing to write again: the file as it was.
    r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "same.jpg" + "' --edgeTH 255", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "same.jpg"), jpeg);
}

// The Huffman tables (DHT segments, whole) of a JPEG, in their order.
std::vector<std::vector<uint8_t>> huffman_tables(const std::vector<uint8_t> &j) {
    std::vector<std::vector<uint8_t>> t;
    for (size_t at = 2; at + 4 <= j.size() && j[at] == 0xFF && j[at + 1] != 0xDA;) {
        const size_t end = at + 2 + (size_t(j[at + 2]) << 8 | j[at + 3]);
        if (j[at + 1] == 0xC4) t.emplace_back(j.begin() + long(at), j.begin() + long(std::min(end, j.size())));
        at = end;
    }
    return t;
}

// A block written back is coded with the file's own Huffman tables where they have a code
// for every symbol the picture now needs: the block's own AC symbols, its DC difference
// and the next block's, which changes with it (a restart in between leaves it alone).
// Else the tables are made for the data. Either way every other block keeps its
// coefficients and the block its new ones. The files are grey 4:4:4 at quality 50 (DC
// step 16: a flat block of 128 + 2d has DC d); block 0 has DC 8, block 1 DC 16, the rest
// 0, so that tables made for them code DC differences of 4 and 5 bits and 0 only, and
// no AC symbol but the end of block. Where the tables are kept, tables made for the data
// would differ from them. A table whose end of block is another symbol that decoders
// take as one is never kept: blocks coded again end with the usual one.
TEST(Fidelity, JpegWrittenBackKeepsItsHuffmanTablesWhereTheyCodeTheNewBlocks) {
    const uint32_t w = 32, h = 16;
    struct Case {
        const char *name;
        bool optimized;  // the file's tables made for its data; else the standard ones
        unsigned restart;
        int dc;          // of block 0
        bool busy;       // a checkerboard about the block's mean: AC symbols the file never needed
        bool kept;       // the file's tables kept
        bool odd_end = false;  // the end of block coded as run 8 without a value, which decoders take as one
    };
    const Case cases[] = {
        {"standard tables, busy block", false, 0, 0, true, true},
        {"DC differences of 5 bits and none", true, 0, 16, false, true},
        {"the next block's difference of 1 bit has no code", true, 0, 15, false, false},
        {"a restart before the next block", true, 1, 17, false, true},
        {"AC symbols that have no code", true, 0, 8, true, false},
        {"no code for the end of block", false, 0, 8, true, false, true},
    };
    // The AC tables' end of block (0x00) made run 8 without a value (0x80).
    auto odd_end = [](std::vector<uint8_t> j) {
        for (size_t at = 2; at + 4 <= j.size() && j[at] == 0xFF && j[at + 1] != 0xDA;) {
            const size_t end = at + 2 + (size_t(j[at + 2]) << 8 | j[at + 3]);
            for (size_t t = at + 4; j[at + 1] == 0xC4 && t + 17 <= end;) {
                size_t n = 0;
                for (size_t l = 1; l <= 16; ++l) n += j[t + l];
                if (j[t] >> 4 == 1) std::replace(j.begin() + long(t + 17), j.begin() + long(t + 17 + n), uint8_t(0), uint8_t(0x80));
                t += 17 + n;
            }
            at = end;
        }
        return j;
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        JpegParams jp;
        jp.h = jp.v = 1, jp.quality = 50, jp.restart = k.restart;
        const std::vector<uint8_t> flat = make_jpeg(std::vector<uint8_t>(size_t(w) * h * 3, 128), w, h, jp);
        std::vector<uint8_t> file = transcode_jpeg(
            flat,
            [](int c, JDIMENSION bx, JDIMENSION by, JCOEF *b) {
                if (c == 0 && by == 0 && bx < 2) b[0] = JCOEF(8 * (bx + 1));
            },
            k.optimized);
        if (k.odd_end) {
            const std::vector<uint8_t> patched = odd_end(file);
            ASSERT_NE(patched, file);
            file = patched;
        }
        const JpegPlanes in = read_jpeg_planes(file);
        ASSERT_EQ(in.error, "");
        ASSERT_EQ(in.comp[0].quant[0], 16);
        ASSERT_EQ(in.restart, k.restart);
        Original o;
        o.png = false, o.file = file, o.width = w, o.height = h, o.samp = TJSAMP_444;
        for (int c = 0; c < 3; ++c) o.pw[c] = w, o.ph[c] = h, o.step_x[c] = o.step_y[c] = 1;
        o.edited = true;
        Original::Edit e{0, 0, 0, {}};
        for (int i = 0; i < 64; ++i) e.s[i] = uint8_t(128 + 2 * k.dc + (k.busy ? (i / 8 + i) % 2 ? 60 : -60 : 0));
        o.edits = {e};
        size_t blocks = 0;
        const std::vector<uint8_t> out = rewrite_jpeg(o, "out.jpg", &blocks);
        EXPECT_EQ(blocks, 1u);
        const JpegPlanes got = read_jpeg_planes(out);
        ASSERT_EQ(got.error, "");
        EXPECT_EQ(huffman_tables(out) == huffman_tables(file), k.kept);
        for (size_t c = 0; c < 3; ++c)
            for (uint32_t by = 0; by < in.comp[c].bh; ++by)
                for (uint32_t bx = 0; bx < in.comp[c].bw; ++bx) {
                    if (c == 0 && bx == 0 && by == 0) continue;
                    EXPECT_TRUE(std::equal(in.comp[c].block(bx, by), in.comp[c].block(bx, by) + 64, got.comp[c].block(bx, by)))
                        << "component " << c << " block " << bx << "," << by;
                }
        int worst = 0;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) worst = std::max(worst, std::abs(int(got.comp[0].at(x, y)) - e.s[8 * y + x]));
        EXPECT_LE(worst, k.busy ? 40 : 0);
        if (!k.busy) {
            EXPECT_EQ(got.comp[0].block(0, 0)[0], k.dc);
        }
    }
}

// A camera's further pictures after the first one's end, indexed by an APP2 "MPF" segment:
// kept after the rewritten picture, the index pointing at them where they now are.
TEST(Fidelity, JpegKeepsWhatFollowsItsEndAndItsMultiPictureIndex) {
    TempDir dir;
    // A big-endian TIFF header of 8 bytes, then a directory with one entry: tag 0xB002, type 7, 32
    // bytes of data at offset 0x1a. The directory ends at 8 + 14 + 4 = 26 = 0x1a, where two
    // picture records of 16 bytes each begin.
    std::string tiff = std::string("MM\0\x2a\0\0\0\x08", 8) + std::string("\0\x01\xb0\x02\0\x07\0\0\0\x20\0\0\0\x1a", 14) +
                       std::string(4, '\0') + std::string(32, '\0');
    tiff[26] = 0x20, tiff[27] = 0x03;  // the first entry: the primary picture
    JpegParams jp;
    jp.markers = {segment(0xE2, std::string("MPF\0", 4) + tiff)};
    std::vector<uint8_t> first = make_jpeg(chart_rgb(), kW, kH, jp);
    const std::vector<uint8_t> second = make_jpeg(chart_rgb(16, 16), 16, 16, JpegParams{});
    // Returns the position just after the tag, where the TIFF header starts, because the offsets
    // in the index count from there.
    auto index_at = [](const std::vector<uint8_t> &j) {
        const uint8_t tag[] = {'M', 'P', 'F', 0};
        return size_t(std::search(j.begin(), j.end(), tag, tag + 4) - j.begin()) + 4;
    };
    auto be32 = [](const std::vector<uint8_t> &j, size_t at) {
        return uint32_t(j[at]) << 24 | uint32_t(j[at + 1]) << 16 | uint32_t(j[at + 2]) << 8 | j[at + 3];
    };
    auto put32 = [](std::vector<uint8_t> &j, size_t at, size_t v) {
        for (int i = 0; i < 4; ++i) j[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    const size_t p = index_at(first);
    // The index is filled in after encoding, once the sizes are known. The writes replace bytes in
    // place, so the file's length and p remain valid.
    put32(first, p + 26 + 4, first.size());                 // the first picture's size
    put32(first, p + 26 + 16 + 4, second.size());           // the second's size
    // Offsets count from the TIFF header and not from the start of the file: if the first picture
    // has 9000 bytes and p is 30, the second is at 8970.
    put32(first, p + 26 + 16 + 8, first.size() - p);        // and its offset from the index
    std::vector<uint8_t> file = first;
    file.insert(file.end(), second.begin(), second.end());
    write_bytes(dir / "in.jpg", file);
    for (const char *extra : {"", " --quality 90"}) {  // written back, or encoded again
        SCOPED_TRACE(extra);
        const RunResult r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "out.jpg" + "'" + extra, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> out = read_bytes(dir / "out.jpg");
        // A file copied without change would meet the checks below trivially, so the picture must
        // really have been rewritten.
        ASSERT_NE(out, file) << "the chart needs fringes that the library corrects";
        ASSERT_GT(out.size(), second.size());
        // The second picture has to be the tail of the output, so its start follows from the two
        // lengths.
        const size_t end = out.size() - second.size(), q = index_at(out);
        EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + long(end)));
        // The rewritten picture must close with its own end marker, 0xFF 0xD9, directly before the
        // second one.
        EXPECT_EQ(out[end - 2], 0xFF);
        EXPECT_EQ(out[end - 1], 0xD9);
        EXPECT_EQ(be32(out, q + 26 + 4), end);
        EXPECT_EQ(be32(out, q + 26 + 16 + 4), second.size());
        // Adding the index position back to the stored offset must give the place where the second
        // picture now starts.
        EXPECT_EQ(q + be32(out, q + 26 + 16 + 8), end);
        EXPECT_EQ(read_jpeg_planes(out).error, "");
    }
}

TEST(Fidelity, CmykJpegIsRefusedByName) {
    TempDir dir;
    JpegParams jp;
    jp.cmyk = true;
    jp.adobe = true;
    // Four bytes per pixel, all with the same value: the colour space is what gets refused, so the
    // content does not matter.
    write_bytes(dir / "cmyk.jpg", make_jpeg(std::vector<uint8_t>(size_t(kW) * kH * 4, 60), kW, kH, jp));
    const RunResult r = run_tool("correct '" + dir / "cmyk.jpg" + "' '" + dir / "out.jpg" + "'", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cmyk.jpg: JPEG colour space is not YCbCr or greyscale"), std::string::npos) << r.err;
    // A refused input must not leave an output file behind.
    EXPECT_FALSE(exists(dir / "out.jpg"));
}

// New colours in a palette below 8 bits: the depth grows only as far as the entries need,
// indices packed at it, every Adam7 pass included.
TEST(Fidelity, PaletteBelowEightBitsGrowsOnlyAsFarAsItsEntriesNeed) {
    const uint32_t w = 13, h = 7;  // rows that end inside a byte
    PngSpec s;
    s.type = PNG_COLOR_TYPE_PALETTE, s.depth = 2, s.interlaced = true;
    s.palette = {{0, 0, 0}, {200, 30, 30}, {30, 30, 200}};
    const uint32_t row = (w + 3) / 4;
    std::vector<uint8_t> rows(row * h, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) rows[y * row + x / 4] |= uint8_t((x + y) % 3 << (6 - 2 * (x % 4)));
    const std::vector<uint8_t> file = make_png(s, w, h, rows);
    for (const int fresh : {1, 2, 14}) {
        SCOPED_TRACE(fresh);
        auto reader = open_reader_memory(file.data(), file.size(), "png", RawLayout{});
        Frame f;
        ASSERT_TRUE(reader->next(f));
        Original o = *reader->original();
        for (int k = 0; k < fresh; ++k) {
            uint8_t *p = &o.pixels[size_t(5 * k + 3) % (w * h) * 3];
            p[0] = uint8_t(10 + k), p[1] = 99, p[2] = uint8_t(k);
        }
        o.moved = size_t(fresh);
        std::vector<std::string> notes;
        const RawPng got = read_raw_png(write_back_png(o, "out.png", notes));
        EXPECT_TRUE(notes.empty());
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.type, PNG_COLOR_TYPE_PALETTE);
        EXPECT_EQ(got.depth, fresh == 1 ? 2 : fresh == 2 ? 4 : 8);
        EXPECT_EQ(got.palette.size(), 3u + fresh);
        EXPECT_EQ(got.interlace, PNG_INTERLACE_ADAM7);
        std::vector<uint8_t> want;
        for (size_t i = 0; i < size_t(w) * h; ++i) want.insert(want.end(), {o.pixels[3 * i], o.pixels[3 * i + 1], o.pixels[3 * i + 2], 255});
        EXPECT_EQ(rgba8(got), want);
    }
}

// The scan written back MCU by MCU: a few blocks replaced by flat ones, in files whose scans
// have what a walk of its codes must follow: every sampling, odd sizes, restart markers
// (segments without a change are copied whole), stuffed zero bytes after 0xFF, fill bytes
// before a marker, blocks whose last coefficient
// is set (no end of block, after runs of 16 zeros), and dense noise at quality 100. The
// bytes up to the first changed MCU are the file's; every other block keeps its
// coefficients and each new one decodes flat. A scan cut short is refused by name.
TEST(Fidelity, JpegScanWalkKeepsEveryOtherBlockThroughWhatItsCodesHold) {
    struct Case {
        const char *name;
        uint32_t w, h;
        int hs, vs, quality;
        unsigned restart;
        bool noise;      // else the chart
        bool last_coef;  // the coefficient at zigzag position 63 set in every other block
        bool fill;       // 0xFF fill bytes before the end marker
    };
    const Case cases[] = {
        {"4:2:0 odd size", 93, 61, 2, 2, 90, 0, false, false, false},
        {"4:2:2, restarts every 3 MCUs", 96, 64, 2, 1, 90, 3, false, false, false},
        {"4:4:4 odd size, restarts every MCU", 45, 27, 1, 1, 90, 1, false, false, false},
        {"4:2:0 noise at quality 100, restarts", 77, 50, 2, 2, 100, 5, true, false, false},
        {"4:4:4 noise at quality 100", 64, 40, 1, 1, 100, 0, true, false, false},
        {"4:2:0, last coefficients set, fill bytes", 64, 48, 2, 2, 90, 0, false, true, true},
        {"4:2:2, restarts every 2 MCUs, fill bytes", 96, 64, 2, 1, 90, 2, false, false, true},
    };
    std::mt19937 rng(7);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        JpegParams jp;
        jp.h = k.hs, jp.v = k.vs, jp.quality = k.quality, jp.restart = k.restart;
        std::vector<uint8_t> rgb = chart_rgb(k.w, k.h);
        if (k.noise)
            for (uint8_t &v : rgb) v = uint8_t(rng());
        std::vector<uint8_t> file = make_jpeg(rgb, k.w, k.h, jp);
        if (k.last_coef)
            file = transcode_jpeg(file, [](int, JDIMENSION bx, JDIMENSION by, JCOEF *b) {
                if ((bx + by) % 2 == 0) b[63] = JCOEF(bx % 3 ? 3 : -1);
            });
        if (k.fill) {
            file.insert(file.end() - 2, {0xFF, 0xFF, 0xFF});
            for (size_t i = file.size() - 8; file[i] != 0xFF || file[i + 1] != 0xDA; --i)  // and before each restart marker
                if (file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) file.insert(file.begin() + long(i), {0xFF, 0xFF});
        }
        // A comment just before the scan, where only the scan written MCU by MCU keeps it
        // (libjpeg writes the markers it keeps after the first); then where the scan's
        // coded data starts, and whether it holds a stuffed zero byte.
        size_t scan = 2;
        while (scan + 4 <= file.size() && file[scan + 1] != 0xDA) scan += 2 + (size_t(file[scan + 2]) << 8 | file[scan + 3]);
        const std::vector<uint8_t> com = segment(0xFE, "just before the scan");
        file.insert(file.begin() + long(scan), com.begin(), com.end());
        scan += com.size();
        scan += 2 + (size_t(file[scan + 2]) << 8 | file[scan + 3]);
        bool stuffed = false;
        for (size_t i = scan; i + 1 < file.size(); ++i) stuffed = stuffed || (file[i] == 0xFF && file[i + 1] == 0x00);
        if (k.noise) {
            EXPECT_TRUE(stuffed);
        }
        const JpegPlanes in = read_jpeg_planes(file);
        ASSERT_EQ(in.error, "");
        Original o;
        o.png = false, o.file = file, o.width = k.w, o.height = k.h;
        for (int c = 0; c < 3; ++c) {
            const uint32_t hc = c ? 1 : uint32_t(k.hs), vc = c ? 1 : uint32_t(k.vs);
            o.pw[c] = (k.w * hc + uint32_t(k.hs) - 1) / uint32_t(k.hs), o.ph[c] = (k.h * vc + uint32_t(k.vs) - 1) / uint32_t(k.vs);
        }
        o.edited = true;
        // A block in the middle of luma, the last one of luma (past the picture's edge on
        // odd sizes), and chroma's first of the second MCU row.
        const JpegComponent &y = in.comp[0];
        for (auto [c, bx, by] : {std::tuple<uint32_t, uint32_t, uint32_t>{0, y.bw / 2, y.bh / 2}, {0, y.bw - 1, y.bh - 1}, {1, 0, 1}}) {
            Original::Edit e{c, bx, by, {}};
            std::fill(std::begin(e.s), std::end(e.s), uint8_t(200));
            o.edits.push_back(e);
        }
        size_t blocks = 0;
        const std::vector<uint8_t> out = rewrite_jpeg(o, "in.jpg", &blocks);
        EXPECT_EQ(blocks, 3u);
        const JpegPlanes got = read_jpeg_planes(out);
        ASSERT_EQ(got.error, "");
        EXPECT_GT(std::mismatch(out.begin(), out.end(), file.begin(), file.end()).first - out.begin(), long(scan))
            << "the segments and the MCUs before the first change are the file's own bytes";
        for (size_t c = 0; c < 3; ++c)
            for (uint32_t by = 0; by < in.comp[c].bh; ++by)
                for (uint32_t bx = 0; bx < in.comp[c].bw; ++bx) {
                    const bool edited = std::any_of(o.edits.begin(), o.edits.end(), [&](const Original::Edit &e) {
                        return e.c == c && e.bx == bx && e.by == by;
                    });
                    if (!edited) {
                        EXPECT_TRUE(std::equal(in.comp[c].block(bx, by), in.comp[c].block(bx, by) + 64, got.comp[c].block(bx, by)))
                            << "component " << c << " block " << bx << "," << by;
                        continue;
                    }
                    for (uint32_t r = 0; r < 8; ++r)
                        for (uint32_t x = 0; x < 8; ++x)
                            if (by * 8 + r < got.comp[c].height && bx * 8 + x < got.comp[c].width) {
                                EXPECT_NEAR(got.comp[c].at(bx * 8 + x, by * 8 + r), 200, 1) << "component " << c;
                            }
                }
        // The scan cut short: refused, naming the file.
        Original cut = o;
        cut.file.resize(scan + (file.size() - scan) / 2);
        try {
            rewrite_jpeg(cut, "in.jpg");
            ADD_FAILURE() << "a scan cut short was written back";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find("in.jpg: cannot write the JPEG back"), std::string::npos) << e.what();
        }
    }
}

// A 4:2:0 JPEG decoded straight into its frame takes its changed blocks from the frame as
// read, wherever that is: the library's copy of it, the copy kept for --stats, or, after a
// realignment that moved the frame before the library had it, the file decoded again.
// Every way, a block keeps its coefficients where the corrected frame (the same
// correction written as NV12) has its samples as decoded, and is coded again where they
// moved further than its quantisation can hide: where the samples' change, in the
// transform's own measure (the root of its sum of squares), exceeds that of the steps of
// its table by more than the decoder's rounding. Odd sizes put chroma samples outside the
// library's whole 2x2 blocks.
TEST(Fidelity, JpegDecodedIntoItsFrameFindsItsChangesWhereverTheFrameAsReadIs) {
    const uint32_t w = 321, h = 241;
    TempDir dir;
    JpegParams jp;
    const std::vector<uint8_t> jpeg = make_jpeg(chart_rgb(w, h), w, h, jp);
    write_bytes(dir / "in.jpg", jpeg);
    std::ofstream(dir / "lens.json") << R"({"version": 1, "red": {"k1": 0.01}, "blue": {"k1": -0.01}})";
    const JpegPlanes in = read_jpeg_planes(jpeg);
    ASSERT_EQ(in.error, "");
    struct Case {
        const char *name, *flags;
        size_t more_than;  // blocks that must be coded again
    };
    const Case cases[] = {
        {"the library's copy", " --lateral off", 0},
        {"the copy kept for --stats", " --lateral off --stats", 0},
        {"decoded again after a realignment", " LENS", 50},
        {"the copy kept for --stats, with a realignment", " --stats LENS", 50},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string flags = k.flags;
        if (flags.find(" LENS") != std::string::npos) flags.replace(flags.find(" LENS"), 5, " --lateral '" + dir / "lens.json" + "'");
        RunResult r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "out.jpg" + "'" + flags, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "fixed.nv12" + "'" + flags, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        Frame fixed;
        open_reader(dir / "fixed.nv12", "", RawLayout{w, h, 0, 0, {}})->next(fixed);
        const JpegPlanes out = read_jpeg_planes(read_bytes(dir / "out.jpg"));
        ASSERT_EQ(out.error, "");
        size_t must = 0;
        for (uint32_t c = 0; c < 3; ++c) {
            const JpegComponent &a = in.comp[c], &b = out.comp[c];
            double steps = 0;
            for (uint16_t q : a.quant) steps += double(q) * q;
            for (uint32_t by = 0; by < a.bh; ++by)
                for (uint32_t bx = 0; bx < a.bw; ++bx) {
                    double moved = 0;
                    for (uint32_t y = by * 8; y < std::min(a.height, by * 8 + 8); ++y)
                        for (uint32_t x = bx * 8; x < std::min(a.width, bx * 8 + 8); ++x) {
                            const int d = a.at(x, y) - (c == 0 ? fixed.luma(x, y) : c == 1 ? fixed.cb(x, y) : fixed.cr(x, y));
                            moved += double(d) * d;
                        }
                    const bool kept = std::equal(a.block(bx, by), a.block(bx, by) + 64, b.block(bx, by));
                    if (moved == 0) {
                        EXPECT_TRUE(kept) << "component " << c << " block " << bx << "," << by;
                    } else if (std::sqrt(moved) > std::sqrt(steps) + 8) {
                        ++must;
                        EXPECT_FALSE(kept) << "component " << c << " block " << bx << "," << by;
                    }
                }
        }
        EXPECT_GT(must, k.more_than);
    }
}

// A 4:2:0 JPEG decoded straight into its frame gives the frame that its planes as decoded
// give, in either chroma order and at odd sizes; its changes found against the frame as
// read, whose chroma is known only in whole 2x2 blocks (the rest here is garbage), are
// the edits found against its planes as decoded, sample for sample.
TEST(Fidelity, JpegEditsFromTheFrameAsReadAreThoseFromItsDecodedPlanes) {
    struct Case {
        uint32_t w, h;
        ChromaOrder order;
    };
    // Odd sizes whose unknown chroma column or row lies in blocks that nothing else changes.
    const Case cases[] = {{17, 9, ChromaOrder::CrCb}, {32, 16, ChromaOrder::CrCb}, {40, 35, ChromaOrder::CrCb}, {49, 20, ChromaOrder::CbCr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
        TempDir dir;
        write_bytes(dir / "in.jpg", make_jpeg(chart_rgb(k.w, k.h), k.w, k.h, JpegParams{}));
        RawLayout raw;
        raw.order = k.order;
        Frame kept, direct;
        auto a = open_reader(dir / "in.jpg", "", raw), b = open_reader(dir / "in.jpg", "", raw, kDefaultMaxPixels, false);
        ASSERT_TRUE(a->next(kept) && b->next(direct));
        EXPECT_EQ(direct.y, kept.y);
        EXPECT_EQ(direct.c, kept.c);
        EXPECT_EQ(std::make_tuple(direct.y_stride, direct.c_stride, direct.order), std::make_tuple(kept.y_stride, kept.c_stride, k.order));
        Original planes = *a->original(), in_frame = *b->original();
        ASSERT_TRUE(planes.decoded && !in_frame.decoded && in_frame.in_frame);
        // Changes in luma's last pixel (outside a whole 2x2 block at odd sizes) and in
        // chroma's first and last whole blocks.
        Frame after = kept;
        after.y[size_t(k.h - 1) * after.y_stride + k.w - 1] ^= 0x20;
        after.c[0] ^= 0x10;
        after.c[size_t(k.h / 2 - 1) * after.c_stride + 2 * (k.w / 2 - 1) + 1] ^= 0x08;
        Frame before = kept;
        for (uint32_t y = 0; y < before.crows(); ++y)
            for (uint32_t x = 0; x < before.c_stride; ++x)
                if (y >= k.h / 2 || x >= 2 * (k.w / 2)) before.c[size_t(y) * before.c_stride + x] ^= 0x55;
        Original from_planes = planes, from_frame = in_frame;
        EXPECT_FALSE(take_jpeg_edits(in_frame, after)) << "no planes as decoded";
        ASSERT_TRUE(take_jpeg_edits(from_planes, after));
        ASSERT_TRUE(take_jpeg_edits_from(from_frame, after, before.y.data(), before.c.data(), k.w / 2, k.h / 2));
        EXPECT_EQ(from_planes.edits.size(), 3u);
        ASSERT_EQ(from_frame.edits.size(), from_planes.edits.size());
        for (size_t i = 0; i < from_planes.edits.size(); ++i) {
            const Original::Edit &p = from_planes.edits[i], &f = from_frame.edits[i];
            EXPECT_EQ(std::make_tuple(f.c, f.bx, f.by), std::make_tuple(p.c, p.bx, p.by));
            EXPECT_TRUE(std::equal(std::begin(f.s), std::end(f.s), std::begin(p.s)));
        }
        EXPECT_TRUE(from_frame.edited && !from_frame.in_frame);
    }
}
