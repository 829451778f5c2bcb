// A cac_lateral_frame_t from a fuzz input: every field over its whole type, on
// planes allocated at exactly the sizes it declares, with copies of the
// original bytes to compare against; and the request fields both apply
// targets read.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cac_lateral.h"
#include "check.h"
#include "input.h"

namespace cac_fuzz {

class LateralFrame {
public:
    // Largest plane allocated, in bytes; larger frames are not run.
    static constexpr uint64_t kCap = 1u << 16;

    // Reads the geometry, the chroma order and the null-pointer flags.
    explicit LateralFrame(Input &in) {
        f.width = in.any_u32();
        f.height = in.any_u32();
        f.Y_stride = in.stride(f.width);
        f.C_stride = in.stride(f.width);
        const uint8_t order = in.u8();
        f.chromaOrder = order < 250 ? order % 2 : in.any_u32();
        nulls_ = in.u8();
        ybytes_ = uint64_t(f.height) * f.Y_stride;
        cbytes_ = uint64_t(f.height / 2) * f.C_stride;
    }
    ~LateralFrame() {
        std::free(y_);
        std::free(c_);
    }
    LateralFrame(const LateralFrame &) = delete;
    LateralFrame &operator=(const LateralFrame &) = delete;

    bool fits() const { return ybytes_ <= kCap && cbytes_ <= kCap; }
    // The flags byte: bits 0 and 1 clear the planes when bits 4 to 7 are all set;
    // the rest is the target's own.
    uint8_t flags() const { return nulls_; }

    // Allocates the planes and fills them from the rest of the input, Y plane
    // then chroma plane, repeated as needed (a seed can hold a whole frame),
    // or with noise when nothing is left.
    void fill(Input &in, Rng &rng) {
        y0.resize(ybytes_);
        c0.resize(cbytes_);
        const size_t n = in.left();
        for (size_t i = 0; i < y0.size(); ++i) y0[i] = n ? in.rest()[i % n] : uint8_t(rng.next());
        for (size_t i = 0; i < c0.size(); ++i)
            c0[i] = n ? in.rest()[(y0.size() + i) % n] : uint8_t(rng.next());
        y_ = static_cast<uint8_t *>(std::malloc(y0.size()));
        c_ = static_cast<uint8_t *>(std::malloc(c0.size()));
        if (!y_ || !c_) fail("lateral", "out of memory for a capped plane");
        restore();
        const bool rare = (nulls_ & 0xF0) == 0xF0;
        f.pY = rare && (nulls_ & 1) ? nullptr : y_;
        f.pC = rare && (nulls_ & 2) ? nullptr : c_;
    }

    void restore() {
        if (!y0.empty()) std::memcpy(y_, y0.data(), y0.size());
        if (!c0.empty()) std::memcpy(c_, c0.data(), c0.size());
    }
    bool unchanged() const { return same_bytes(y_, y0.data(), y0.size()) && same_bytes(c_, c0.data(), c0.size()); }
    // Row padding of both planes is the same in the frame and the original.
    bool padding_unchanged() const {
        const size_t pairs = 2 * size_t(f.width / 2);
        for (size_t r = 0; r < f.height; ++r)
            if (!same_bytes(y_ + r * f.Y_stride + f.width, y0.data() + r * f.Y_stride + f.width,
                            f.Y_stride - f.width))
                return false;
        for (size_t r = 0; r < f.height / 2; ++r)
            if (!same_bytes(c_ + r * f.C_stride + pairs, c0.data() + r * f.C_stride + pairs, f.C_stride - pairs))
                return false;
        return true;
    }
    const uint8_t *y() const { return y_; }
    const uint8_t *c() const { return c_; }

    cac_lateral_frame_t f{};
    std::vector<uint8_t> y0, c0;

private:
    uint8_t nulls_ = 0;
    uint64_t ybytes_ = 0, cbytes_ = 0;
    uint8_t *y_ = nullptr, *c_ = nullptr;
};

// The fields an apply request of either stage starts with: its size, thread
// count and colour matrix, mostly in range and now and then any 32-bit value.
template <class Request>
void read_request_head(Input &in, Request &q) {
    const uint8_t size_mode = in.u8();
    q.size = size_mode < 250 ? uint32_t(sizeof q) : in.any_u32();
    const uint8_t threads = in.u8();
    q.numThreads = threads < 200 ? 1 + threads % 8 : in.any_u32();
    const uint8_t matrix = in.u8();
    q.colorMatrix = matrix < 240 ? matrix % 6u : in.any_u32();
}

}  // namespace cac_fuzz
