// Forward and inverse 8-bit gamma tables from the host's packed 64-entry curve.
#include <cstdint>
#include <cstring>

#include "cac.h"
#include "common/log.h"

namespace {

// An entry holds the level at its start in the low byte and the rise over its span in the high
// byte.
inline uint32_t base_of(uint16_t e) { return e & 0xFFu; }
inline uint32_t increment_of(uint16_t e) { return e >> 8; }

}  // namespace

extern "C" {

CAC_API int32_t CalculateGamma_8(const uint16_t *pGamma16, uint8_t *pTable) {
    for (uint32_t j = 0; j < 64; ++j) {
        const uint32_t base = base_of(pGamma16[j]);
        const uint32_t inc = increment_of(pGamma16[j]);
        for (uint32_t k = 0; k < 4; ++k) {
            // Entry 0x0810 (base 16, rise 8) gives 16, 18, 20 and 22. The sum can pass 255, so it
            // is clamped before the narrowing.
            const uint32_t v = base + ((k * inc + 2) >> 2);
            pTable[4 * j + k] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return 0;
}

CAC_API int32_t CalculateInverseGamma(const uint16_t *pGamma16, uint8_t *pTable) {
    // The curve at 1024 positions is walked as runs of equal neighbouring
    // levels; run n's mean position becomes table entry n.
    uint32_t means[256];
    uint32_t n = 0;
    uint32_t sum = 0, count = 0;
    uint32_t prev = 0;
    for (uint32_t p = 0; p < 1024; ++p) {
        const uint16_t e = pGamma16[p >> 4];
        const uint32_t raw = base_of(e) + (((p & 15u) * increment_of(e) + 8) >> 4);
        const uint32_t level = raw > 255 ? 255 : raw;
        if (p == 0) {
            sum = 0;
            count = 1;
        } else if (level == prev) {
            sum += p;
            ++count;
        } else {
            if (n >= 256) {
                LOGE("hdrSetParameter: Gamma table inverse calculation failed \n");
                // pTable is written only after the walk, so this return leaves it as it was.
                return 1;
            }
            // Half the count is added to round the mean: positions 8 to 11 sum to 38, and (38 + 2)
            // / 4 = 10.
            means[n++] = (sum + count / 2) / count;
            sum = p;
            count = 1;
        }
        prev = level;
    }
    // The final run has no successor to close it; its mean also fills the entries left over.
    const uint32_t last = (sum + count / 2) / count;
    for (; n < 256; ++n) means[n] = last;

    pTable[0] = 0;
    pTable[255] = 255;
    for (uint32_t v = 1; v < 255; ++v) {
        // Positions 0..1023 are brought to 0..255 with rounding; 1022 would give 256, hence the
        // clamp.
        const uint32_t t = (means[v] + 2) >> 2;
        pTable[v] = static_cast<uint8_t>(t > 255 ? 255 : t);
    }
    return 0;
}

}  // extern "C"
