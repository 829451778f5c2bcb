// ffmpeg as a client: the README's pipelines, run as they stand, against cactool run from
// file to file on the frames ffmpeg gives. The README block is marked by the line
//   <!-- ffmpeg pipelines: run by tests/tools/ffmpeg_test.cc -->
// before its fence; "clip.mkv" and "1920x1080" in it stand for the clip made here and its size.
// Without ffmpeg the tests are skipped, except under CI (CI set), where they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "helpers.h"

using namespace cactool_test;

namespace {

bool have_ffmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

#define REQUIRE_FFMPEG()                                                                               \
    do {                                                                                               \
        if (!have_ffmpeg()) {                                                                          \
            if (std::getenv("CI")) FAIL() << "ffmpeg is missing (scripts/deps.sh video installs it)"; \
            GTEST_SKIP() << "ffmpeg is missing (scripts/deps.sh video installs it)";                  \
        }                                                                                              \
    } while (0)

// The sample chart (with lateral aberration, so that both stages change it) as a lossless
// clip of three frames.
void make_clip(const TempDir &dir, const std::string &size) {
    const RunResult r = run_script("cd '" + dir.path() + "' && $T sample --size " + size +
                                       " chart.png >/dev/null && ffmpeg -nostdin -v error -loop 1 -i chart.png"
                                       " -frames:v 3 -pix_fmt yuv420p -c:v ffv1 clip.mkv",
                                   dir);
    ASSERT_EQ(r.status, 0) << r.err;
}

class FfmpegPipelines : public ::testing::TestWithParam<const char *> {};

TEST_P(FfmpegPipelines, EqualTheFileToFileRun) {
    REQUIRE_FFMPEG();
    const std::string size = GetParam();
    const std::string script = readme_block("<!-- ffmpeg pipelines: run by tests/tools/ffmpeg_test.cc -->");
    ASSERT_NE(script.find("clip.mkv"), std::string::npos) << "README.md has no marked ffmpeg block";
    TempDir dir;
    make_clip(dir, size);
    if (HasFatalFailure()) return;

    // bash for pipefail: a failing stage fails the line, not only the last one.
    write_bytes(dir / "pipelines.sh", [&] {
        const std::string body = "set -e -o pipefail\n" + replace_all(script, "1920x1080", size);
        return std::vector<uint8_t>(body.begin(), body.end());
    }());
    const RunResult piped = run_script("cd '" + dir.path() + "' && export T && bash pipelines.sh </dev/null", dir);
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(piped.err, "");

    // Each pipeline: the frames ffmpeg hands over as a file, the file-to-file run, and the
    // layout in which both sides are compared.
    struct Case {
        const char *out, *ffmpeg_out, *in, *ref, *flags, *compare_fmt;
    } cases[] = {
        {"out-nv12.mkv", "-f rawvideo -pix_fmt nv12", "in.nv12", "ref.nv12", "--size", "nv12"},
        {"out-y4m.mkv", "-f yuv4mpegpipe -pix_fmt yuv420p", "in.y4m", "ref.y4m", "", "yuv420p"},
        {"out-yuv420p.mkv", "-f rawvideo -pix_fmt yuv420p", "in.yuv", "ref.yuv", "--pix-fmt yuv420p --size", "yuv420p"},
        {"out-yuvj420p.mkv", "-f rawvideo -pix_fmt yuvj420p", "inj.yuv", "refj.yuv", "--pix-fmt yuvj420p --size", "yuvj420p"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        ASSERT_NE(script.find(c.out), std::string::npos) << "the README block makes no " << c.out;
        const std::string flags = std::string(c.flags) + (*c.flags ? " " + size : ""), in = c.in, ref = c.ref,
                          fmt = c.compare_fmt;
        // The raw files are read back as the layout they were written in.
        const std::string demux = *c.flags ? "-f rawvideo -pix_fmt " + fmt + " -s " + size + " " : "";
        const RunResult r = run_script(
            "cd '" + dir.path() + "' && set -e\nffmpeg -nostdin -v error -i clip.mkv " + c.ffmpeg_out + " " + in + "\n$T correct " + in + " " + ref +
                " " + flags + " >/dev/null\n"
                // Both sides decoded to raw frames of one layout by ffmpeg itself.
                "ffmpeg -nostdin -v error " + demux + "-i " + ref + " -f rawvideo -pix_fmt " + fmt + " want.raw\n"
                "ffmpeg -nostdin -v error " + demux + "-i " + in + " -f rawvideo -pix_fmt " + fmt + " before.raw\n"
                "ffmpeg -nostdin -v error -i " + c.out + " -f rawvideo -pix_fmt " + fmt + " got.raw\n",
            dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> want = read_bytes(dir / "want.raw"), got = read_bytes(dir / "got.raw"),
                                   before = read_bytes(dir / "before.raw");
        uint32_t w = 0, h = 0;
        ASSERT_EQ(std::sscanf(size.c_str(), "%ux%u", &w, &h), 2);
        const size_t frame = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
        EXPECT_EQ(want.size(), 3 * frame);
        EXPECT_TRUE(got == want) << "the pipeline's frames differ from the file-to-file run's (" << got.size()
                                 << " and " << want.size() << " bytes)";
        EXPECT_FALSE(before == want) << "the correction changed nothing: the comparison shows nothing";
        std::remove((dir / "want.raw").c_str());
        std::remove((dir / "got.raw").c_str());
        std::remove((dir / "before.raw").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(EvenAndOddWidths, FfmpegPipelines, ::testing::Values("160x120", "161x121"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             return std::string(p.param[2] == '0' ? "Even" : "Odd");
                         });

}  // namespace

namespace {

// The edge band's mean chroma error of `file` against `clean`, as `cactool measure` prints it.
double band_error(const TempDir &dir, const std::string &clean, const std::string &file) {
    const RunResult r = run_script("cd '" + dir.path() + "' && $T measure " + clean + " " + file, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line, name;
    double band = -1;
    while (std::getline(in, line))
        if (line.rfind(file, 0) == 0) std::istringstream(line) >> name >> band;
    EXPECT_GE(band, 0) << r.out;
    return band;
}

// The sample chart's aberration converted by ffmpeg to limited-range BT.709 and to
// full-range BT.601: the realignment (alone: no residual stage, edge correction all but
// off) must leave as little of it in the first, read with --matrix bt709, as in the second;
// read with the wrong matrix it leaves measurably more.
TEST(FfmpegColour, LimitedBt709IsRealignedAsWellAsFullBt601) {
    REQUIRE_FFMPEG();
    TempDir dir;
    const RunResult made = run_script(
        "cd '" + dir.path() + "' && set -e\n$T sample --size 320x240 --shift 3 --clean clean.png chart.png >/dev/null\n"
        "for n in chart clean; do\n"
        "  ffmpeg -nostdin -v error -loop 1 -i $n.png -frames:v 3 -vf scale=out_color_matrix=bt709:out_range=tv"
        " -pix_fmt yuv420p -color_range tv -colorspace bt709 $n-709.y4m\n"
        "  ffmpeg -nostdin -v error -loop 1 -i $n.png -frames:v 3 -vf scale=out_color_matrix=bt601:out_range=pc"
        " -pix_fmt yuv420p -color_range pc -colorspace smpte170m $n-601.y4m\n"
        "done\n",
        dir);
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_NE(read_bytes(dir / "chart-709.y4m").size(), 0u);
    // What is left of the aberration, as a share of what was there.
    auto left = [&](const std::string &clip, const std::string &flags) {
        const std::string out = "fixed-" + clip;
        const RunResult r = run_tool("correct '" + (dir / ("chart-" + clip)) + "' '" + (dir / out) +
                                         "' --residual off --edgeTH 255 " + flags,
                                     dir);
        EXPECT_EQ(r.status, 0) << r.err;
        return band_error(dir, "clean-" + clip, out) / band_error(dir, "clean-" + clip, "chart-" + clip);
    };
    // ffmpeg's header says XCOLORRANGE=LIMITED, which the tool takes; it names no matrix.
    const std::vector<uint8_t> y4m = read_bytes(dir / "chart-709.y4m");
    const std::string header(y4m.begin(), std::find(y4m.begin(), y4m.end(), uint8_t('\n')));
    EXPECT_NE(header.find("XCOLORRANGE=LIMITED"), std::string::npos) << header;
    const double full = left("601.y4m", ""), limited = left("709.y4m", "--matrix bt709"),
                 wrong = left("709.y4m", "--matrix bt601");
    RecordProperty("left_full_bt601", std::to_string(full));
    RecordProperty("left_limited_bt709", std::to_string(limited));
    RecordProperty("left_wrong_matrix", std::to_string(wrong));
    EXPECT_LT(full, 0.5) << "the realignment removed too little to compare";
    EXPECT_LE(limited, full + 0.02) << "limited BT.709 keeps " << limited << " of its aberration, full BT.601 " << full;
    EXPECT_GE(wrong, limited + 0.03) << "the wrong matrix should leave more: " << wrong << " against " << limited;
}

TEST(FfmpegColour, FlagsAreCheckedAndPicturesRefuseThem) {
    TempDir dir;
    write_bytes(dir / "f.nv12", std::vector<uint8_t>(64 * 48 * 3 / 2, 128));
    const struct {
        const char *flags, *message;
    } bad[] = {
        {"--range tv", "--range tv: unknown range"},
        {"--matrix bt700", "--matrix bt700: unknown matrix (did you mean bt709?)"},
    };
    for (const auto &b : bad) {
        const RunResult r = run_tool("correct '" + (dir / "f.nv12") + "' '" + (dir / "o.nv12") + "' --size 64x48 " + b.flags, dir);
        EXPECT_EQ(r.status, 2) << b.flags;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir / "o.nv12"));
    }
    ASSERT_EQ(run_tool("sample --size 64x48 '" + (dir / "s.png") + "'", dir).status, 0);
    const RunResult r = run_tool("correct '" + (dir / "s.png") + "' '" + (dir / "o.png") + "' --matrix bt709", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--range and --matrix are for raw and YUV4MPEG2 frames"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "o.png"));
}

}  // namespace
