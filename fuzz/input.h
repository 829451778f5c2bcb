// Decoding of fuzz inputs: bytes taken from the front, in order, so that seed
// files can be written by hand. An exhausted input reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace cac_fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    uint8_t u8() { return n_ ? (--n_, *p_++) : 0; }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }

    // The rest of the input.
    const uint8_t *rest() const { return p_; }
    size_t left() const { return n_; }

    // An unsigned field over its whole type: a selector byte, then the value.
    // 0: a small value (under 1024); 1: one of the boundary values; 2: any 32-bit
    // value; 3: any 16-bit value.
    uint32_t any_u32() {
        static const uint32_t kEdges[] = {0,      1,          2,          3,          4,
                                          5,      6,          7,          8,          9,
                                          15,     16,         17,         31,         32,
                                          63,     64,         65,         127,        128,
                                          255,    256,        0x7fff,     0x8000,     0xffff,
                                          0x10000, 0x7fffffffu, 0x80000000u, 0xfffffffeu,
                                          0xffffffffu};
        switch (u8() % 4) {
        case 0: return u16() % 1024;
        case 1: return kEdges[u8() % (sizeof kEdges / sizeof kEdges[0])];
        case 2: return u32();
        default: return u16();
        }
    }

    // A signed field over its whole type, the same way.
    int32_t any_i32() {
        static const int32_t kEdges[] = {std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::min() + 1,
                                         -65536, -32768, -385, -256, -129, -128, -2, -1, 0, 1, 2,
                                         64, 127, 128, 129, 255, 256, 383, 384, 385, 1000, 32640,
                                         32767, 32768, 65535, 65536,
                                         std::numeric_limits<int32_t>::max() - 1,
                                         std::numeric_limits<int32_t>::max()};
        switch (u8() % 3) {
        case 0: return int16_t(u16());
        case 1: return kEdges[u8() % (sizeof kEdges / sizeof kEdges[0])];
        default: return int32_t(u32());
        }
    }

    // A double over its whole range: a small value, a boundary (zeros, the
    // smallest and largest, infinities, NaN, values either side of 0 and 1), or
    // any bit pattern.
    double any_f64() {
        static const double kEdges[] = {0.0, -0.0, 1e-300, -1e-300, 1e-12, 1e-6, 1e-5, 1.5e-4,
                                        3e-4, 0.001, 0.01, 0.5, 0.999999, 1.0, 1.000001, 2.0,
                                        -1.0, 1e300, -1e300,
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN()};
        switch (u8() % 3) {
        case 0: return int16_t(u16()) / 8192.0;
        case 1: return kEdges[u8() % (sizeof kEdges / sizeof kEdges[0])];
        default: {
            const uint64_t bits = uint64_t(u32()) | (uint64_t(u32()) << 32);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        }
    }

    // A stride for rows `width` bytes long: selector 0 the width itself, 1 the
    // width plus up to 255 bytes of padding, 2 a little below the width
    // (wrapping below 0), 3 far above it, 4 any value.
    uint32_t stride(uint32_t width) {
        switch (u8() % 5) {
        case 0: return width;
        case 1: return width + u8();
        case 2: return width - 1 - u8() % 8;
        case 3: return width * (2 + u8() % 64) + u8();
        default: return any_u32();
        }
    }

private:
    const uint8_t *p_;
    size_t n_;
};

// A small deterministic generator for frame content.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
};

}  // namespace cac_fuzz
