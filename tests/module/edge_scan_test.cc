// Every form of the edge scan finds the same positions, in order, and counts
// the same edges as the byte-by-byte form: random blocks, none, all, and
// single edges at each place; rows of every length around the 16-code steps
// and the 255-step lanes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "module/edge_scan.h"

namespace {

// Gathers the positions in the order the scan reports them, so comparing two results also catches
// a swapped, repeated or missing position.
template <typename Scan>
std::vector<uint32_t> found(Scan scan, const int8_t *p) {
    std::vector<uint32_t> ks;
    scan(p, [&](uint32_t k) { ks.push_back(k); });
    return ks;
}

TEST(EdgeScan, EveryFormFindsTheSameEdges) {
    // A block is 16 codes: -1 is no edge, 0 to 3 are edges. The uniform blocks take both ends of
    // the edge range, since 0 must count as an edge too.
    std::vector<std::vector<int8_t>> blocks;
    blocks.push_back(std::vector<int8_t>(16, -1));
    blocks.push_back(std::vector<int8_t>(16, 0));
    blocks.push_back(std::vector<int8_t>(16, 3));
    for (int k = 0; k < 16; ++k) {
        // At k = 6, `one` has a lone edge of code 2 at position 6, and `hole` has edges everywhere
        // except there.
        std::vector<int8_t> one(16, -1), hole(16, 2);
        one[size_t(k)] = int8_t(k % 4);
        hole[size_t(k)] = -1;
        blocks.push_back(one);
        blocks.push_back(hole);
    }
    std::mt19937 rng(5);
    for (int n = 0; n < 2000; ++n) {
        std::vector<int8_t> b(16);
        // 0 leaves the block without edges and 4 fills it, as rng() % 4 is below 4 every time.
        const uint32_t density = rng() % 5;  // edges in about density / 4 of the codes
        for (int8_t &c : b) c = rng() % 4 < density ? int8_t(rng() % 4) : int8_t(-1);
        blocks.push_back(b);
    }
    const auto bytes = [](const int8_t *p, auto &&f) { cac::for_each_edge16_bytes(p, f); };
    const auto best = [](const int8_t *p, auto &&f) { cac::for_each_edge16(p, f); };
    for (const auto &b : blocks) {
        const std::vector<uint32_t> want = found(bytes, b.data());
        EXPECT_EQ(found(best, b.data()), want);
#if defined(CAC_EDGE_SCAN_WORDS)
        EXPECT_EQ(found([](const int8_t *p, auto &&f) { cac::for_each_edge16_words(p, f); }, b.data()), want);
#endif
#if defined(CAC_EDGE_SCAN_NEON)
        EXPECT_EQ(found([](const int8_t *p, auto &&f) { cac::for_each_edge16_neon(p, f); }, b.data()), want);
#endif
#if defined(CAC_EDGE_SCAN_SSE2)
        EXPECT_EQ(found([](const int8_t *p, auto &&f) { cac::for_each_edge16_sse2(p, f); }, b.data()), want);
#endif
    }
}

TEST(EdgeScan, EveryFormCountsTheSameEdges) {
    std::mt19937 rng(6);
    std::vector<int8_t> row(16 * 600 + 40);
    for (uint32_t density : {0u, 1u, 3u, 4u}) {
        for (int8_t &c : row) c = rng() % 4 < density ? int8_t(rng() % 4) : int8_t(-1);
        // With density 4, 255 steps of 16 bring a byte lane that gains one per step to 255, its
        // maximum; 256 steps would wrap it to 0 if it were not emptied in between.
        for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 31u, 33u, 255u * 16, 255u * 16 + 7, 256u * 16 + 1,
                           uint32_t(row.size()) - 3}) {
            // Two starts three bytes apart cannot both be 16-byte aligned. The longest n is the
            // row size less 3, so from offset 3 it ends exactly at the row's end.
            for (uint32_t at : {0u, 3u}) {
                const int8_t *p = row.data() + at;
                const uint32_t want = cac::count_edges_row_bytes(p, n);
                EXPECT_EQ(cac::count_edges_row(p, n), want) << n;
#if defined(CAC_EDGE_SCAN_NEON)
                EXPECT_EQ(cac::count_edges_row_neon(p, n), want) << n;
#endif
#if defined(CAC_EDGE_SCAN_SSE2)
                EXPECT_EQ(cac::count_edges_row_sse2(p, n), want) << n;
#endif
            }
        }
    }
}

}  // namespace
