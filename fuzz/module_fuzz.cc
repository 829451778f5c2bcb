// Fuzz target: the whole request through cac_module_process.
//
// Every field of the request is taken over its whole type. Planes are
// allocated at exactly the sizes the request declares, so that any byte read
// or written outside them is caught; requests that declare planes beyond kCap
// get planes that fault on any access, and must be refused unread. Checked on
// every input:
//   - the result is 0 or 1, and 1 comes with at least one error line, 0 with none;
//   - a 1 leaves both frame planes byte-identical;
//   - a 0 leaves every byte outside the frame's 2x2 blocks as it was (row
//     padding, the odd last column and row), and gives the same planes as the
//     same request run with one thread (with eight when it asked for one).
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cac.h"
#include "check.h"
#include "input.h"
#include "support/scene.h"

namespace {

using cac_fuzz::Input;
using cac_fuzz::Rng;

// Largest plane the target allocates, in bytes.
constexpr uint64_t kCap = 1u << 16;

[[noreturn]] void finding(const char *what) { cac_fuzz::fail("cac_fuzz_module", what); }

// A page that faults on any access: the planes of requests too large to
// allocate, which validation must refuse before touching them.
uint8_t *fault_page() {
    static void *page = mmap(nullptr, size_t(sysconf(_SC_PAGESIZE)), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<uint8_t *>(page);
}

// A plane of exactly n bytes (malloc(0) gives a valid, empty allocation).
struct Plane {
    explicit Plane(size_t n) : size(n), p(static_cast<uint8_t *>(std::malloc(n))) {
        if (p == nullptr) finding("out of memory for a capped plane");
    }
    ~Plane() { std::free(p); }
    Plane(const Plane &) = delete;
    Plane &operator=(const Plane &) = delete;
    size_t size;
    uint8_t *p;
};

// Gamma curve by mode: the identity, any 64 values, a valid monotone curve
// from a seed, or a power curve.
void make_curve(Input &in, uint16_t *c) {
    switch (in.u8() % 4) {
    case 0:
        for (int j = 0; j < 64; ++j) c[j] = uint16_t((4 << 8) | (4 * j));
        break;
    case 1:
        for (int j = 0; j < 64; ++j) c[j] = in.u16();
        break;
    case 2: {
        Rng rng(in.u32());
        int base = 0;
        for (int j = 0; j < 64; ++j) {
            const int room = 255 - base;
            const int inc = room == 0 ? 0 : int(rng.next() % uint32_t(room < 16 ? room + 1 : 16));
            c[j] = uint16_t((inc << 8) | base);
            base += inc;
        }
        break;
    }
    default: {
        const double g = 0.3 + (in.u8() % 64) / 16.0;
        const auto enc = [g](int x) { return int(255.0 * std::pow(x > 255 ? 1.0 : x / 255.0, 1 / g) + 0.5); };
        for (int j = 0; j < 64; ++j) {
            const int b = enc(4 * j), inc = enc(4 * j + 4) - b;
            c[j] = uint16_t(((inc > 255 ? 255 : inc) << 8) | b);
        }
        break;
    }
    }
}

void fill(Input &in, uint8_t *p, size_t n, uint32_t mode, Rng &rng) {
    if (mode == 2 && in.left() > 0) {
        for (size_t i = 0; i < n; ++i) p[i] = in.rest()[i % in.left()];
        return;
    }
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint32_t v = rng.next();
        std::memcpy(p + i, &v, 4);
    }
    for (; i < n; ++i) p[i] = uint8_t(rng.next());
}

bool same(const uint8_t *a, const uint8_t *b, size_t n) { return cac_fuzz::same_bytes(a, b, n); }

// Bytes outside the frame's 2x2 blocks and chroma pairs are the same in both.
bool outside_same(const cac_args_t &a, const uint8_t *y0, const uint8_t *c0) {
    const size_t w2 = size_t(a.imageWidth / 2) * 2, h2 = size_t(a.imageHeight / 2) * 2;
    for (size_t r = 0; r < a.imageHeight; ++r) {
        const size_t from = r < h2 ? w2 : 0;
        const size_t row = r * a.Y_stride;
        if (!same(a.pInY + row + from, y0 + row + from, a.Y_stride - from)) return false;
    }
    for (size_t r = 0; r < a.imageHeight / 2; ++r) {
        const size_t row = r * a.C_stride;
        if (!same(a.pInC + row + w2, c0 + row + w2, a.C_stride - w2)) return false;
    }
    return true;
}

int run(cac_args_t &a) {
    return cac_fuzz::checked_call("cac_fuzz_module", [&] { return cac_module_process(&a); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    cac_fuzz::install_log_counter();
    cac_module_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    cac_args_t a{};
    a.imageWidth = in.any_u32();
    a.imageHeight = in.any_u32();
    a.Y_stride = in.stride(a.imageWidth);
    a.C_stride = in.stride(a.imageWidth);
    const uint8_t threads = in.u8();
    a.numThreads = threads < 200 ? 1 + threads % 8 : in.any_u32();
    const uint8_t order = in.u8();
    a.chromaOrder = order < 250 ? order % 2 : in.any_u32();
    a.rGain = in.any_i32();
    a.bGain = in.any_i32();
    uint16_t curves[3][64];
    for (auto &c : curves) make_curve(in, c);
    a.threshold.edgeTH = int16_t(in.u16());
    a.threshold.lumaTH = in.u8();
    a.threshold.rgRatioMin = in.any_i32();
    a.threshold.rgRatioMax = in.any_i32();
    a.threshold.bgRatioMin = in.any_i32();
    a.threshold.bgRatioMax = in.any_i32();
    a.threshold.rDiffLow = in.any_i32();
    a.threshold.rDiffHigh = in.any_i32();
    a.threshold.bDiffLow = in.any_i32();
    a.threshold.bDiffHigh = in.any_i32();
    a.dynamicEdgeTH = in.u8();
    // Null pointers, rarely: bit k of the mask clears pointer k when the
    // mask's top bits are all set.
    const uint8_t nulls = in.u8();
    const uint8_t null_mask = (nulls & 0xE0) == 0xE0 ? nulls & 0x7F : 0;
    const uint8_t content = in.u8() % 3;
    Rng rng(in.u32());

    a.RGammaTable_16 = (null_mask & 16) ? nullptr : curves[0];
    a.GGammaTable_16 = (null_mask & 32) ? nullptr : curves[1];
    a.BGammaTable_16 = (null_mask & 64) ? nullptr : curves[2];

    const uint64_t ybytes = uint64_t(a.imageHeight) * a.Y_stride;
    const uint64_t cbytes = uint64_t(a.imageHeight / 2) * a.C_stride;
    if (ybytes > kCap || cbytes > kCap) {
        uint8_t *page = fault_page();
        a.pInY = (null_mask & 1) ? nullptr : page;
        a.pInC = (null_mask & 2) ? nullptr : page;
        a.pTmpY = (null_mask & 4) ? nullptr : page;
        a.pTmpC = (null_mask & 8) ? nullptr : page;
        // Too large to allocate: only a refusal can be checked, and it must
        // come before any plane is read.
        if (cac_check_config(&a) == 0) return 0;
        if (run(a) != 1) finding("a refused request did not return 1");
        return 0;
    }

    Plane y{size_t(ybytes)}, c{size_t(cbytes)}, ty{size_t(ybytes)}, tc{size_t(cbytes)};
    if (content == 1) {
        fill(in, y.p, y.size, 0, rng);
        fill(in, c.p, c.size, 0, rng);
        if (a.imageWidth <= a.Y_stride && a.imageWidth <= a.C_stride)
            cac_scene::paint(y.p, a.Y_stride, c.p, a.C_stride, a.imageWidth, a.imageHeight,
                             rng.next(), a.chromaOrder & 1);
    } else {
        fill(in, y.p, y.size, content, rng);
        fill(in, c.p, c.size, content, rng);
    }
    fill(in, ty.p, ty.size, 0, rng);
    fill(in, tc.p, tc.size, 0, rng);
    const std::vector<uint8_t> y0(y.p, y.p + y.size), c0(c.p, c.p + c.size);

    a.pInY = (null_mask & 1) ? nullptr : y.p;
    a.pInC = (null_mask & 2) ? nullptr : c.p;
    a.pTmpY = (null_mask & 4) ? nullptr : ty.p;
    a.pTmpC = (null_mask & 8) ? nullptr : tc.p;

    const int r = run(a);
    if (r == 1) {
        if (!same(y.p, y0.data(), y.size) || !same(c.p, c0.data(), c.size))
            finding("a failed call changed the frame");
        return 0;
    }
    if (!outside_same(a, y0.data(), c0.data())) finding("bytes outside the frame changed");

    // The same frame with another thread count gives the same bytes.
    const std::vector<uint8_t> y1(y.p, y.p + y.size), c1(c.p, c.p + c.size);
    if (y.size) std::memcpy(y.p, y0.data(), y.size);
    if (c.size) std::memcpy(c.p, c0.data(), c.size);
    fill(in, ty.p, ty.size, 0, rng);
    fill(in, tc.p, tc.size, 0, rng);
    a.numThreads = a.numThreads == 1 ? 8 : 1;
    if (run(a) != 0) finding("the frame failed with another thread count");
    if (!same(y.p, y1.data(), y.size) || !same(c.p, c1.data(), c.size))
        finding("planes differ between thread counts");
    return 0;
}
