// The writers: each kind written as its format says and read back as it was (byte for
// byte where it holds the bytes, within its rounding where it is lossy), for every parity
// of a frame's sides.
#include <gtest/gtest.h>

#include "files.h"
#include "round_trip.h"
#include "readers.h"
#include "writers.h"

using namespace cactool;
using namespace cactool_test;

namespace {

// A smooth picture, so that the lossy kinds stay close to it.
Frame smooth_frame(uint32_t w, uint32_t h, ChromaOrder order) {
    Frame f(w, h, order);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) f.luma(x, y) = uint8_t(100 + (x + y) % 24);
    for (uint32_t r = 0; r < f.crows(); ++r)
        for (uint32_t x = 0; x < f.pairs(); ++x) f.set_chroma(x, r, uint8_t(120 + x % 6), uint8_t(136 - r % 6));
    return f;
}

}  // namespace

TEST(RawFiles, FramesAndClipsRoundTripByteForByte) {
    struct Case {
        const char *name;
        uint32_t w, h, ys, cs, frames;
    } cases[] = {
        {"a.nv21", 64, 48, 0, 0, 1},  {"b.nv12", 64, 48, 80, 96, 1}, {"c.yuv", 30, 22, 0, 0, 3},
        {"d.nv21", 31, 17, 0, 0, 2},  {"e.raw", 16, 8, 24, 40, 4},
        // Planes of a megabyte and more, their own mappings, written straight to the disk;
        // the second's planes end off the disk's blocks.
        {"f.nv21", 1600, 1200, 0, 0, 3}, {"g.nv12", 1501, 1001, 1536, 1506, 2},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const uint32_t ys = c.ys ? c.ys : c.w, cs = c.cs ? c.cs : 2 * ((c.w + 1) / 2);
        const size_t frame = size_t(c.h) * ys + size_t((c.h + 1) / 2) * cs;
        const std::vector<uint8_t> data = random_bytes(frame * c.frames, c.w * 7 + c.frames);
        write_bytes(dir / c.name, data);
        const RawLayout raw = layout(c.w, c.h, c.ys, c.cs);
        EXPECT_EQ(open_reader(dir / c.name, "", raw)->count(), c.frames) << c.name;
        copy_through(dir / c.name, dir / (std::string("out-") + c.name), raw);
        EXPECT_EQ(read_bytes(dir / (std::string("out-") + c.name)), data) << c.name;
    }
}

TEST(Y4mFiles, ClipRoundTripsByteForByteWithItsHeaders) {
    TempDir dir;
    const uint32_t w = 22, h = 14;
    const std::string header = "YUV4MPEG2 W22 H14 F25:1 It A1:1 C420mpeg2 XYSCSS=420MPEG2\n";
    std::vector<uint8_t> data(header.begin(), header.end());
    for (int i = 0; i < 3; ++i) {
        const std::string tag = i == 1 ? "FRAME Ixyz\n" : "FRAME\n";
        data.insert(data.end(), tag.begin(), tag.end());
        const std::vector<uint8_t> planes = random_bytes(w * h + 2 * 11 * 7, 40 + i);
        data.insert(data.end(), planes.begin(), planes.end());
    }
    write_bytes(dir / "in.y4m", data);
    copy_through(dir / "in.y4m", dir / "out.y4m");
    EXPECT_EQ(read_bytes(dir / "out.y4m"), data);
}

TEST(JpegFiles, TexturedFrameSurvivesAtHighQuality) {
    TempDir dir;
    Frame f(96, 64, ChromaOrder::CbCr);
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) f.luma(x, y) = uint8_t(60 + (x * 3 + y * 2) % 120);
    const Frame g = written_and_read(dir / "t.jpeg", f);
    ASSERT_EQ(g.width, 96u);
    ASSERT_EQ(g.height, 64u);
    EXPECT_LE(max_diff(f.y, g.y), 3);
}

TEST(PngFiles, FrameComesBackNearlyUnchanged) {
    TempDir dir;
    Frame f(40, 30, ChromaOrder::CrCb);
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) f.luma(x, y) = uint8_t(80 + x + y);
    for (uint32_t r = 0; r < f.crows(); ++r)
        for (uint32_t x = 0; x < f.pairs(); ++x) f.set_chroma(x, r, uint8_t(110 + x), uint8_t(140 - r));
    const Frame g = written_and_read(dir / "f.png", f);
    EXPECT_LE(max_diff(f.y, g.y), 2);
    EXPECT_LE(max_diff(f.c, g.c), 3);
}

TEST(EveryKind, EveryParityOfWidthAndHeightRoundTrips) {
    // Under AddressSanitizer a plane sized from anything but its own kind's rules overruns.
    TempDir dir;
    const uint32_t sides[] = {1, 2, 3, 47, 48};
    struct Kind {
        const char *ext;
        int luma, chroma;  // largest error allowed
    } kinds[] = {{"nv12", 0, 0}, {"y4m", 0, 0}, {"jpg", 3, 4}, {"png", 2, 3}};
    for (const Kind &k : kinds)
        for (uint32_t w : sides)
            for (uint32_t h : sides) {
                const std::string path = dir / (std::string("f.") + k.ext);
                const Frame f = smooth_frame(w, h, ChromaOrder::CbCr);
                const Frame g = written_and_read(path, f, layout(w, h));
                ASSERT_EQ(g.width, w) << k.ext;
                ASSERT_EQ(g.height, h) << k.ext;
                const Frame back = repack(g, ChromaOrder::CbCr);
                EXPECT_LE(max_diff(f.y, back.y), k.luma) << k.ext << " " << w << "x" << h;
                EXPECT_LE(max_diff(f.c, back.c), k.chroma) << k.ext << " " << w << "x" << h;
            }
}
