// The command line: exit statuses, messages, and outputs that errors never leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include "cli.h"
#include "helpers.h"
#include "io.h"
#include "sample.h"
#include "tuning.h"

using namespace cactool;
using namespace cactool_test;

namespace {

// A 64x48 NV21 frame of the sample chart, written raw.
void write_sample(const std::string &path, double shift, uint32_t w = 64, uint32_t h = 48) {
    // The chroma is rendered Cr first. The file kind is passed as Kind::Raw, so callers here can
    // use .nv21 and .nv12 names alike.
    const Frame f = render(chart_scene(w, h), w, h, shift, ChromaOrder::CrCb);
    auto wr = open_writer(path, Kind::Raw, {});
    wr->write(f, "");
    wr->commit();
}

}  // namespace

// Runs one table of bad command lines against three output names, because raw, PNG and YUV4MPEG2
// files are separate output kinds. A case passes when the exit status matches, stderr contains the
// message, and the directory still holds nothing but the inputs written here.
TEST(Cli, ErrorsGiveTheirStatusAndMessageAndLeaveNoOutput) {
    TempDir dir;
    write_sample(dir / "in.nv21", 1.5);
    // One 64x48 frame takes 64 * 48 * 3 / 2 = 4608 bytes. The 7 extra bytes give 4615, which no
    // whole number of frames can fill.
    write_bytes(dir / "odd.nv21", std::vector<uint8_t>(64 * 48 * 3 / 2 + 7));
    write_bytes(dir / "in.bmp", {1, 2, 3});
    write_bytes(dir / "bad.json", {'{', 'x'});
    const std::string t_range = dir / "range.json", t_type = dir / "type.json";
    // The text {"numThreads":9} is well-formed JSON of the right type, so only the range check of
    // 1 to 8 can reject it.
    write_bytes(t_range, std::vector<uint8_t>{'{', '"', 'n', 'u', 'm', 'T', 'h', 'r', 'e', 'a', 'd', 's', '"', ':', '9', '}'});
    const std::string t_huge = dir / "huge.json", t_utf = dir / "utf.json";
    // The text {"rGain":1e400} follows the JSON grammar, but the value is beyond the largest
    // double (about 1.8e308). It has to fail as a number out of range, not as bad syntax.
    write_bytes(t_huge, {'{', '"', 'r', 'G', 'a', 'i', 'n', '"', ':', '1', 'e', '4', '0', '0', '}'});
    // The byte 0xFF cannot occur in UTF-8. The braces and quotes balance, so the encoding is the
    // sole reason for this file to be refused.
    const std::string u = "{\"threshold\": {\"lumaTH\": \"\xff\"}}";
    write_bytes(t_utf, std::vector<uint8_t>(u.begin(), u.end()));
    // A string stands where an integer belongs. The expected message gives the nested path
    // threshold.lumaTH, so the error has to say where in the file the value sits.
    const std::string s = R"({"threshold": {"lumaTH": "high"}})";
    write_bytes(t_type, std::vector<uint8_t>(s.begin(), s.end()));
    std::string falling;  // every entry 0xFF00: the inverse table cannot be built
    // Builds the 64 comma-separated decimals "65280,65280,..." with no comma before the first. A
    // constant curve maps every input to one output, so no inverse exists.
    for (int i = 0; i < 64; ++i) falling += (i ? "," : "") + std::to_string(0xFF00);
    // The / operator binds tighter than +, so the path is joined before the quotes go round it.
    // The quotes keep the path one shell word, and the trailing blank lets the next argument
    // follow directly.
    const std::string in = "'" + dir / "in.nv21" + "' ";
    // Several values sit just past a limit or past 32 bits. 4294967297 is 2^32 + 1 and would wrap
    // to a width of 1, 4294967312 would wrap to the minimum height of 16, and the crop's
    // 4294967296 would wrap to 0. Each must be refused by its full value. A --max-pixels of 3071
    // is one below 64 * 48 = 3072, and the crop at 60 + 10 = 70 runs past the width of 64.
    struct Case {
        std::string args;
        // Bad arguments and unusable files give 2. The constant gamma curve gives 1, because its
        // text is acceptable and it fails later, when the curve has to be inverted.
        int status;
        // A part of stderr, not the whole of it. Where the text ends in a newline, the message
        // must also stop there, with nothing added after the suggestion.
        std::string message;
    } cases[] = {
        {"correct '" + dir / "nope.nv21" + "' OUT --size 64x48", 2, "nope.nv21: cannot open"},
        {"correct '" + dir / "in.bmp" + "' OUT", 2, "in.bmp: unknown format '.bmp'"},
        {"correct " + in + "'" + dir / "x.webp" + "' --size 64x48", 2, "x.webp: unknown format '.webp'"},
        {"correct " + in + "OUT", 2, "a raw frame needs its size: --size WxH"},
        {"correct '" + dir / "odd.nv21" + "' OUT --size 64x48", 2, "is not a whole number of 64x48 frames"},
        {"correct " + in + "OUT --size 64x48 --y-stride 60", 2, "--y-stride 60 is less than the width 64"},
        {"correct " + in + "OUT --size 64x48 --c-stride 32", 2, "--c-stride 32 is less than the 64 chroma bytes"},
        {"correct " + in + "OUT --size 64", 2, "--size 64: expected WxH"},
        {"correct " + in + "OUT --size 64x48 --lumaTH 300", 2, "--lumaTH: 300 is out of range 0 to 255"},
        {"correct " + in + "OUT --size 64x48 --edgeTH abc", 2, "--edgeTH: expected an integer 0 to 255, got string"},
        {"correct " + in + "OUT --size 64x48 --threads 0", 2, "--threads: 0 is out of range 1 to 8"},
        {"correct " + in + "OUT --size 64x48 --numThreads 9", 2, "--numThreads: 9 is out of range 1 to 8"},
        {"correct " + in + "OUT --size 64x48 --threads 2 --numThreads 3", 2, "--threads and --numThreads are the same value"},
        {"corect " + in + "OUT --size 64x48", 2, "unknown command 'corect' (did you mean 'correct'?)"},
        {"correct " + in + "OUT --size 64x48 --lumTH 3", 2, "cactool correct: unknown flag --lumTH (did you mean --lumaTH?)\n"},
        {"correct " + in + "OUT --size 64x48 --bgratiomin=3", 2, "unknown flag --bgratiomin (did you mean --bgRatioMin?)\n"},
        {"correct " + in + "OUT extra --size 64x48", 2, "cactool: correct: unexpected argument 'extra' (one input and one output"},
        {"correct " + in + "OUT --size 64x48 --rDiffLow -1", 2, "--rDiffLow: -1 is out of range 0 to 2147483647"},
        {"correct " + in + "OUT --size 64x48 --gamma srgbx", 2, "--gamma: unknown gamma curve 'srgbx'"},
        {"correct " + in + "OUT --size 64x48 --tuning '" + dir / "bad.json" + "'", 2, "bad.json: not valid JSON"},
        {"correct " + in + "OUT --size 64x48 --tuning '" + t_range + "'", 2, "range.json: numThreads: 9 is out of range"},
        {"correct " + in + "OUT --size 64x48 --tuning '" + t_type + "'", 2, "type.json: threshold.lumaTH: expected an integer"},
        {"correct " + in + "OUT --size 64x48 --tuning '" + dir / "none.json" + "'", 2, "none.json: cannot open the tuning file"},
        {"correct " + in + "OUT --size 64x48 --crop 60,40,10,10 --compare '" + dir / "c.png" + "'", 2,
         "--crop 60,40,10,10: outside the 64x48 frame"},
        {"correct " + in + "OUT --size 64x48 --gammaG " + falling, 1,
         "Gamma error); the --gammaG curve cannot be inverted"},
        {"correct " + in + "OUT --size 64x48 --bogus 1", 2, "--bogus"},
        {"correct " + in + "OUT --size 4294967297x1", 2, "--size 4294967297x1: the width 4294967297 is out of range 1 to 65536"},
        {"correct " + in + "OUT --size 64x-48", 2, "--size 64x-48: expected WxH"},
        {"correct " + in + "OUT --size 64x48 --max-pixels 0", 2, "--max-pixels 0: out of range"},
        {"correct " + in + "OUT --size 64x48 --max-pixels 3071", 2, "64x48 is 3072 pixels, above the limit of 3071"},
        {"correct " + in + "OUT --size 64x48 --crop 4294967296,0,1,1 --compare '" + dir / "c.png" + "'", 2,
         "--crop 4294967296,0,1,1: X 4294967296: out of range 0 to 4294967295"},
        {"correct " + in + "OUT --size 64x48 --lumaTH \"$(printf '\\377')\"", 2, "--lumaTH: expected an integer 0 to 255, got string"},
        {"correct " + in + "OUT --size 64x48 --rGain 99999999999999999999", 2, "--rGain: 1e+20 is out of range 0 to 8421504"},
        {"correct " + in + "OUT --size 64x48 --tuning '" + t_huge + "'", 2, "huge.json: a number is out of range"},
        {"correct " + in + "OUT --size 64x48 --tuning '" + t_utf + "'", 2, "utf.json: not valid JSON"},
        {"sample OUT --shift nan", 2, "--shift nan: out of range 0 to 20"},
        {"sample OUT --size 16x4294967312", 2, "--size 16x4294967312: the height 4294967312 is out of range 16 to 8192"},
        {"evaluate --shifts 1,inf --width 64", 2, "--shifts inf: out of range 0 to 20"},
        {"frobnicate", 2, "cactool: unknown command 'frobnicate'\n"},
        {"", 2, "A subcommand is required"},
    };
    for (const std::string out : {"out.nv21", "out.png", "out.y4m"}) {
        for (const Case &c : cases) {
            std::string args = c.args;
            // OUT is a placeholder for the quoted output path. Cases without it, such as
            // "frobnicate" or the empty command line, run unchanged in each of the three rounds.
            const size_t at = args.find("OUT");
            if (at != std::string::npos) args.replace(at, 3, "'" + dir / out + "'");
            const RunResult r = run_tool(args, dir);
            EXPECT_EQ(r.status, c.status) << args << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << args << "\nstderr: " << r.err;
            // The directory is shared by all the cases and not emptied between them, so the list
            // is checked after each run. An output, a comparison image or a temporary file left
            // behind is then reported with the arguments that left it.
            for (const std::string &e : dir.entries())
                EXPECT_TRUE(e == "in.nv21" || e == "odd.nv21" || e == "in.bmp" || e == "bad.json" ||
                            e == "range.json" || e == "type.json" || e == "huge.json" || e == "utf.json")
                    << args << " left " << e;
        }
    }
}

// The same failure as the constant curve above, but with a file already at the output path. The
// old bytes must survive, so an output may not be opened for truncation before the run is known to
// succeed.
TEST(Cli, AFailedRunKeepsAnEarlierOutput) {
    TempDir dir;
    write_sample(dir / "in.nv21", 1.5);
    // Three bytes can't be mistaken for a 64x48 frame, so any write to this path shows up in the
    // comparison below.
    write_bytes(dir / "out.nv21", {'o', 'l', 'd'});
    std::string falling;
    for (int i = 0; i < 64; ++i) falling += (i ? "," : "") + std::to_string(0xFF00);
    const RunResult r = run_tool("correct '" + dir / "in.nv21" + "' '" + dir / "out.nv21" + "' --size 64x48 --gammaR " + falling, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(dir / "out.nv21"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // Two entries are the input and the old output. A third would be a temporary file that the
    // failed run did not remove.
    EXPECT_EQ(dir.entries().size(), 2u);
}

// Corrects four frames one at a time, then as a single clip, and asks for the same bytes. State
// carried from one frame to the next, or a frame offset that drifts, would make the two differ.
TEST(Cli, ClipComesOutFrameForFrameAsEachFrameAlone) {
    TempDir dir;
    // The shift changes from frame to frame, and the unshifted frame comes last, after three
    // fringed ones, where anything left over from them would show.
    const double shifts[] = {0.5, 1.5, 2.5, 0.0};
    std::vector<uint8_t> clip, expected;
    for (int i = 0; i < 4; ++i) {
        const std::string one = dir / ("f" + std::to_string(i) + ".nv21");
        write_sample(one, shifts[i], 96, 64);
        const std::vector<uint8_t> bytes = read_bytes(one);
        // Raw frames have no header or separator, so a clip is simply the frames' bytes one after
        // another.
        clip.insert(clip.end(), bytes.begin(), bytes.end());
        const std::string fixed = dir / ("g" + std::to_string(i) + ".nv21");
        ASSERT_EQ(run_tool("correct '" + one + "' '" + fixed + "' --size 96x64", dir).status, 0);
        const std::vector<uint8_t> g = read_bytes(fixed);
        expected.insert(expected.end(), g.begin(), g.end());
    }
    // If the correction changed nothing, the comparison below would hold even for a tool that
    // merely copies its input.
    ASSERT_NE(clip, expected) << "the frames need fringes to correct";
    write_bytes(dir / "clip.nv21", clip);
    const RunResult r = run_tool("correct '" + dir / "clip.nv21" + "' '" + dir / "fixed.nv21" + "' --size 96x64 --stats", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "fixed.nv21"), expected);
    // Frames are counted from 0, so the fourth and last one is reported as frame 3.
    EXPECT_NE(r.out.find("frame 3: 96x64"), std::string::npos) << r.out;
}

// Takes two routes from a.nv12 to a corrected NV12 file. One corrects it directly into b.nv12; the
// other converts to a.y4m, corrects into b.y4m and converts back into c.nv12. Equal results mean
// that the container neither alters samples nor changes what the correction sees.
TEST(Cli, Y4mClipKeepsItsHeaderAndMatchesTheRawPath) {
    TempDir dir;
    write_sample(dir / "a.nv12", 2.0, 96, 64);
    // A candidate window above every possible ratio makes the tool a plain converter.
    const std::string closed = " --rgRatioMin 40000 --rgRatioMax 40000 --bgRatioMin 40000 --bgRatioMax 40000";
    ASSERT_EQ(run_tool("correct '" + dir / "a.nv12" + "' '" + dir / "a.y4m" + "' --size 96x64" + closed, dir).status, 0);
    // No --size is given here, because a YUV4MPEG2 header carries the width and height.
    ASSERT_EQ(run_tool("correct '" + dir / "a.y4m" + "' '" + dir / "b.y4m" + "'", dir).status, 0);
    ASSERT_EQ(run_tool("correct '" + dir / "a.nv12" + "' '" + dir / "b.nv12" + "' --size 96x64", dir).status, 0);
    ASSERT_EQ(run_tool("correct '" + dir / "b.y4m" + "' '" + dir / "c.nv12" + "'" + closed, dir).status, 0);
    EXPECT_EQ(read_bytes(dir / "c.nv12"), read_bytes(dir / "b.nv12"));
    const std::vector<uint8_t> a = read_bytes(dir / "a.y4m"), b = read_bytes(dir / "b.y4m");
    // The header is the first line, up to but not including the newline. Comparing a.y4m with
    // b.y4m checks that the reader hands the header's fields on and the writer repeats them.
    const std::string ha(a.begin(), std::find(a.begin(), a.end(), '\n'));
    const std::string hb(b.begin(), std::find(b.begin(), b.end(), '\n'));
    EXPECT_EQ(ha, hb);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ha.rfind("YUV4MPEG2 W96 H64", 0), 0u) << ha;
}

// Runs the same frame with three blend settings and tells the results apart. A setting that was
// dropped, wrapped or cut back to another one would make two of the files equal.
TEST(Cli, WideBlendSpansReachTheLibrary) {
    TempDir dir;
    write_sample(dir / "in.nv21", 2.5, 128, 96);
    const std::string in = "correct '" + dir / "in.nv21" + "' ";
    // Full correction, a fade over a span wider than the library's reciprocal table, and one
    // over the whole int32 range: each is a valid request with its own result.
    ASSERT_EQ(run_tool(in + "'" + dir / "full.nv21" + "' --size 128x96", dir).status, 0);
    const RunResult r = run_tool(in + "'" + dir / "wide.nv21" + "' --size 128x96 --rDiffLow 0 --rDiffHigh 1000 --bDiffLow 0 --bDiffHigh 1000", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // 2147483647 is 2^31 - 1, the largest int32. With a low end of 0 the whole difference is still
    // representable, so the request is valid.
    ASSERT_EQ(run_tool(in + "'" + dir / "widest.nv21" + "' --size 128x96 --rDiffLow 0 --rDiffHigh 2147483647 --bDiffLow 0 --bDiffHigh 2147483647", dir).status, 0);
    const std::vector<uint8_t> orig = read_bytes(dir / "in.nv21"), full = read_bytes(dir / "full.nv21"),
                               wide = read_bytes(dir / "wide.nv21"), widest = read_bytes(dir / "widest.nv21");
    EXPECT_NE(full, orig);
    EXPECT_NE(wide, full);
    EXPECT_NE(wide, orig);
    // If the span had been cut back to 1000, both runs would have had the same settings and given
    // the same file.
    EXPECT_NE(widest, wide);
}

// A clip of two 64x48 frames, 9216 bytes, is sent to a JPEG name. The tool must refuse with status
// 2 instead of writing the first frame and dropping the second, and the output path must stay
// empty.
TEST(Cli, StillImagesHoldOneFrame) {
    TempDir dir;
    std::vector<uint8_t> clip;
    for (int i = 0; i < 2; ++i) {
        write_sample(dir / "f.nv21", 1.0);
        const std::vector<uint8_t> b = read_bytes(dir / "f.nv21");
        clip.insert(clip.end(), b.begin(), b.end());
    }
    write_bytes(dir / "clip.nv21", clip);
    const RunResult r = run_tool("correct '" + dir / "clip.nv21" + "' '" + dir / "x.jpg" + "' --size 64x48", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("x.jpg: a JPEG file holds one frame, but"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir / "x.jpg"));
}

// Feeds the printed settings back as a tuning file and expects the same text again. This holds
// only if each printed value is accepted by the reader and comes out in the same form.
TEST(Cli, TuningPrintsJsonThatReadsBackUnchanged) {
    TempDir dir;
    // --gamma sets the curve for the channels and --gammaR then replaces the red one. Below, R
    // must therefore read power:2.4 while G stays bt709.
    const RunResult a = run_tool("tuning --lumaTH 77 --rGain 150 --dynamicEdgeTH 1 --threads 3 --gamma bt709 --gammaR power:2.4", dir);
    ASSERT_EQ(a.status, 0) << a.err;
    write_bytes(dir / "t.json", std::vector<uint8_t>(a.out.begin(), a.out.end()));
    const RunResult b = run_tool("tuning --tuning '" + dir / "t.json" + "'", dir);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out.find("\"lumaTH\": 77"), std::string::npos);
    EXPECT_NE(a.out.find("\"R\": \"power:2.4\""), std::string::npos);
    EXPECT_NE(a.out.find("\"G\": \"bt709\""), std::string::npos);
    // Flags override the file.
    const RunResult c = run_tool("tuning --tuning '" + dir / "t.json" + "' --lumaTH 90", dir);
    EXPECT_NE(c.out.find("\"lumaTH\": 90"), std::string::npos);
    // rGain is not among this run's flags, so the 150 can only have come from the file. Overriding
    // one value must leave the others alone.
    EXPECT_NE(c.out.find("\"rGain\": 150"), std::string::npos);
}

// One run with every side output switched on. The images are checked by their dimensions, which is
// enough to tell whether the crop and the zoom reached the right file.
TEST(Cli, VerboseShowsTheLibrarysLinesAndMaskAndCompareAreWritten) {
    TempDir dir;
    write_sample(dir / "in.nv21", 2.0, 128, 96);
    const RunResult r = run_tool("correct '" + dir / "in.nv21" + "' '" + dir / "out.png" + "' --size 128x96 -v --mask '" +
                                     dir / "m.png" + "' --compare '" + dir / "c.png" + "' --crop 0,0,32,24 --zoom 4",
                                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("D/cac_oem: CAC processing done."), std::string::npos) << r.err;
    uint32_t w, h;
    read_png_rgb(dir / "c.png", w, h);
    // The comparison is twice the 32-pixel crop at zoom 4, plus 4 more columns: 2 * 32 * 4 + 4 =
    // 260 wide. The height is 24 * 4 = 96, with nothing added.
    EXPECT_EQ(w, 2 * 32 * 4 + 4);
    EXPECT_EQ(h, 24u * 4);
    read_png_rgb(dir / "m.png", w, h);
    // The mask covers the full frame width of 128. --crop and --zoom apply to the comparison
    // alone.
    EXPECT_EQ(w, 128u);
    Frame f;
    ASSERT_TRUE(open_reader(dir / "out.png", "", {})->next(f));
    EXPECT_EQ(f.width, 128u);
}

// Runs the demo with its default realignment and again with it off, and reads the results from the
// report on stdout as well as from the files. The test does not make the output directory itself,
// so the run has to.
TEST(Cli, DemoWritesItsImagesAndLowersTheFringeMeasure) {
    TempDir dir;
    const RunResult r = run_tool("demo --size 320x240 --out '" + dir / "demo" + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *n : {"before.png", "after.png", "mask.png", "compare.png", "clean.png"})
        EXPECT_TRUE(exists(dir / (std::string("demo/") + n))) << n;
    EXPECT_NE(r.out.find("edge band"), std::string::npos) << r.out;
    // By default both stages run, as in correct; the realignment alone already lowers the error.
    EXPECT_NE(r.out.find("Realignment (--lateral auto)"), std::string::npos) << r.out;
    // The search for "(-" starts at this position, so a negative change printed earlier in the
    // report can't stand in for the realigned one. The assertion comes first because a search from
    // npos would find nothing and hide the real cause.
    const size_t at = r.out.find("realigned ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(-", at), std::string::npos) << r.out;
    const RunResult off = run_tool("demo --size 320x240 --lateral off --out '" + dir / "off" + "'", dir);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out.find("Realignment"), std::string::npos) << off.out;
}

// Compares two outputs of the tool itself: the defaults printed by "tuning" and the text of
// "correct --help". No default is written into the test, so changing one in the code without the
// help text fails here.
TEST(Cli, HelpExplainsEveryTuningValueWithItsRealDefault) {
    TempDir dir;
    const RunResult json = run_tool("tuning", dir), help = run_tool("correct --help", dir);
    ASSERT_EQ(json.status, 0);
    ASSERT_EQ(help.status, 0);
    const nlohmann::json d = nlohmann::json::parse(json.out);
    for (const TuningHelp &h : tuning_help()) {
        // A value sits in one of three places in the JSON: gamma is an object with one curve per
        // channel, of which G is read, some keys are at the top level, and the rest are under
        // "threshold". contains() has to come first, because operator[] on a const object requires
        // the key to exist.
        nlohmann::json v = h.key == "gamma" ? d["gamma"]["G"] : d.contains(h.key) ? d[h.key] : d["threshold"][h.key];
        // The help text shows switches as 0 or 1, the way they are typed as flags, while the JSON
        // holds true or false.
        if (v.is_boolean()) v = v.get<bool>() ? 1 : 0;
        // dump() would put quotes round a string, so a curve's name is taken out with get() and
        // only numbers go through dump().
        const std::string shown = v.is_string() ? v.get<std::string>() : v.dump();
        // The colon singles out the line that explains the value, and it also keeps "--gamma: "
        // from matching --gammaR or --gammaG.
        const size_t at = help.out.find("  --" + h.key + ": ");
        ASSERT_NE(at, std::string::npos) << h.key << " is not explained";
        const std::string line = help.out.substr(at, help.out.find('\n', at) - at);
        EXPECT_NE(line.find("default " + shown), std::string::npos) << line << "\nthe default is " << shown;
        // Looks for the first 20 characters of the detail only, so the match does not depend on
        // how the rest of the sentence is laid out.
        EXPECT_NE(help.out.find(h.detail.substr(0, 20)), std::string::npos) << h.key;
    }
    const RunResult version = run_tool("--version", dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("cactool ", 0), 0u) << version.out;
}

namespace {

// The flags that roff text names, "\-\-size" as --size.
std::set<std::string> roff_flags(const std::string &text) {
    // After a blank, a bracket, a font change or the line's start; not inside a word.
    static const std::regex flag(R"((?:^|[^A-Za-z0-9\\-]|\\f[BIR])((?:\\-){1,2}[A-Za-z](?:[A-Za-z0-9]|\\-)*))");
    // A set, because a flag can be named many times in one text and only its presence counts.
    std::set<std::string> out;
    // Group 1 holds the flag without the character or font change before it. In "\fB\-\-size\fR"
    // the \fB is the lead-in, the group is "\-\-size", and it ends at \fR because only a backslash
    // followed by a hyphen may continue a name. Replacing each "\-" then gives "--size".
    for (auto it = std::sregex_iterator(text.begin(), text.end(), flag); it != std::sregex_iterator(); ++it)
        out.insert(std::regex_replace(it->str(1), std::regex(R"(\\-)"), "-"));
    return out;
}

// The flags of a command (every name of each option), help included.
std::set<std::string> flags_of(const CLI::App &app) {
    std::set<std::string> out;
    // These are the options of this one app. A subcommand's flags have to be collected from the
    // subcommand, which is why the man page test calls this for the root and for each command.
    // Positional arguments have neither kind of name and add nothing.
    for (const CLI::Option *o : app.get_options()) {
        for (const std::string &n : o->get_lnames()) out.insert("--" + n);
        for (const std::string &n : o->get_snames()) out.insert("-" + n);
    }
    return out;
}

// The title keeps its macro, as in ".SH NAME" or ".SS correct", so a section and a subsection of
// the same name stay distinct. The heading line itself is not part of the text.
struct ManSection {
    std::string title, text, tags;  // tags: the lines that follow .TP
};

// The page cut at .SH and .SS lines, in order.
std::vector<ManSection> man_sections(const std::string &page) {
    std::vector<ManSection> out;
    std::istringstream in(page);
    // True when the line just read was .TP, which in the man macros makes the next line the tag of
    // an entry.
    bool tag = false;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(".SH ", 0) == 0 || l.rfind(".SS ", 0) == 0) {
            std::string t = l.substr(4);
            // A title that contains blanks may be quoted, as in .SH "TUNING VALUES". Dropping both
            // quotes lets callers look it up by its plain words.
            if (t.size() > 1 && t.front() == '"') t = t.substr(1, t.size() - 2);
            out.push_back({l.substr(0, 3) + " " + t, "", ""});
            continue;
        }
        // Lines before the first heading, such as .TH, belong to no section, and back() on an
        // empty vector would be undefined.
        if (out.empty()) continue;
        out.back().text += l + "\n";
        if (tag) out.back().tags += l + "\n";
        // Updated after the line has been filed, so the flag applies to the following line and to
        // that one alone. From ".TP", ".B correct", "Removes fringes" only ".B correct" reaches
        // the tags.
        tag = l == ".TP";
    }
    return out;
}

}  // namespace

// The man page is made from the tool's own command line; this holds it to that: every
// flag of every command documented under it (or under a shared group that names it), no
// flag documented that the command does not take, the sections a reader expects, and a
// page that man renders without a warning.
TEST(Cli, ManPageDocumentsEveryFlagOfEveryCommandAndNoOther) {
    const std::vector<uint8_t> bytes = read_bytes(CACTOOL_MAN);
    ASSERT_FALSE(bytes.empty()) << CACTOOL_MAN;
    const std::string page(bytes.begin(), bytes.end());
    ASSERT_EQ(page.rfind(".TH CACTOOL 1 ", 0), 0u);
    const std::vector<ManSection> sections = man_sections(page);
    // The position is not reset between names, so each section is searched for only from the
    // previous match onwards. That checks the order as well as the presence, while other sections
    // may stand in between.
    size_t at = 0;
    for (const char *want : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "TUNING VALUES", "EXIT STATUS",
                             "EXAMPLES"}) {
        while (at < sections.size() && sections[at].title != std::string(".SH ") + want) ++at;
        ASSERT_LT(at, sections.size()) << want << " is missing or out of order";
    }
    // Finds a section by its exact title, or by the title followed by a list in parentheses, and
    // gives null if there is none. The .SH titles used below without a null check were all
    // asserted just above; a command's .SS section has not been, so it gets its own assertion. The
    // pointers lead into the vector, which must not change while they are in use.
    auto section = [&](const std::string &title) -> const ManSection * {
        for (const ManSection &s : sections)
            if (s.title == title || s.title.rfind(title + " (", 0) == 0) return &s;
        return nullptr;
    };
    const Cli cli = make_cli("cactool test");
    // Starts with the root's own flags and gathers each command's in the loop. The complete set is
    // needed only after the loop, for flags named anywhere on the page.
    std::set<std::string> every = flags_of(*cli.app);
    for (const Command &c : cli.commands) {
        const std::string name = c.app->get_name();
        SCOPED_TRACE(name);
        const std::set<std::string> takes = flags_of(*c.app);
        every.insert(takes.begin(), takes.end());
        EXPECT_NE(section(".SH SYNOPSIS")->text.find(".B cactool " + name + "\n"), std::string::npos);
        EXPECT_NE(section(".SH COMMANDS")->text.find(".TP\n.B " + name + "\n"), std::string::npos);
        const ManSection *own = section(".SS " + name);
        ASSERT_NE(own, nullptr);
        // Shared groups: the sections whose titles end in a list of commands that holds this one.
        std::set<std::string> documented = roff_flags(own->tags);
        for (const ManSection &s : sections) {
            const size_t open = s.title.find(" ("), close = s.title.rfind(')');
            if (s.title.rfind(".SS ", 0) != 0 || open == std::string::npos || close == std::string::npos) continue;
            // Commas are put round the list so that whole names are matched. "(correct, evaluate)"
            // becomes ", correct, evaluate,", in which ", correct," is found but a mere part of a
            // name is not.
            std::string who = ", " + s.title.substr(open + 2, close - open - 2) + ",";
            if (who.find(", " + name + ",") == std::string::npos) continue;
            const std::set<std::string> shared = roff_flags(s.tags);
            documented.insert(shared.begin(), shared.end());
        }
        for (const std::string &f : takes)
            if (f != "-h" && f != "--help" && f != "--help-all") {  // under OPTIONS, for every command
                EXPECT_TRUE(documented.count(f)) << f << " is not documented";
            }
        // The opposite direction: a flag that was renamed or removed in the code but still has an
        // entry on the page fails here.
        for (const std::string &f : documented) EXPECT_TRUE(takes.count(f)) << f << " is documented, not taken";
    }
    // This covers the prose and the examples too. A flag here need only belong to some command,
    // because the surrounding text does not tell which one is meant.
    for (const std::string &f : roff_flags(page)) EXPECT_TRUE(every.count(f)) << f << " is named, no command takes it";
    // Each example's flags are its command's.
    std::istringstream examples(section(".SH EXAMPLES")->text);
    for (std::string l; std::getline(examples, l);) {
        if (l.rfind("cactool ", 0) != 0) continue;
        // The 8 is the length of "cactool ". In "cactool correct in.png out.png" the next blank is
        // at 15, so 7 characters, "correct", are taken. Without a further blank the count becomes
        // huge and substr stops at the end of the line.
        const std::string cmd = l.substr(8, l.find(' ', 8) - 8);
        const CLI::App *sub = nullptr;
        for (const Command &c : cli.commands)
            if (c.app->get_name() == cmd) sub = c.app;
        ASSERT_NE(sub, nullptr) << l;
        for (const std::string &f : roff_flags(l)) EXPECT_TRUE(flags_of(*sub).count(f)) << f << " in: " << l;
    }
    // The page must show each tuning value as a bold tag with its hyphens escaped, so this
    // compares raw roff text and not the output of roff_flags.
    for (const TuningHelp &h : tuning_help())
        EXPECT_NE(section(".SH TUNING VALUES")->tags.find("\\fB\\-\\-" + h.key + "\\fR"), std::string::npos) << h.key;
    for (const char *status : {".B 0\n", ".B 1\n", ".B 2\n"})
        EXPECT_NE(section(".SH EXIT STATUS")->text.find(status), std::string::npos) << status;

    // The checks above need no man program and have already run by now. The skip leaves out only
    // the rendering, and a failure recorded earlier still stands.
    if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "no man to render the page with";
    TempDir dir;
    // A fixed width of 80 keeps the line breaks the same on every terminal, which the text
    // comparisons below rely on. The -l option renders this file itself instead of an installed
    // page, and the warnings arrive on stderr.
    const RunResult r = run_script("MANWIDTH=80 man --warnings -l '" + std::string(CACTOOL_MAN) + "'", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "warnings from man";
    for (const char *heading : {"NAME\n", "SYNOPSIS\n", "COMMANDS\n", "OPTIONS\n", "EXIT STATUS\n", "EXAMPLES\n"})
        EXPECT_NE(r.out.find(std::string("\n") + heading), std::string::npos) << heading;
    EXPECT_EQ(r.out.find('\\'), std::string::npos) << "an escape left in the rendered page";
    EXPECT_NE(r.out.find("  cactool correct [options] -o DIR INPUT..."), std::string::npos) << r.out;
}

// Holds the same picture in two layouts, interleaved and planar, and expects the corrected files
// to differ in the arrangement of their samples only. It then covers how the layout is named: by
// option, by output format, by a guess with a warning, and by two options that conflict.
TEST(Cli, PlanarClipsAreCorrectedAsTheirSemiPlanarTwinAndKeepTheirLayout) {
    TempDir dir;
    write_sample(dir / "in.nv12", 2.0, 96, 64);
    // The same frame as yuv420p (what ffmpeg writes to a .yuv).
    const std::vector<uint8_t> nv12 = read_bytes(dir / "in.nv12");
    // y is the luma size, 6144 bytes, and n the size of one chroma plane, 1536 samples, since
    // 4:2:0 halves both dimensions.
    const size_t y = 96 * 64, n = 48 * 32;
    std::vector<uint8_t> planar(nv12.begin(), nv12.begin() + long(y));
    // Splits the interleaved pairs: the first pass takes the even bytes as one plane, the second
    // the odd bytes as the next. The outer loop has to run over k, or the planes would stay
    // interleaved.
    for (int k = 0; k < 2; ++k)
        for (size_t i = 0; i < n; ++i) planar.push_back(nv12[y + 2 * i + k]);
    write_bytes(dir / "in.yuv", planar);
    ASSERT_EQ(run_tool("correct '" + dir / "in.nv12" + "' '" + dir / "out.nv12" + "' --size 96x64", dir).status, 0);
    const RunResult r = run_tool("correct '" + dir / "in.yuv" + "' '" + dir / "out.yuv" + "' --size 96x64 --pix-fmt yuv420p", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The layout was given with --pix-fmt, so the warning about a guess, which is expected further
    // down, must not appear.
    EXPECT_EQ(r.err.find("does not say the layout"), std::string::npos) << r.err;
    const RunResult semi = run_tool("correct '" + dir / "in.yuv" + "' '" + dir / "semi.nv12" + "' --size 96x64 --pix-fmt yuv420p", dir);
    ASSERT_EQ(semi.status, 0) << semi.err;
    EXPECT_EQ(read_bytes(dir / "semi.nv12"), read_bytes(dir / "out.nv12"));
    const std::vector<uint8_t> fixed = read_bytes(dir / "out.nv12"), out = read_bytes(dir / "out.yuv");
    // Equal sizes have to be certain before the loop below, which indexes both buffers up to the
    // last chroma sample.
    ASSERT_EQ(out.size(), planar.size());
    EXPECT_NE(out, planar) << "the frame has fringes to correct";
    // In out.yuv the Cb plane starts at 6144 and the Cr plane at 6144 + 1536 = 7680. In the NV12
    // twin the same two samples sit side by side at y + 2i and y + 2i + 1.
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[y + i], fixed[y + 2 * i]) << "Cb " << i;
        ASSERT_EQ(out[y + n + i], fixed[y + 2 * i + 1]) << "Cr " << i;
    }
    // To yv12 by name, and a .yuv without a layout: read as NV21, with a warning naming the guess.
    ASSERT_EQ(run_tool("correct '" + dir / "in.nv12" + "' '" + dir / "o.yv12" + "' --size 96x64 --output-format yv12", dir).status, 0);
    const std::vector<uint8_t> yv12 = read_bytes(dir / "o.yv12");
    // YV12 stores Cr first, so its first chroma plane must equal the last plane of the yuv420p
    // output.
    EXPECT_EQ(std::vector<uint8_t>(yv12.begin() + long(y), yv12.begin() + long(y + n)),
              std::vector<uint8_t>(out.begin() + long(y + n), out.end()));
    const RunResult guess = run_tool("correct '" + dir / "in.yuv" + "' '" + dir / "g.yuv" + "' --size 96x64", dir);
    // A layout that has to be guessed is a warning and not an error, so the run still succeeds and
    // writes its file.
    EXPECT_EQ(guess.status, 0);
    EXPECT_NE(guess.err.find("in.yuv: the name does not say the layout: read as NV21 (give --pix-fmt"), std::string::npos)
        << guess.err;
    const RunResult both = run_tool("correct '" + dir / "in.yuv" + "' '" + dir / "g.yuv" + "' --size 96x64 --pix-fmt yv12 --layout nv12", dir);
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--pix-fmt and --layout both give the layout"), std::string::npos) << both.err;
}

TEST(Cli, EveryRawLayoutHoldsTheNv12OutputConverted) {
    // Planar and YUV4MPEG2 outputs leave in whole planes; each holds, byte for byte, the
    // NV12 output of the same input rearranged. Odd sizes; input strides, which the
    // semi-planar outputs keep and the planar ones pack; a clip of more than a megabyte,
    // written straight to the disk.
    struct Case {
        // ys and cs are the luma and chroma strides in bytes, and 0 means packed rows with no
        // stride options on the command line. The three cases cover odd dimensions, padded rows,
        // and both together in a large clip.
        uint32_t w, h, ys, cs, frames;
    } cases[] = {{97, 63, 0, 0, 3}, {64, 48, 80, 72, 2}, {1283, 721, 1300, 1290, 2}};
    for (const Case &c : cases) {
        TempDir dir;
        // Chroma dimensions round up, so an odd last column or row still gets a sample: 97x63 has
        // 49x32 chroma pairs.
        const uint32_t cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
        const uint32_t ys = c.ys ? c.ys : c.w, cs = c.cs ? c.cs : 2 * cw;
        // luma is measured without padding, because it indexes the packed sample file, while frame
        // includes the padding and is the step from frame to frame in the clip. For 64x48 with
        // strides 80 and 72, frame is 80 * 48 + 72 * 24 = 5568.
        const size_t luma = size_t(c.w) * c.h, frame = size_t(ys) * c.h + size_t(cs) * ch;
        std::vector<uint8_t> in;
        for (uint32_t k = 0; k < c.frames; ++k) {
            write_sample(dir / "one.nv21", 1.0 + 0.5 * k, c.w, c.h);
            const std::vector<uint8_t> one = read_bytes(dir / "one.nv21");
            // The padding is random, so padding bytes that leak into a planar output change the
            // comparison. The buffer is as long as the larger stride and therefore covers the gap
            // of both luma and chroma rows.
            const std::vector<uint8_t> pad = random_bytes(std::max(ys, cs), k);
            for (uint32_t r = 0; r < c.h; ++r) {
                in.insert(in.end(), one.begin() + long(r * c.w), one.begin() + long((r + 1) * c.w));
                in.insert(in.end(), pad.begin(), pad.begin() + long(ys - c.w));
            }
            for (uint32_t r = 0; r < ch; ++r) {
                in.insert(in.end(), one.begin() + long(luma + r * 2 * cw), one.begin() + long(luma + (r + 1) * 2 * cw));
                in.insert(in.end(), pad.begin(), pad.begin() + long(cs - 2 * cw));
            }
        }
        write_bytes(dir / "in.nv21", in);
        const std::string args = " --size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                 (c.ys ? " --y-stride " + std::to_string(c.ys) + " --c-stride " + std::to_string(c.cs) : "");
        const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        for (const char *l : {"nv12", "nv21", "yuv420p", "yv12", "y4m"}) {
            const RunResult r = run_tool("correct '" + dir / "in.nv21" + "' '" + dir / "out." + l + "'" + args, dir);
            ASSERT_EQ(r.status, 0) << l << " " << name << ": " << r.err;
        }
        const std::vector<uint8_t> nv12 = read_bytes(dir / "out.nv12");
        // The semi-planar output keeps the input's strides, so its size counts the padding. The
        // helper below reads it with the same strides and depends on this.
        ASSERT_EQ(nv12.size(), frame * c.frames) << name;
        ASSERT_NE(nv12, in) << name << ": the clip has fringes to correct";
        // Each frame of a semi-planar clip as Y, Cb and Cr planes of packed rows (strides
        // and their padding left out), in that order or with Cr before Cb.
        const auto planes = [&](const std::vector<uint8_t> &sp, bool crcb_in, bool cr_first, const char *line) {
            std::vector<uint8_t> out;
            for (uint32_t k = 0; k < c.frames; ++k) {
                const uint8_t *f = sp.data() + k * frame, *cc = f + size_t(ys) * c.h;
                out.insert(out.end(), line, line + std::strlen(line));
                for (uint32_t r = 0; r < c.h; ++r) out.insert(out.end(), f + size_t(r) * ys, f + size_t(r) * ys + c.w);
                for (int plane = 0; plane < 2; ++plane) {
                    // Plane 0 is Cr exactly when cr_first is set, and plane 1 is then the other
                    // one. The byte taken from a pair is at offset cr != crcb_in: Cr is at 1 in
                    // NV12 and at 0 in NV21, and Cb the reverse.
                    const bool cr = (plane == 0) == cr_first;
                    for (uint32_t r = 0; r < ch; ++r)
                        for (uint32_t x = 0; x < cw; ++x) out.push_back(cc[size_t(r) * cs + 2 * x + (cr != crcb_in)]);
                }
            }
            return out;
        };
        const std::vector<uint8_t> yuv420p = planes(nv12, false, false, ""), yv12 = planes(nv12, false, true, "");
        const std::vector<uint8_t> y4m_frames = planes(nv12, false, false, "FRAME\n");
        const std::vector<uint8_t> nv21 = read_bytes(dir / "out.nv21");
        EXPECT_EQ(nv21.size(), nv12.size()) << name;
        // The helper steps through the buffer by frame size without checking its end, so a shorter
        // file must not be passed to it. The mismatch has been reported by the line above.
        if (nv21.size() == nv12.size()) {
            EXPECT_TRUE(planes(nv21, true, false, "") == yuv420p) << name;
        }
        EXPECT_TRUE(read_bytes(dir / "out.yuv420p") == yuv420p) << name;
        EXPECT_TRUE(read_bytes(dir / "out.yv12") == yv12) << name;
        const std::vector<uint8_t> y4m = read_bytes(dir / "out.y4m");
        // The header ends at the first newline and the frames start right after it. The iterator
        // must not be the end, since the frames are taken from header_end + 1.
        const auto header_end = std::find(y4m.begin(), y4m.end(), uint8_t('\n'));
        ASSERT_NE(header_end, y4m.end()) << name;
        EXPECT_EQ(std::string(y4m.begin(), header_end),
                  "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
                      " F30:1 Ip A1:1 C420jpeg XCOLORRANGE=FULL");
        EXPECT_TRUE(std::vector<uint8_t>(header_end + 1, y4m.end()) == y4m_frames) << name;
    }
}

// Checks the order of precedence first: defaults, preset, tuning file, flags, each over the one
// before. The second part runs "correct" with a preset and with the same values as flags and
// compares the files.
TEST(Cli, PresetsGoUnderTheTuningFileAndTheFlagsInBothStages) {
    TempDir dir;
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the tool opens the file.
    std::ofstream(dir / "t.json") << R"({"threshold": {"lumaTH": 150, "edgeTH": 99}})";
    RunResult r = run_tool("tuning --preset strong --tuning '" + dir / "t.json" + "' --edgeTH 7", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json th = nlohmann::json::parse(r.out)["threshold"];
    EXPECT_EQ(th["edgeTH"], 7);        // the flag over the file
    EXPECT_EQ(th["lumaTH"], 150);      // the file over the preset
    EXPECT_EQ(th["rgRatioMax"], 32640);  // the preset over the defaults
    EXPECT_EQ(th["bgRatioMin"], 0);

    // A preset is the same correction as its values typed as flags, without and after a
    // realignment that moves something.
    write_sample(dir / "in.nv21", 1.5, 160, 120);
    std::ofstream(dir / "lens.json") << R"({"version": 1, "red": {"k1": 0.004}, "blue": {"k1": -0.004}})";
    const std::string in = "correct --size 160x120 '" + dir / "in.nv21" + "' ", lens = " --lateral '" + dir / "lens.json" + "'";
    // An empty lateral leaves the option off the command line. The flags listed for one preset
    // change with the realignment: "strong" equals a lumaTH of 222 without the lens file but 160
    // with it, so a preset is not one fixed set of values.
    const struct {
        std::string preset, flags, lateral;
    } cases[] = {
        {"strong", "--lumaTH 222 --rgRatioMax 32640 --bgRatioMin 0", ""},
        {"safe", "--lumaTH 200 --rgRatioMax 108", ""},
        {"strong", "--edgeTH 10 --lumaTH 160 --bgRatioMin 64", lens},
        {"safe", "--lumaTH 222", lens},
        {"default", "", lens},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(run_tool(in + "'" + dir / "a.nv21" + "' --preset " + c.preset + c.lateral, dir).status, 0);
        ASSERT_EQ(run_tool(in + "'" + dir / "b.nv21" + "' " + c.flags + c.lateral, dir).status, 0);
        EXPECT_EQ(read_bytes(dir / "a.nv21"), read_bytes(dir / "b.nv21")) << c.preset << c.lateral;
    }
    // The presets differ where they should: strong changes more than safe.
    ASSERT_EQ(run_tool(in + "'" + dir / "a.nv21" + "' --preset strong", dir).status, 0);
    ASSERT_EQ(run_tool(in + "'" + dir / "b.nv21" + "' --preset safe", dir).status, 0);
    EXPECT_NE(read_bytes(dir / "a.nv21"), read_bytes(dir / "b.nv21"));

    r = run_tool(in + "'" + dir / "a.nv21" + "' --preset strng", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--preset strng: unknown preset (did you mean strong?)"), std::string::npos) << r.err;
}

// Yellow petals on dark foliage (B/G near 0) fringed by 0.5 px: after the chart's model a
// preset's clean-up keeps what the realignment removed instead of recolouring the petals'
// edges (strong's once took the band from 1.03 back to 2.86, its input being 3.21).
TEST(Cli, APresetsCleanUpKeepsTheRealignmentsGainOnYellowDetail) {
    // Each preset is run through "evaluate", which reports the error in the edge band before the
    // correction, after the realignment and after the clean-up. The test bounds the second figure
    // by the first and the third by the second.
    TempDir dir;
    const uint32_t w = 320, h = 240;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The product of the two sines gives separate blobs that repeat about every 18 pixels
            // across and 20 down, so a 320x240 picture has many coloured edges.
            const bool petal = std::sin(x * 0.35) * std::sin(y * 0.31) > 0.3;
            // The petals have B/G = 20 / 200 = 0.1 and the foliage 30 / 90 = 0.33, so blue is low
            // against green on both sides of every edge.
            const uint8_t px[3] = {uint8_t(petal ? 250 : 40), uint8_t(petal ? 200 : 90), uint8_t(petal ? 20 : 30)};
            std::memcpy(&rgb[(size_t(y) * w + x) * 3], px, 3);
        }
    write_frame_png(dir / "petals.png", rgb_to_frame(rgb.data(), w, h, w * 3, ChromaOrder::CrCb));
    for (const char *preset : {"safe", "default", "strong"}) {
        const RunResult r = run_tool("evaluate '" + dir / "petals.png" + "' --width 320 --shifts 0.5 --lateral chart "
                                     "--json --preset " + preset, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json cases = nlohmann::json::parse(r.out);
        // Two results come back for one image and one shift. The petals are the second, which the
        // name check below confirms before their figures are used.
        ASSERT_EQ(cases.size(), 2u) << r.out;
        const nlohmann::json &p = cases[1];
        ASSERT_EQ(p["image"], "petals.png");
        // The realignment must at least halve the error. Without this bound the next check would
        // prove little, because a clean-up that follows a useless realignment has no gain to lose.
        EXPECT_LT(p["bandRealigned"].get<double>(), 0.5 * p["bandBefore"].get<double>()) << preset;
        // The clean-up may add 2 percent at most. From 1.03 the limit is 1.02 * 1.03 = 1.05, so a
        // return to 2.86 would fail by far.
        EXPECT_LE(p["bandAfter"].get<double>(), 1.02 * p["bandRealigned"].get<double>()) << preset;
    }
}

// Goes through the options that take a keyword, with misspelt values, and expects the nearest
// keyword in the message. The last two cases are too far from any keyword and must get no
// suggestion at all.
TEST(Cli, AMistypedKeywordValueIsAnsweredWithTheNearestKeyword) {
    TempDir dir;
    write_sample(dir / "in.nv21", 1.5);
    const std::string in = "'" + dir / "in.nv21" + "' '" + dir / "o.nv21" + "' --size 64x48 ";
    const struct {
        std::string args, message;
    } cases[] = {
        {"correct " + in + "--lateral atuo", "--lateral atuo: not auto, off, or a lens model file (did you mean auto?)"},
        {"correct " + in + "--lateral OFF", "(did you mean off?)"},
        {"demo --lateral auot --out '" + dir / "d" + "'", "--lateral auot: not auto, off, or a lens model file (did you mean auto?)"},
        {"evaluate --lateral chrat", "--lateral chrat: not auto, off, chart, or a lens model file (did you mean chart?)"},
        {"correct " + in + "--format nv1", "--format nv1: unknown format (did you mean nv12?); the formats are nv12, nv21,"},
        {"correct " + in + "--output-format yuv420", "--output-format yuv420: unknown format (did you mean yuv420p?)"},
        {"correct '" + dir / "in.nv21" + "' '" + dir / "o.pgn" + "'", "o.pgn: unknown format '.pgn' (did you mean .png?); use a"},
        {"correct " + in + "--pix-fmt yuvj42p", "--pix-fmt yuvj42p: unknown layout (did you mean yuvj420p?)"},
        {"correct " + in + "--layout nv2l", "--layout nv2l: expected nv12 or nv21 (did you mean nv21?)"},
        {"sample '" + dir / "s.yuv" + "' --layout vn12", "--layout vn12: expected nv12 or nv21 (did you mean nv12?)"},
        {"correct " + in + "--gamma sgrb", "--gamma: unknown gamma curve 'sgrb' (did you mean srgb?)"},
        {"correct " + in + "--preset stonrg", "--preset stonrg: unknown preset (did you mean strong?)"},
        // Far from every keyword: a file name, and the file's own error.
        {"correct " + in + "--lateral '" + dir / "lens.json" + "'", "lens.json: cannot open the lens model"},
        {"correct " + in + "--format bmp", "--format bmp: unknown format; the formats are"},
    };
    for (const auto &c : cases) {
        const RunResult r = run_tool(c.args, dir);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        // The table also serves as the negative test: a message listed without a suggestion means
        // that stderr may not contain one, which the substring check alone would not notice.
        if (c.message.find("did you mean") == std::string::npos) {
            EXPECT_EQ(r.err.find("did you mean"), std::string::npos) << r.err;
        }
    }
    // Not one of the cases may create the output, so a single check after the loop is enough.
    EXPECT_FALSE(exists(dir / "o.nv21"));
}

// Ties the help text to the code: each format name listed by the library must appear under
// --format and must also be accepted by the parser, so the three cannot drift apart.
TEST(Cli, HelpNamesEveryFormatAndTheDefaultsOfEvaluate) {
    TempDir dir;
    const RunResult correct = run_tool("correct --help", dir), evaluate = run_tool("evaluate --help", dir);
    ASSERT_EQ(correct.status, 0);
    ASSERT_EQ(evaluate.status, 0);
    // Returns an option's whole entry, including wrapped lines, up to the next line that starts
    // with two blanks and a hyphen. The blanks round the flag keep --format from matching inside
    // --output-format. An unknown flag gives an empty string, so the searches that follow fail.
    auto line_of = [](const std::string &help, const std::string &flag) {  // up to the next flag
        const size_t at = help.find("  " + flag + " ");
        return at == std::string::npos ? std::string() : help.substr(at, help.find("\n  -", at) - at);
    };
    const std::string format = line_of(correct.out, "--format");
    for (const std::string &name : format_names()) {
        EXPECT_NE(format.find(" " + name), std::string::npos) << name << " is not in: " << format;
        EXPECT_NO_THROW(kind_of("x", name, "--format")) << name;
    }
    const std::string pix = line_of(correct.out, "--pix-fmt");
    EXPECT_NE(pix.find("yuvj420p"), std::string::npos) << pix;
    EXPECT_NE(pix.find("yv12, which is not an ffmpeg name"), std::string::npos) << pix;
    EXPECT_NE(line_of(evaluate.out, "--width").find("(default 1280)"), std::string::npos) << evaluate.out;
    EXPECT_NE(line_of(evaluate.out, "--shifts").find("(default 0,0.5,1.0,1.5,2.5)"), std::string::npos) << evaluate.out;
}

// yuvj420p and yuv420p share one byte arrangement, so both names must lead to the same bytes.
// Writing is checked by a.yuv against b.yuv, then reading by c.yuv against d.yuv.
TEST(Cli, YuvjPlanarIsReadAndWrittenAsYuv420p) {
    TempDir dir;
    write_sample(dir / "in.nv21", 1.5);
    const std::string base = "correct '" + dir / "in.nv21" + "' ";
    ASSERT_EQ(run_tool(base + "'" + dir / "a.yuv" + "' --size 64x48 --output-format yuv420p", dir).status, 0);
    const RunResult j = run_tool(base + "'" + dir / "b.yuv" + "' --size 64x48 --output-format yuvj420p", dir);
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(read_bytes(dir / "a.yuv"), read_bytes(dir / "b.yuv"));
    // The .yuv name does not tell the layout, so --pix-fmt has to. Had yuvj420p been read with
    // another arrangement, the chroma would be mixed up and c.yuv would differ from the yuv420p
    // reference.
    const RunResult back = run_tool("correct '" + dir / "b.yuv" + "' '" + dir / "c.yuv" + "' --size 64x48 --pix-fmt yuvj420p", dir);
    ASSERT_EQ(back.status, 0) << back.err;
    const RunResult ref = run_tool("correct '" + dir / "a.yuv" + "' '" + dir / "d.yuv" + "' --size 64x48 --pix-fmt yuv420p", dir);
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(read_bytes(dir / "c.yuv"), read_bytes(dir / "d.yuv"));
}
