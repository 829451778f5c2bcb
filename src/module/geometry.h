// Strip geometry of one block: which half-resolution columns it owns, which
// it carries as margins, and where its averaging window lies in the luma plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cac {

// Columns of margin towards each neighbouring strip.
constexpr uint32_t kMargin = 3;

struct StripGeometry {
    uint32_t halfW, halfH;  // half-resolution size of the frame
    uint32_t stripW;        // width of every strip but the last
    uint32_t ownW;          // columns the block owns
    uint32_t x0;            // first own column
    uint32_t bufW;          // row length of the strip's buffers
    uint32_t avgOffset;     // buffer column of x0
    uint32_t winX;          // first luma column of the averaging window
    uint32_t winW;          // luma columns of the averaging window
    size_t bufBytes;        // size of each buffer: halfH x (ownW + 6)
};

// Width of every strip but the last, and the first own column of a block:
// the last block takes the remainder.
inline uint32_t strip_width(uint32_t imageWidth, uint32_t numThreads) {
    return (imageWidth / 2) / numThreads;
}
inline uint32_t strip_origin(uint32_t imageWidth, uint32_t numThreads, uint32_t blockId) {
    return blockId * strip_width(imageWidth, numThreads);
}

inline StripGeometry strip_geometry(uint32_t imageWidth, uint32_t imageHeight,
                                    uint32_t numThreads, uint32_t blockId) {
    StripGeometry g{};
    g.halfW = imageWidth / 2;
    g.halfH = imageHeight / 2;
    g.stripW = strip_width(imageWidth, numThreads);
    g.x0 = strip_origin(imageWidth, numThreads, blockId);
    const bool last = blockId == numThreads - 1;
    g.ownW = last ? g.halfW - g.x0 : g.stripW;
    if (numThreads == 1) {
        g.bufW = g.halfW;
        g.avgOffset = 0;
        g.winX = 0;
        g.winW = imageWidth;  // its half, rounded down, is halfW
    } else {
        if (blockId == 0) {
            g.bufW = g.stripW + kMargin;
            g.avgOffset = 0;
        } else if (!last) {
            g.bufW = g.stripW + 2 * kMargin;
            g.avgOffset = kMargin;
        } else {
            g.bufW = g.ownW + kMargin;
            g.avgOffset = kMargin;
        }
        g.winX = 2 * (g.x0 - g.avgOffset);
        g.winW = 2 * g.bufW;
    }
    g.bufBytes = size_t(g.halfH) * (g.ownW + 2 * kMargin);
    return g;
}

// Blocks actually used for a frame: with several blocks every strip must be at
// least kMargin columns wide so that the margins stay inside the frame. Takes
// the largest count up to numThreads that allows it, or a single block.
inline uint32_t usable_blocks(uint32_t imageWidth, uint32_t numThreads) {
    const uint32_t halfW = imageWidth / 2;
    uint32_t n = numThreads;
    while (n > 1 && halfW / n < kMargin) --n;
    return n;
}

// Fraction of the frame's half-resolution positions that are edges: the count
// times 4 over the luma area, both as floats, divided in double and rounded
// to float. The area is formed in 64 bits; for every area below 2^31 this is
// the float of the 32-bit product.
inline float edge_density(uint32_t total_count, uint32_t imageWidth, uint32_t imageHeight) {
    const float area = float(uint64_t(imageWidth) * imageHeight);
    return float(double(float(total_count)) * 4.0 / double(area));
}

// Bytes of each plane row that hold the frame: imageWidth luma bytes, and
// imageWidth / 2 chroma pairs. The strides' padding is never read or written.
inline size_t luma_row_bytes(uint32_t imageWidth) { return imageWidth; }
inline size_t chroma_row_bytes(uint32_t imageWidth) { return 2 * size_t(imageWidth / 2); }

// The bytes of each plane row that a block copies to the scratch planes: its
// own columns, from luma (and chroma byte) 2 * x0 to 2 * (x0 + ownW), the
// last block on to the row's end (an odd last luma column included). The
// blocks' spans cover every row without gap or overlap.
struct RowSpan {
    size_t begin, lumaEnd, chromaEnd;
};

inline RowSpan own_row_span(const StripGeometry &g, uint32_t imageWidth, bool lastBlock) {
    const size_t begin = 2 * size_t(g.x0), end = 2 * (size_t(g.x0) + g.ownW);
    return {begin, lastBlock ? luma_row_bytes(imageWidth) : end,
            lastBlock ? chroma_row_bytes(imageWidth) : end};
}

// Copies `rows` rows of `bytes` bytes, `stride` bytes apart in both planes.
inline void copy_rows(uint8_t *dst, const uint8_t *src, size_t stride, size_t rows, size_t bytes) {
    if (bytes == 0) return;
    if (bytes == stride) {
        std::memcpy(dst, src, rows * bytes);
        return;
    }
    for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * stride, src + r * stride, bytes);
}

}  // namespace cac
