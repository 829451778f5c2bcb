#include <gtest/gtest.h>

#include <cstring>

#include "lateral.h"
#include "tuning.h"

namespace {

using namespace cactool;

cac_lateral_model_t sample_model() {
    cac_lateral_model_t m;
    cac_lateral_model_identity(&m);
    m.centerX = -0.0123456789012345;
    m.centerY = 1.0 / 3;
    m.red = {0.0012345678901234567, -2.5e-5};
    m.blue = {-1.0 / 7000, 3e-300};
    return m;
}

TEST(LateralJson, ModelAndEstimateRoundTrip) {
    const cac_lateral_model_t m = sample_model();
    const cac_lateral_model_t back = parse_model(nlohmann::json::parse(model_json(m).dump()), "test");
    EXPECT_EQ(std::memcmp(&back, &m, sizeof(m)), 0);

    // An estimate's JSON loads as the model it would apply, confidence skipped.
    cac_lateral_estimate_t e{};
    e.size = sizeof(e);
    e.accepted = 1;
    e.model = m;
    e.fit = m;
    e.points = 321;
    e.redStdErr = 1.5e-5;
    const nlohmann::json j = nlohmann::json::parse(estimate_json(e, 3).dump(2));
    EXPECT_EQ(j["confidence"]["frames"], 3);
    EXPECT_EQ(j["confidence"]["accepted"], true);
    const cac_lateral_model_t loaded = parse_model(j, "test");
    EXPECT_EQ(std::memcmp(&loaded, &m, sizeof(m)), 0);

    // Refused: the identity is what applies, the fit is only reported.
    e.accepted = 0;
    cac_lateral_model_identity(&e.model);
    const cac_lateral_model_t refused = parse_model(nlohmann::json::parse(estimate_json(e, 1).dump()), "t");
    EXPECT_EQ(refused.red.k1, 0);
    EXPECT_EQ(refused.blue.k1, 0);

    // Optional terms default to zero.
    const cac_lateral_model_t brief = parse_model(
        nlohmann::json::parse(R"({"version": 1, "red": {"k1": 0.001}, "blue": {"k1": -0.002}})"), "t");
    EXPECT_EQ(brief.red.k1, 0.001);
    EXPECT_EQ(brief.red.k3, 0);
    EXPECT_EQ(brief.centerX, 0);
    EXPECT_EQ(brief.size, sizeof(cac_lateral_model_t));
}

TEST(LateralJson, ErrorsNameTheValue) {
    struct Case {
        const char *text, *message;
    };
    const Case cases[] = {
        {R"([1, 2])", "m: the lens model must be a JSON object"},
        {R"({"red": {"k1": 0}, "blue": {"k1": 0}})", "m: a lens model needs version, red and blue"},
        {R"({"version": 2, "red": {"k1": 0}, "blue": {"k1": 0}})", "m: version: only version 1 is known"},
        {R"({"version": 1, "red": {"k1": "0.1"}, "blue": {"k1": 0}})", "m: red.k1: expected a number"},
        {R"({"version": 1, "red": {"k3": 0.1}, "blue": {"k1": 0}})", "m: red: k1 is missing"},
        {R"({"version": 1, "red": 0.1, "blue": {"k1": 0}})", "m: red: expected an object with k1 and k3"},
        {R"({"version": 1, "red": {"k1": 0, "k2": 1}, "blue": {"k1": 0}})", "m: red.k2: unknown model value"},
        {R"({"version": 1, "red": {"k1": 0}, "blue": {"k1": 0}, "centre": 0})", "m: centre: unknown model value"},
    };
    for (const Case &c : cases) {
        try {
            parse_model(nlohmann::json::parse(c.text), "m");
            ADD_FAILURE() << c.text;
        } catch (const Error &e) {
            EXPECT_EQ(e.status, kUsage);
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

}  // namespace
