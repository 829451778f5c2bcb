#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/buffers.h"
#include "kernels/every_form.h"
#include "support/frames.h"

namespace {

using kernels_test::GuardedRows;
using kernels_test::PageGuarded;

std::vector<int8_t> run(cac::EdgeMapFn fn, const std::vector<uint8_t> &src, int w, int h,
                        int stride, int32_t th) {
    std::vector<int8_t> map(static_cast<size_t>(w) * h, 0x55);
    fn(src.data(), w, h, stride, th, map.data());
    return map;
}

// A 2x2 neighbourhood, UL U in the row above and L P in the position's row, with
// its code and the winning measure >> 2.
struct Neighbourhood {
    uint8_t ul, u, l, p;
    int8_t code;
    int level;
};

const Neighbourhood kNeighbourhoods[] = {
    {0, 255, 0, 255, 3, 255},  // vertical edge
    {0, 0, 255, 255, 1, 255},  // horizontal edge
    {0, 0, 0, 255, 0, 255},
    {0, 255, 0, 0, 1, 191},  // G1 ties G2: the lower code
    {0, 0, 255, 0, 2, 191},  // G2 ties G3
    {255, 0, 0, 0, 0, 127},
    {7, 7, 7, 7, 0, 0},
    {10, 50, 90, 90, 0, 50},  // G0 ties G1 at 200
    {100, 100, 100, 99, 0, 1},  // G0 = 4 wins over G1 = G3 = 3
};

// Each neighbourhood sits in columns 2k, 2k + 1 of a two-row buffer, so its
// code is the one at (2k + 1, 1); the rows are wide enough to take the whole
// steps of every form. At the threshold equal to its level a position is an
// edge, one above it is not.
TEST(EdgeMap, NeighbourhoodsCodesAndThresholdAtEquality) {
    const int n = sizeof(kNeighbourhoods) / sizeof(kNeighbourhoods[0]);
    for (const auto &form : kernels_test::edge_map_forms()) {
        for (int w : {2, 18, 2 * n, 6 * n}) {
            std::vector<uint8_t> src(2 * w);
            for (int k = 0; k < w / 2; ++k) {
                const Neighbourhood &c = kNeighbourhoods[k % n];
                src[2 * k] = c.ul;
                src[2 * k + 1] = c.u;
                src[w + 2 * k] = c.l;
                src[w + 2 * k + 1] = c.p;
            }
            for (int k = 0; k < w / 2; ++k) {
                const Neighbourhood &c = kNeighbourhoods[k % n];
                const std::vector<int8_t> at = run(form.fn, src, w, 2, w, c.level);
                const std::vector<int8_t> above = run(form.fn, src, w, 2, w, c.level + 1);
                ASSERT_EQ(at[w + 2 * k + 1], c.code) << form.name << " w=" << w << " case " << k % n;
                ASSERT_EQ(above[w + 2 * k + 1], -1) << form.name << " w=" << w << " case " << k % n;
            }
        }
    }
}

TEST(EdgeMap, ThreeByThreeExample) {
    const std::vector<uint8_t> src = {10, 50, 50, 90, 90, 10, 10, 10, 10};
    const std::vector<int8_t> all = {0, 3, 0, 1, 0, 3, 1, 1, 0};
    const std::vector<int8_t> th10 = {-1, 3, -1, 1, 0, 3, 1, 1, 0};
    for (const auto &form : kernels_test::edge_map_forms()) {
        EXPECT_EQ(run(form.fn, src, 3, 3, 3, 0), all) << form.name;
        EXPECT_EQ(run(form.fn, src, 3, 3, 3, 10), th10) << form.name;
    }
}

// Only the low 16 bits of the threshold count, read as unsigned: a negative
// threshold or one above 255 marks nothing, one whose low bits are 0 marks
// everything (flat areas with code 0).
TEST(EdgeMap, ThresholdUsesItsLow16BitsUnsigned) {
    const int w = 45, h = 6;
    std::vector<uint8_t> src(w * h);
    cac_test::fill_random(src, 99);
    for (int x = 0; x < 20; ++x) src[2 * w + x] = src[3 * w + x] = 77;  // a flat patch
    for (const auto &form : kernels_test::edge_map_forms()) {
        for (int32_t th : {-1, -32768, 256, 1000, 32767, 65535})
            EXPECT_EQ(run(form.fn, src, w, h, w, th), std::vector<int8_t>(w * h, -1))
                << form.name << " th=" << th;
        for (int32_t th : {0, 65536, -65536}) {
            const std::vector<int8_t> map = run(form.fn, src, w, h, w, th);
            for (int8_t c : map) ASSERT_GE(c, 0) << form.name << " th=" << th;
            EXPECT_EQ(map[3 * w + 10], 0) << form.name << " th=" << th;
        }
        for (int32_t th : {20, 127})
            EXPECT_EQ(run(form.fn, src, w, h, w, th + 65536), run(form.fn, src, w, h, w, th))
                << form.name << " th=" << th;
    }
}

// The first row is its own row above and the first column its own left: there
// the measures reduce to 3|d| and 4|d| of the one change d, so a row changes to
// code 3 and a column to code 1 wherever |d| reaches the threshold.
TEST(EdgeMap, FirstRowAndFirstColumn) {
    const int w = 67, h = 40;
    std::vector<uint8_t> src(w * h);
    cac_test::fill_random(src, 5);
    for (int x = 0; x < w; x += 3) src[x] = src[x > 0 ? x - 1 : 0];  // some unchanged neighbours
    for (int y = 0; y < h; y += 4) src[y * w] = src[(y > 0 ? y - 1 : 0) * w];
    auto expect = [](int d, int th, int8_t code) -> int8_t {
        return std::abs(d) >= th ? (d != 0 ? code : 0) : -1;
    };
    for (const auto &form : kernels_test::edge_map_forms()) {
        for (int th : {0, 1, 40, 128}) {
            const std::vector<int8_t> map = run(form.fn, src, w, h, w, th);
            const std::vector<int8_t> row = run(form.fn, src, w, 1, w, th);
            for (int x = 0; x < w; ++x) {
                const int d = src[x] - src[x > 0 ? x - 1 : 0];
                ASSERT_EQ(map[x], expect(d, th, 3)) << form.name << " x=" << x << " th=" << th;
                ASSERT_EQ(row[x], map[x]) << form.name << " height 1, x=" << x;
            }
            for (int y = 0; y < h; ++y) {
                const int d = src[y * w] - src[(y > 0 ? y - 1 : 0) * w];
                ASSERT_EQ(map[y * w], expect(d, th, 1)) << form.name << " y=" << y << " th=" << th;
            }
        }
    }
}

TEST(EdgeMap, EmptyMapsDoNothing) {
    struct Case {
        int w, h;
    };
    for (const auto &form : kernels_test::edge_map_forms()) {
        for (Case c : {Case{0, 3}, Case{3, 0}, Case{-1, 3}, Case{3, -1}, Case{-8, -8},
                       Case{INT32_MIN, 1}}) {
            GuardedRows dst(0, 0, 1, 32);
            form.fn(nullptr, c.w, c.h, 16, 0, reinterpret_cast<int8_t *>(dst.data()));
            EXPECT_TRUE(dst.canaries_intact()) << form.name << " w=" << c.w << " h=" << c.h;
        }
    }
}

// Every form against the portable one on random buffers: every width up to 80
// (all remainders of 8, 16 and 32 positions), several heights, strides wider
// than the width, content with frequent ties, thresholds around the levels,
// guard bytes around the map and the source against inaccessible pages.
TEST(EdgeMap, FormsMatchPortableOnRandomBuffers) {
    std::mt19937 rng(777);
    const int32_t thresholds[] = {0, 1, 17, 64, 255, 256, -1};
    for (const auto &form : kernels_test::others(kernels_test::edge_map_forms())) {
        for (int w = 1; w <= 80; ++w) {
            for (int h : {1, 2, 3, 6}) {
                const uint32_t seed = rng();
                const int stride = w + static_cast<int>(seed % 4) * 5;
                const int32_t th = thresholds[(seed >> 8) % 7];
                const size_t size = static_cast<size_t>(stride) * (h - 1) + w;
                std::vector<uint8_t> bytes(size);
                cac_test::fill_random(bytes, seed);
                if (seed & 1)  // few levels: ties between the measures are frequent
                    for (uint8_t &b : bytes) b = static_cast<uint8_t>((b % 4) * 60);
                for (PageGuarded::Side side : {PageGuarded::Tail, PageGuarded::Head}) {
                    PageGuarded src(size, side);
                    ASSERT_TRUE(src.ok());
                    std::memcpy(src.data(), bytes.data(), size);
                    GuardedRows ref(size_t(w) * h, 1, size_t(w) * h), got(size_t(w) * h, 1, size_t(w) * h);
                    kernels_test::portable().edge_map(src.data(), w, h, stride, th,
                                           reinterpret_cast<int8_t *>(ref.data()));
                    form.fn(src.data(), w, h, stride, th, reinterpret_cast<int8_t *>(got.data()));
                    ASSERT_EQ(ref.rows(), got.rows())
                        << form.name << " w=" << w << " h=" << h << " th=" << th << " seed=" << seed;
                    ASSERT_TRUE(got.canaries_intact())
                        << form.name << " wrote outside the map at w=" << w << " h=" << h;
                }
            }
        }
    }
}

}  // namespace
