// The realignment's row kernels, every form against the portable one on
// random rows of every length up to past two vector steps, with guard bytes
// around everything they write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kernels/kernels.h"

namespace {

// A buffer of T with `guard` canary elements on each side.
template <typename T>
struct Guarded {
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
    if (ends) return int16_t(rng() % 2 ? hi : lo);
    return int16_t(lo + int32_t(rng() % uint32_t(hi - lo + 1)));
}

// Value ranges of warp.h: 16R and 16B, a vertical pass, and a luma pass.
constexpr int32_t kLow16R = -3853, kHigh16R = 7903, kLowPass = -5323, kHighPass = 9373;
constexpr int32_t kLowLuma = -1030, kHighLuma = 17350;
// The colour differences 16 rho c alone: 128 levels of chroma either way at rho 1.8814.
constexpr int32_t kLowDiff = -3853, kHighDiff = 3853;

std::vector<cac::KernelForm> simd_forms() {
    std::vector<cac::KernelForm> f = cac::kernel_forms();
    f.erase(f.begin());
    return f;
}

TEST(WarpKernels, RedBlueAndVerticalMatchPortable) {
    const cac::Kernels &portable = cac::kernels_for(0);
    for (const cac::KernelForm &f : simd_forms()) {
        const cac::Kernels &k = cac::kernels_for(f.flags);
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            std::mt19937 rng(seed);
            for (int32_t n = 1; n <= 70; ++n) {
                std::vector<uint8_t> y0(2 * n), y1(2 * n), c(2 * n);
                for (auto *v : {&y0, &y1, &c})
                    for (uint8_t &b : *v) b = uint8_t(rng());
                for (const cac::WarpMatrix &m : matrices())
                    for (int32_t crFirst : {0, 1})
                        for (int32_t withLuma : {0, 1}) {
                            Guarded<int16_t> r(n, 0x5A5A), b(n, 0x5A5A), rr(n, 0x5A5A), rb(n, 0x5A5A);
                            portable.warp_rb(y0.data(), y1.data(), c.data(), n, crFirst, m, withLuma, rr.data(),
                                             rb.data());
                            k.warp_rb(y0.data(), y1.data(), c.data(), n, crFirst, m, withLuma, r.data(), b.data());
                            ASSERT_EQ(r.body(), rr.body()) << f.name << " n=" << n << " luma " << withLuma;
                            ASSERT_EQ(b.body(), rb.body()) << f.name << " n=" << n << " luma " << withLuma;
                            ASSERT_TRUE(r.intact() && b.intact()) << f.name << " n=" << n;
                        }
                // Sources over the whole range of 16R, the weights of any phase.
                std::vector<int16_t> s[4];
                for (auto &row : s) {
                    row.resize(size_t(n));
                    for (int16_t &x : row) x = between(rng, kLow16R, kHigh16R, n % 2 == 0);
                }
                const int16_t *w = cac::warp_weights().w[rng() % cac::kWarpPhases];
                Guarded<int16_t> out(n, 0x5A5A), ref(n, 0x5A5A);
                portable.warp_vertical(s[0].data(), s[1].data(), s[2].data(), s[3].data(), w, n, ref.data());
                k.warp_vertical(s[0].data(), s[1].data(), s[2].data(), s[3].data(), w, n, out.data());
                ASSERT_EQ(out.body(), ref.body()) << f.name << " n=" << n << " seed=" << seed;
                ASSERT_TRUE(out.intact()) << f.name << " n=" << n;
                // Luma rows of any bytes (or only 0 and 255) widened, taps of any phase, 2n columns.
                std::vector<uint8_t> lr[5];
                std::vector<int16_t> wide[5];
                const int16_t *rows[5];
                for (int q = 0; q < 5; ++q) {
                    lr[q].resize(size_t(2 * n));
                    for (uint8_t &x : lr[q]) x = n % 2 == 0 ? uint8_t(rng() % 2 ? 255 : 0) : uint8_t(rng());
                    Guarded<int16_t> ww(size_t(2 * n), 0x5A5A);
                    k.warp_widen(lr[q].data(), 2 * n, ww.data());
                    ASSERT_TRUE(ww.intact()) << f.name << " widen n=" << 2 * n;
                    wide[q] = ww.body();
                    for (int32_t x = 0; x < 2 * n; ++x)
                        ASSERT_EQ(wide[q][size_t(x)], lr[q][size_t(x)] * 64) << f.name << " widen x=" << x;
                    rows[q] = wide[q].data();
                }
                int16_t lw[5];
                cac::warp_luma_taps(int32_t(rng() % cac::kWarpPhases), 32768, lw);
                Guarded<int16_t> lout(size_t(2 * n), 0x5A5A), lref(size_t(2 * n), 0x5A5A);
                portable.warp_luma_vertical(rows, lw, 2 * n, lref.data());
                k.warp_luma_vertical(rows, lw, 2 * n, lout.data());
                ASSERT_EQ(lout.body(), lref.body()) << f.name << " luma n=" << 2 * n << " seed=" << seed;
                ASSERT_TRUE(lout.intact()) << f.name << " luma n=" << 2 * n;
            }
        }
    }
}

// The frame row that a row kernel rewrites, its matrix, and its red and blue
// before, at random (or at the ends of their range); same_bytes runs the portable form and another on copies of it with
// guard bytes around everything, in both chroma orders, with and without the
// odd luma column and the third luma row, and compares what they wrote.
struct TargetRow {
    TargetRow(std::mt19937 &rng, int32_t columns)
        : n(columns), m(matrices()[size_t(columns) % 3]), r16(size_t(n)), b16(size_t(n)),
          y(size_t(2 * n + 1) * 3), c(size_t(2 * n)) {
        for (auto *v : {&r16, &b16})
            for (int16_t &x : *v) x = between(rng, kLow16R, kHigh16R, n % 2 == 0);
        for (uint8_t &b : y) b = uint8_t(rng());
        for (uint8_t &b : c) b = uint8_t(rng());
    }

    // write(kernels, target) runs one form's kernel on the target.
    template <typename Write>
    testing::AssertionResult same_bytes(const cac::Kernels &portable, const cac::Kernels &form,
                                        const Write &write) const {
        for (int32_t crFirst : {0, 1})
            for (int32_t odd : {0, 1})
                for (bool third : {false, true}) {
                    const size_t ys = size_t(2 * n + odd);
                    Guarded<uint8_t> gy(ys * 3, 0xA5), gc(c.size(), 0xA5), ry(ys * 3, 0xA5), rc(c.size(), 0xA5);
                    auto run = [&](const cac::Kernels &k, Guarded<uint8_t> &py, Guarded<uint8_t> &pc) {
                        std::memcpy(py.data(), y.data(), ys * 3);
                        std::memcpy(pc.data(), c.data(), c.size());
                        write(k, cac::WarpTarget{&m, r16.data(), b16.data(), py.data(), py.data() + ys,
                                                 third ? py.data() + 2 * ys : nullptr, pc.data(), n, crFirst, odd});
                    };
                    run(portable, ry, rc);
                    run(form, gy, gc);
                    const char *wrong = gy.body() != ry.body() ? "luma differs"
                                        : gc.body() != rc.body() ? "chroma differs"
                                        : !(gy.intact() && gc.intact()) ? "wrote outside the row"
                                                                        : nullptr;
                    if (wrong != nullptr)
                        return testing::AssertionFailure() << wrong << ", n=" << n << " order=" << crFirst
                                                           << " odd=" << odd << " third=" << third;
                }
        return testing::AssertionSuccess();
    }

    int32_t n;
    cac::WarpMatrix m;
    std::vector<int16_t> r16, b16;
    std::vector<uint8_t> y, c;
};

// Random tables within their contract: each block's base anywhere in the
// padding, each column the weights of any phase at either of its two offsets,
// the passes over their whole range, for the colour differences and luma.
// A wide padding also puts neighbouring blocks' sources far apart, which
// vector forms that gather a row's sources first must take another way.
TEST(WarpKernels, RowMatchesPortable) {
    const cac::Kernels &portable = cac::kernels_for(0);
    struct Case {
        int32_t pad, from, to, step;
    };
    for (const cac::KernelForm &f : simd_forms())
        for (const Case &c : {Case{24, 1, 70, 1}, Case{400, 16, 64, 16}}) {
            const int32_t pad = c.pad;
            const cac::Kernels &k = cac::kernels_for(f.flags);
            std::mt19937 rng(7);
            for (int32_t n = c.from; n <= c.to; n += c.step) {
                const int32_t blocks = (n + 7) / 8;
                const size_t cols = size_t(n);
                std::vector<int16_t> tR(cols + 2 * pad), tB(tR.size());
                for (auto *v : {&tR, &tB})
                    for (int16_t &x : *v) x = between(rng, kLowPass, kHighPass, n % 2 == 0);
                std::vector<int32_t> baseR(static_cast<size_t>(blocks)), baseB(baseR.size());
                std::vector<int16_t> wR(size_t(blocks) * cac::kWarpBlockWeights, 0), wB(wR.size(), 0);
                for (int32_t b = 0; b < blocks; ++b) {
                    baseR[size_t(b)] = 8 * b - pad + int32_t(rng() % uint32_t(2 * pad - 12));
                    baseB[size_t(b)] = 8 * b - pad + int32_t(rng() % uint32_t(2 * pad - 12));
                    for (auto *v : {&wR, &wB})
                        for (int l = 0; l < 8; ++l) {
                            const int16_t *w = cac::warp_weights().w[rng() % cac::kWarpPhases];
                            const int shift = int(rng() % 2);
                            for (int t = 0; t < 4; ++t)
                                (*v)[size_t(b) * 48 + 16 * size_t((shift + t) / 2) + 2 * l + (shift + t) % 2] = w[t];
                        }
                }
                // Luma passes over their range, two columns a step, five taps of any phase at either offset.
                std::vector<int16_t> vR(2 * cols + 4 * pad), vB(vR.size());
                for (auto *v : {&vR, &vB})
                    for (int16_t &x : *v) x = between(rng, kLowLuma, kHighLuma, n % 2 == 0);
                std::vector<int32_t> lbR(static_cast<size_t>(blocks)), lbB(lbR.size());
                std::vector<int16_t> lwR(size_t(blocks) * cac::kWarpBlockWeights, 0), lwB(lwR.size(), 0);
                for (int32_t b = 0; b < blocks; ++b) {
                    lbR[size_t(b)] = 16 * b - 2 * pad + int32_t(rng() % uint32_t(4 * pad - 20));
                    lbB[size_t(b)] = 16 * b - 2 * pad + int32_t(rng() % uint32_t(4 * pad - 20));
                    for (auto *v : {&lwR, &lwB})
                        for (int l = 0; l < 8; ++l) {
                            int16_t w[5];
                            cac::warp_luma_taps(int32_t(rng() % cac::kWarpPhases), 4096, w);
                            const int shift = int(rng() % 2);
                            for (int t = 0; t < 5; ++t)
                                (*v)[size_t(b) * 48 + 16 * size_t((shift + t) / 2) + 2 * l + (shift + t) % 2] = w[t];
                        }
                }
                const TargetRow target(rng, n);
                for (bool detail : {false, true})
                    ASSERT_TRUE(target.same_bytes(portable, k, [&](const cac::Kernels &kk, const cac::WarpTarget &out) {
                        cac::WarpRow a;
                        a.tR = tR.data() + pad;
                        a.tB = tB.data() + pad;
                        a.cR = {baseR.data(), wR.data()};
                        a.cB = {baseB.data(), wB.data()};
                        a.vR = vR.data() + 2 * pad;
                        a.vB = vB.data() + 2 * pad;
                        a.lR = {lbR.data(), lwR.data()};
                        a.lB = {lbB.data(), lwB.data()};
                        a.out = out;
                        (detail ? kk.warp_detail_row : kk.warp_row)(a);
                    })) << f.name << (detail ? ", detail" : "") << " pad " << pad;
            }
        }
}

// Grid rows with nodes of either sign up to their limit, and near the frame.
TEST(WarpKernels, GridRowMatchesPortable) {
    const cac::Kernels &portable = cac::kernels_for(0);
    for (const cac::KernelForm &f : simd_forms()) {
        const cac::Kernels &k = cac::kernels_for(f.flags);
        std::mt19937 rng(5);
        for (int32_t range : {1 << 27, 1 << 16})
            for (int32_t n = 1; n <= 70; ++n) {
                std::vector<int32_t> nodes(2 * size_t((n - 1) / 8 + 2));
                for (int32_t &v : nodes) v = int32_t(int64_t(rng() % (2 * uint32_t(range) + 1)) - range);
                Guarded<int32_t> x(size_t(n), 0x5A5A5A5A), y(size_t(n), 0x5A5A5A5A), rx(size_t(n), 0x5A5A5A5A),
                    ry(size_t(n), 0x5A5A5A5A);
                portable.warp_grid_row(nodes.data(), n, rx.data(), ry.data());
                k.warp_grid_row(nodes.data(), n, x.data(), y.data());
                ASSERT_EQ(x.body(), rx.body()) << f.name << " n=" << n << " range=" << range;
                ASSERT_EQ(y.body(), ry.body()) << f.name << " n=" << n << " range=" << range;
                ASSERT_TRUE(x.intact() && y.intact()) << f.name << " n=" << n;
            }
    }
}

// Source positions of the full model as the realignment makes them (slowly
// varying, so the vector steps take most columns), with some columns thrown
// anywhere: rows apart within a step, columns apart by more than one, sources
// past either end of the row or the frame, which the scalar steps must take.
struct FullCase {
    const char *what;
    int32_t lo, hi, h2;   // the window of rows and the frame's chroma rows
    double row;           // the source row of the first column
    uint32_t jumps;       // one column in `jumps` thrown anywhere; 0: none
    double tilt;          // the source row moves by up to this per column
};

void positions(std::mt19937 &rng, const FullCase &fc, int32_t n, std::vector<int32_t> &x,
               std::vector<int32_t> &y) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double slope = 0.03 * u(rng), shift = 3.0 * u(rng), tilt = fc.tilt * u(rng);
    x.resize(size_t(n));
    y.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        double sx = i * (1 + slope) + shift, sy = fc.row + tilt * i;
        if (fc.jumps != 0 && rng() % fc.jumps == 0) {
            sx += 6.0 * u(rng);
            sy += 3.0 * u(rng);
        }
        x[size_t(i)] = int32_t(std::lround(64 * sx));
        y[size_t(i)] = int32_t(std::lround(64 * sy));
    }
}

// Random rows and positions: every form writes the portable form's bytes,
// with the luma's detail too (colour differences and luma rows at 64Y).
TEST(WarpKernels, FullRowMatchesPortable) {
    const cac::Kernels &portable = cac::kernels_for(0);
    const FullCase cases[] = {
        {"inside the frame", 2, 24, 40, 13.3, 0, 0.06},
        {"inside, some columns thrown", 2, 24, 40, 13.3, 5, 0.06},
        {"top and bottom rows clamped", 0, 4, 5, 1.6, 3, 0.06},
        {"source rows crossing within a step", 0, 11, 12, 4.9, 0, 0.06},
        {"one source row and phase across a step", 2, 24, 40, 13.3, 0, 0.0},
        {"the same, some columns thrown", 0, 11, 12, 5.5, 7, 0.0},
    };
    for (const cac::KernelForm &f : simd_forms()) {
        const cac::Kernels &k = cac::kernels_for(f.flags);
        std::mt19937 rng(11);
        for (const FullCase &fc : cases)
            for (int32_t n = 1; n <= 70; ++n)
              for (bool detail : {false, true}) {
                const size_t cols = size_t(n);
                std::vector<std::vector<int16_t>> rows(size_t(fc.hi - fc.lo + 1), std::vector<int16_t>(2 * cols));
                std::vector<const int16_t *> wR, wB, wY;
                for (auto &r : rows) {
                    for (int16_t &v : r)
                        v = detail ? between(rng, kLowDiff, kHighDiff, n % 2 == 0) : between(rng, kLow16R, kHigh16R, n % 2 == 0);
                    wR.push_back(r.data());
                    wB.push_back(r.data() + cols);
                }
                std::vector<std::vector<int16_t>> luma(2 * rows.size(), std::vector<int16_t>(2 * cols));
                for (auto &r : luma) {
                    for (int16_t &v : r) v = between(rng, 0, 255 << 6, n % 2 == 0);
                    wY.push_back(r.data());
                }
                std::vector<int32_t> xR, yR, xB, yB;
                positions(rng, fc, n, xR, yR);
                positions(rng, fc, n, xB, yB);
                const TargetRow target(rng, n);
                ASSERT_TRUE(target.same_bytes(portable, k, [&](const cac::Kernels &kk, const cac::WarpTarget &out) {
                    cac::WarpFullRow a;
                    a.wR = wR.data();
                    a.wB = wB.data();
                    a.lo = fc.lo;
                    a.hi = fc.hi;
                    a.h2 = fc.h2;
                    a.xR = xR.data();
                    a.yR = yR.data();
                    a.xB = xB.data();
                    a.yB = yB.data();
                    a.wY = detail ? wY.data() : nullptr;
                    a.out = out;
                    (detail ? kk.warp_full_detail_row : kk.warp_full_row)(a);
                })) << f.name << ", " << fc.what << (detail ? ", detail" : "") << " n " << n;
              }
    }
}

}  // namespace
