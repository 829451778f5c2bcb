#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "lateral.h"
#include "library.h"
#include "measure.h"
#include "sample.h"
#include "tuning.h"

namespace {

using namespace cactool;

// The identity call comes first so that the fields not set below also hold defined values. Numbers
// such as 1.0 / 3 and 3e-300 have no short decimal form or have an extreme exponent, so a writer
// that rounds its digits fails the byte comparison.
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
    // Going through dump() and a second parse puts the doubles through decimal text, which handing
    // over the JSON object directly would skip.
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
    // e.fit still holds the sample's nonzero k1, so the zeros expected below also show that the
    // loader takes the model and not the fit.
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

// Each text is well-formed JSON, so the error has to come from parse_model. The label "m" passed
// to it must lead the message, and the whole message is compared, so any rewording there needs the
// same change here.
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
            // Reached only when parse_model accepts a bad text. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const Error &e) {
            EXPECT_EQ(e.status, kUsage);
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

}  // namespace

// The command line: calibrate, and --lateral on correct and evaluate.
#include "helpers.h"
#include "io.h"
#include "measure.h"
#include "sample.h"

namespace {

using namespace cactool_test;

// The file kind follows from the name in path, so the same helper writes raw NV21 and PNG.
void write_chart(const std::string &path, double shift, uint32_t w, uint32_t h) {
    const Frame f = render(chart_scene(w, h), w, h, shift, ChromaOrder::CrCb);
    auto wr = open_writer(path, kind_of(path, "", "test").kind, {});
    wr->write(f, "");
    wr->commit();
}

TEST(LateralCli, CalibratePrintsAModelThatCorrectApplies) {
    TempDir dir;
    // Two captures of one lens, a raw frame and a PNG.
    write_chart(dir / "a.nv21", 2.0, 480, 360);
    write_chart(dir / "b.png", 2.0, 480, 360);
    // The / operator binds tighter than +, so each path is joined before the quotes go around it.
    // The raw frame carries no dimensions of its own, hence --size.
    RunResult r = run_tool("calibrate '" + dir / "a.nv21" + "' '" + dir / "b.png" + "' --size 480x360", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["confidence"]["accepted"], true) << r.out << r.err;
    EXPECT_EQ(j["confidence"]["frames"], 2);
    // 2 px at the corners of a 480x360 frame is a magnification of 2 / 300.
    EXPECT_NEAR(j["red"]["k1"].get<double>(), 2.0 / 300, 0.0015);
    // Half the diagonal of 480x360 is sqrt(240² + 180²) = 300 px, so 2 / 300 is about 0.0067. The
    // tolerance admits magnitudes from about 0.0052 to 0.0082, which rules out zero and a swapped
    // sign.
    EXPECT_NEAR(j["blue"]["k1"].get<double>(), -2.0 / 300, 0.0015);
    // The notes for each frame go to standard error, since standard output was parsed above as one
    // JSON document.
    EXPECT_NE(r.err.find("b.png: frame 0: accepted"), std::string::npos) << r.err;

    // Written to a file, it is what correct applies, frame by frame.
    ASSERT_EQ(run_tool("calibrate '" + dir / "b.png" + "' -o '" + dir / "lens.json" + "'", dir).status, 0);
    r = run_tool("correct '" + dir / "a.nv21" + "' '" + dir / "fixed.nv21" + "' --size 480x360 --stats --lateral '" +
                     dir / "lens.json" + "'",
                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame 0: lateral red k1 +0.00"), std::string::npos) << r.out;
    // And it lowers the edge-band error against the unfringed chart.
    write_chart(dir / "clean.nv21", 0, 480, 360);
    // The clean chart is the reference and the other two are measured against it. awk drops the
    // heading line and keeps the second column, leaving one number for a.nv21 and then one for
    // fixed.nv21.
    r = run_tool("measure '" + dir / "clean.nv21" + "' '" + dir / "a.nv21" + "' '" + dir / "fixed.nv21" +
                     "' --size 480x360 | awk 'NR > 1 { print $2 }'",
                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    double before = 0, after = 0;
    // Both numbers must be read: with only the first, after would stay 0 and the comparison below
    // would pass for nothing.
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &before, &after), 2) << r.out;
    // The error has to fall by more than a fifth: from 5.0, for example, to below 4.0.
    EXPECT_LT(after, 0.8 * before) << r.out;
}

// After a model that moves something the residual stage runs unless --residual off,
// and lowers the edge-band error further; a value other than on or off is refused.
TEST(LateralCli, ResidualStageAfterAMovingModelUnlessOff) {
    TempDir dir;
    write_chart(dir / "a.nv21", 1.5, 480, 360);
    write_chart(dir / "clean.nv21", 0, 480, 360);
    {
        std::ofstream(dir / "lens.json") << R"({"version": 1, "red": {"k1": 0.005}, "blue": {"k1": -0.005}})";
    }
    const std::string in = "'" + dir / "a.nv21" + "' ", lens = " --size 480x360 --lateral '" + dir / "lens.json" + "'";
    ASSERT_EQ(run_tool("correct " + in + "'" + dir / "on.nv21" + "'" + lens, dir).status, 0);
    ASSERT_EQ(run_tool("correct " + in + "'" + dir / "off.nv21" + "'" + lens + " --residual off", dir).status, 0);
    EXPECT_NE(read_bytes(dir / "on.nv21"), read_bytes(dir / "off.nv21"));
    RunResult r = run_tool("measure '" + dir / "clean.nv21" + "' '" + dir / "off.nv21" + "' '" + dir / "on.nv21" +
                               "' --size 480x360 | awk 'NR > 1 { print $2 }'",
                           dir);
    ASSERT_EQ(r.status, 0) << r.err;
    double off = 0, on = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%lf %lf", &off, &on), 2) << r.out;
    EXPECT_LT(on, off) << r.out;
    r = run_tool("correct " + in + "'" + dir / "x.nv21" + "'" + lens + " --residual maybe", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--residual"), std::string::npos) << r.err;
}

TEST(LateralCli, IdentityModelChangesNothingAndAutoFollowsAClip) {
    TempDir dir;
    write_chart(dir / "a.nv21", 1.5, 320, 240);
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the tool opens the file.
        std::ofstream(dir / "id.json") << R"({"version": 1, "red": {"k1": 0}, "blue": {"k1": 0}})";
    }
    // An identity model: the plain tuning, and not a byte changed by the realignment.
    const std::string in = "'" + dir / "a.nv21" + "' ";
    ASSERT_EQ(run_tool("correct " + in + "'" + dir / "off.nv21" + "' --size 320x240 --lateral off", dir).status, 0);
    ASSERT_EQ(run_tool("correct " + in + "'" + dir / "id.nv21" + "' --size 320x240 --lateral '" + dir / "id.json" + "'",
                       dir)
                  .status,
              0);
    EXPECT_EQ(read_bytes(dir / "off.nv21"), read_bytes(dir / "id.nv21"));

    // A clip of three frames: one estimate per frame, each line naming the smoothed model.
    std::vector<uint8_t> clip;
    // Raw NV21 frames simply follow one another: 320 * 240 * 3 / 2 = 115200 bytes each, 345600 for
    // the clip.
    for (int i = 0; i < 3; ++i) {
        const std::vector<uint8_t> b = read_bytes(dir / "a.nv21");
        clip.insert(clip.end(), b.begin(), b.end());
    }
    write_bytes(dir / "clip.nv21", clip);
    const RunResult r = run_tool("correct '" + dir / "clip.nv21" + "' '" + dir / "out.nv21" +
                                     "' --size 320x240 --stats --lateral auto",
                                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Half the diagonal is 200 px here, so a shift of 1.5 px gives a k1 near 0.0075, which fits
    // the +0.0 prefix without pinning the digits.
    for (const char *line : {"frame 0: lateral red k1 +0.0", "frame 2: lateral red k1 +0.0", "; accepted: fit red"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(read_bytes(dir / "out.nv21"), clip);
}

TEST(LateralCli, Errors) {
    TempDir dir;
    write_chart(dir / "a.nv21", 1.5, 64, 48);
    {
        std::ofstream(dir / "big.json") << R"({"version": 1, "red": {"k1": 0.5}, "blue": {"k1": 0}})";
        std::ofstream(dir / "far.json") << R"({"version": 1, "centerY": -0.3, "red": {"k1": 0}, "blue": {"k1": 0}})";
        std::ofstream(dir / "cubic.json") << R"({"version": 1, "red": {"k1": 0}, "blue": {"k1": 0.02, "k3": 0.0201}})";
        std::ofstream(dir / "bad.json") << R"({"version": 1, "red": {"k1": 0}})";
        std::ofstream(dir / "empty.nv21");
    }
    const std::string in = "'" + dir / "a.nv21" + "' '" + dir / "out.nv21" + "' --size 64x48 ";
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"correct " + in + "--lateral '" + dir / "nope.json" + "'", 2, "nope.json: cannot open the lens model"},
        {"correct " + in + "--lateral '" + dir / "bad.json" + "'", 2, "a lens model needs version, red and blue"},
        // Refused as it is loaded, the file and the term named, before any frame.
        {"correct " + in + "--lateral '" + dir / "big.json" + "'", 2, "big.json: red.k1: 0.5 is out of range -0.02 to 0.02"},
        {"correct " + in + "--lateral '" + dir / "far.json" + "'", 2, "far.json: centerY: -0.3 is out of range -0.25 to 0.25"},
        {"correct " + in + "--lateral '" + dir / "cubic.json" + "'", 2, "cubic.json: blue.k3: 0.0201 is out of range"},
        {"evaluate --width 64 --shifts 0 --lateral '" + dir / "big.json" + "'", 2, "big.json: red.k1: 0.5 is out of range"},
        {"calibrate '" + dir / "a.nv21" + "' --size 64x48 --points 10", 2, "--points"},
        {"calibrate '" + dir / "nope.png" + "'", 2, "nope.png: cannot open"},
        {"calibrate '" + dir / "a.nv21" + "' '" + dir / "empty.nv21" + "' --size 64x48", 2, "empty.nv21: is empty"},
        {"evaluate --width 64 --shifts 0 --lateral '" + dir / "nope.json" + "'", 2, "cannot open the lens model"},
        {"evaluate --width 64 --shifts 0 --references clean", 2,
         "--references clean: expected cleaned or as-is"},
    };
    for (const Case &c : cases) {
        const RunResult r = run_tool(c.args, dir);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
    EXPECT_FALSE(exists(dir / "out.nv21"));
}

// Frames wider or taller than the realignment takes (the tool takes up to 65535): correct
// leaves them to the edge correction with one notice per file, as --lateral off does;
// calibrate skips them, and fails when nothing is left to measure.
TEST(LateralCli, FramesLargerThanTheRealignmentTakes) {
    TempDir dir;
    write_bytes(dir / "wide.nv21", std::vector<uint8_t>(size_t(32770) * 2 * 3 / 2, 0));
    write_bytes(dir / "tall.nv21", std::vector<uint8_t>(size_t(32770) * 2 * 3 / 2 * 2, 0));  // two frames
    write_chart(dir / "chart.png", 2.0, 480, 360);
    {
        std::ofstream(dir / "lens.json") << R"({"version": 1, "red": {"k1": 0.004}, "blue": {"k1": -0.004}})";
    }
    struct Case {
        std::string file, size, lateral;
    } cases[] = {{"wide.nv21", "32770x2", "auto"}, {"wide.nv21", "32770x2", "'" + dir / "lens.json" + "'"},
                 {"tall.nv21", "2x32770", "auto"}, {"tall.nv21", "2x32770", "'" + dir / "lens.json" + "'"}};
    for (const Case &c : cases) {
        const std::string in = "'" + dir / c.file + "' ";
        ASSERT_EQ(run_tool("correct " + in + "'" + dir / "off.nv21" + "' --size " + c.size + " --lateral off", dir).status, 0);
        const RunResult r = run_tool("correct " + in + "'" + dir / "out.nv21" + "' --size " + c.size +
                                         " --stats --lateral " + c.lateral,
                                     dir);
        ASSERT_EQ(r.status, 0) << c.file << " " << c.lateral << "\n" << r.err;
        const std::string notice = c.file + ": frame 0: " + c.size +
                                   " is wider or taller than the lateral realignment takes (32768): corrected without it";
        EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frame 1:"), std::string::npos) << "one notice per file\n" << r.err;
        EXPECT_NE(r.out.find("frame 0: lateral left the frame alone (" + c.size +
                             " is wider or taller than it takes (32768))\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_bytes(dir / "out.nv21"), read_bytes(dir / "off.nv21")) << c.file << " " << c.lateral;
    }

    RunResult r = run_tool("calibrate '" + dir / "tall.nv21" + "' --size 2x32770", dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("tall.nv21: frame 0: 2x32770 is wider or taller than the lateral realignment takes (32768): "
                         "skipped"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("no frame of the captures can be measured: each of the 2 is wider or taller than 32768"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    r = run_tool("calibrate '" + dir / "chart.png" + "' '" + dir / "wide.nv21" + "' --size 32770x2", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("wide.nv21: frame 0: 32770x2 is wider or taller"), std::string::npos) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["confidence"]["frames"], 1) << r.out;
}

// No input file is needed here. The test looks for the two labels only and does not judge the
// figures printed with them.
TEST(LateralCli, EvaluateShowsBothStages) {
    TempDir dir;
    const RunResult r = run_tool("evaluate --width 320 --shifts 0,2 --lateral chart", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("realigned"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chart real."), std::string::npos) << r.out;
}

// A photograph with lateral aberration of its own gets it undone in the references (and
// reports it), unless told to keep the pictures as they are.
TEST(LateralCli, EvaluateUndoesAPhotographsOwnAberration) {
    TempDir dir;
    write_frame_png(dir / "own.png", render(chart_scene(480, 360), 480, 360, 1.5, ChromaOrder::CrCb));
    write_frame_png(dir / "none.png", render(chart_scene(480, 360), 480, 360, 0, ChromaOrder::CrCb));
    const std::string photos = "'" + dir / "own.png" + "' '" + dir / "none.png" + "' --width 480 --shifts 0";
    RunResult r = run_tool("evaluate " + photos, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("reference own.png"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("reference none.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 of 2 photographs"), std::string::npos) << r.out;
    r = run_tool("evaluate " + photos + " --references as-is", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("reference own.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("as they are"), std::string::npos) << r.out;
}

// sample --photo: the photograph at the width asked and its own aspect, fringed as asked.
TEST(LateralCli, SampleOfAPhotograph) {
    TempDir dir;
    write_frame_png(dir / "in.png", render(chart_scene(200, 100), 200, 100, 0, ChromaOrder::CrCb));
    ASSERT_EQ(run_tool("sample '" + dir / "out.png" + "' --clean '" + dir / "clean.png" + "' --photo '" + dir / "in.png" +
                           "' --size 96x16 --shift 2",
                       dir)
                  .status,
              0);
    Frame out, clean;
    open_reader(dir / "out.png", "", RawLayout{})->next(out);
    open_reader(dir / "clean.png", "", RawLayout{})->next(clean);
    EXPECT_EQ(out.width, 96u);
    EXPECT_EQ(out.height, 48u);
    EXPECT_GT(fringe(out, clean, edge_band(clean)).band, 1.0);
    const RunResult r = run_tool("sample '" + dir / "x.png" + "' --photo '" + dir / "none.png" + "'", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("none.png: cannot open"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "x.png"));
}

// The photographs' gate realigns the sample chart at 1920x1080 with 1.0 px (k1 9e-4) in full,
// and leaves alone the small fit of the unfringed chart.
TEST(LateralGate, PhotographsGateRealignsSmallFringesInFull) {
    const uint32_t w = 1920, h = 1080;
    const cac_lateral_estimate_options_t gate = photo_gate();
    for (double shift : {0.0, 1.0}) {
        Frame f = render(chart_scene(w, h), w, h, shift, ChromaOrder::CrCb);
        const cac_lateral_frame_t view = lateral_view(f);
        cac_lateral_estimate_t e{};
        e.size = sizeof(e);
        ASSERT_EQ(cac_lateral_estimate(&view, &gate, &e), 0);
        if (shift == 0) {
            EXPECT_EQ(cac_lateral_model_is_identity(&e.model, w, h), 1) << estimate_line(e);
            continue;
        }
        EXPECT_EQ(e.acceptedChannels, 3u) << estimate_line(e);
        EXPECT_DOUBLE_EQ(e.model.red.k1, e.fit.red.k1);
        EXPECT_DOUBLE_EQ(e.model.blue.k1, e.fit.blue.k1);
        EXPECT_NEAR(e.model.red.k1, shift / std::hypot(w / 2.0, h / 2.0), 2e-4);
    }
}

// The default path's residual stage (kResidualRuns calls with residual_options()) leaves
// less fringe on the realigned chart than one call at the library's defaults, and on the
// unfringed chart, realigned by the same model, adds next to nothing.
TEST(LateralPipeline, ResidualPassesRemoveMoreThanOneAtTheLibraryDefaults) {
    const uint32_t w = 640, h = 480;
    const Frame clean = render(chart_scene(w, h), w, h, 0, ChromaOrder::CrCb);
    const std::vector<uint8_t> band = edge_band(clean);
    Library lib(false);
    for (double shift : {1.0, 2.0}) {
        const Frame fringed = render(chart_scene(w, h), w, h, shift, ChromaOrder::CrCb);
        LateralChoice choice;
        choice.mode = LateralChoice::Mode::Model;
        cac_lateral_model_identity(&choice.model);
        choice.model.red.k1 = shift / std::hypot(w / 2.0, h / 2.0);
        choice.model.blue.k1 = -choice.model.red.k1;
        Frame path = fringed;
        ASSERT_EQ(Realigner(lib, choice, 4).process(path).status, 0);
        choice.residual = false;
        Frame once = fringed;
        ASSERT_EQ(Realigner(lib, choice, 4).process(once).status, 0);
        const double realigned = fringe(once, clean, band).band;
        cac_residual_request_t q{};
        q.size = sizeof(q);
        q.frame = lateral_view(once);
        q.numThreads = 4;
        cac_residual_options_default(&q.options);
        ASSERT_EQ(cac_residual_apply(&q), 0);
        const double one = fringe(once, clean, band).band, both = fringe(path, clean, band).band;
        EXPECT_LT(one, realigned) << "shift " << shift;
        EXPECT_LT(both, 0.97 * one) << "shift " << shift << ": realigned " << realigned;
        // The unfringed chart through the same model and stage gains little error.
        Frame plain = clean;
        choice.residual = true;
        ASSERT_EQ(Realigner(lib, choice, 4).process(plain).status, 0);
        choice.residual = false;
        Frame plainAlone = clean;
        ASSERT_EQ(Realigner(lib, choice, 4).process(plainAlone).status, 0);
        EXPECT_LT(fringe(plain, clean, band).band - fringe(plainAlone, clean, band).band, 0.1) << "shift " << shift;
    }
}

}  // namespace

namespace {

using namespace cactool;

// The fringe median follows the applied model's strength: only a model that shifts red or
// blue at the corners by kMedianMinShift or more gets it, whatever the channel, its sign
// or its cubic term; a range of 0 never does.
TEST(LateralPipeline, FringeMedianOnlyAfterAStrongEnoughModel) {
    const uint32_t w = 960, h = 720;
    const double n = std::hypot(w / 2.0, h / 2.0);
    struct Case {
        double redK1, redK3, blueK1, blueK3;
        uint32_t range;
        bool median;
    } cases[] = {
        {0.5 / n, 0, -0.5 / n, 0, 100, false},      // a calibrated 0.5 px
        {0.99 / n, 0, 0, 0, 100, false},            // just below
        {1.0 / n, 0, 0, 0, 100, true},              // at the bar
        {0, 0, -1.5 / n, 0, 100, true},             // blue alone, shrunk
        {0.6 / n, 0.6 / n, 0, 0, 100, true},        // k1 and k3 together
        {1.6 / n, -0.8 / n, 0, 0, 100, false},      // a cubic term that takes most back
        {2.5 / n, 0, -2.5 / n, 0, 0, false},        // off
    };
    const cac_residual_options_t plain = residual_options();
    for (const Case &c : cases) {
        cac_lateral_model_t m;
        cac_lateral_model_identity(&m);
        m.red = {c.redK1, c.redK3}, m.blue = {c.blueK1, c.blueK3};
        const cac_residual_options_t o = residual_options(m, w, h, c.range);
        const std::string what = "shift " + std::to_string(corner_shift(m, w, h)) + " range " + std::to_string(c.range);
        EXPECT_EQ(o.medianBefore, c.median ? c.range : 0) << what;
        EXPECT_EQ(o.medianAfter, c.median ? c.range : 0) << what;
        EXPECT_EQ(o.edgeStep, plain.edgeStep) << what;
        EXPECT_EQ(o.lineDepth, plain.lineDepth) << what;
        EXPECT_EQ(o.overshoot, plain.overshoot) << what;
    }
}

}  // namespace

namespace {

using namespace cactool;

// The photographs' gate takes a standard error above CAC_LATERAL_PHOTO_MAX_STDERR (up to
// kPhotoLooseStdErr) only for a k1 of kPhotoMinSignificance standard errors or more, per
// channel: a noisy fit of a clearly fringed photograph is taken, a noisy small one (as an
// aberration-free photograph's) is not, and refusals say why.
TEST(LateralGate, NoisyFitsOnlyWhenSignificant) {
    const double bar = CAC_LATERAL_PHOTO_MAX_STDERR, loose = kPhotoLooseStdErr;
    ASSERT_EQ(photo_gate().maxStdErr, loose);
    struct Case {
        double redK1, redSe, blueK1, blueSe;
        uint32_t accepted;  // channels left
    } cases[] = {
        {3e-3, 2.1e-4, -3e-3, 3.6e-4, 3},     // both well beyond 8 standard errors
        {2e-3, 2.3e-4, -2e-3, 3.7e-4, 1},     // blue at 5.4 of them
        {1.5e-3, 1.9e-4, 1.5e-3, 2.4e-4, 1},  // red within the bar, blue at 6.3
        {-2.01e-3, 3e-4, 1e-3, 2.5e-4, 0},    // an aberration-free photograph's fit, at 6.7 and 4
        {1.6e-3, bar, -1.6e-3, bar, 3},       // at the bar: no significance asked
    };
    for (const Case &c : cases) {
        cac_lateral_estimate_t e{};
        e.size = sizeof e;
        cac_lateral_model_identity(&e.fit);
        e.fit.red.k1 = c.redK1, e.fit.blue.k1 = c.blueK1;
        e.model = e.fit;
        e.redStdErr = c.redSe, e.blueStdErr = c.blueSe;
        e.points = 1000, e.sectors = 4, e.redInliers = e.blueInliers = 500;
        e.accepted = 1, e.acceptedChannels = 3;
        significance_gate(e, bar, kPhotoMinSignificance);
        const std::string what = estimate_line(e);
        EXPECT_EQ(e.acceptedChannels, c.accepted) << what;
        EXPECT_EQ(e.accepted, c.accepted ? 1u : 0u) << what;
        EXPECT_EQ(e.model.red.k1, (c.accepted & 1) ? c.redK1 : 0) << what;
        EXPECT_EQ(e.model.blue.k1, (c.accepted & 2) ? c.blueK1 : 0) << what;
        for (int ch = 0; ch < 2; ++ch) {
            const std::string why = channel_refusal(e, photo_gate(), ch);
            if (c.accepted & (1u << ch))
                EXPECT_EQ(why, "") << what;
            else
                EXPECT_NE(why.find("under 8 of them"), std::string::npos) << why;
        }
    }
}

}  // namespace
