// The readers: each kind of file read into frames as its format says, from a path, a
// stream or memory, and every file that is not what it says refused by name before any
// memory is taken for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <turbojpeg.h>
#include <zlib.h>

#include "files.h"
#include "round_trip.h"
#include "readers.h"
#include "writers.h"

using namespace cactool;
using namespace cactool_test;

TEST(RawFiles, ChromaOrderComesFromTheNameOrTheLayout) {
    TempDir dir;
    // A 4x2 frame has 8 luma bytes, then one row of two interleaved chroma pairs, 12 bytes in all.
    // The first pair is therefore at 8 and 9.
    std::vector<uint8_t> data(4 * 2 + 4, 0);
    data[8] = 10;  // first chroma byte
    data[9] = 20;
    for (const char *n : {"f.nv12", "f.nv21", "f.yuv"}) write_bytes(dir / n, data);
    Frame f;
    // The same 12 bytes lie under all three names, so only the order can change the result: Cb is
    // the first byte of the pair (10) in NV12 and the second (20) in NV21.
    open_reader(dir / "f.nv12", "", layout(4, 2))->next(f);
    EXPECT_EQ(f.cb(0, 0), 10);
    open_reader(dir / "f.nv21", "", layout(4, 2))->next(f);
    EXPECT_EQ(f.cb(0, 0), 20);
    open_reader(dir / "f.yuv", "", layout(4, 2))->next(f);
    EXPECT_EQ(f.order, ChromaOrder::CrCb) << "a raw name without order is read as NV21";
    // An order set in the layout decides for a name that tells none: the same .yuv file that was
    // just read as CrCb now gives 10 as its Cb.
    RawLayout cbcr = layout(4, 2);
    cbcr.order = ChromaOrder::CbCr;
    open_reader(dir / "f.yuv", "", cbcr)->next(f);
    EXPECT_EQ(f.cb(0, 0), 10);
}

TEST(Y4mFiles, PlanesBecomeInterleavedChroma) {
    TempDir dir;
    std::string s = "YUV4MPEG2 W2 H2 C420jpeg\nFRAME\n";
    // A 2x2 frame in 4:2:0 is four luma bytes, one Cb and one Cr, six in all. The planes follow
    // each other in the file, while Frame holds Cb and Cr as pairs.
    s += std::string("\x01\x02\x03\x04", 4) + "\x50" + "\xa0";
    write_bytes(dir / "t.y4m", std::vector<uint8_t>(s.begin(), s.end()));
    Frame f;
    ASSERT_TRUE(open_reader(dir / "t.y4m", "", {})->next(f));
    EXPECT_EQ(f.luma(1, 1), 4);
    EXPECT_EQ(f.cb(0, 0), 0x50);
    EXPECT_EQ(f.cr(0, 0), 0xa0);
}

TEST(JpegFiles, DecodeStraightToYCbCrWithoutAnRgbRoundTrip) {
    // Y 40 with Cb 200 and Cr 200 lies outside the RGB cube: a trip through RGB would
    // clip it and bring back another colour.
    TempDir dir;
    Frame f(64, 64, ChromaOrder::CrCb);
    // In full-range BT.601 this colour would need a green of about 40 - 0.344 * 72 - 0.714 * 72 =
    // -36, which RGB bytes cannot hold; clipping it to 0 would move Y and both chroma values far
    // beyond the tolerance of 1 below.
    std::fill(f.y.begin(), f.y.end(), 40);
    for (uint32_t r = 0; r < f.crows(); ++r)
        for (uint32_t x = 0; x < f.pairs(); ++x) f.set_chroma(x, r, 200, 200);
    const Frame g = written_and_read(dir / "c.jpg", f);
    EXPECT_LE(max_diff(f.y, g.y), 1);
    EXPECT_LE(max_diff(f.c, g.c), 1);
}

TEST(PngFiles, RgbConvertsWithFullRangeBt601) {
    // The expected values follow from the BT.601 weights. Pure red gives Y = 0.299 * 255 = 76, Cb
    // = 128 - 0.1687 * 255 = 85 and Cr = 128 + 0.5 * 255 = 255.5, which is held to 255.
    struct Case {
        uint8_t r, g, b;
        int y, cb, cr;
    } cases[] = {
        {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},   {255, 0, 0, 76, 85, 255},
        {0, 255, 0, 150, 44, 21},       {0, 0, 255, 29, 255, 107}, {128, 128, 128, 128, 128, 128},
    };
    TempDir dir;
    for (const Case &c : cases) {
        // The whole picture has one colour, so averaging pixels into a chroma sample cannot change
        // it, and the positions read below are free to choose.
        std::vector<uint8_t> rgb(8 * 8 * 3);
        for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = c.r, rgb[i + 1] = c.g, rgb[i + 2] = c.b;
        write_png(dir / "p.png", rgb.data(), 8, 8);
        Frame f;
        ASSERT_TRUE(open_reader(dir / "p.png", "", {})->next(f));
        EXPECT_NEAR(f.luma(3, 3), c.y, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(f.cb(1, 1), c.cb, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(f.cr(1, 1), c.cr, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(InputErrors, NameTheFileAndWhatIsWrong) {
    TempDir dir;
    // An 8x8 frame takes 64 luma and 32 chroma bytes, 96 in all, so 100 bytes are one frame and 4
    // bytes over.
    write_bytes(dir / "short.nv21", std::vector<uint8_t>(100));
    write_bytes(dir / "empty.nv21", {});
    write_bytes(dir / "x.bmp", {0});
    const std::string y444 = "YUV4MPEG2 W4 H4 C444\nFRAME\n";
    write_bytes(dir / "c444.y4m", std::vector<uint8_t>(y444.begin(), y444.end()));
    const std::string trunc = "YUV4MPEG2 W4 H4 C420\nFRAME\n0123";
    write_bytes(dir / "trunc.y4m", std::vector<uint8_t>(trunc.begin(), trunc.end()));
    write_bytes(dir / "bad.jpg", {0x00, 0x01, 0x02, 0x03});
    write_bytes(dir / "bad.png", {0x89, 'P', 'N', 'G'});
    // Each case pairs a file with a layout, since one file can be refused for different reasons:
    // short.nv21 fails by its length, by a missing size or by a stride. For width 9 the chroma row
    // holds five pairs, 10 bytes, so a chroma stride of 9 is one too small.
    struct Case {
        std::string path;
        RawLayout raw;
        std::string expect;
    } cases[] = {
        {dir / "missing.nv21", layout(8, 8), "missing.nv21: cannot open"},
        {dir / "short.nv21", layout(8, 8), "short.nv21: length 100 is not a whole number of 8x8 frames of 96 bytes"},
        {dir / "short.nv21", {}, "short.nv21: a raw frame needs its size: --size WxH"},
        {dir / "empty.nv21", layout(8, 8), "empty.nv21: is empty"},
        {dir / "short.nv21", layout(8, 8, 6, 0), "--y-stride 6 is less than the width 8"},
        {dir / "short.nv21", layout(9, 8, 0, 9), "--c-stride 9 is less than the 10 chroma bytes"},
        {dir / "x.bmp", {}, "x.bmp: unknown format '.bmp'"},
        {dir / "c444.y4m", {}, "c444.y4m: YUV4MPEG2 colour space C444 is not supported"},
        {dir / "bad.jpg", {}, "bad.jpg: not a readable JPEG"},
        {dir / "bad.png", {}, "bad.png: not a readable PNG"},
    };
    for (const Case &c : cases) {
        try {
            // No frame is asked for here: these errors have to come from opening the reader,
            // before next() is called.
            open_reader(c.path, "", c.raw);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const Error &e) {
            EXPECT_EQ(e.status, kUsage);
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
        }
    }
    Frame f;
    try {
        // The header is sound and promises 4x4 frames of 16 + 8 = 24 bytes, but only 4 follow
        // FRAME. The message counts frames from 0.
        open_reader(dir / "trunc.y4m", "", {})->next(f);
        ADD_FAILURE() << "no error for a truncated frame";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("trunc.y4m: frame 0 is truncated"), std::string::npos) << e.what();
    }
}

namespace {

// A JPEG of one colour from TurboJPEG's RGB encoder, in any chroma sampling.
std::vector<uint8_t> jpeg_of(uint32_t w, uint32_t h, int samp, bool progressive = false) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 200, rgb[i + 1] = 100, rgb[i + 2] = 50;
    tjhandle tj = tjInitCompress();
    // With a null buffer TurboJPEG allocates the output itself, which is why it is released with
    // tjFree and not with free or delete.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, rgb.data(), int(w), int(w * 3), int(h), TJPF_RGB, &out, &size, samp, 100,
                               progressive ? TJFLAG_PROGRESSIVE : 0);
    // A failed encode gives an empty vector, which callers can test for. The bytes are copied out
    // before the buffer is freed.
    std::vector<uint8_t> data(out, out + (rc == 0 ? size : 0));
    tjFree(out);
    tjDestroy(tj);
    return data;
}

// The JPEG with the frame size in its start-of-frame marker replaced.
std::vector<uint8_t> jpeg_declaring(std::vector<uint8_t> data, uint32_t w, uint32_t h) {
    // After the two marker bytes come a length of two bytes and a precision of one, so the height
    // is at offset 5 and the width at 7, both big-endian. C0 marks a baseline frame and C2 a
    // progressive one. The first match is changed and the picture data left alone, so the file
    // declares far more than it holds; without a match the data comes back unchanged.
    for (size_t i = 0; i + 9 < data.size(); ++i)
        if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC2)) {
            data[i + 5] = uint8_t(h >> 8), data[i + 6] = uint8_t(h);
            data[i + 7] = uint8_t(w >> 8), data[i + 8] = uint8_t(w);
            break;
        }
    return data;
}

// A PNG declaring an RGB picture of w x h at `depth` bits per channel, with 16 bytes of its data.
std::vector<uint8_t> png_declaring(uint32_t w, uint32_t h, uint8_t depth = 8) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    // After the depth come colour type 2 (RGB without alpha), then compression, filter and
    // interlace methods, all 0. With the two sizes this makes the 13 bytes an IHDR needs.
    ihdr.insert(ihdr.end(), {depth, 2, 0, 0, 0});
    put_chunk(png, "IHDR", ihdr);
    // 64 bytes are ample for 16 deflated zeros. compress() takes the room in n and leaves the
    // length used there, to which the vector is then cut. An 8-bit RGB row 16384 wide needs 1 + 3
    // * 16384 = 49153 bytes, so decoding already runs dry in row 0.
    std::vector<uint8_t> idat(64);  // the start of the first row
    uLongf n = idat.size();
    const std::vector<uint8_t> row(16, 0);
    compress(idat.data(), &n, row.data(), uLong(row.size()));
    idat.resize(n);
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(JpegFiles, EveryChromaSamplingAndOddSizeDecodes) {
    // One colour: Y 124, Cb 86, Cr 182 in full-range BT.601; greyscale has neutral chroma.
    struct Sampling {
        int samp;
        const char *name;
    } samplings[] = {{TJSAMP_444, "4:4:4"}, {TJSAMP_422, "4:2:2"}, {TJSAMP_420, "4:2:0"},
                     {TJSAMP_440, "4:4:0"}, {TJSAMP_411, "4:1:1"}, {TJSAMP_GRAY, "grey"}};
    // The sizes run from a single pixel, through single rows and columns and odd sides that leave
    // chroma samples and blocks partly filled, to 64x48, which is a whole number of coding blocks
    // in every sampling listed.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {64, 1}, {1, 33}, {7, 5}, {63, 47}, {64, 48}};
    for (const Sampling &s : samplings)
        for (const auto &[w, h] : sizes)
            for (bool progressive : {false, true}) {
                const std::vector<uint8_t> data = jpeg_of(w, h, s.samp, progressive);
                // Stops the test if the encoder failed, so that an encoder error is not taken for
                // a decoder error.
                ASSERT_FALSE(data.empty());
                Frame f;
                ASSERT_TRUE(open_reader_memory(data.data(), data.size(), "jpeg", {})->next(f));
                ASSERT_EQ(f.width, w);
                ASSERT_EQ(f.height, h);
                const bool grey = s.samp == TJSAMP_GRAY;
                // The last pixel and the last chroma pair are read because an edge that was
                // cropped or padded wrongly shows there first. Cb, for example, is 128 + (50 -
                // 124.2) / 1.772 = 86.
                EXPECT_NEAR(f.luma(w - 1, h - 1), 124, 2) << s.name << " " << w << "x" << h;
                EXPECT_NEAR(f.cb(f.pairs() - 1, f.crows() - 1), grey ? 128 : 86, 2) << s.name << " " << w << "x" << h;
                EXPECT_NEAR(f.cr(0, 0), grey ? 128 : 182, 2) << s.name << " " << w << "x" << h;
            }
}

TEST(InputErrors, FramesAboveTheLimitOrWithoutTheirDataAreRefusedBeforeTheyAreAllocated) {
    const std::vector<uint8_t> baseline = jpeg_of(16, 16, TJSAMP_420), progressive = jpeg_of(16, 16, TJSAMP_420, true);
    // 2^34 is above 65535 * 65535 = 4294836225, so the cases that raise the limit get past the
    // pixel count and must be refused for their missing data.
    const uint64_t big = uint64_t(1) << 34;
    // The default limit is 16384 * 16384 = 268435456 pixels, so the cases of exactly that size are
    // within it and fail for want of data. Other sizes probe 32-bit arithmetic: 65536 * 65536
    // would wrap to 0 and a width of 4294967297 to 1. The 65535x65535 frame has 32768 * 32768
    // pairs of chroma bytes, which gives the 6442319873 in its message.
    struct Case {
        const char *what, *format;
        std::vector<uint8_t> data;
        RawLayout raw;
        uint64_t limit;
        std::string expect;
    } cases[] = {
        {"png 32767x32767", "png", png_declaring(32767, 32767), {}, kDefaultMaxPixels,
         "memory: 32767x32767 is 1073676289 pixels, above the limit of 268435456 pixels per frame (--max-pixels raises it)"},
        {"png 32767x32767 raised", "png", png_declaring(32767, 32767), {}, big, "memory: cannot decode PNG at row 0"},
        {"png 16384x16384", "png", png_declaring(16384, 16384), {}, kDefaultMaxPixels, "memory: cannot decode PNG at row 0"},
        {"png 16-bit 16384x16384", "png", png_declaring(16384, 16384, 16), {}, kDefaultMaxPixels,
         "memory: cannot decode PNG at row 0"},
        {"y4m 32768x32768", "y4m", bytes_of("YUV4MPEG2 W32768 H32768 F30:1\nFRAME\n0123"), {}, kDefaultMaxPixels,
         "above the limit of 268435456 pixels per frame"},
        {"y4m 65535x65535 raised", "y4m", bytes_of("YUV4MPEG2 W65535 H65535 F30:1\nFRAME\n0123"), {}, big,
         "memory: frame 0 is truncated: 65535x65535 frames have 6442319873 bytes, 4 are left"},
        {"y4m W too long", "y4m", bytes_of("YUV4MPEG2 W4294967297 H2\n"), {}, big, "bad size field W4294967297"},
        {"jpeg 60000x60000", "jpeg", jpeg_declaring(baseline, 60000, 60000), {}, kDefaultMaxPixels,
         "60000x60000 is 3600000000 pixels, above the limit"},
        {"jpeg 16000x16000", "jpeg", jpeg_declaring(baseline, 16000, 16000), {}, kDefaultMaxPixels,
         "memory: cannot decode JPEG: "},
        {"progressive jpeg 16000x16000", "jpeg", jpeg_declaring(progressive, 16000, 16000), {}, kDefaultMaxPixels,
         "this JPEG needs more memory to decode than its"},
        {"raw 65536x65536", "nv21", std::vector<uint8_t>(100), layout(65536, 65536), kDefaultMaxPixels,
         "65536x65536 is 4294967296 pixels, above the limit"},
        {"raw short", "nv21", std::vector<uint8_t>(100), layout(16384, 16384), kDefaultMaxPixels,
         "length 100 is not a whole number of 16384x16384 frames"},
    };
    for (const Case &c : cases) {
        try {
            Frame f;
            // Opening and reading share one try block, so a case passes whichever of them refuses
            // the data; the expected text tells which check it was.
            open_reader_memory(c.data.data(), c.data.size(), c.format, c.raw, c.limit)->next(f);
            ADD_FAILURE() << "no error for " << c.what;
        } catch (const Error &e) {
            EXPECT_EQ(e.status, kUsage);
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(RawFiles, PlanarLayoutsByFfmpegNames) {
    // Y, then whole chroma planes: Cb then Cr for yuv420p, Cr then Cb for yv12.
    TempDir dir;
    // Odd sides round up for chroma: 5x3 pixels have 3x2 samples in each chroma plane, so the file
    // is 15 + 6 + 6 = 27 bytes.
    const uint32_t w = 5, h = 3, cw = 3, ch = 2;
    std::vector<uint8_t> data(w * h + 2 * cw * ch);
    // Every byte gets a value of its own, 1 to 27, so a sample taken from the wrong place cannot
    // match by chance.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);
    write_bytes(dir / "p.yuv", data);
    struct Case {
        const char *pix_fmt;
        // The planes start at 15 and 21, and the two formats swap which of them is Cb. The last
        // sample of a plane is 1 * 3 + 2 = 5 further on, and the last luma byte is 2 * 5 + 4 = 14.
        size_t cb_at, cr_at;  // where the first Cb and Cr are in the file
    } cases[] = {{"yuv420p", w * h, w * h + cw * ch}, {"yv12", w * h + cw * ch, w * h}};
    for (const Case &c : cases) {
        RawLayout l = layout(w, h);
        l.planar = true;
        l.order = std::string(c.pix_fmt) == "yv12" ? ChromaOrder::CrCb : ChromaOrder::CbCr;
        Frame f;
        ASSERT_TRUE(open_reader(dir / "p.yuv", "", l)->next(f));
        EXPECT_EQ(f.luma(4, 2), data[14]);
        EXPECT_EQ(f.cb(0, 0), data[c.cb_at]) << c.pix_fmt;
        EXPECT_EQ(f.cr(0, 0), data[c.cr_at]) << c.pix_fmt;
        EXPECT_EQ(f.cb(2, 1), data[c.cb_at + 5]) << c.pix_fmt;
        EXPECT_EQ(f.cr(2, 1), data[c.cr_at + 5]) << c.pix_fmt;
        // Written back in the same layout, byte for byte.
        WriteOptions opt;
        // The writer has to put the chroma planes in the order they were read in, or the byte
        // comparison below fails.
        opt.planar = l.order;
        auto wr = open_writer(dir / "back.yuv", Kind::Raw, opt);
        wr->write(f, "");
        wr->commit();
        EXPECT_EQ(read_bytes(dir / "back.yuv"), data) << c.pix_fmt;
        // By format name, as from a stream.
        Frame g;
        // This layout sets neither planar nor an order: the format name alone has to supply both.
        ASSERT_TRUE(open_reader_memory(data.data(), data.size(), c.pix_fmt, layout(w, h))->next(g));
        EXPECT_EQ(g.c, f.c) << c.pix_fmt;
    }
}

TEST(Y4mFiles, TheDeclaredColourRangeGovernsEveryConversion) {
    // Y 16 and neutral chroma: black in the video range, dark grey in the full range.
    TempDir dir;
    for (const char *range : {"LIMITED", "FULL", ""}) {
        const bool limited = std::string(range) == "LIMITED";
        // An empty range leaves the tag out, and such a file is expected to be read as full range.
        // A 16x16 frame is 256 luma bytes, then 64 Cb and 64 Cr, all 128.
        std::string s = std::string("YUV4MPEG2 W16 H16 F25:1 C420jpeg") + (*range ? std::string(" XCOLORRANGE=") + range : "") +
                        "\nFRAME\n" + std::string(256, '\x10') + std::string(128, '\x80');
        write_bytes(dir / "in.y4m", std::vector<uint8_t>(s.begin(), s.end()));
        copy_through(dir / "in.y4m", dir / "out.png");
        uint32_t w, h;
        const std::vector<uint8_t> rgb = read_png_rgb(dir / "out.png", w, h);
        // With neutral chroma, red equals the scaled luma: (16 - 16) * 255 / 219 = 0 in the video
        // range, and 16 unchanged in the full range.
        EXPECT_EQ(int(rgb[0]), limited ? 0 : 16) << range;
        copy_through(dir / "in.y4m", dir / "out.jpg");
        Frame j;
        ASSERT_TRUE(open_reader(dir / "out.jpg", "", {})->next(j));
        // The JPEG is read back as full range, so limited luma must have been stretched before it
        // was written: 16 becomes 0. The tolerance of 1 allows for the lossy coding.
        EXPECT_NEAR(j.luma(3, 3), limited ? 0 : 16, 1) << range;
        // A frame that does not come from the file says its own range in the header it makes.
        Frame f;
        ASSERT_TRUE(open_reader(dir / "in.y4m", "", {})->next(f));
        auto wr = open_writer(dir / "made.y4m", Kind::Y4m, {});
        wr->write(f, "");
        wr->commit();
        const std::vector<uint8_t> made = read_bytes(dir / "made.y4m");
        // The made header names the range in each case, so the input without a tag comes out with
        // FULL written in it.
        EXPECT_NE(std::string(made.begin(), made.end()).find(limited ? "XCOLORRANGE=LIMITED" : "XCOLORRANGE=FULL"),
                  std::string::npos) << range;
    }
}
