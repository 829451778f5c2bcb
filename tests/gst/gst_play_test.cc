// The element in a pipeline of this program's own, appsrc ! caccorrect ! appsink, fed one
// frame at a time: properties set while it plays, new caps mid-stream, bad values set while
// it plays, buffers of its own making (video metas, gaps). Each frame out is held against
// `cactool correct` run on the same frames with the settings in force for it, every run of
// frames between two changes on its own (a change starts the estimate again). Only the
// build's plugin and GStreamer's app plugin are loaded, into a registry of the test's own.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/gstvideometa.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "helpers.h"

using namespace cactool_test;

// GLib's and GStreamer's own allocations left at exit (the type system, caches) are not
// leaks of the element's.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace {

struct Size {
    uint32_t w, h;
    std::string text() const { return std::to_string(w) + "x" + std::to_string(h); }
    size_t frame_bytes() const { return size_t(w) * h + size_t(w) * (h / 2); }  // even sides
};

using Frame = std::vector<uint8_t>;

// Frames of the sample chart, each with its own aberration, so that the estimate smoothed
// over the stream differs from each frame's own.
std::vector<Frame> chart_frames(const TempDir &dir, Size s, const std::string &layout,
                                std::initializer_list<const char *> shifts) {
    std::vector<Frame> frames;
    for (const char *shift : shifts) {
        const RunResult r = run_script("cd '" + dir.path() + "' && $T sample --size " + s.text() + " --layout " + layout +
                                           " --shift " + shift + " f.raw",
                                       dir);
        EXPECT_EQ(r.status, 0) << r.err;
        frames.push_back(read_bytes(dir / "f.raw"));
        EXPECT_EQ(frames.back().size(), s.frame_bytes());
    }
    return frames;
}

// `cactool correct` on these frames as one clip.
std::vector<Frame> tool_correct(const TempDir &dir, const std::vector<Frame> &frames, Size s,
                                const std::string &layout, const std::string &flags) {
    Frame clip;
    for (const Frame &f : frames) clip.insert(clip.end(), f.begin(), f.end());
    write_bytes(dir / "seg.raw", clip);
    const RunResult r = run_script("cd '" + dir.path() + "' && $T correct seg.raw out.raw --size " + s.text() +
                                       " --layout " + layout + " " + flags,
                                   dir);
    EXPECT_EQ(r.status, 0) << flags << ": " << r.err;
    const Frame out = read_bytes(dir / "out.raw");
    std::vector<Frame> result;
    for (size_t i = 0; i < frames.size() && (i + 1) * s.frame_bytes() <= out.size(); ++i)
        result.emplace_back(out.begin() + long(i * s.frame_bytes()), out.begin() + long((i + 1) * s.frame_bytes()));
    EXPECT_EQ(result.size(), frames.size()) << flags;
    return result;
}

std::string caps_of(const std::string &format, Size s) {
    // Full-range BT.601: the tool's default levels and matrix.
    return "video/x-raw,format=" + format + ",width=" + std::to_string(s.w) + ",height=" + std::to_string(s.h) +
           ",framerate=30/1,colorimetry=1:4:0:0";
}

// appsrc ! caccorrect ! appsink, one frame in and out at a time.
class Stream {
public:
    explicit Stream(const std::string &caps, const std::string &props = "") {
        GError *error = nullptr;
        pipeline_ = gst_parse_launch(("appsrc name=src format=time ! caccorrect name=cac " + props +
                                      " ! appsink name=sink sync=false")
                                         .c_str(),
                                     &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        cac_ = gst_bin_get_by_name(GST_BIN(pipeline_), "cac");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        set_caps(caps);
        started_ = gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    ~Stream() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        for (GstElement *e : {src_, cac_, sink_, pipeline_}) gst_object_unref(e);
    }
    bool started() const { return started_; }
    GstElement *element() const { return cac_; }

    void set_caps(const std::string &caps) {
        GstCaps *c = gst_caps_from_string(caps.c_str());
        gst_app_src_set_caps(GST_APP_SRC(src_), c);
        gst_caps_unref(c);
    }
    // Sets properties by name from text, as gst-launch-1.0 does.
    void set(const std::map<std::string, std::string> &props) {
        for (const auto &[name, value] : props) gst_util_set_object_arg(G_OBJECT(cac_), name.c_str(), value.c_str());
    }
    // Pushes a buffer (the caller keeps its own reference if it passes one in) and returns
    // the frame that comes out, or nothing if none does.
    bool push(GstBuffer *in, Frame *out) {
        GST_BUFFER_PTS(in) = GST_BUFFER_DTS(in) = pts_;
        GST_BUFFER_DURATION(in) = GST_SECOND / 30;
        pts_ += GST_SECOND / 30;
        if (gst_app_src_push_buffer(GST_APP_SRC(src_), in) != GST_FLOW_OK) return false;
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 60 * GST_SECOND);
        if (!sample) return false;
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            out->assign(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return true;
    }
    bool push(const Frame &in, Frame *out) {
        return push(gst_buffer_new_memdup(in.data(), in.size()), out);
    }
    GstState state() {
        GstState s = GST_STATE_VOID_PENDING;
        gst_element_get_state(pipeline_, &s, nullptr, 10 * GST_SECOND);
        return s;
    }
    // The first error on the bus ("" if none comes within a few seconds), its source's
    // name and its message.
    std::string error() {
        GstBus *bus = gst_element_get_bus(pipeline_);
        GstMessage *m = gst_bus_timed_pop_filtered(bus, 5 * GST_SECOND, GST_MESSAGE_ERROR);
        gst_object_unref(bus);
        if (!m) return "";
        GError *e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        const std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " + e->message;
        g_error_free(e);
        gst_message_unref(m);
        return text;
    }
    // Warnings and errors posted so far, one a line.
    std::string notices() {
        std::string all;
        GstBus *bus = gst_element_get_bus(pipeline_);
        while (GstMessage *m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_WARNING | GST_MESSAGE_ERROR))) {
            GError *e = nullptr;
            if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) gst_message_parse_warning(m, &e, nullptr);
            else gst_message_parse_error(m, &e, nullptr);
            all += std::string(e->message) + "\n";
            g_error_free(e);
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        return all;
    }

private:
    GstElement *pipeline_, *src_, *cac_, *sink_;
    GstClockTime pts_ = 0;
    bool started_ = false;
};

// A run of frames and the settings in force for them: the properties set just before its
// first frame, and the same settings as the tool's flags (or, where the tool has none, as
// the properties of a fresh element).
struct Segment {
    size_t frames;
    std::map<std::string, std::string> set;
    const char *flags;  // nullptr: held against a fresh element with `fresh`
    const char *fresh = "";
};

struct PlayCase {
    const char *name, *format;
    const char *start;  // the properties at the start
    std::vector<Segment> segments;
};

const char kModel[] =
    R"({"version": 1, "centerX": 0, "centerY": 0, "red": {"k1": 0.0015, "k3": 0}, "blue": {"k1": -0.0015, "k3": 0}})";

void write_text(const std::string &path, const std::string &text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// In a folder for the test's relative file names, and back after it.
class InFolder {
public:
    explicit InFolder(const TempDir &dir) : was_(g_get_current_dir()) { EXPECT_EQ(::chdir(dir.path().c_str()), 0); }
    ~InFolder() {
        EXPECT_EQ(::chdir(was_), 0);
        g_free(was_);
    }

private:
    gchar *was_;
};

// Every property changed between frames while the pipeline plays; each run of frames after a
// change equals a stream of its own with the settings in force.
TEST(GstPlaying, PropertyChangesApplyFromTheNextFrame) {
    const std::vector<PlayCase> cases = {
        {"stages", "NV12", "",
         {{3, {}, ""},
          {2, {{"residual", "false"}}, "--residual off"},
          {2, {{"lateral", "off"}}, "--lateral off --residual off"},
          {2, {{"lateral", "auto"}, {"residual", "true"}}, ""},
          {2, {{"edge-correction", "false"}}, nullptr, "edge-correction=false"},
          {2, {{"edge-correction", "true"}}, ""}}},
        {"tunings", "NV21", "threads=1",
         {{2, {}, "--threads 1"},
          {3, {{"preset", "strong"}}, "--threads 1 --preset strong"},
          {2, {{"threads", "8"}}, "--threads 8 --preset strong"},
          {2, {{"tuning", "tuning.json"}}, "--threads 8 --preset strong --tuning tuning.json"},
          {2, {{"lateral", "model.json"}, {"tuning", ""}, {"preset", "default"}}, "--threads 8 --lateral model.json"},
          {2, {{"lateral", "auto"}}, "--threads 8"}}},
        // To and from passthrough, and a change while in it.
        {"passthrough", "NV12", "lateral=off",
         {{2, {}, "--lateral off"},
          {2, {{"edge-correction", "false"}}, nullptr, "lateral=off edge-correction=false"},
          {1, {{"residual", "false"}}, nullptr, "lateral=off edge-correction=false"},
          {2, {{"lateral", "auto"}}, nullptr, "residual=false edge-correction=false"},
          {2, {{"edge-correction", "true"}, {"lateral", "off"}}, "--lateral off --residual off"},
          {2, {{"residual", "true"}, {"lateral", "auto"}}, ""}}},
    };
    const Size s{320, 240};
    for (const PlayCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "model.json", kModel);
        write_text(dir / "tuning.json", R"({"threshold": {"lumaTH": 150, "edgeTH": 24}})");
        InFolder in(dir);
        const std::string layout = c.format == std::string("NV12") ? "nv12" : "nv21";
        const std::vector<Frame> clip =
            chart_frames(dir, s, layout, {"1.5", "1.0", "2.0", "0.5", "2.5", "1.2", "1.8", "0.8", "2.2", "1.4",
                                          "1.6", "0.6", "2.4"});
        Stream play(caps_of(c.format, s), c.start);
        ASSERT_TRUE(play.started());
        size_t at = 0;
        for (const Segment &seg : c.segments) {
            SCOPED_TRACE("from frame " + std::to_string(at));
            ASSERT_LE(at + seg.frames, clip.size());
            const std::vector<Frame> frames(clip.begin() + long(at), clip.begin() + long(at + seg.frames));
            play.set(seg.set);
            std::vector<Frame> got(seg.frames);
            for (size_t i = 0; i < seg.frames; ++i) ASSERT_TRUE(play.push(frames[i], &got[i])) << play.error();
            if (at == 0) {
                EXPECT_EQ(play.state(), GST_STATE_PLAYING);
            }
            std::vector<Frame> want;
            if (seg.flags) {
                want = tool_correct(dir, frames, s, layout, seg.flags);
            } else {
                Stream fresh(caps_of(c.format, s), seg.fresh);
                want.resize(seg.frames);
                for (size_t i = 0; i < seg.frames; ++i) ASSERT_TRUE(fresh.push(frames[i], &want[i])) << fresh.error();
            }
            for (size_t i = 0; i < seg.frames; ++i) EXPECT_TRUE(got[i] == want[i]) << "frame " << at + i << " differs";
            at += seg.frames;
        }
        EXPECT_EQ(play.notices(), "");
    }
}

// A property set to the value it has is no change: the estimate goes on over the stream (a
// file's name set again reads the file again, a change).
TEST(GstPlaying, SettingTheSameValueKeepsTheEstimate) {
    TempDir dir;
    const Size s{320, 240};
    const std::vector<Frame> clip = chart_frames(dir, s, "nv12", {"1.5", "1.0", "2.0", "0.5", "2.5"});
    const std::vector<Frame> want = tool_correct(dir, clip, s, "nv12", "");
    Stream play(caps_of("NV12", s));
    for (size_t i = 0; i < clip.size(); ++i) {
        if (i > 0) play.set({{"lateral", "auto"}, {"residual", "true"}, {"preset", "default"},
                             {"edge-correction", "true"}, {"tuning", ""}});
        Frame got;
        ASSERT_TRUE(play.push(clip[i], &got)) << play.error();
        EXPECT_TRUE(got == want[i]) << "frame " << i << " differs";
    }
}

std::string caps_of(const std::string &format, Size s, const std::string &colorimetry) {
    return "video/x-raw,format=" + format + ",width=" + std::to_string(s.w) + ",height=" + std::to_string(s.h) +
           ",framerate=30/1,colorimetry=" + colorimetry;
}

// New caps mid-stream of another size, chroma order, range or matrix: the frames after them
// are a stream of their own, and the estimate starts again (back to the first caps, again).
// New caps that change none of them (the frame rate) change nothing.
TEST(GstPlaying, CapsChangeStartsAgain) {
    struct Run {
        Size size;
        const char *format, *colorimetry, *flags;
        bool restarts;
    };
    const Size a{320, 240}, b{256, 192};
    const Run runs[] = {
        {a, "NV12", "1:4:0:0", "", true},
        {b, "NV12", "1:4:0:0", "", true},
        {a, "NV12", "1:4:0:0", "", true},
        {a, "NV21", "1:4:0:0", "", true},
        {a, "NV21", "bt709", "--range limited --matrix bt709", true},
        {a, "NV21", "1:3:0:0", "--range full --matrix bt709", true},
        {a, "NV21", "1:3:0:0", "--range full --matrix bt709", false},  // 25 frames a second
    };
    TempDir dir;
    const char *shifts[] = {"1.5", "1.0", "2.0", "0.5", "2.5", "1.2", "1.8", "0.8", "2.2", "1.4", "1.6", "0.6",
                            "2.4", "0.9"};
    Stream play(caps_of("NV12", a, "1:4:0:0"));
    size_t at = 0;
    std::vector<Frame> stream;  // the frames since the estimate last started
    for (size_t r = 0; r < std::size(runs); ++r) {
        const Run &run = runs[r];
        SCOPED_TRACE(run.size.text() + " " + run.format + " " + run.colorimetry);
        std::string caps = caps_of(run.format, run.size, run.colorimetry);
        if (r + 1 == std::size(runs)) caps = replace_all(caps, "30/1", "25/1");
        play.set_caps(caps);
        const std::string layout = run.format == std::string("NV12") ? "nv12" : "nv21";
        if (run.restarts) stream.clear();
        const size_t first = stream.size();
        for (size_t i = 0; i < 2; ++i) stream.push_back(chart_frames(dir, run.size, layout, {shifts[at + i]})[0]);
        const std::vector<Frame> want = tool_correct(dir, stream, run.size, layout, run.flags);
        for (size_t i = first; i < stream.size(); ++i) {
            Frame got;
            ASSERT_TRUE(play.push(stream[i], &got)) << play.error();
            EXPECT_TRUE(got == want[i]) << "frame " << at + i - first << " differs";
        }
        at += 2;
    }
    EXPECT_EQ(play.notices(), "");
}

// A bad value set while playing stops the stream at the next frame with an error on the bus
// that names the property, whatever the stages in force (passthrough included); the pipeline
// then shuts down cleanly.
TEST(GstPlaying, BadValueWhilePlayingIsAnError) {
    struct Case {
        const char *start, *name, *value, *message;
    };
    const Case cases[] = {
        {"", "lateral", "atuo", "did you mean auto?"},
        {"", "lateral", "nosuch.json", "lateral nosuch.json: cannot open the lens model"},
        {"", "preset", "strnog", "preset strnog: unknown preset (did you mean strong?)"},
        {"", "tuning", "nosuch.json", "tuning nosuch.json: cannot open the tuning file"},
        {"", "threads", "9", "threads: 9 is out of range 1 to 8"},
        {"lateral=off edge-correction=false", "preset", "strnog", "preset strnog: unknown preset"},
        {"lateral=off edge-correction=false", "threads", "0", "threads: 0 is out of range 1 to 8"},
    };
    TempDir dir;
    InFolder in(dir);
    const Size s{320, 240};
    const std::vector<Frame> clip = chart_frames(dir, s, "nv12", {"1.5", "1.0"});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " then " + c.name + "=" + c.value);
        Stream play(caps_of("NV12", s), c.start);
        Frame got;
        ASSERT_TRUE(play.push(clip[0], &got)) << play.error();
        play.set({{c.name, c.value}});
        EXPECT_FALSE(play.push(clip[1], &got)) << "a frame came out";
        const std::string error = play.error();
        EXPECT_NE(error.find("cac: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Stages switched on and off from another thread as fast as it can while frames stream:
// whether the element passes a frame through or corrects it is decided once per frame, so a
// frame that others hold is never mapped for writing (a critical warning) and never changed.
TEST(GstPlaying, PassthroughTogglingRacesNothing) {
    TempDir dir;
    const Size s{64, 48};
    const std::vector<Frame> clip = chart_frames(dir, s, "nv12", {"3.0"});
    Stream play(caps_of("NV12", s), "lateral=off");
    static std::atomic<int> criticals;
    criticals = 0;
    const guint handler = g_log_set_handler(
        "GStreamer", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar *, GLogLevelFlags, const gchar *, gpointer) { ++criticals; }, nullptr);
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (bool on = false; !done; on = !on)
            g_object_set(play.element(), "edge-correction", gboolean(on), nullptr);
    });
    size_t changed = 0, held_changed = 0;
    for (int i = 0; i < 4000; ++i) {
        GstBuffer *in = gst_buffer_new_memdup(clip[0].data(), clip[0].size());
        gst_buffer_ref(in);  // held here too: not writable in place
        Frame got;
        const bool out = play.push(in, &got);
        GstMapInfo map;
        if (gst_buffer_map(in, &map, GST_MAP_READ)) {
            held_changed += !std::equal(map.data, map.data + map.size, clip[0].begin());
            gst_buffer_unmap(in, &map);
        }
        gst_buffer_unref(in);
        if (!out) {
            ADD_FAILURE() << "frame " << i << ": " << play.error();
            break;
        }
        changed += got != clip[0];
    }
    done = true;
    toggler.join();
    g_log_remove_handler("GStreamer", handler);
    EXPECT_EQ(criticals.load(), 0);
    EXPECT_EQ(held_changed, 0u);
    EXPECT_GT(changed, 0u) << "no frame was corrected";
    EXPECT_EQ(play.notices(), "");
}

// A buffer whose video meta puts a plane's rows past the end of its memory (an upstream
// element's fault) is refused with an error, not read and written past its end; a meta
// whose planes fit, padded rows included, is corrected.
TEST(GstStrides, PlanesPastTheBufferAreRefused) {
    struct Case {
        const char *name;
        gsize c_offset;
        gint y_stride, c_stride;
        size_t bytes;
        bool fits;
    };
    const Size s{64, 48};
    const size_t y = size_t(s.w) * s.h;
    const Case cases[] = {
        {"packed", y, 64, 64, s.frame_bytes(), true},
        {"padded rows", 96 * 48, 96, 80, 96 * 48 + 80 * 23 + 64, true},
        {"Y rows too long", y, 128, 64, s.frame_bytes(), false},
        {"chroma rows too long", y, 64, 128, s.frame_bytes(), false},
        {"chroma starts too late", y + 64, 64, 64, s.frame_bytes(), false},
        {"buffer one byte short", y, 64, 64, s.frame_bytes() - 1, false},
    };
    TempDir dir;
    const Frame chart = chart_frames(dir, s, "nv12", {"3.0"})[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The chart's rows where the meta says they are.
        Frame bytes(c.bytes, 0x80);
        for (uint32_t r = 0; r < s.h; ++r)
            for (uint32_t i = 0; i < s.w; ++i) {
                const size_t at = r * size_t(c.y_stride) + i, c_at = c.c_offset + r / 2 * size_t(c.c_stride) + i;
                if (at < c.c_offset) bytes[at] = chart[r * s.w + i];
                if (r % 2 == 0 && c_at < bytes.size()) bytes[c_at] = chart[y + r / 2 * s.w + i];
            }
        GstBuffer *buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0, c.c_offset};
        gint strides[GST_VIDEO_MAX_PLANES] = {c.y_stride, c.c_stride};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_NV12, s.w, s.h, 2,
                                       offsets, strides);
        Stream play(caps_of("NV12", s));
        Frame got;
        const bool out = play.push(buffer, &got);
        EXPECT_EQ(out, c.fits) << play.error();
        if (c.fits) {
            EXPECT_EQ(got.size(), bytes.size());
            EXPECT_TRUE(got != bytes) << "nothing was corrected";
        } else {
            const std::string error = play.error();
            EXPECT_NE(error.find("runs past the buffer"), std::string::npos) << error;
        }
    }
}

// Every property set from another thread as fast as it can, to values that all resolve,
// while frames stream: each frame comes out, with no error or warning (and in the host-asan
// build no sanitizer report).
TEST(GstPlaying, EveryPropertyChangedFromAnotherThread) {
    const std::pair<const char *, const char *> changes[] = {
        {"lateral", "model.json"},  {"threads", "1"},        {"preset", "strong"},
        {"residual", "false"},      {"lateral", "off"},      {"edge-correction", "false"},
        {"tuning", "tuning.json"},  {"lateral", "auto"},     {"threads", "8"},
        {"preset", "safe"},         {"edge-correction", "true"}, {"residual", "true"},
        {"tuning", ""},             {"preset", "default"},
    };
    TempDir dir;
    InFolder in(dir);
    write_text(dir / "model.json", kModel);
    write_text(dir / "tuning.json", R"({"threshold": {"lumaTH": 150}})");
    const Size s{96, 64};
    const std::vector<Frame> clip = chart_frames(dir, s, "nv21", {"1.5", "2.5", "0.5"});
    Stream play(caps_of("NV21", s));
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (size_t i = 0; !done; ++i) {
            const auto &[name, value] = changes[i % std::size(changes)];
            gst_util_set_object_arg(G_OBJECT(play.element()), name, value);
        }
    });
    size_t out = 0;
    for (size_t i = 0; i < 600; ++i) {
        Frame got;
        if (!play.push(clip[i % clip.size()], &got)) break;
        out += got.size() == s.frame_bytes();
    }
    done = true;
    setter.join();
    EXPECT_EQ(out, 600u) << play.error();
    EXPECT_EQ(play.notices(), "");
}

// A gap buffer carries no picture (its bytes are only filler, here another chart): it goes
// through untouched and stays out of the estimate of the frames around it.
TEST(GstPlaying, GapBuffersAreLeftAlone) {
    TempDir dir;
    const Size s{320, 240};
    const std::vector<Frame> clip = chart_frames(dir, s, "nv12", {"1.5", "1.0", "2.0", "0.5"});
    const std::vector<Frame> want = tool_correct(dir, clip, s, "nv12", "");
    const Frame filler = chart_frames(dir, s, "nv12", {"6.0"})[0];
    Stream play(caps_of("NV12", s));
    for (size_t i = 0; i < clip.size(); ++i) {
        if (i == 2) {
            GstBuffer *gap = gst_buffer_new_memdup(filler.data(), filler.size());
            GST_BUFFER_FLAG_SET(gap, GST_BUFFER_FLAG_GAP);
            Frame got;
            ASSERT_TRUE(play.push(gap, &got)) << play.error();
            EXPECT_TRUE(got == filler) << "the gap buffer was changed";
        }
        Frame got;
        ASSERT_TRUE(play.push(clip[i], &got)) << play.error();
        EXPECT_TRUE(got == want[i]) << "frame " << i << " differs";
    }
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Only the build's plugin and the app plugin, in a registry of this run's own.
    TempDir registry;
    setenv("GST_REGISTRY", (registry / "registry.bin").c_str(), 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", registry.path().c_str(), 1);
    setenv("GST_PLUGIN_PATH", CAC_GST_PLUGIN_DIR, 1);
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    GstPlugin *app = gst_plugin_load_file(CAC_GST_APP_PLUGIN, &error);
    if (!app) {
        std::fprintf(stderr, "%s: %s\n", CAC_GST_APP_PLUGIN, error ? error->message : "cannot load");
        return 1;
    }
    gst_object_unref(app);
    const int status = RUN_ALL_TESTS();
    gst_deinit();
    return status;
}
