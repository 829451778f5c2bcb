#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernels/buffers.h"
#include "kernels/every_form.h"
#include "support/frames.h"

#if defined(CAC_HAVE_LIBYUV)
#include <libyuv/scale.h>
#endif

namespace {

using kernels_test::GuardedRows;
using kernels_test::PageGuarded;

// Pixels of one 2x2 block (upper left, upper right, lower left, lower right)
// and the sample they must give.
struct Block {
    uint8_t p[4];
    uint8_t mean;
};

const Block kRounding[] = {
    {{0, 0, 0, 0}, 0},     {{1, 0, 0, 0}, 0},     {{0, 0, 0, 2}, 1},         {{0, 3, 0, 0}, 1},
    {{1, 1, 1, 1}, 1},     {{0, 0, 5, 0}, 1},     {{2, 2, 1, 1}, 2},         {{1, 2, 2, 1}, 2},
    {{255, 255, 255, 255}, 255},                  {{255, 255, 255, 254}, 255},
    {{255, 255, 254, 253}, 254},                  {{0, 255, 0, 255}, 128},   {{0, 255, 0, 254}, 127},
};

// Rows of blocks cycling through the table, at widths that take each path of
// every form: the lane-by-lane remainder only (2, 14), whole steps and a
// remainder (30, 34, 94), whole steps only (32, 64, 128).
TEST(Average, RoundsHalvesUpOnEveryPath) {
    const size_t n = sizeof(kRounding) / sizeof(kRounding[0]);
    for (const auto &form : kernels_test::average_forms()) {
        for (int w : {2, 14, 30, 32, 34, 64, 94, 128}) {
            const int out_w = w / 2;
            std::vector<uint8_t> src(2 * w);
            for (int j = 0; j < out_w; ++j) {
                const Block &b = kRounding[(j * 5 + w) % n];
                src[2 * j] = b.p[0];
                src[2 * j + 1] = b.p[1];
                src[w + 2 * j] = b.p[2];
                src[w + 2 * j + 1] = b.p[3];
            }
            std::vector<uint8_t> dst(out_w, 0xEE);
            form.fn(src.data(), w, 2, w, dst.data(), out_w);
            for (int j = 0; j < out_w; ++j)
                ASSERT_EQ(dst[j], kRounding[(j * 5 + w) % n].mean)
                    << form.name << " w=" << w << " j=" << j;
        }
    }
}

// Each output row comes from its own pair of source rows, and a last odd row
// or column is neither read nor averaged in.
TEST(Average, RowPairsAndOddSizes) {
    struct Case {
        int w, h;
    };
    for (const auto &form : kernels_test::average_forms()) {
        for (Case c : {Case{4, 4}, Case{5, 5}, Case{33, 4}, Case{35, 7}, Case{66, 5}}) {
            const int out_w = c.w / 2, out_h = c.h / 2;
            // Source row r holds 40 * r + (column parity), the odd last column 255.
            PageGuarded src(static_cast<size_t>(c.w) * c.h, PageGuarded::Tail);
            ASSERT_TRUE(src.ok());
            for (int r = 0; r < c.h; ++r)
                for (int x = 0; x < c.w; ++x)
                    src.data()[r * c.w + x] =
                        static_cast<uint8_t>((c.w % 2 && x == c.w - 1) || (c.h % 2 && r == c.h - 1)
                                                 ? 255
                                                 : 40 * r + (x & 1));
            GuardedRows dst(out_w, out_h, out_w);
            form.fn(src.data(), c.w, c.h, c.w, dst.data(), dst.stride());
            for (int i = 0; i < out_h; ++i)
                for (int j = 0; j < out_w; ++j)
                    // (2 * 80i + 2 * (80i + 40) + 0 + 1 + 0 + 1 + 2) >> 2
                    ASSERT_EQ(dst.at(i, j), 80 * i + 21)
                        << form.name << " w=" << c.w << " h=" << c.h << " i=" << i << " j=" << j;
            EXPECT_TRUE(dst.canaries_intact()) << form.name << " w=" << c.w << " h=" << c.h;
        }
    }
}

// Windows with nothing to average write nothing and read nothing.
TEST(Average, EmptyWindowsDoNothing) {
    struct Case {
        int w, h;
    };
    for (const auto &form : kernels_test::average_forms()) {
        for (Case c : {Case{0, 4}, Case{4, 0}, Case{-2, 4}, Case{4, -2}, Case{1, 4}, Case{4, 1},
                       Case{1, 1}, Case{INT32_MIN, INT32_MIN}}) {
            GuardedRows dst(0, 0, 1, 32);
            form.fn(nullptr, c.w, c.h, 64, dst.data(), 8);
            EXPECT_TRUE(dst.canaries_intact()) << form.name << " w=" << c.w << " h=" << c.h;
        }
    }
}

// Every form against the portable one on random planes: every width up to 150
// (all remainders of 16 and 32 samples), odd and even heights, strides wider
// than the window, guard bytes around every destination row and the last
// source byte against an inaccessible page.
TEST(Average, FormsMatchPortableOnRandomPlanes) {
    std::mt19937 rng(20240611);
    for (const auto &form : kernels_test::others(kernels_test::average_forms())) {
        for (int w = 1; w <= 150; ++w) {
            for (int h : {1, 2, 3, 4, 9}) {
                const uint32_t seed = rng();
                const int src_stride = w + static_cast<int>(seed % 3) * 7;
                const int out_w = w / 2, out_h = h / 2;
                const int dst_stride = out_w + 1 + static_cast<int>(seed % 5);
                const size_t src_size = static_cast<size_t>(src_stride) * (h - 1) + w;
                PageGuarded src(src_size, PageGuarded::Tail);
                ASSERT_TRUE(src.ok());
                std::vector<uint8_t> bytes(src_size);
                cac_test::fill_random(bytes, seed);
                std::memcpy(src.data(), bytes.data(), src_size);

                GuardedRows ref(out_w, out_h, dst_stride), got(out_w, out_h, dst_stride);
                kernels_test::portable().average(src.data(), w, h, src_stride, ref.data(), ref.stride());
                form.fn(src.data(), w, h, src_stride, got.data(), got.stride());
                ASSERT_EQ(ref.rows(), got.rows())
                    << form.name << " w=" << w << " h=" << h << " seed=" << seed;
                ASSERT_TRUE(got.canaries_intact())
                    << form.name << " wrote outside its rows at w=" << w << " h=" << h;
            }
        }
    }
}

// The first source byte against an inaccessible page: nothing before the
// window is read either.
TEST(Average, ReadsNothingBeforeTheWindow) {
    for (const auto &form : kernels_test::average_forms()) {
        for (int w : {2, 16, 46, 64, 96}) {
            PageGuarded src(static_cast<size_t>(w) * 4, PageGuarded::Head);
            ASSERT_TRUE(src.ok());
            std::memset(src.data(), 9, static_cast<size_t>(w) * 4);
            GuardedRows dst(w / 2, 2, w / 2);
            form.fn(src.data(), w, 4, w, dst.data(), dst.stride());
            EXPECT_EQ(dst.rows(), std::vector<uint8_t>(w, 9)) << form.name << " w=" << w;
        }
    }
}

#if defined(CAC_HAVE_LIBYUV)
// An independent reference: libyuv's 2x2 box downscale rounds (s + 2) >> 2 on
// even sizes too.
TEST(Average, MatchesLibyuvBoxDownscale) {
    struct Case {
        int w, h, stride;
    };
    uint32_t seed = 7;
    for (Case c : {Case{2, 2, 2}, Case{30, 6, 30}, Case{64, 8, 80}, Case{642, 10, 700},
                   Case{1920, 64, 1920}, Case{4000, 16, 4032}}) {
        std::vector<uint8_t> src(static_cast<size_t>(c.stride) * c.h);
        cac_test::fill_random(src, ++seed);
        const int out_w = c.w / 2, out_h = c.h / 2;
        std::vector<uint8_t> want(static_cast<size_t>(out_w) * out_h);
        libyuv::ScalePlane(src.data(), c.stride, c.w, c.h, want.data(), out_w, out_w, out_h,
                           libyuv::kFilterBox);
        for (const auto &form : kernels_test::average_forms()) {
            std::vector<uint8_t> got(want.size(), 0xEE);
            form.fn(src.data(), c.w, c.h, c.stride, got.data(), out_w);
            ASSERT_EQ(want, got) << form.name << " w=" << c.w << " h=" << c.h << " seed=" << seed;
        }
    }
}
#endif

}  // namespace
