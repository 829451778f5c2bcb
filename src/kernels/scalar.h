// One output of each luma kernel, shared by every form for its odd positions and
// row remainders, so that all forms agree by construction at the edges.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cac {

// Rounded mean of a 2x2 block: (sum + 2) >> 2, halves rounded up.
inline uint8_t average_block(const uint8_t *top, const uint8_t *bottom) {
    return static_cast<uint8_t>((top[0] + top[1] + bottom[0] + bottom[1] + 2) >> 2);
}

// The edge threshold as a bound on the winning measure: M >> 2 >= th holds
// exactly when M >= 4 * th. Only the low 16 bits of edgeTH count, unsigned; any
// th above 255 becomes 1024, which no measure (at most 1020) reaches.
inline int32_t edge_bound(int32_t edgeTH) {
    const uint32_t th = static_cast<uint16_t>(edgeTH);
    return th > 255 ? 1024 : static_cast<int32_t>(th * 4);
}

inline int32_t abs_i32(int32_t v) { return v < 0 ? -v : v; }

// Direction code of one position from its above-left, above, left neighbours and
// itself: the strongest of the four measures (ties keep the lower code), or -1
// when it stays below the bound.
inline int8_t edge_code(int32_t ul, int32_t u, int32_t l, int32_t p, int32_t bound) {
    const int32_t g0 = abs_i32(2 * ul + u + l - 4 * p);
    const int32_t g1 = abs_i32(ul + 3 * u - l - 3 * p);
    const int32_t g2 = 3 * abs_i32(u - l);
    const int32_t g3 = abs_i32(ul + 3 * l - u - 3 * p);
    int32_t code = 0, m = g0;
    if (g1 > m) { code = 1; m = g1; }
    if (g2 > m) { code = 2; m = g2; }
    if (g3 > m) { code = 3; m = g3; }
    return static_cast<int8_t>(m >= bound ? code : -1);
}

}  // namespace cac
