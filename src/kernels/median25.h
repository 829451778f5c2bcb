// The median of 25 values by a network of min/max gates, for the vector forms of
// the fringe median: a lane each, the same 99 gates in every lane, no branches.
// Sorted pairs and triples merged step by step, where a merge does only what can
// still reach the 13th smallest; a gate whose min or max is never read again
// writes only the other (174 min/max in all). The result is in value 12. The
// median test runs it on every input of 0s and 1s, which covers all inputs (a
// network of min and max commutes with every monotone map).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cac {

struct MedianGate {
    uint8_t lo, hi;  // lo takes the min, hi the max
    uint8_t keep;
};

enum : uint8_t { kBoth, kMin, kMax };  // which of a gate's results are written

inline constexpr MedianGate kMedian25[] = {
    {0, 1, kBoth}, {3, 4, kBoth}, {2, 4, kBoth}, {2, 3, kBoth}, {6, 7, kBoth}, {5, 7, kBoth}, {5, 6, kBoth},
    {9, 10, kBoth}, {8, 10, kBoth}, {8, 9, kBoth}, {12, 13, kBoth}, {11, 13, kBoth}, {11, 12, kBoth},
    {15, 16, kBoth}, {14, 16, kBoth}, {14, 15, kBoth}, {18, 19, kBoth}, {17, 19, kBoth}, {17, 18, kBoth},
    {21, 22, kBoth}, {20, 22, kBoth}, {20, 21, kBoth}, {23, 24, kBoth}, {2, 5, kBoth}, {3, 6, kBoth}, {0, 6, kBoth},
    {0, 3, kBoth}, {4, 7, kBoth}, {1, 7, kBoth}, {1, 4, kBoth}, {11, 14, kBoth}, {8, 14, kBoth}, {8, 11, kBoth},
    {12, 15, kBoth}, {9, 15, kBoth}, {9, 12, kBoth}, {13, 16, kBoth}, {10, 16, kBoth}, {10, 13, kBoth},
    {20, 23, kBoth}, {17, 23, kBoth}, {17, 20, kBoth}, {21, 24, kBoth}, {18, 24, kBoth}, {18, 21, kBoth},
    {19, 22, kBoth}, {8, 17, kMax}, {9, 18, kBoth}, {0, 18, kBoth}, {0, 9, kMax}, {10, 19, kBoth}, {1, 19, kBoth},
    {1, 10, kBoth}, {11, 20, kBoth}, {2, 20, kBoth}, {2, 11, kMax}, {12, 21, kBoth}, {3, 21, kBoth}, {3, 12, kBoth},
    {13, 22, kBoth}, {4, 22, kMin}, {4, 13, kBoth}, {14, 23, kBoth}, {5, 23, kBoth}, {5, 14, kBoth},
    {15, 24, kBoth}, {6, 24, kMin}, {6, 15, kBoth}, {7, 16, kMin}, {7, 19, kMin}, {13, 21, kMin}, {15, 23, kMin},
    {7, 13, kMin}, {7, 15, kMin}, {1, 9, kMax}, {3, 11, kMax}, {5, 17, kMax}, {11, 17, kMax}, {9, 17, kMax},
    {4, 10, kBoth}, {6, 12, kBoth}, {7, 14, kBoth}, {4, 6, kBoth}, {4, 7, kMax}, {12, 14, kBoth}, {10, 14, kMin},
    {6, 7, kBoth}, {10, 12, kBoth}, {6, 10, kBoth}, {6, 17, kMax}, {12, 17, kBoth}, {7, 17, kMin}, {7, 10, kBoth},
    {12, 18, kBoth}, {7, 12, kMax}, {10, 18, kMin}, {12, 20, kBoth}, {10, 20, kMin}, {10, 12, kMax},
};

inline constexpr size_t kMedian25Gates = sizeof kMedian25 / sizeof kMedian25[0];
inline constexpr int kMedian25Result = 12;

}  // namespace cac
