// Pictures come back as they went in wherever the library changed nothing: a PNG keeps
// its pixels, alpha and chunks, a JPEG its coefficients, sampling and markers, greyscale
// is untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <png.h>
#include <turbojpeg.h>

#include "helpers.h"
#include "io.h"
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
    // Any one channel will do as a grey picture; this takes the green one.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[3 * i + 1];
    write_bytes(dir / "g.png", png_file(grey, kW, kH, 1, {}));
    tjhandle tj = tjInitCompress();
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, grey.data(), int(kW), int(kW), int(kH), TJPF_GRAY, &buf, &size, TJSAMP_GRAY, 90, 0), 0);
    write_bytes(dir / "g.jpg", std::vector<uint8_t>(buf, buf + size));
    tjFree(buf);
    tjDestroy(tj);
    for (const char *name : {"g.png", "g.jpg"}) {
        // The prefix leaves the extension alone, so the output has the same format as the input
        // and can be copied as it is.
        const std::string out = dir / (std::string("out-") + name);
        const RunResult r = run_tool("correct '" + dir / name + "' '" + out + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string(name) + ": greyscale, no colour to correct: written unchanged"), std::string::npos)
            << r.err;
        // The files are compared byte for byte, which also rules out decoding and encoding them
        // again.
        EXPECT_EQ(read_bytes(out), read_bytes(dir / name)) << name;
        // As a frame: its luma, neutral chroma.
        ASSERT_EQ(run_tool("correct '" + dir / name + "' '" + dir / "g.nv21" + "'", dir).status, 0);
        Frame f;
        // Greyscale written as a raw frame needs chroma from somewhere: 128 in both components
        // means no colour.
        open_reader(dir / "g.nv21", "", RawLayout{kW, kH, 0, 0, {}})->next(f);
        EXPECT_EQ(f.cb(10, 10), 128);
        EXPECT_EQ(f.cr(20, 5), 128);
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
    // Sets only the fields that the cases vary, so the quality stays at the default of JpegParams
    // and is the same in all of them.
    auto params = [](int h, int v, bool progressive, bool arithmetic, unsigned restart, bool adobe) {
        JpegParams p;
        p.h = h, p.v = v, p.progressive = progressive, p.arithmetic = arithmetic, p.restart = restart, p.adobe = adobe;
        return p;
    };
    // The odd sizes matter because the last blocks then reach past the picture. At 93x61 in 4:2:0
    // the chroma planes are 47 by 31 samples.
    const Case cases[] = {
        {"4:4:4", 96, 64, params(1, 1, false, false, 0, false)},
        {"4:2:2, restart markers", 96, 64, params(2, 1, false, false, 3, false)},
        {"4:2:0 odd size, progressive", 93, 61, params(2, 2, true, false, 0, false)},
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
        // This also leaves fixed.nv12 in the directory, which the 4:2:0 check below reads.
        const std::vector<uint8_t> moved = changed_blocks(dir / "in.jpg", dir, k.w, k.h);
        // Three outputs are made. The first, without a quality, is the one under test; the one at
        // 100 stands for the corrected samples, and the one at the file's own quality shows what a
        // plain encoding would lose.
        RunResult r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "out.jpg" + "'", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "q100.jpg" + "' --quality 100", dir);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "q90.jpg" + "' --quality " + std::to_string(jp.quality), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const JpegPlanes again = read_jpeg_planes(read_bytes(dir / "q90.jpg"));
        const JpegPlanes in = read_jpeg_planes(jpeg), out = read_jpeg_planes(read_bytes(dir / "out.jpg")),
                         target = read_jpeg_planes(read_bytes(dir / "q100.jpg"));
        // The four messages are joined, so one failed read is enough to stop the case with its
        // text.
        ASSERT_EQ(in.error + out.error + target.error + again.error, "");
        // Only here does the JPEG have one chroma sample per 2x2 luma pixels, as the frame does,
        // so that the planes can be compared directly.
        if (jp.h == 2 && jp.v == 2) {
            // 4:2:0: the corrected frame's planes are the target itself, within quality 100's rounding.
            Frame fixed;
            open_reader(dir / "fixed.nv12", "", RawLayout{k.w, k.h, 0, 0, {}})->next(fixed);
            int worst = 0;
            for (uint32_t y = 0; y < k.h; ++y)
                for (uint32_t x = 0; x < k.w; ++x) {
                    worst = std::max(worst, std::abs(int(target.comp[0].at(x, y)) - fixed.luma(x, y)));
                    // Each chroma sample is visited once, at the even corner of its block. With an
                    // odd width of 93 the last column is 92, so its sample is included.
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
            // The geometry has to agree before blocks and samples of the two files can be paired
            // by position.
            ASSERT_EQ(std::make_tuple(b.h, b.v, b.width, b.height), std::make_tuple(a.h, a.v, a.width, a.height));
            EXPECT_EQ(b.quant, a.quant);
            // Luma pixels per sample of this component.
            const uint32_t sx = uint32_t(in.comp[0].h / a.h), sy = uint32_t(in.comp[0].v / a.v);
            for (uint32_t by = 0; by < a.bh; ++by)
                for (uint32_t bx = 0; bx < a.bw; ++bx) {
                    bool alone = true;
                    // Collects the flags of all 2x2 blocks under this 8x8 block. In 4:2:0 the
                    // chroma block (1, 0) covers luma columns 16 to 31 and rows 0 to 15, which is
                    // 64 flags; one that is set makes the block count as changed.
                    for (uint32_t y = by * 8 * sy; y < std::min(k.h, (by + 1) * 8 * sy); y += 2)
                        for (uint32_t x = bx * 8 * sx; x < std::min(k.w, (bx + 1) * 8 * sx); x += 2)
                            alone = alone && !moved[size_t(y / 2) * ((k.w + 1) / 2) + x / 2];
                    // All 64 coefficients are compared, because equal samples alone could hide a
                    // difference lost in rounding.
                    const bool same_coef = std::equal(a.block(bx, by), a.block(bx, by) + 64, b.block(bx, by));
                    int worst = 0, worst_again = 0;
                    // Limited to the component's real size: samples that only pad the last block
                    // are not part of the picture.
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
                        // An untouched block is finished here; the tolerance further down is for
                        // changed blocks only.
                        continue;
                    }
                    ++touched;
                    // Counted and not required, since a small change can quantise to the same
                    // coefficients.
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
        // With no change to write back, the output must be the input file itself, including its
        // entropy coding.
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
        // Sets the first coefficient, the average, of the first luma block and leaves all others
        // as they were.
        if (c == 0 && bx == 0 && by == 0) b[0] = 3000;
    });
    write_bytes(dir / "in.jpg", jpeg);
    // Confirms that the value survived the transcoding, because otherwise the rest would test an
    // ordinary file.
    ASSERT_EQ(read_jpeg_planes(jpeg).comp.at(0).block(0, 0)[0], 3000);
    RunResult r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "out.jpg" + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The fallback is reported but is no failure: the status is 0 and the message names the reason
    // and the quality used.
    EXPECT_NE(r.err.find("out.jpg: cannot write the JPEG back: it holds coefficients beyond what 8-bit samples can have; "
                         "encoded again at quality 95 instead"),
              std::string::npos)
        << r.err;
    const JpegPlanes out = read_jpeg_planes(read_bytes(dir / "out.jpg"));
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.comp.at(0).h, 2);
    // The fallback does not take over arithmetic coding, although the input used it.
    EXPECT_FALSE(out.arithmetic);
    // Nothing to write again: the file as it was.
    r = run_tool("correct '" + dir / "in.jpg" + "' '" + dir / "same.jpg" + "' --edgeTH 255", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // No block has to be written here, so the large coefficient does no harm and the file is
    // passed on byte for byte.
    EXPECT_EQ(read_bytes(dir / "same.jpg"), jpeg);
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
