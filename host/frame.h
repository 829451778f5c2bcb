// In-memory frames of the host layer: one YUV 4:2:0 semi-planar picture with its strides.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "errors.h"

namespace cactool {

// Memory of a plane. A megabyte and more is mapped on its own in huge pages where the
// system has them: touching a new frame then costs a few faults, not one per 4 KiB page,
// and so does freeing it.
void *plane_allocate(size_t bytes);
void plane_free(void *p, size_t bytes);

// Bytes that a resize leaves as they come (no zero-fill): planes are read or written into
// before they are read.
template <class T> struct UninitAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitAllocator<U>; };
    UninitAllocator() = default;
    template <class U> UninitAllocator(const UninitAllocator<U> &) {}
    T *allocate(size_t n) {
        if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(plane_allocate(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) { plane_free(p, n * sizeof(T)); }
    template <class U> void construct(U *p) { ::new (static_cast<void *>(p)) U; }
    template <class U, class... A> void construct(U *p, A &&...a) { ::new (static_cast<void *>(p)) U(std::forward<A>(a)...); }
};
using Plane = std::vector<uint8_t, UninitAllocator<uint8_t>>;

enum class ChromaOrder : uint32_t { CbCr = 0, CrCb = 1 };  // NV12, NV21
// The Y'CbCr matrix of a frame's levels.
enum class Matrix : uint8_t { Bt601, Bt709, Bt2020 };

// Y plane of height rows, y_stride apart; chroma plane of (height + 1) / 2 rows of
// (width + 1) / 2 interleaved pairs, c_stride apart.
struct Frame {
    uint32_t width = 0, height = 0, y_stride = 0, c_stride = 0;
    ChromaOrder order = ChromaOrder::CrCb;
    // Full-range levels (0 to 255), as cameras and JPEG write them; false for the video
    // range (Y 16 to 235, chroma 16 to 240) that a YUV4MPEG2 file may declare.
    bool full_range = true;
    // BT.601 unless the input or --matrix says otherwise (video from ffmpeg is usually BT.709).
    Matrix matrix = Matrix::Bt601;
    Plane y, c;

    Frame() = default;
    Frame(uint32_t w, uint32_t h, ChromaOrder o, uint32_t ys = 0, uint32_t cs = 0)
        : width(w), height(h), y_stride(ys ? ys : w), c_stride(cs ? cs : chroma_row_bytes(w)),
          order(o), y(size_t(h) * y_stride, 0), c(size_t(chroma_rows(h)) * c_stride, 128) {}

    // The same geometry as Frame(w, h, o, ys, cs), keeping the planes' memory when it is
    // large enough: for frames that are read into, whose old bytes do not matter.
    void reshape(uint32_t w, uint32_t h, ChromaOrder o, uint32_t ys = 0, uint32_t cs = 0) {
        width = w, height = h, order = o, full_range = true, matrix = Matrix::Bt601;
        y_stride = ys ? ys : w;
        c_stride = cs ? cs : chroma_row_bytes(w);
        y.resize(size_t(h) * y_stride);
        c.resize(size_t(chroma_rows(h)) * c_stride);
    }

    static uint32_t chroma_pairs(uint32_t w) { return (w + 1) / 2; }
    static uint32_t chroma_row_bytes(uint32_t w) { return 2 * chroma_pairs(w); }
    static uint32_t chroma_rows(uint32_t h) { return (h + 1) / 2; }
    uint32_t pairs() const { return chroma_pairs(width); }
    uint32_t crows() const { return chroma_rows(height); }

    uint8_t luma(uint32_t x, uint32_t row) const { return y[size_t(row) * y_stride + x]; }
    uint8_t &luma(uint32_t x, uint32_t row) { return y[size_t(row) * y_stride + x]; }
    // Cb and Cr of the pair at half-resolution (x, row), whatever the byte order.
    uint8_t cb(uint32_t x, uint32_t row) const { return c[size_t(row) * c_stride + 2 * x + (order == ChromaOrder::CrCb)]; }
    uint8_t cr(uint32_t x, uint32_t row) const { return c[size_t(row) * c_stride + 2 * x + (order == ChromaOrder::CbCr)]; }
    void set_chroma(uint32_t x, uint32_t row, uint8_t cb_, uint8_t cr_) {
        uint8_t *p = &c[size_t(row) * c_stride + 2 * x];
        p[order == ChromaOrder::CrCb] = cb_;
        p[order == ChromaOrder::CbCr] = cr_;
    }
    size_t bytes() const { return y.size() + c.size(); }
};

// A frame's planes wherever they live (a mapped video buffer, a Frame's own planes), with
// a Frame's geometry and levels and nothing owned: what one frame's library calls take.
struct FrameView {
    uint8_t *y = nullptr, *c = nullptr;
    uint32_t width = 0, height = 0, y_stride = 0, c_stride = 0;
    ChromaOrder order = ChromaOrder::CrCb;
    bool full_range = true;
    Matrix matrix = Matrix::Bt601;

    FrameView() = default;
    FrameView(Frame &f)  // NOLINT: implicit, a Frame is viewed wherever a view is taken
        : y(f.y.data()), c(f.c.data()), width(f.width), height(f.height), y_stride(f.y_stride),
          c_stride(f.c_stride), order(f.order), full_range(f.full_range), matrix(f.matrix) {}
    size_t y_bytes() const { return size_t(height) * y_stride; }
    size_t c_bytes() const { return size_t(Frame::chroma_rows(height)) * c_stride; }
};

// The same picture with another chroma byte order and packed rows.
Frame repack(const Frame &f, ChromaOrder order, uint32_t y_stride = 0, uint32_t c_stride = 0);

// Conversions with BT.601, full range (the YCbCr of camera JPEGs and NV21 output) unless
// the frame says it is in the video range or of another matrix (frame_to_rgb only: a
// picture's frame is always full-range BT.601). rgb: width * height * 3 bytes, R G B.
std::vector<uint8_t> frame_to_rgb(const Frame &f);
// The same frame in full-range levels.
Frame to_full_range(const Frame &f);
Frame rgb_to_frame(const uint8_t *rgb, uint32_t width, uint32_t height, uint32_t stride,
                   ChromaOrder order);

}  // namespace cactool
