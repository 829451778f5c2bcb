// Helpers shared by the benchmark families.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cac_bench {

// Evicts the data caches by walking a buffer larger than any last-level cache.
inline void flush_caches() {
    static std::vector<uint8_t> junk(64u << 20, 1);
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < junk.size(); i += 64) {
        junk[i] = static_cast<uint8_t>(junk[i] + 1);
        sink = static_cast<uint8_t>(sink + junk[i]);
    }
    (void)sink;
}

}  // namespace cac_bench
