// Several inputs into a folder: the same bytes as one file at a time, failures that stop
// nothing else and leave nothing behind, and per-frame statistics for scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <turbojpeg.h>

#include "helpers.h"
#include "io.h"
#include "sample.h"

using namespace cactool;
using namespace cactool_test;

namespace {

// A clip of `frames` fringed chart frames, NV21, 96x64.
void write_clip(const std::string &path, int frames, double shift) {
    auto wr = open_writer(path, Kind::Raw, {});
    // Each frame's fringe is 0.25 wider than the one before, so a clip started at 1.0 holds shifts
    // 1.0, 1.25, 1.5 and so on. Because the frames differ, swapped, repeated or dropped frames
    // change the bytes of the output.
    for (int i = 0; i < frames; ++i) wr->write(render(chart_scene(96, 64), 96, 64, shift + 0.25 * i, ChromaOrder::CrCb), "");
    wr->commit();
}

// Single quotes keep the shell from splitting or expanding a path. The path must not hold a single
// quote itself.
std::string q(const std::string &s) { return "'" + s + "'"; }

std::vector<nlohmann::json> json_lines(const std::string &text) {
    std::vector<nlohmann::json> v;
    std::istringstream in(text);
    // A closing newline gives no extra entry, but a blank line or any text that is not JSON makes
    // parse throw, so stray output among the statistics fails the test.
    for (std::string line; std::getline(in, line);) v.push_back(nlohmann::json::parse(line));
    return v;
}

}  // namespace

TEST(Batch, EachOutputIsThatFileCorrectedAloneAndAFailureStopsNothingElse) {
    TempDir dir;
    write_clip(dir / "a.nv21", 3, 1.0);
    write_clip(dir / "b.nv21", 2, 2.0);
    write_frame_png(dir / "c.png", render(chart_scene(80, 60), 80, 60, 1.5, ChromaOrder::CrCb));
    // A 96x64 NV21 frame takes 96 * 64 * 3 / 2 = 9216 bytes, so 100 bytes cannot hold even one.
    write_bytes(dir / "bad.nv21", std::vector<uint8_t>(100));  // not a whole frame
    const std::string ins = q(dir / "a.nv21") + " " + q(dir / "bad.nv21") + " " + q(dir / "b.nv21") + " " + q(dir / "c.png");
    // One job takes the files in turn and three let them overlap; both must give the same bytes.
    // Each count gets its own output folder, so the second run cannot pass on files left by the
    // first.
    for (const char *jobs : {"1", "3"}) {
        const std::string out = dir / (std::string("out") + jobs);
        const RunResult r = run_tool("correct " + ins + " -o " + q(out) + " --size 96x64 --jobs " + jobs, dir);
        // One failed input is enough for status 2, although the other three files are written.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("bad.nv21"), std::string::npos) << r.err;
        // The failed file counts among the 4 files but adds no frames: 3 + 2 + 1 = 6.
        EXPECT_NE(r.err.find("4 files, 6 frames, 1 failed"), std::string::npos) << r.err;
        for (const char *name : {"a.nv21", "b.nv21", "c.png"}) {
            const std::string alone = dir / (std::string("alone-") + name);
            // The lone run gets the same --size as the batch, for the PNG too, so that the way the
            // files are handed over is the only difference apart from --jobs.
            ASSERT_EQ(run_tool("correct " + q(dir / name) + " " + q(alone) + " --size 96x64", dir).status, 0);
            EXPECT_EQ(read_bytes(out + "/" + name), read_bytes(alone)) << name << " --jobs " << jobs;
        }
        // Nothing of the failed file, and no temporary file left.
        TempDir probe;
        // The -A option also lists names that begin with a dot, which plain ls would hide, and the
        // exact comparison then rejects any extra entry.
        const RunResult ls = run_script("ls -A " + q(out), probe);
        EXPECT_EQ(ls.out, "a.nv21\nb.nv21\nc.png\n");
    }
}

TEST(Batch, OutputNamesAndTheirConflictsAreCheckedBeforeAnyWork) {
    TempDir dir;
    write_clip(dir / "a.nv21", 1, 1.0);
    ::mkdir((dir / "sub").c_str(), 0755);
    // The same base name in another folder: with one output folder for both, the two inputs claim
    // the same output path.
    write_clip(dir / "sub/a.nv21", 1, 1.0);
    // The output takes the input's base name and the extension of the chosen format, so a.nv21
    // becomes out/a.png. The folder does not exist beforehand; the run has to make it.
    RunResult r = run_tool("correct " + q(dir / "a.nv21") + " -o " + q(dir / "out") + " --size 96x64 --output-format png", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir / "out/a.png"));
    // Each case breaks one rule about outputs and pairs it with a part of the message expected.
    // Some name files that this test never writes, such as b.nv21, c.nv21 and m.png, yet the
    // message must be about the arguments and not about a missing file.
    const struct {
        std::string args, message;
    } cases[] = {
        {q(dir / "a.nv21") + " " + q(dir / "sub/a.nv21") + " -o " + q(dir / "o2"), "would both be written to"},
        {q(dir / "a.nv21") + " -o " + q(dir.path()), "would replace the input " + dir / "a.nv21"},
        {"- -o " + q(dir / "o3") + " --format nv21", "standard input cannot be one of several inputs"},
        {q(dir / "a.nv21") + " -o " + q(dir / "o4") + " --mask " + q(dir / "m.png"), "--mask shows one file"},
        {q(dir / "a.nv21") + " " + q(dir / "b.nv21") + " " + q(dir / "c.nv21"), "-o DIR corrects several inputs"},
        {q(dir / "a.nv21") + " -o " + q(dir / "a.nv21"), "not a folder"},
    };
    for (const auto &c : cases) {
        r = run_tool("correct " + c.args + " --size 96x64", dir);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // For the name conflict only the file is checked, which leaves open whether the folder was
    // made; for the --mask case even the folder must be absent.
    EXPECT_FALSE(exists(dir / "o2/a.nv21"));
    EXPECT_FALSE(exists(dir / "o4"));
}

TEST(Batch, StatsJsonHasALineForEveryFrameAndFileAndEndsWithTheSummary) {
    TempDir dir;
    write_clip(dir / "a.nv21", 3, 1.0);
    write_clip(dir / "b.nv21", 2, 2.0);
    // This is exactly one whole frame with every byte 128: it can be read and processed, but it
    // has no edges.
    write_bytes(dir / "flat.nv21", std::vector<uint8_t>(96 * 64 * 3 / 2, 128));  // nothing to estimate from
    write_bytes(dir / "bad.nv21", {1, 2, 3});
    {
        std::vector<uint8_t> grey(64 * 48, 90);
        tjhandle tj = tjInitCompress();
        unsigned char *buf = nullptr;
        unsigned long size = 0;
        // A null buffer and a size of 0 make TurboJPEG allocate the output itself, which is why
        // tjFree releases it once the bytes have been copied to the file. The row pitch of 64
        // equals the width, as the rows have no padding.
        ASSERT_EQ(tjCompress2(tj, grey.data(), 64, 64, 48, TJPF_GRAY, &buf, &size, TJSAMP_GRAY, 90, 0), 0);
        write_bytes(dir / "grey.jpg", std::vector<uint8_t>(buf, buf + size));
        tjFree(buf);
        tjDestroy(tj);
    }
    // Batch, to a file; the text statistics give the same counts.
    RunResult r = run_tool("correct " + q(dir / "a.nv21") + " " + q(dir / "b.nv21") + " " + q(dir / "flat.nv21") + " " +
                               q(dir / "bad.nv21") + " " + q(dir / "grey.jpg") + " -o " + q(dir / "out") +
                               " --size 96x64 --jobs 2 --stats --stats-json " + q(dir / "s.json"),
                           dir);
    // The status is 2 because of bad.nv21 alone; the statistics must be complete all the same.
    ASSERT_EQ(r.status, 2) << r.err;
    const std::vector<uint8_t> bytes = read_bytes(dir / "s.json");
    const std::string text(bytes.begin(), bytes.end());
    const std::vector<nlohmann::json> lines = json_lines(text);
    ASSERT_EQ(lines.size(), 9u) << text;  // 6 frames, the grey picture, the failure, the summary
    // Frame numbers by file name, in the order their lines appear. Comparing these lists
    // afterwards finds missing, repeated and misordered frames without fixing how the lines of
    // different files interleave under two jobs.
    std::map<std::string, std::vector<int>> frames;
    double library_ms = 0;
    size_t left_alone = 0;
    // The last line is the summary, which has no file or frame, so it is left out here and checked
    // after the loop.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const nlohmann::json &j = lines[i];
        const std::string file = j["file"];
        // The statistics name each file by the path given; only the part after the last slash is
        // used to tell the cases apart.
        const std::string name = file.substr(file.find_last_of('/') + 1);
        // A failed file has one line with a status and an error in place of the frame keys, so it
        // must leave the loop before those are checked.
        if (name == "bad.nv21") {
            EXPECT_EQ(j["status"], 2);
            EXPECT_NE(j["error"].get<std::string>().find("bad.nv21: length 3 is not a whole number"), std::string::npos)
                << j;
            continue;
        }
        for (const char *key : {"file", "frame", "width", "height", "edges", "threshold", "corrected", "realigned",
                                "lateral", "ms"})
            EXPECT_TRUE(j.contains(key)) << key << " in " << j.dump();
        frames[name].push_back(j["frame"]);
        const double ms = j["ms"];
        // A value with three decimals becomes whole when multiplied by 1000, as 1.234 gives 1234.
        // The tolerance covers binary rounding, since most such decimals have no exact double.
        EXPECT_NEAR(ms * 1000, std::round(ms * 1000), 1e-6) << "three decimals: " << ms;
        library_ms += ms;
        // The grey picture still counts as a frame with a time of its own, but the checks on
        // realignment and edges below do not apply to it.
        if (name == "grey.jpg") {
            EXPECT_EQ(j["unchanged"], "greyscale, no colour to correct") << j;
            EXPECT_EQ(j["corrected"], 0);
            continue;
        }
        EXPECT_TRUE(j.contains("lateralLeftAlone")) << j;  // auto, the default
        // The key is there for each of these frames, but only a string, the reason, means that the
        // frame was left alone. The total is compared with both summaries below.
        left_alone += j["lateralLeftAlone"].is_string();
        if (name == "flat.nv21") {
            EXPECT_EQ(j["corrected"], 0);
            EXPECT_NE(j["lateralLeftAlone"].get<std::string>().find("refused: "), std::string::npos) << j;
            EXPECT_NE(r.out.find("flat.nv21: frame 0: lateral left the frame alone (refused: "), std::string::npos)
                << r.out;
            continue;
        }
        EXPECT_GT(j["edges"].get<long>(), 0);
        EXPECT_GT(j["corrected"].get<long>(), 0);
        EXPECT_LE(j["corrected"].get<long>(), j["edges"].get<long>());
        // The expected text is built from the JSON values, so the two kinds of statistics must
        // agree for the same file and frame, not just each look plausible.
        const std::string line = file + ": frame " + std::to_string(j["frame"].get<int>()) + ": 96x64, edges " +
                                 std::to_string(j["edges"].get<long>()) + " (";
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
        // The search is cut off at the end of this line; otherwise a matching count on another
        // frame's line could satisfy it.
        EXPECT_NE(r.out.substr(at, r.out.find('\n', at) - at)
                      .find("edge positions corrected " + std::to_string(j["corrected"].get<long>()) + ", "),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(frames["a.nv21"], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(frames["b.nv21"], (std::vector<int>{0, 1}));
    EXPECT_EQ(frames["flat.nv21"], (std::vector<int>{0}));
    EXPECT_EQ(frames["grey.jpg"], (std::vector<int>{0}));
    ASSERT_TRUE(lines.back().contains("summary")) << text;
    const nlohmann::json &sum = lines.back()["summary"];
    EXPECT_EQ(sum["files"], 5);
    // Three, two, one and one frames from the readable files; bad.nv21 adds none, though it is
    // among the 5 files.
    EXPECT_EQ(sum["frames"], 7);
    EXPECT_EQ(sum["failed"], 1);
    ASSERT_EQ(sum["failures"].size(), 1u);
    EXPECT_EQ(sum["failures"][0]["file"], dir / "bad.nv21");
    EXPECT_EQ(sum["failures"][0]["status"], 2);
    EXPECT_EQ(sum["unchanged"], 2);  // the flat frame and the grey picture
    EXPECT_GE(left_alone, 1u);
    EXPECT_EQ(sum["lateralLeftAlone"], left_alone);
    // Seven times rounded to three decimals can be off by 7 * 0.0005 = 0.0035 together, and the
    // sum's own rounding adds at most 0.0005, so 0.01 leaves room.
    EXPECT_NEAR(sum["libraryMs"].get<double>(), library_ms, 0.01);
    EXPECT_GT(sum["ms"].get<double>(), 0);
    // The expected text stops at "frame", so it matches whether the count calls for the singular
    // or the plural.
    EXPECT_NE(r.err.find("cactool: 5 files, 7 frames, 1 failed (" + dir / "bad.nv21" + "), 2 unchanged, lateral left " +
                         std::to_string(left_alone) + " frame"),
              std::string::npos)
        << r.err;

    // One file, to standard output, with the lens model of each frame.
    std::ofstream(dir / "lens.json") << R"({"version": 1, "red": {"k1": 0.004}, "blue": {"k1": -0.004}})";
    // The picture goes to a file here, which leaves standard output to the JSON lines alone, so
    // all of it can be parsed.
    r = run_tool("correct " + q(dir / "a.nv21") + " " + q(dir / "one.nv21") + " --size 96x64 --stats-json - --lateral " +
                     q(dir / "lens.json"),
                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<nlohmann::json> one = json_lines(r.out);
    ASSERT_EQ(one.size(), 4u);
    EXPECT_EQ(one[2]["frame"], 2);
    EXPECT_EQ(one[0]["lateral"]["red"]["k1"], 0.004);
    EXPECT_FALSE(one[0].contains("lateralLeftAlone"));  // only auto leaves frames alone
    EXPECT_EQ(one[3]["summary"]["files"], 1);
    EXPECT_EQ(one[3]["summary"]["frames"], 3);
    // With a given model the summary has null instead of a count, which keeps "does not apply"
    // apart from "none left alone".
    EXPECT_EQ(one[3]["summary"]["lateralLeftAlone"], nullptr);
    // Picture and statistics both claim standard output, where they would mix, so the run must be
    // refused.
    r = run_tool("correct " + q(dir / "a.nv21") + " - --output-format nv21 --size 96x64 --stats-json -", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--stats-json -: the output already goes to standard output"), std::string::npos) << r.err;
}

// After a realignment, the edge correction's count is of its own changes (never more than
// the edges it examined), and the realignment's is its own, in the text as in the JSON.
TEST(Batch, StatsCountEachStageApart) {
    TempDir dir;
    write_clip(dir / "a.nv21", 2, 1.5);
    // A strong model, which moves more positions than there are edges.
    std::ofstream(dir / "lens.json") << R"({"version": 1, "red": {"k1": 0.01}, "blue": {"k1": -0.01}})";
    const RunResult r = run_tool("correct " + q(dir / "a.nv21") + " " + q(dir / "o.nv21") +
                                     " --size 96x64 --stats --stats-json " + q(dir / "s.json") + " --lateral " +
                                     q(dir / "lens.json"),
                                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> bytes = read_bytes(dir / "s.json");
    const std::vector<nlohmann::json> lines = json_lines(std::string(bytes.begin(), bytes.end()));
    // This guards the two indexed reads in the loop; the exact count after it is only an
    // expectation, so a wrong total still lets the frames be checked.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.size(), 3u);  // and the summary
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json &j = lines[size_t(i)];
        const long edges = j["edges"], corrected = j["corrected"], realigned = j["realigned"];
        EXPECT_GT(corrected, 0);
        EXPECT_LE(corrected, edges) << j;
        // This makes the bound above meaningful: had the realigned positions been counted as
        // corrections too, the corrected count would exceed the edges.
        EXPECT_GT(realigned, edges) << "the model moves more than the edges: " << j;
        const std::string f = "frame " + std::to_string(i) + ": ";
        EXPECT_NE(r.out.find(f + "lateral red k1 +0.010000"), std::string::npos) << r.out;
        // The newline inside the expected text ties the two stages together: the realignment's
        // line must come directly before the edge line of the same frame.
        EXPECT_NE(r.out.find(", realigned " + std::to_string(realigned) + " positions\n" + f + "96x64, edges " +
                             std::to_string(edges) + " ("),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("edge positions corrected " + std::to_string(corrected) + ", "), std::string::npos)
            << r.out;
    }
    // Without a realignment the count is the same whichever copy it is taken from.
    const RunResult off = run_tool("correct " + q(dir / "a.nv21") + " " + q(dir / "p.nv21") +
                                       " --size 96x64 --stats-json - --lateral off",
                                   dir);
    ASSERT_EQ(off.status, 0) << off.err;
    const std::vector<nlohmann::json> plain = json_lines(off.out);
    ASSERT_EQ(plain.size(), 3u);
    // With the realignment off there is no count to give, so the value is null and not 0.
    EXPECT_EQ(plain[0]["realigned"], nullptr);
    EXPECT_GT(plain[0]["corrected"].get<long>(), 0);
}

TEST(Clips, ReadAheadAndWriteBehindGiveTheSameBytesAndTheirErrors) {
    TempDir dir;
    write_clip(dir / "a.nv21", 4, 1.0);
    // Read ahead and written behind (a file of several frames) or in turn (a stream).
    ASSERT_EQ(run_tool("correct " + q(dir / "a.nv21") + " " + q(dir / "file.nv21") + " --size 96x64", dir).status, 0);
    // Standard input has no file name to take a format from, so --format names it.
    ASSERT_EQ(run_script("cat " + q(dir / "a.nv21") + " | $T correct - " + q(dir / "stream.nv21") +
                             " --format nv21 --size 96x64",
                         dir)
                  .status,
              0);
    EXPECT_EQ(read_bytes(dir / "file.nv21"), read_bytes(dir / "stream.nv21"));
    // Equal outputs could both have been cut short; the input's length, 4 * 9216 = 36864 bytes,
    // rules that out.
    EXPECT_EQ(read_bytes(dir / "file.nv21").size(), read_bytes(dir / "a.nv21").size());
    // A write that fails behind the library ends the run with its message.
    if (exists("/dev/full")) {
        // Writes to /dev/full fail with "no space left", which provokes a write error without
        // filling a disk. The path has no extension, so the format is given.
        const RunResult r = run_tool("correct " + q(dir / "a.nv21") + " /dev/full --output-format nv21 --size 96x64", dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("/dev/full: cannot write"), std::string::npos) << r.err;
    }
    // A frame that the library refuses, with frames read ahead: no output.
    std::string falling;
    // A curve of 64 equal entries of 65280, joined by commas with none in front.
    for (int i = 0; i < 64; ++i) falling += (i ? "," : "") + std::to_string(0xFF00);
    const RunResult r = run_tool("correct " + q(dir / "a.nv21") + " " + q(dir / "no.nv21") + " --size 96x64 --gammaG " + falling, dir);
    // Status 1 marks a refusal by the library, unlike the 2 that the tests here expect for bad
    // arguments and for files that cannot be read or written.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(exists(dir / "no.nv21"));
}
