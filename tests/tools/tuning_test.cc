/*
 * Checks that a tuning survives a trip through JSON, that bad values are refused with a message
 * naming the field, and that gamma curves become usable tables. The tuning tests start from
 * Tuning::defaults() and change it through merge_json or by plain assignment. The curve tests get
 * packed curves from curve_by_name and hand them to CalculateGamma_8 and CalculateInverseGamma, so
 * they check the packing against the table code. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "cac.h"
#include "frame.h"
#include "tuning.h"

using namespace cactool;

TEST(Tuning, JsonReadsBackUnchanged) {
    Tuning t = Tuning::defaults();
    t.threshold.lumaTH = 77;
    t.threshold.rDiffHigh = 321;
    t.rGain = 140;
    t.dynamicEdgeTH = true;
    t.numThreads = 7;
    t.gammaR = curve_by_name("power:2.4", "test");
    t.gammaB = curve_by_name("linear", "test");
    t.gammaG.name.clear();  // as 64 packed values
    const std::string once = t.to_json().dump();
    Tuning u = Tuning::defaults();
    // u starts from the defaults, so a changed field that merge_json dropped would keep its
    // default value and the second dump would differ from the first.
    u.merge_json(nlohmann::json::parse(once), "test");
    EXPECT_EQ(u.to_json().dump(), once);
    EXPECT_EQ(u.gammaG.packed, t.gammaG.packed);
    EXPECT_EQ(u.gammaR.packed, t.gammaR.packed);
}

TEST(Tuning, ValuesOutOfRangeOrOfTheWrongTypeAreRefused) {
    struct Case {
        // expect is searched for anywhere in the message, so a row may leave out the source name;
        // the first row also pins the "f.json: " in front.
        const char *json, *expect;
    } cases[] = {
        {R"({"threshold": {"lumaTH": 300}})", "f.json: threshold.lumaTH: 300 is out of range 0 to 255"},
        {R"({"threshold": {"lumaTH": "bright"}})", "threshold.lumaTH: expected an integer 0 to 255, got string"},
        {R"({"threshold": {"edgeTH": 2.5}})", "threshold.edgeTH: expected an integer 0 to 255, got a fractional number"},
        {R"({"threshold": {"rgRatioMax": -1}})", "threshold.rgRatioMax: -1 is out of range"},
        {R"({"threshold": {"edgeTh": 20}})", "threshold.edgeTh: unknown tuning value"},
        {R"({"lumaTH": 20})", "lumaTH: unknown tuning value here (it belongs in \"threshold\")"},
        {R"({"numThreads": 9})", "numThreads: 9 is out of range 1 to 8"},
        {R"({"numThreads": 0})", "numThreads: 0 is out of range 1 to 8"},
        {R"({"rGain": -5})", "rGain: -5 is out of range 0 to 8421504"},
        {R"({"dynamicEdgeTH": "yes"})", "dynamicEdgeTH: expected true, false, 0 or 1"},
        {R"({"gamma": {"R": "sRGBB"}})", "gamma.R: unknown gamma curve 'sRGBB'"},
        {R"({"gamma": {"R": [1, 2, 3]}})", "gamma.R: a packed gamma curve has 64 values, got 3"},
        {R"({"gamma": {"Q": "srgb"}})", "gamma.Q: unknown curve (R, G or B)"},
        {R"({"gamma": "power:9"})", "the exponent of power:G must be 1.0 to 4.0"},
        {R"([1])", "the tuning must be a JSON object"},
    };
    for (const Case &c : cases) {
        // A fresh tuning for each row, so that whatever a refused merge leaves behind cannot
        // affect the next row.
        Tuning t = Tuning::defaults();
        try {
            t.merge_json(nlohmann::json::parse(c.json), "f.json");
            // ADD_FAILURE does not stop the test, so the rows after an accepted one still run.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const Error &e) {
            EXPECT_EQ(e.status, kUsage);
            EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.json << " -> " << e.what();
        }
    }
}

TEST(Tuning, AnyBlendSpanIsAcceptedButRatioWindowsMustBeOrdered) {
    // The library computes the reciprocal of spans wider than its table itself.
    Tuning t = Tuning::defaults();
    // The red span is the largest a 32-bit signed integer holds, the blue one 385; merge_json has
    // to take both without throwing.
    t.merge_json(nlohmann::json::parse(R"({"threshold": {"rDiffLow": 0, "rDiffHigh": 2147483647,
                                                         "bDiffLow": 10, "bDiffHigh": 395}})"),
                 "f.json");
    EXPECT_EQ(t.threshold.rDiffHigh, 2147483647);
    EXPECT_NO_THROW(t.validate("x"));
    // Assigned directly, past merge_json, so that validate alone has to notice the minimum being
    // one above the maximum.
    t.threshold.rgRatioMin = 113;
    t.threshold.rgRatioMax = 112;
    EXPECT_THROW(t.validate("x"), Error);
    // Back to the defaults first, or the red window broken above could cause the throw expected
    // for the blue one.
    t = Tuning::defaults();
    t.threshold.bgRatioMin = 500;
    t.threshold.bgRatioMax = 400;
    EXPECT_THROW(t.validate("x"), Error);
}

TEST(GammaCurves, NamedCurvesPackToTablesTheLibraryAccepts) {
    for (const char *name : {"srgb", "bt709", "linear", "power:2.2", "power:1.8"}) {
        const Curve c = curve_by_name(name, "test");
        uint8_t fwd[256], inv[256];
        EXPECT_EQ(CalculateGamma_8(c.packed.data(), fwd), 0) << name;
        ASSERT_EQ(CalculateInverseGamma(c.packed.data(), inv), 0) << name;
        // Equal neighbours are allowed, since rounding to 8 bits can give two inputs the same
        // output; a step down is not.
        for (int v = 1; v < 256; ++v) {
            EXPECT_GE(fwd[v], fwd[v - 1]) << name << " at " << v;
            EXPECT_GE(inv[v], inv[v - 1]) << name << " at " << v;
        }
        EXPECT_EQ(fwd[255], 255) << name;
    }
    // The linear curve is the identity both ways.
    const Curve lin = curve_by_name("linear", "test");
    uint8_t inv[256];
    CalculateInverseGamma(lin.packed.data(), inv);
    // Entries 250 to 255 are left unchecked.
    for (int v = 0; v < 250; ++v) EXPECT_EQ(inv[v], v);
}

TEST(GammaCurves, ShapesFollowTheirFormulas) {
    uint8_t t[256];
    CalculateGamma_8(curve_by_name("linear", "t").packed.data(), t);
    for (int v = 0; v < 252; ++v) EXPECT_EQ(t[v], v);
    CalculateGamma_8(curve_by_name("srgb", "t").packed.data(), t);
    // 128/255 is 0.502, and 1.055 * 0.502^(1/2.4) - 0.055 is 0.737, which times 255 gives 188.
    EXPECT_NEAR(t[128], 188, 1);  // sRGB of 0.502
    EXPECT_NEAR(t[32], 99, 2);
    CalculateGamma_8(curve_by_name("power:2.2", "t").packed.data(), t);
    // 0.502^(1/2.2) is 0.731, which times 255 gives 186.
    EXPECT_NEAR(t[128], 186, 1);
}

TEST(GammaCurves, PackedValuesParseFromACommaList) {
    const Curve srgb = curve_by_name("srgb", "t");
    std::string list;
    for (uint16_t v : srgb.packed) list += (list.empty() ? "" : ",") + std::to_string(v);
    EXPECT_EQ(parse_curve(list, "--gammaR").packed, srgb.packed);
    EXPECT_THROW(parse_curve("1,2,3", "--gammaR"), Error);
    EXPECT_THROW(parse_curve(list + ",5", "--gammaR"), Error);
    // Searching from index 2 passes over the comma behind a one-digit first value; "1,x" then
    // replaces the first two values and the count stays the same, leaving the letter as the only
    // reason to refuse.
    EXPECT_THROW(parse_curve("1,x" + list.substr(list.find(',', 2)), "--gammaR"), Error);
}
