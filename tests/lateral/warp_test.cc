// The realignment's row kernels, every form against the portable one on
// random rows of every length up to past two vector steps and values over
// their whole ranges, with guard bytes around everything they write.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernels/kernels.h"

namespace {

// A buffer of T with `guard` canary elements on each side.
template <typename T>
struct Guarded {
    // Guards and body start with the same value, so intact() can later tell whether a kernel wrote
    // outside the n elements that data() exposes.
    Guarded(size_t len, T fill, size_t margin = 24)
        : n(len), guard(margin), canary(fill), v(len + 2 * margin, fill) {}
    T *data() { return v.data() + guard; }
    std::vector<T> body() const { return std::vector<T>(v.begin() + long(guard), v.begin() + long(guard + n)); }
    bool intact() const {
        for (size_t i = 0; i < guard; ++i)
            if (v[i] != canary || v[guard + n + i] != canary) return false;
        return true;
    }
    size_t n, guard;
    T canary;
    std::vector<T> v;
};

// The matrices with the smallest and largest scales, and the default.
std::vector<cac::WarpMatrix> matrices() {
    return {cac::warp_matrix(0.299, 0.114, true), cac::warp_matrix(0.2126, 0.0722, false),
            cac::warp_matrix(0.2627, 0.0593, true)};
}

// Uniform in lo..hi, or only its ends, which drive the sums to their extremes.
int16_t between(std::mt19937 &rng, int32_t lo, int32_t hi, bool ends) {
    // The draw happens in both branches, so the generator advances by one step per value either
    // way.
    if (ends) return int16_t(rng() % 2 ? hi : lo);
    return int16_t(lo + int32_t(rng() % uint32_t(hi - lo + 1)));
}

// Drops the first entry, which the tests treat as the portable form. If no other form is listed,
// their loops have nothing to compare.
std::vector<cac::KernelForm> simd_forms() {
    std::vector<cac::KernelForm> f = cac::kernel_forms();
    f.erase(f.begin());
    return f;
}

TEST(WarpKernels, EverySimdFormHasItsOwnRows) {
    const cac::Kernels &portable = cac::kernels_for(0);
    for (const cac::KernelForm &f : simd_forms()) {
        const cac::Kernels &k = cac::kernels_for(f.flags);
        // A form that shared the portable function would be compared with itself in the tests
        // below and would match trivially, so the pointers have to differ.
        EXPECT_NE(k.warp_rb, portable.warp_rb) << f.name;
        EXPECT_NE(k.warp_vertical, portable.warp_vertical) << f.name;
        EXPECT_NE(k.warp_row, portable.warp_row) << f.name;
    }
}

TEST(WarpKernels, RedBlueAndVerticalMatchPortable) {
    const cac::Kernels &portable = cac::kernels_for(0);
    for (const cac::KernelForm &f : simd_forms()) {
        const cac::Kernels &k = cac::kernels_for(f.flags);
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            std::mt19937 rng(seed);
            for (int32_t n = 1; n <= 70; ++n) {
                // Each of the n outputs covers two luma columns and one interleaved chroma pair,
                // hence 2 * n bytes per row. The vectors have exactly that size, with no padding
                // for a kernel to read into.
                std::vector<uint8_t> y0(2 * n), y1(2 * n), c(2 * n);
                for (auto *v : {&y0, &y1, &c})
                    for (uint8_t &b : *v) b = uint8_t(rng());
                for (const cac::WarpMatrix &m : matrices())
                    for (int32_t crFirst : {0, 1}) {
                        Guarded<int16_t> r(n, 0x5A5A), b(n, 0x5A5A), rr(n, 0x5A5A), rb(n, 0x5A5A);
                        portable.warp_rb(y0.data(), y1.data(), c.data(), n, crFirst, m, rr.data(), rb.data());
                        k.warp_rb(y0.data(), y1.data(), c.data(), n, crFirst, m, r.data(), b.data());
                        ASSERT_EQ(r.body(), rr.body()) << f.name << " n=" << n << " seed=" << seed;
                        ASSERT_EQ(b.body(), rb.body()) << f.name << " n=" << n << " seed=" << seed;
                        ASSERT_TRUE(r.intact() && b.intact()) << f.name << " n=" << n;
                    }
                // Sources over the whole range of 16R, the weights of any phase.
                std::vector<int16_t> s[4];
                // Even lengths take only the two extremes and odd lengths the whole range, so both
                // kinds of data meet many different vector tails.
                for (auto &row : s) {
                    row.resize(size_t(n));
                    for (int16_t &x : row) x = between(rng, -3853, 7903, n % 2 == 0);
                }
                // One phase is drawn per length and shared by both calls; the phases vary over the
                // lengths and seeds.
                const int16_t *w = cac::warp_weights().w[rng() % cac::kWarpPhases];
                Guarded<int16_t> out(n, 0x5A5A), ref(n, 0x5A5A);
                portable.warp_vertical(s[0].data(), s[1].data(), s[2].data(), s[3].data(), w, n, ref.data());
                k.warp_vertical(s[0].data(), s[1].data(), s[2].data(), s[3].data(), w, n, out.data());
                ASSERT_EQ(out.body(), ref.body()) << f.name << " n=" << n << " seed=" << seed;
                ASSERT_TRUE(out.intact()) << f.name << " n=" << n;
            }
        }
    }
}

// Random tables within their contract: each block's base anywhere in the
// padding, each column the weights of any phase at either of its two offsets,
// passes and values before over their whole ranges.
TEST(WarpKernels, RowMatchesPortable) {
    const cac::Kernels &portable = cac::kernels_for(0);
    constexpr int32_t kPad = 24;
    for (const cac::KernelForm &f : simd_forms()) {
        const cac::Kernels &k = cac::kernels_for(f.flags);
        std::mt19937 rng(7);
        for (int32_t n = 1; n <= 70; ++n) {
            // Rounded up, so a partial block gets its own base and weights: n = 9 gives 2 blocks.
            const int32_t blocks = (n + 7) / 8;
            const size_t cols = size_t(n);
            std::vector<int16_t> tR(cols + 2 * kPad), tB(tR.size()), r16(cols), b16(cols);
            for (auto *v : {&tR, &tB})
                for (int16_t &x : *v) x = between(rng, -5323, 9373, n % 2 == 0);
            for (auto *v : {&r16, &b16})
                for (int16_t &x : *v) x = between(rng, -3853, 7903, n % 2 == 0);
            std::vector<int32_t> baseR(static_cast<size_t>(blocks)), baseB(baseR.size());
            std::vector<int16_t> wR(size_t(blocks) * cac::kWarpBlockWeights, 0), wB(wR.size(), 0);
            for (int32_t b = 0; b < blocks; ++b) {
                // The draw is 0..35, so the base lies between 8b - 24 and 8b + 11. As the table
                // pointers are advanced by kPad, -24 in block 0 is the very first element. In the
                // last block 8b is at most n - 1, so the base is at most n + 10, while the table
                // runs on to n + 23.
                baseR[size_t(b)] = 8 * b - kPad + int32_t(rng() % uint32_t(2 * kPad - 12));
                baseB[size_t(b)] = 8 * b - kPad + int32_t(rng() % uint32_t(2 * kPad - 12));
                for (auto *v : {&wR, &wB})
                    for (int l = 0; l < 8; ++l) {
                        const int16_t *w = cac::warp_weights().w[rng() % cac::kWarpPhases];
                        // Moves the four weights by zero or one tap within the block's window; the
                        // slots left unwritten keep the zero from the vector's construction.
                        const int shift = int(rng() % 2);
                        // Weights are stored as pairs of neighbouring taps, 16 values for the
                        // eight columns, three such groups per block. For b = 0, l = 3 and shift =
                        // 1, tap t = 2 has shift + t = 3, so it goes to 16 * 1 + 2 * 3 + 1 = 23,
                        // and t = 3 goes to 16 * 2 + 6 + 0 = 38.
                        for (int t = 0; t < 4; ++t)
                            (*v)[size_t(b) * 48 + 16 * size_t((shift + t) / 2) + 2 * l + (shift + t) % 2] = w[t];
                    }
            }
            std::vector<uint8_t> y(size_t(2 * n + 1) * 3), c(size_t(2 * n));
            for (uint8_t &b : y) b = uint8_t(rng());
            for (uint8_t &b : c) b = uint8_t(rng());
            // Kept in a named vector because WarpRow stores a pointer to the matrix, which has to
            // stay valid until warp_row returns.
            const std::vector<cac::WarpMatrix> ms = matrices();
            for (int32_t crFirst : {0, 1})
                for (int32_t odd : {0, 1})
                    for (bool third : {false, true}) {
                        // The rows are packed without gaps, so a write past the end of row 0 or 1
                        // lands in the next row and shows up in the body comparison, while the
                        // guards cover the outside of all three.
                        const size_t ys = size_t(2 * n + odd);
                        Guarded<uint8_t> gy(ys * 3, 0xA5), gc(c.size(), 0xA5), ry(ys * 3, 0xA5), rc(c.size(), 0xA5);
                        // The kernel changes luma and chroma in place, so each run first copies
                        // the same source bytes into its own buffers; the tables and the 16-bit
                        // rows are shared by both runs.
                        auto run = [&](const cac::Kernels &kk, Guarded<uint8_t> &py, Guarded<uint8_t> &pc) {
                            std::memcpy(py.data(), y.data(), ys * 3);
                            std::memcpy(pc.data(), c.data(), c.size());
                            cac::WarpRow a;
                            a.tR = tR.data() + kPad;
                            a.tB = tB.data() + kPad;
                            a.cR = {baseR.data(), wR.data()};
                            a.cB = {baseB.data(), wB.data()};
                            a.out.m = &ms[size_t(n) % ms.size()];
                            a.out.r16 = r16.data();
                            a.out.b16 = b16.data();
                            a.out.y0 = py.data();
                            a.out.y1 = py.data() + ys;
                            // A null y2 means there are only two luma rows. The third row still
                            // holds copied input then, and the comparison below covers it, so a
                            // form that touched it where the portable one did not would fail.
                            a.out.y2 = third ? py.data() + 2 * ys : nullptr;
                            a.out.c = pc.data();
                            a.out.n = n;
                            a.out.crFirst = crFirst;
                            a.out.oddColumn = odd;
                            kk.warp_row(a);
                        };
                        run(portable, ry, rc);
                        run(k, gy, gc);
                        // Compares all three rows, including the extra column when odd is 1.
                        ASSERT_EQ(gy.body(), ry.body()) << f.name << " n=" << n << " odd=" << odd;
                        ASSERT_EQ(gc.body(), rc.body()) << f.name << " n=" << n << " order=" << crFirst;
                        ASSERT_TRUE(gy.intact() && gc.intact()) << f.name << " n=" << n;
                    }
        }
    }
}

}  // namespace
