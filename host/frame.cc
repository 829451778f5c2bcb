/*
 * Provides the memory behind frame planes and the conversions between semi-planar 4:2:0 frames and
 * packed RGB. UninitAllocator sends each plane's allocation and release here, and both sides pick
 * heap or mapping from the byte count and the build, so their tests must stay identical. The
 * conversions leave their input untouched and return new storage. The libyuv RGB converters used
 * here take Cb and Cr apart, so chroma is split before going to RGB and merged after coming from
 * it.
 */
#include "frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

namespace cactool {

namespace {
constexpr size_t kHuge = size_t(2) << 20;  // the huge page of x86-64 and arm64
constexpr size_t kMapped = size_t(1) << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer watches what operator new gives
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
// Rounds up to whole huge pages: 1 MiB gives 2 MiB, 2 MiB + 1 byte gives 4 MiB. The length is
// stored nowhere, so plane_free computes it again.
size_t mapped_length(size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }
}  // namespace

void *plane_allocate(size_t bytes) {
    if (kSanitized || bytes < kMapped) return ::operator new(bytes);
    // Leaves headroom for the rounding and the spare huge page, so neither sum can wrap into a
    // short mapping.
    if (bytes > size_t(-1) - 2 * kHuge) throw std::bad_alloc();
    // Mapped one huge page longer, then trimmed to a huge-page boundary at both ends.
    const size_t len = mapped_length(bytes);
    void *m = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    // With start at 3 MiB, at is 4 MiB: 1 MiB is cut in front and 1 MiB behind. An aligned start
    // loses only the spare page behind.
    const uintptr_t start = uintptr_t(m), at = (start + kHuge - 1) / kHuge * kHuge;
    if (at > start) ::munmap(m, at - start);
    if (start + kHuge > at) ::munmap(reinterpret_cast<void *>(at + len), start + kHuge - at);
    ::madvise(reinterpret_cast<void *>(at), len, MADV_HUGEPAGE);  // a hint only
    return reinterpret_cast<void *>(at);
}

// bytes must equal the count given to plane_allocate, or the wrong release or length is chosen.
void plane_free(void *p, size_t bytes) {
    if (!p) return;
    if (kSanitized || bytes < kMapped) return ::operator delete(p);
    ::munmap(p, mapped_length(bytes));
}

// A stride of 0 packs the rows; any other must hold a whole row. Row padding keeps the
// constructor's fill.
Frame repack(const Frame &f, ChromaOrder order, uint32_t y_stride, uint32_t c_stride) {
    Frame out(f.width, f.height, order, y_stride, c_stride);
    out.full_range = f.full_range;
    out.matrix = f.matrix;
    for (uint32_t r = 0; r < f.height; ++r)
        std::memcpy(&out.y[size_t(r) * out.y_stride], &f.y[size_t(r) * f.y_stride], f.width);
    for (uint32_t r = 0; r < f.crows(); ++r)
        for (uint32_t x = 0; x < f.pairs(); ++x) out.set_chroma(x, r, f.cb(x, r), f.cr(x, r));
    return out;
}

namespace {
// Separate Cb and Cr planes of a frame, as the J420 converters take them.
struct Planar {
    std::vector<uint8_t> u, v;
    explicit Planar(const Frame &f) : u(size_t(f.pairs()) * f.crows()), v(u.size()) {
        const bool crcb = f.order == ChromaOrder::CrCb;
        // The first destination receives the first byte of each pair, which is Cr in CrCb order,
        // hence the swap.
        libyuv::SplitUVPlane(f.c.data(), int(f.c_stride), crcb ? v.data() : u.data(), int(f.pairs()),
                             crcb ? u.data() : v.data(), int(f.pairs()), int(f.pairs()),
                             int(f.crows()));
    }
};
}  // namespace

std::vector<uint8_t> frame_to_rgb(const Frame &f) {
    Planar p(f);
    std::vector<uint8_t> rgb(size_t(f.width) * f.height * 3);
    // RAW (R G B in memory) is RGB24 with Cb and Cr swapped and the YVU constants.
    const libyuv::YuvConstants *k =
        f.matrix == Matrix::Bt709    ? (f.full_range ? &libyuv::kYvuF709Constants : &libyuv::kYvuH709Constants)
        : f.matrix == Matrix::Bt2020 ? (f.full_range ? &libyuv::kYvuV2020Constants : &libyuv::kYvu2020Constants)
                                     : (f.full_range ? &libyuv::kYvuJPEGConstants : &libyuv::kYvuI601Constants);
    libyuv::I420ToRGB24Matrix(f.y.data(), int(f.y_stride), p.v.data(), int(f.pairs()), p.u.data(), int(f.pairs()),
                              rgb.data(), int(f.width * 3), k, int(f.width), int(f.height));
    return rgb;
}

Frame to_full_range(const Frame &f) {
    if (f.full_range) return f;
    uint8_t ly[256], lc[256];
    for (int v = 0; v < 256; ++v) {
        ly[v] = uint8_t(std::clamp(std::lround((v - 16) * 255.0 / 219.0), 0L, 255L));
        // Chroma 128 stays 128; 240 gives 255.5, rounds to 256 and needs the clamp.
        lc[v] = uint8_t(std::clamp(std::lround((v - 128) * 255.0 / 224.0 + 128), 0L, 255L));
    }
    Frame g = f;
    for (uint8_t &b : g.y) b = ly[b];
    for (uint8_t &b : g.c) b = lc[b];
    g.full_range = true;
    return g;
}

Frame rgb_to_frame(const uint8_t *rgb, uint32_t width, uint32_t height, uint32_t stride,
                   ChromaOrder order) {
    // The constructor's default levels, full-range BT.601, are those RAWToJ420 produces.
    Frame f(width, height, order);
    std::vector<uint8_t> u(size_t(f.pairs()) * f.crows()), v(u.size());
    libyuv::RAWToJ420(rgb, int(stride), f.y.data(), int(f.y_stride), u.data(), int(f.pairs()),
                      v.data(), int(f.pairs()), int(width), int(height));
    const bool crcb = order == ChromaOrder::CrCb;
    libyuv::MergeUVPlane(crcb ? v.data() : u.data(), int(f.pairs()), crcb ? u.data() : v.data(),
                         int(f.pairs()), f.c.data(), int(f.c_stride), int(f.pairs()), int(f.crows()));
    return f;
}

}  // namespace cactool
