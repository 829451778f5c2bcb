// The element through GStreamer's own tools: gst-launch-1.0 pipelines against `cactool correct`
// on the same frames with the same settings, gst-inspect-1.0's listing, errors of bad
// properties, passthrough, colorimetry, padded strides, and a long videotestsrc run (under
// AddressSanitizer in the host-asan build). GST_PLUGIN_PATH points at the build's plugin and
// GST_REGISTRY at a file in each test's folder. The README block marked
//   <!-- gst pipelines: run by tests/gst/gst_test.cc -->
// before its fence is run as it stands, "1920x1080" in it standing for the clip's size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "helpers.h"

using namespace cactool_test;

namespace {

// Runs a script with the build's plugin and a registry of its own.
//
// Under AddressSanitizer the GStreamer programs, which are not instrumented, load the
// sanitizer's runtime first, as the plugin needs. The registry is made first without leak
// detection: scanning every plugin of the system leaks in a few of them. After that,
// GLib's and GStreamer's own allocations left at exit (its type system, its caches) are
// not reported; a leak of the element's own allocations is.
RunResult run_gst(const std::string &script, const TempDir &dir) {
    std::string env = "export GST_PLUGIN_PATH='" CAC_GST_PLUGIN_DIR "' GST_REGISTRY='" + dir / "registry.bin" +
                      "' GST_REGISTRY_FORK=no; ";
    if (kAddressSanitizer) {
        write_bytes(dir / "lsan.supp", [] {
            const std::string s = "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
            return std::vector<uint8_t>(s.begin(), s.end());
        }());
        env += "export LD_PRELOAD='" CAC_ASAN_RUNTIME "'; [ -f \"$GST_REGISTRY\" ] || ASAN_OPTIONS=detect_leaks=0 "
               "gst-inspect-1.0 >/dev/null; export LSAN_OPTIONS=\"${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=" +
               dir / "lsan.supp" + ":print_suppressions=0\"; ";
    }
    return run_script(env + "cd '" + dir.path() + "' && " + script, dir);
}

RunResult launch(const std::string &pipeline, const TempDir &dir) {
    return run_gst("gst-launch-1.0 -q " + pipeline, dir);
}

struct Size {
    uint32_t w, h;
    std::string text() const { return std::to_string(w) + "x" + std::to_string(h); }
    size_t frame_bytes() const { return size_t(w) * h + size_t((w + 1) / 2 * 2) * ((h + 1) / 2); }
};

// Three frames of the sample chart with different aberrations, packed back to back as the
// tool writes them: the accumulator sees a clip whose frames differ.
void make_clip(const TempDir &dir, Size s, const std::string &layout, const std::string &name) {
    std::string script;
    for (const char *shift : {"1.5", "1.0", "2.0"})
        script += "$T sample --size " + s.text() + " --layout " + layout + " --shift " + shift + " f" + shift +
                  ".raw && ";
    script += "cat f1.5.raw f1.0.raw f2.0.raw > " + name + " && rm f1.5.raw f1.0.raw f2.0.raw";
    const RunResult r = run_script("cd '" + dir.path() + "' && " + script, dir);
    ASSERT_EQ(r.status, 0) << r.err;
}

// rawvideoparse for the tool's packed raw frames (odd widths: the chroma rows are rounded
// up to whole pairs, and no row is padded).
std::string raw_parse(Size s, const std::string &format, const std::string &colorimetry = "1:4:0:0") {
    const uint32_t cs = (s.w + 1) / 2 * 2;
    return "rawvideoparse format=" + format + " width=" + std::to_string(s.w) + " height=" + std::to_string(s.h) +
           " colorimetry=" + colorimetry + " plane-strides='<" + std::to_string(s.w) + "," + std::to_string(cs) +
           ">' plane-offsets='<0," + std::to_string(size_t(s.w) * s.h) + ">' frame-size=" +
           std::to_string(s.frame_bytes());
}

const char kModel[] =
    R"({"version": 1, "centerX": 0, "centerY": 0, "red": {"k1": 0.0015, "k3": 0}, "blue": {"k1": -0.0015, "k3": 0}})";

void write_text(const std::string &path, const std::string &text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The README's file pipeline and its cactool line, run as they stand on a clip of the
// sample chart: the same bytes, and not the input's.
TEST(GstReadme, FilePipelineEqualsTheTool) {
    const std::string block = readme_block("<!-- gst pipelines: run by tests/gst/gst_test.cc -->");
    ASSERT_NE(block.find("caccorrect"), std::string::npos) << "README.md has no marked gst block";
    TempDir dir;
    const Size s{640, 360};
    make_clip(dir, s, "nv12", "clip.nv12");
    if (HasFatalFailure()) return;
    write_text(dir / "pipeline.sh", "set -e\n" + replace_all(replace_all(replace_all(block, "1920x1080", s.text()),
                                                                         "width=1920", "width=640"),
                                                             "height=1080", "height=360"));
    const RunResult r = run_gst("PATH=\"$(dirname \"$T\"):$PATH\" bash pipeline.sh </dev/null", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> gst = read_bytes(dir / "fixed.nv12"), tool = read_bytes(dir / "fixed-by-cactool.nv12");
    ASSERT_EQ(gst.size(), 3 * s.frame_bytes());
    EXPECT_TRUE(gst == tool) << "the element and cactool differ";
    EXPECT_FALSE(gst == read_bytes(dir / "clip.nv12")) << "nothing was corrected";
}

// Even and odd sizes, both chroma orders, and each setting that has a flag of the tool.
struct ByteCase {
    Size size;
    const char *format;  // GStreamer's name; the tool's --layout is its lower case
    const char *props;   // the element's
    const char *flags;   // the tool's
};

const ByteCase kByteCases[] = {
    {{640, 480}, "nv12", "", ""},
    {{641, 481}, "nv12", "", ""},
    {{642, 480}, "nv21", "", ""},
    {{321, 240}, "nv21", "", ""},
    {{641, 481}, "nv12", "lateral=model.json threads=2", "--lateral model.json --threads 2"},
    {{640, 480}, "nv12", "residual=false preset=strong", "--residual off --preset strong"},
    {{641, 480}, "nv21", "lateral=off tuning=tuning.json", "--lateral off --tuning tuning.json"},
    {{640, 480}, "nv12", "tuning=tuning.json threads=8", "--tuning tuning.json --threads 8"},
};

TEST(GstBytes, EqualTheToolWithTheSameSettings) {
    for (const ByteCase &c : kByteCases) {
        SCOPED_TRACE(c.size.text() + " " + c.format + " [" + c.props + "]");
        TempDir dir;
        write_text(dir / "model.json", kModel);
        write_text(dir / "tuning.json", R"({"threshold": {"lumaTH": 150, "edgeTH": 24}, "numThreads": 3})");
        make_clip(dir, c.size, c.format, "clip.raw");
        if (HasFatalFailure()) return;
        const RunResult g = launch("filesrc location=clip.raw ! " + raw_parse(c.size, c.format) + " ! caccorrect " +
                                       c.props + " ! filesink location=gst.raw",
                                   dir);
        ASSERT_EQ(g.status, 0) << g.err;
        const RunResult t = run_script("cd '" + dir.path() + "' && $T correct clip.raw tool.raw --size " +
                                           c.size.text() + " --layout " + c.format + " " + c.flags,
                                       dir);
        ASSERT_EQ(t.status, 0) << t.err;
        const std::vector<uint8_t> gst = read_bytes(dir / "gst.raw"), tool = read_bytes(dir / "tool.raw");
        ASSERT_EQ(gst.size(), 3 * c.size.frame_bytes());
        EXPECT_TRUE(gst == tool) << "the element and cactool differ";
        EXPECT_FALSE(gst == read_bytes(dir / "clip.raw")) << "nothing was corrected";
    }
}

// The caps' colorimetry gives the levels and matrix, as the tool's --range and --matrix do;
// each of them corrects differently.
TEST(GstBytes, ColorimetryPicksRangeAndMatrix) {
    struct Case {
        const char *colorimetry, *flags;
    };
    const Case cases[] = {
        {"1:4:0:0", ""},                                 // full range BT.601, the tool's default
        {"bt601", "--range limited --matrix bt601"},
        {"bt709", "--range limited --matrix bt709"},
        {"1:3:0:0", "--range full --matrix bt709"},
        {"bt2020", "--range limited --matrix bt2020"},
    };
    TempDir dir;
    const Size s{640, 480};
    make_clip(dir, s, "nv12", "clip.raw");
    if (HasFatalFailure()) return;
    std::set<std::vector<uint8_t>> outputs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colorimetry);
        const RunResult g = launch("filesrc location=clip.raw ! " + raw_parse(s, "nv12", c.colorimetry) +
                                       " ! caccorrect ! filesink location=gst.raw",
                                   dir);
        ASSERT_EQ(g.status, 0) << g.err;
        const RunResult t = run_script(
            "cd '" + dir.path() + "' && $T correct clip.raw tool.raw --size " + s.text() + " --layout nv12 " + c.flags,
            dir);
        ASSERT_EQ(t.status, 0) << t.err;
        const std::vector<uint8_t> gst = read_bytes(dir / "gst.raw");
        EXPECT_TRUE(gst == read_bytes(dir / "tool.raw")) << "the element and cactool differ";
        outputs.insert(gst);
    }
    EXPECT_EQ(outputs.size(), std::size(cases)) << "some colorimetries corrected alike";
}

// Rows padded past the picture, with known bytes in the padding: the element corrects the
// picture where it is, as the tool does at the same strides, and leaves the padding alone.
TEST(GstStrides, PaddedRowsAreHonoured) {
    TempDir dir;
    const Size s{641, 480};
    const uint32_t ys = 660, cs = 672;
    make_clip(dir, s, "nv12", "packed.raw");
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> packed = read_bytes(dir / "packed.raw");
    std::vector<uint8_t> padded;
    for (size_t f = 0; f < 3; ++f) {
        const uint8_t *y = packed.data() + f * s.frame_bytes(), *c = y + size_t(s.w) * s.h;
        for (uint32_t r = 0; r < s.h; ++r) {
            padded.insert(padded.end(), y + size_t(r) * s.w, y + size_t(r + 1) * s.w);
            padded.insert(padded.end(), ys - s.w, uint8_t(0xA5));
        }
        for (uint32_t r = 0; r < s.h / 2; ++r) {
            padded.insert(padded.end(), c + size_t(r) * 642, c + size_t(r + 1) * 642);
            padded.insert(padded.end(), cs - 642, uint8_t(0x5A));
        }
    }
    write_bytes(dir / "padded.raw", padded);
    write_text(dir / "model.json", kModel);
    const RunResult g = launch("filesrc location=padded.raw ! rawvideoparse format=nv12 width=641 height=480 "
                               "colorimetry=1:4:0:0 plane-strides='<660,672>' plane-offsets='<0,316800>' "
                               "frame-size=478080 ! caccorrect lateral=model.json ! filesink location=gst.raw",
                               dir);
    ASSERT_EQ(g.status, 0) << g.err;
    const RunResult t = run_script("cd '" + dir.path() +
                                       "' && $T correct padded.raw tool.raw --size 641x480 --y-stride 660 "
                                       "--c-stride 672 --layout nv12 --lateral model.json",
                                   dir);
    ASSERT_EQ(t.status, 0) << t.err;
    const std::vector<uint8_t> gst = read_bytes(dir / "gst.raw");
    ASSERT_EQ(gst.size(), padded.size());
    EXPECT_TRUE(gst == read_bytes(dir / "tool.raw")) << "the element and cactool differ";
    long padding_changed = 0, picture_changed = 0;
    const size_t frame = size_t(ys) * s.h + size_t(cs) * (s.h / 2);
    for (size_t i = 0; i < gst.size(); ++i) {
        const size_t o = i % frame;
        const bool pad = o < size_t(ys) * s.h ? o % ys >= s.w : (o - size_t(ys) * s.h) % cs >= 642;
        (pad ? padding_changed : picture_changed) += gst[i] != padded[i];
    }
    EXPECT_EQ(padding_changed, 0);
    EXPECT_GT(picture_changed, 0);
}

// videotestsrc's own buffers at an odd width (rows padded to 4 bytes, padding left as it
// comes): the live pipeline's picture equals the tool's on a dump of the same frames.
TEST(GstStrides, VideotestsrcBuffersAtOddWidth) {
    for (const char *format : {"NV12", "NV21"}) {
        SCOPED_TRACE(format);
        TempDir dir;
        write_text(dir / "model.json", kModel);
        const std::string src = std::string("videotestsrc pattern=smpte num-buffers=3 ! video/x-raw,format=") + format +
                                ",width=321,height=240";
        ASSERT_EQ(launch(src + " ! filesink location=dump.raw", dir).status, 0);
        const RunResult g = launch(src + " ! caccorrect lateral=model.json ! filesink location=gst.raw", dir);
        ASSERT_EQ(g.status, 0) << g.err;
        // GStreamer's rows: 324 bytes; its SD frames are limited-range BT.601.
        const std::string layout = format == std::string("NV12") ? "nv12" : "nv21";
        const RunResult t = run_script("cd '" + dir.path() +
                                           "' && $T correct dump.raw tool.raw --size 321x240 --y-stride 324 "
                                           "--c-stride 324 --range limited --matrix bt601 --lateral model.json --layout " +
                                           layout,
                                       dir);
        ASSERT_EQ(t.status, 0) << t.err;
        const std::vector<uint8_t> gst = read_bytes(dir / "gst.raw"), tool = read_bytes(dir / "tool.raw"),
                                   dump = read_bytes(dir / "dump.raw");
        const size_t frame = 324 * 240 + 324 * 120;
        ASSERT_EQ(gst.size(), 3 * frame);
        ASSERT_EQ(tool.size(), gst.size());
        long differ = 0, changed = 0;
        for (size_t i = 0; i < gst.size(); ++i) {
            const size_t o = i % frame;
            if (o % 324 >= 322 || (o < 324 * 240 && o % 324 >= 321)) continue;  // padding
            differ += gst[i] != tool[i];
            changed += gst[i] != dump[i];
        }
        EXPECT_EQ(differ, 0) << "picture bytes differ from the tool's";
        EXPECT_GT(changed, 0) << "nothing was corrected";
    }
}

// With every stage off the frames go through untouched; each stage alone changes them.
TEST(GstPassthrough, EveryStageOffLeavesTheFrames) {
    struct Case {
        const char *props;
        bool changes;
    };
    const Case cases[] = {
        {"lateral=off edge-correction=false", false},
        {"lateral=off edge-correction=false residual=false", false},
        {"lateral=off", true},
        {"edge-correction=false", true},
        {"edge-correction=false residual=false", true},
    };
    TempDir dir;
    const Size s{641, 480};
    make_clip(dir, s, "nv12", "clip.raw");
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> clip = read_bytes(dir / "clip.raw");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.props);
        const RunResult g = launch("filesrc location=clip.raw ! " + raw_parse(s, "nv12") + " ! caccorrect " + c.props +
                                       " ! filesink location=gst.raw",
                                   dir);
        ASSERT_EQ(g.status, 0) << g.err;
        const std::vector<uint8_t> gst = read_bytes(dir / "gst.raw");
        ASSERT_EQ(gst.size(), clip.size());
        EXPECT_EQ(gst != clip, c.changes);
    }
}

// A bad property stops the pipeline at its state change with a message that names it.
TEST(GstErrors, BadPropertiesFailAtStateChange) {
    struct Case {
        const char *props, *message;
    };
    const Case cases[] = {
        {"lateral=nosuch.json", "lateral nosuch.json: cannot open the lens model"},
        {"lateral=atuo", "did you mean auto?"},
        {"lateral=folder", "lateral folder: is a folder"},
        {"lateral=far.json", "red.k1: 5 is out of range"},
        {"lateral=broken.json", "broken.json"},
        {"preset=strnog", "preset strnog: unknown preset (did you mean strong?)"},
        {"tuning=nosuch.json", "tuning nosuch.json: cannot open the tuning file"},
        {"tuning=misplaced.json", "lumaTH: unknown tuning value here"},
        {"tuning=range.json", "edgeTH"},
        {"threads=9", "threads: 9 is out of range 1 to 8"},
        {"threads=0", "threads: 0 is out of range 1 to 8"},
    };
    TempDir dir;
    ASSERT_EQ(std::system(("mkdir '" + dir / "folder" + "'").c_str()), 0);
    write_text(dir / "far.json", R"({"version": 1, "red": {"k1": 5}, "blue": {"k1": 0}})");
    write_text(dir / "broken.json", R"({"version": 1, "red": )");
    write_text(dir / "misplaced.json", R"({"lumaTH": 150})");
    write_text(dir / "range.json", R"({"threshold": {"edgeTH": 999}})");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.props);
        const RunResult g =
            launch(std::string("videotestsrc num-buffers=2 ! video/x-raw,format=NV12 ! caccorrect ") + c.props +
                       " ! fakesink",
                   dir);
        // gst-launch-1.0 ends with -1 when the pipeline does not start; a signal gives 128 + N.
        EXPECT_EQ(g.status, 255) << g.err;
        EXPECT_NE(g.err.find("ERROR: from element /GstPipeline:pipeline0/GstCacCorrect:caccorrect0: "),
                  std::string::npos)
            << g.err;
        EXPECT_NE(g.err.find(c.message), std::string::npos) << g.err;
        EXPECT_NE(g.err.find("Failed to set pipeline to PAUSED"), std::string::npos) << g.err;
    }
}

// A frame taller than the realignment takes is corrected by the edge correction alone, and
// the element says so as a warning of its own on the bus (not the tool's line on stderr).
TEST(GstWarnings, FrameTooLargeToRealign) {
    TempDir dir;
    // Not quiet: gst-launch-1.0 -q leaves warnings out.
    const RunResult g = run_gst("gst-launch-1.0 videotestsrc num-buffers=2 ! "
                                "video/x-raw,format=NV12,width=2,height=32770 ! caccorrect ! fakesink",
                                dir);
    ASSERT_EQ(g.status, 0) << g.err;
    const std::string all = g.out + g.err;
    EXPECT_NE(all.find("WARNING: from element /GstPipeline:pipeline0/GstCacCorrect:caccorrect0: caccorrect0: frame 0: "
                       "2x32770 is wider or taller than the lateral realignment takes (32768): corrected without it"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("cactool:"), std::string::npos) << all;
    // One notice for the stream, not one per frame.
    EXPECT_EQ(all.find("WARNING: from element", all.find("WARNING: from element") + 1), std::string::npos) << all;
}

// Caps negotiation offers progressive NV12 and NV21 only: an unconstrained source settles on
// one of them. Interlaced frames are refused: a chroma row of one field is not the one of the
// two luma rows under it that the correction pairs it with.
TEST(GstCaps, OnlyNv12AndNv21) {
    struct Case {
        const char *caps;
        bool links;
    };
    const Case cases[] = {
        {"video/x-raw,format=NV12", true}, {"video/x-raw,format=NV21", true}, {"video/x-raw", true},
        {"video/x-raw,format=I420", false}, {"video/x-raw,format=YUY2", false}, {"video/x-raw,format=RGBA", false},
        {"video/x-raw,format=NV12,interlace-mode=progressive", true},
        {"video/x-raw,format=NV12,interlace-mode=interleaved", false},
        {"video/x-raw,format=NV21,interlace-mode=mixed", false},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caps);
        const RunResult g =
            launch(std::string("videotestsrc num-buffers=2 ! ") + c.caps + " ! caccorrect ! fakesink", dir);
        if (c.links) {
            EXPECT_EQ(g.status, 0) << g.err;
        } else {
            EXPECT_NE(g.status, 0);
            EXPECT_NE(g.err.find("caccorrect0 can't handle caps"), std::string::npos) << g.err;
        }
    }
}

// gst-inspect-1.0 lists the plugin's element and documents every property.
TEST(GstInspect, ListsTheElementAndItsProperties) {
    TempDir dir;
    const RunResult plugin = run_gst("gst-inspect-1.0 cac", dir);
    ASSERT_EQ(plugin.status, 0) << plugin.err;
    EXPECT_NE(plugin.out.find("caccorrect"), std::string::npos) << plugin.out;
    const RunResult r = run_gst("gst-inspect-1.0 caccorrect", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *text : {"format: { (string)NV12, (string)NV21 }",
                             "lateral             : Realign red and blue", "String. Default: \"auto\"",
                             "preset              : Measured tuning to start from, safe, default, strong",
                             "String. Default: \"default\"", "tuning              : JSON tuning file",
                             "threads             : Worker threads per frame, 1 to 8",
                             "residual            : After a realignment", "edge-correction     : Correct the fringes",
                             "with lateral=off and this off, frames pass through untouched"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

// 300 frames from videotestsrc through each stage, the realignment estimated and from a
// model, at an odd width; in the host-asan build with no sanitizer report.
TEST(GstSanitizer, VideotestsrcThreeHundredFrames) {
    TempDir dir;
    write_text(dir / "model.json", kModel);
    for (const char *props : {"", "lateral=model.json threads=8"}) {
        SCOPED_TRACE(props);
        const RunResult g = launch(std::string("videotestsrc pattern=ball num-buffers=300 ! "
                                               "video/x-raw,format=NV21,width=321,height=240 ! caccorrect ") +
                                       props + " ! fakesink",
                                   dir);
        EXPECT_EQ(g.status, 0) << g.err;
        for (const char *report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_EQ(g.err.find(report), std::string::npos) << g.err;
    }
}

}  // namespace
