// Inline forms of the colour transforms, shared by the exported functions and
// the per-pixel correction so that the hot path needs no call.
#pragma once

#include <cstdint>

namespace cac {

// Clamp to 0..255 as the transforms define it.
inline int32_t clamp_u8(int32_t v) { return v > 254 ? 255 : (v < 0 ? 0 : v); }

// Low 16 bits read as signed, then clamped.
inline int32_t narrow_clamp_u8(int32_t v) { return clamp_u8(static_cast<int16_t>(v)); }

inline void ycbcr_to_rgb(int32_t Y, int32_t Cb, int32_t Cr, int16_t *R, int16_t *G, int16_t *B) {
    const int32_t cb = Cb - 128;
    const int32_t cr = Cr - 128;
    *R = static_cast<int16_t>(narrow_clamp_u8((2 * Y + 3 * cr - cb) >> 1));
    *G = static_cast<int16_t>(narrow_clamp_u8((2 * Y - cb - cr) >> 1));
    *B = static_cast<int16_t>(narrow_clamp_u8((2 * Y + 3 * cb - cr) >> 1));
}

inline void rgb_to_ycbcr(int32_t R, int32_t G, int32_t B, uint8_t *Y, uint8_t *Cb, uint8_t *Cr) {
    *Y = static_cast<uint8_t>(clamp_u8((G + ((R + B) >> 1)) >> 1));
    *Cb = static_cast<uint8_t>(narrow_clamp_u8(((B - G) >> 1) + 128));
    *Cr = static_cast<uint8_t>(narrow_clamp_u8(((R - G) >> 1) + 128));
}

}  // namespace cac
