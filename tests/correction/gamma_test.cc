#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "cac.h"
#include "support/frames.h"
#include "support/log_capture.h"

namespace {

using cac_test::GammaCurve;
using cac_test::LogCapture;
using Table = std::array<uint8_t, 256>;

uint16_t entry(unsigned base, unsigned inc) { return static_cast<uint16_t>((inc << 8) | base); }

Table forward(const GammaCurve &c) {
    Table t;
    t.fill(0xEE);
    EXPECT_EQ(CalculateGamma_8(c.data(), t.data()), 0);
    return t;
}

Table inverse_ok(const GammaCurve &c) {
    Table t;
    t.fill(0xEE);
    EXPECT_EQ(CalculateInverseGamma(c.data(), t.data()), 0);
    return t;
}

TEST(Gamma, IdentityCurveGivesIdentityTables) {
    const GammaCurve c = cac_test::identity_curve();
    const Table f = forward(c), i = inverse_ok(c);
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(f[v], v) << v;
        ASSERT_EQ(i[v], v) << v;
    }
}

TEST(Gamma, ConstantCurve) {
    GammaCurve c;
    c.fill(entry(77, 0));
    const Table f = forward(c), i = inverse_ok(c);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(f[v], 77) << v;
    EXPECT_EQ(i[0], 0);
    for (int v = 1; v < 255; ++v) ASSERT_EQ(i[v], 128) << v;  // one run, mean position 512
    EXPECT_EQ(i[255], 255);
}

TEST(Gamma, InverseIndexesRunsNotLevels) {
    GammaCurve c;
    for (unsigned j = 0; j < 64; ++j) c[j] = entry(std::min(4 * j + 5, 255u), 4);
    const Table i = inverse_ok(c);
    for (int v = 0; v <= 249; ++v) ASSERT_EQ(i[v], v) << v;
    for (int v = 250; v <= 254; ++v) ASSERT_EQ(i[v], 253) << v;  // last run: positions 998..1023
    EXPECT_EQ(i[255], 255);
}

TEST(Gamma, ForwardRoundingAndClamp) {
    GammaCurve c = cac_test::identity_curve();
    c[3] = entry(10, 3);
    c[60] = entry(250, 20);
    const Table f = forward(c);
    EXPECT_EQ((std::array<int, 4>{f[12], f[13], f[14], f[15]}), (std::array<int, 4>{10, 11, 12, 12}));
    EXPECT_EQ((std::array<int, 4>{f[240], f[241], f[242], f[243]}),
              (std::array<int, 4>{250, 255, 255, 255}));
}

// A failed inverse build logs its message once, returns 1 and leaves the table alone.
TEST(Gamma, InverseFailsPastTwoHundredFiftySixRuns) {
    struct Case {
        const char *name;
        GammaCurve curve;
    };
    GammaCurve zigzag;
    zigzag.fill(0xFF00);  // base 0, increment 255: every position is a run
    GammaCurve dip = cac_test::identity_curve();
    dip[10] = entry(39, 4);  // falls from 40 back to 39: 258 runs
    const Case cases[] = {{"zigzag", zigzag}, {"dip", dip}};

    for (const Case &k : cases) {
        Table t;
        for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(255 - v);
        const Table before = t;
        LogCapture log;
        EXPECT_EQ(CalculateInverseGamma(k.curve.data(), t.data()), 1) << k.name;
        EXPECT_EQ(t, before) << k.name;
        const auto entries = log.entries();
        ASSERT_EQ(entries.size(), 1u) << k.name;
        EXPECT_EQ(entries[0].prio, 6);
        EXPECT_EQ(entries[0].tag, "cac_oem");
        EXPECT_EQ(entries[0].text, "hdrSetParameter: Gamma table inverse calculation failed \n");
    }

    // The forward builder takes the same zigzag curve.
    const Table f = forward(zigzag);
    for (int j = 0; j < 64; ++j) {
        ASSERT_EQ(f[4 * j], 0);
        ASSERT_EQ(f[4 * j + 1], 64);
        ASSERT_EQ(f[4 * j + 2], 128);
        ASSERT_EQ(f[4 * j + 3], 191);
    }
}

TEST(Gamma, ExactlyTwoHundredFiftySevenRunsSucceeds) {
    GammaCurve c = cac_test::identity_curve();
    c[10] = entry(39, 4);
    c[63] = entry(252, 32);  // skips level 253: one run fewer, 257 in all
    LogCapture log;
    Table zeros, ones;  // every entry written: both prefills give the same table
    zeros.fill(0x00);
    ones.fill(0xFF);
    EXPECT_EQ(CalculateInverseGamma(c.data(), zeros.data()), 0);
    EXPECT_EQ(CalculateInverseGamma(c.data(), ones.data()), 0);
    EXPECT_EQ(zeros, ones);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(zeros[255], 255);
    EXPECT_EQ(zeros[30], 30);   // runs before the dip keep their levels
    EXPECT_EQ(zeros[100], 98);  // the dip added two runs before this one
}

}  // namespace
