// caccorrect: NV12 and NV21 video frames corrected in place, as `cactool correct` corrects a
// clip: the realignment (its estimate smoothed over the stream), the residual stage and the
// edge correction, through the host layer's own pipeline. Properties are plain fields read
// under the object lock; what they resolve to (lens model, tunings), and whether frames pass
// through untouched, is worked out at the state change to PAUSED and again on the streaming
// thread before the first frame after one of them changes.
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "lateral.h"
#include "library.h"
#include "preset.h"
#include "tuning.h"

#ifndef CAC_VERSION
#define CAC_VERSION "0.0.0"
#endif

GST_DEBUG_CATEGORY_STATIC(cac_debug);
#define GST_CAT_DEFAULT cac_debug

namespace {

using cactool::FrameView;
using cactool::LateralChoice;
using cactool::Library;
using cactool::Realigner;
using cactool::StageTunings;
using cactool::Tuning;

// The properties as they were set.
struct Settings {
    std::string lateral = "auto", preset = "default", tuning;
    guint threads = 4;
    bool threads_set = false;  // else the tuning's numThreads
    bool residual = true, edge_correction = true;
};

// What the settings resolve to: the choices `cactool correct` makes from its flags.
struct Plan {
    LateralChoice lateral;
    StageTunings tunings;
    // Nothing would touch a frame: it goes through as it came.
    bool passthrough() const { return lateral.mode == LateralChoice::Mode::Off && !tunings.edge_correction; }
};

// Throws cactool::Error with a message naming the property.
Plan resolve(const Settings &s) {
    Plan p;
    p.lateral = LateralChoice::parse(s.lateral, {}, "lateral");
    p.lateral.residual = s.residual;
    p.tunings = s.preset.empty() ? StageTunings{Tuning::defaults(), cactool::cleanup_tuning()}
                                 : cactool::preset_named(s.preset, "preset").stages;
    for (Tuning *t : {&p.tunings.plain, &p.tunings.cleanup}) {
        if (!s.tuning.empty()) t->load_file(s.tuning, "tuning");
        if (s.threads_set) t->set("numThreads", s.threads, "threads");
        t->validate(s.tuning.empty() ? "tuning" : s.tuning + " with the properties");
    }
    p.tunings.edge_correction = s.edge_correction;
    return p;
}

// The library's state is global (its frame barrier, its log sink): every element of the
// process shares one Library and corrects one frame at a time under this lock.
std::mutex g_library_lock;
std::weak_ptr<Library> g_library;

void log_line(int prio, const char *tag, const char *text, void *) {
    std::string t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    if (prio >= 6) GST_WARNING("%s: %s", tag, t.c_str());
    else GST_LOG("%s: %s", tag, t.c_str());
}

// Called with g_library_lock held.
std::shared_ptr<Library> shared_library() {
    std::shared_ptr<Library> lib = g_library.lock();
    if (!lib) {
        lib = std::make_shared<Library>(false, &log_line, nullptr);
        g_library = lib;
    }
    return lib;
}

// The element's C++ side, made in instance_init and freed in finalize.
struct State {
    Settings settings;        // under the object lock
    bool changed = true;      // under the object lock: settings not yet resolved
    bool failed = false;      // they did not resolve: the frame is refused (the error posted)
    std::unique_ptr<Plan> plan;
    std::shared_ptr<Library> lib;
    std::unique_ptr<Realigner> realigner;  // the stream's accumulator and frame count
    bool full_range = true;
    cactool::Matrix matrix = cactool::Matrix::Bt601;
    int width = 0, height = 0;  // 0: no caps yet
    GstVideoFormat format = GST_VIDEO_FORMAT_UNKNOWN;
    size_t frames = 0;  // corrected since the accumulator started, for messages
};

}  // namespace

G_BEGIN_DECLS
#define GST_TYPE_CAC_CORRECT (gst_cac_correct_get_type())
G_DECLARE_FINAL_TYPE(GstCacCorrect, gst_cac_correct, GST, CAC_CORRECT, GstVideoFilter)
G_END_DECLS

struct _GstCacCorrect {
    GstVideoFilter parent;
    State *state;
};

G_DEFINE_TYPE(GstCacCorrect, gst_cac_correct, GST_TYPE_VIDEO_FILTER)

namespace {

enum { PROP_0, PROP_LATERAL, PROP_PRESET, PROP_TUNING, PROP_THREADS, PROP_RESIDUAL, PROP_EDGE_CORRECTION };

// The library takes sides up to 65535, and progressive frames: it pairs chroma row r with
// luma rows 2r and 2r + 1, which in an interlaced frame belong to two fields.
#define CAC_CAPS                                                                                       \
    "video/x-raw, format = (string) { NV12, NV21 }, width = (int) [ 1, 65535 ], height = (int) [ 1, " \
    "65535 ], framerate = " GST_VIDEO_FPS_RANGE ", interlace-mode = (string) progressive"

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstCacCorrect *self = GST_CAC_CORRECT(object);
    GST_OBJECT_LOCK(self);
    Settings &s = self->state->settings;
    auto text = [&] {
        const gchar *v = g_value_get_string(value);
        return std::string(v ? v : "");
    };
    // A value set to what it is changes nothing (the estimate goes on), except a file's name:
    // the file is read again.
    bool changed = true;
    auto assign = [&](auto &field, const auto &v) {
        changed = field != v;
        field = v;
    };
    switch (id) {
    case PROP_LATERAL:
        assign(s.lateral, text());
        changed = changed || (s.lateral != "auto" && s.lateral != "off");
        break;
    case PROP_PRESET: assign(s.preset, text()); break;
    case PROP_TUNING:
        assign(s.tuning, text());
        changed = changed || !s.tuning.empty();
        break;
    case PROP_THREADS:
        assign(s.threads, g_value_get_uint(value));
        changed = changed || !s.threads_set;
        s.threads_set = true;
        break;
    case PROP_RESIDUAL: assign(s.residual, bool(g_value_get_boolean(value))); break;
    case PROP_EDGE_CORRECTION: assign(s.edge_correction, bool(g_value_get_boolean(value))); break;
    default:
        GST_OBJECT_UNLOCK(self);
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    self->state->changed = self->state->changed || changed;
    GST_OBJECT_UNLOCK(self);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstCacCorrect *self = GST_CAC_CORRECT(object);
    GST_OBJECT_LOCK(self);
    const Settings &s = self->state->settings;
    switch (id) {
    case PROP_LATERAL: g_value_set_string(value, s.lateral.c_str()); break;
    case PROP_PRESET: g_value_set_string(value, s.preset.c_str()); break;
    case PROP_TUNING: g_value_set_string(value, s.tuning.empty() ? nullptr : s.tuning.c_str()); break;
    case PROP_THREADS: g_value_set_uint(value, s.threads); break;
    case PROP_RESIDUAL: g_value_set_boolean(value, s.residual); break;
    case PROP_EDGE_CORRECTION: g_value_set_boolean(value, s.edge_correction); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

// Resolves the settings if they changed since the last time, and starts a new stream's
// accumulator with them; false (an error posted, naming the property) if they are bad.
// Called before streaming starts or on the streaming thread, as is all that follows from
// the plan: the passthrough that the base class reads while it handles a frame.
bool update_plan(GstCacCorrect *self) {
    State &st = *self->state;
    GST_OBJECT_LOCK(self);
    const bool changed = st.changed;
    const Settings s = st.settings;
    st.changed = false;
    GST_OBJECT_UNLOCK(self);
    if (!changed && st.plan) return true;
    st.failed = false;
    try {
        auto plan = std::make_unique<Plan>(resolve(s));
        std::lock_guard<std::mutex> guard(g_library_lock);
        st.realigner.reset();
        if (!st.lib) st.lib = shared_library();
        st.plan = std::move(plan);
        st.realigner = std::make_unique<Realigner>(*st.lib, st.plan->lateral, st.plan->tunings.plain.numThreads,
                                                   GST_OBJECT_NAME(self));
        // A frame too large to realign is corrected without it: a warning on the bus.
        st.realigner->on_notice([self](const std::string &notice) {
            GST_ELEMENT_WARNING(self, STREAM, FORMAT, ("%s", notice.c_str()), (nullptr));
        });
        st.frames = 0;
        gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), st.plan->passthrough());
        return true;
    } catch (const std::exception &e) {
        GST_OBJECT_LOCK(self);
        st.changed = true;  // still unresolved: tried again on the next frame
        GST_OBJECT_UNLOCK(self);
        st.failed = true;
        // The frame must reach transform_frame_ip to be refused.
        gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), FALSE);
        GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS, ("%s", e.what()), (nullptr));
        return false;
    }
}

// On the streaming thread before each frame, ahead of the base class's choice between
// passing it through and correcting it: a change made since the last frame applies from
// this one, all of it.
void before_transform(GstBaseTransform *trans, GstBuffer *) { update_plan(GST_CAC_CORRECT(trans)); }

gboolean start(GstBaseTransform *trans) {
    GstCacCorrect *self = GST_CAC_CORRECT(trans);
    GST_OBJECT_LOCK(self);
    self->state->changed = true;
    GST_OBJECT_UNLOCK(self);
    return update_plan(self) ? TRUE : FALSE;
}

gboolean stop(GstBaseTransform *trans) {
    State &st = *GST_CAC_CORRECT(trans)->state;
    std::lock_guard<std::mutex> guard(g_library_lock);
    st.realigner.reset();
    st.plan.reset();
    st.lib.reset();  // the last element to stop ends the library
    st.width = st.height = 0;
    return TRUE;
}

gboolean set_info(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in, GstCaps *, GstVideoInfo *) {
    GstCacCorrect *self = GST_CAC_CORRECT(filter);
    State &st = *self->state;
    const bool first = st.width == 0;
    const bool was_full = st.full_range;
    const cactool::Matrix was_matrix = st.matrix;
    // The caps' levels and matrix, as the tool's --range and --matrix: what the realignment
    // and the residual stage resample red and blue in. Unknown: full-range BT.601.
    st.full_range = in->colorimetry.range != GST_VIDEO_COLOR_RANGE_16_235;
    switch (in->colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709: st.matrix = cactool::Matrix::Bt709; break;
    case GST_VIDEO_COLOR_MATRIX_BT2020: st.matrix = cactool::Matrix::Bt2020; break;
    default: st.matrix = cactool::Matrix::Bt601; break;
    }
    gchar *colorimetry = gst_video_colorimetry_to_string(&in->colorimetry);
    GST_INFO_OBJECT(self, "%dx%d %s, colorimetry %s: %s range, %s", GST_VIDEO_INFO_WIDTH(in),
                    GST_VIDEO_INFO_HEIGHT(in), GST_VIDEO_INFO_NAME(in), colorimetry ? colorimetry : "none",
                    st.full_range ? "full" : "limited",
                    st.matrix == cactool::Matrix::Bt709 ? "bt709" : st.matrix == cactool::Matrix::Bt2020 ? "bt2020" : "bt601");
    g_free(colorimetry);
    // Frames of another size, chroma order, range or matrix are another stream, as the tool
    // would take them (another clip): its estimate starts again. Other caps (the frame rate)
    // change nothing.
    if (!first && (st.width != GST_VIDEO_INFO_WIDTH(in) || st.height != GST_VIDEO_INFO_HEIGHT(in) ||
                   st.format != GST_VIDEO_INFO_FORMAT(in) || st.full_range != was_full || st.matrix != was_matrix)) {
        GST_OBJECT_LOCK(self);
        st.changed = true;
        GST_OBJECT_UNLOCK(self);
    }
    st.width = GST_VIDEO_INFO_WIDTH(in);
    st.height = GST_VIDEO_INFO_HEIGHT(in);
    st.format = GST_VIDEO_INFO_FORMAT(in);
    return TRUE;
}

GstFlowReturn transform_frame_ip(GstVideoFilter *filter, GstVideoFrame *frame) {
    GstCacCorrect *self = GST_CAC_CORRECT(filter);
    State &st = *self->state;
    if (st.failed) return GST_FLOW_ERROR;
    // A gap buffer's bytes are filler, not a picture: neither corrected nor part of the estimate.
    if (st.plan->passthrough() || GST_BUFFER_FLAG_IS_SET(frame->buffer, GST_BUFFER_FLAG_GAP)) return GST_FLOW_OK;
    FrameView v;
    v.y = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    v.c = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 1));
    v.width = uint32_t(GST_VIDEO_FRAME_WIDTH(frame));
    v.height = uint32_t(GST_VIDEO_FRAME_HEIGHT(frame));
    const gint ys = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), cs = GST_VIDEO_FRAME_PLANE_STRIDE(frame, 1);
    if (ys < gint(v.width) || cs < gint(cactool::Frame::chroma_row_bytes(v.width))) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("%ux%u frame with strides %d and %d: rows overlap", v.width,
                                                  v.height, ys, cs),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    v.y_stride = uint32_t(ys);
    v.c_stride = uint32_t(cs);
    // A video meta's planes are mapped where its offsets say, with nothing that holds their
    // rows to the memory mapped (without one, the base class checks the buffer's size).
    if (gst_buffer_get_video_meta(frame->buffer)) {
        for (guint p = 0; p < 2; ++p) {
            const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(frame, p));
            const GstMapInfo &map = frame->map[p];
            const size_t rows = p == 0 ? v.height : (v.height + 1) / 2;
            const size_t need = size_t(p == 0 ? ys : cs) * (rows - 1) +
                                (p == 0 ? v.width : cactool::Frame::chroma_row_bytes(v.width));
            if (!map.data || data < map.data || size_t(data - map.data) > map.size ||
                map.size - size_t(data - map.data) < need) {
                GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                                  ("%ux%u frame: plane %u (stride %d) runs past the buffer", v.width, v.height, p,
                                   p == 0 ? ys : cs),
                                  (nullptr));
                return GST_FLOW_ERROR;
            }
        }
    }
    v.order = GST_VIDEO_FRAME_FORMAT(frame) == GST_VIDEO_FORMAT_NV21 ? cactool::ChromaOrder::CrCb
                                                                      : cactool::ChromaOrder::CbCr;
    v.full_range = st.full_range;
    v.matrix = st.matrix;
    try {
        std::lock_guard<std::mutex> guard(g_library_lock);
        const cactool::StageResults r = cactool::correct_stages(*st.lib, *st.realigner, st.plan->tunings, v);
        const cactool::FrameResult &failed = r.lateral.status != 0 ? r.lateral : r.edge;
        if (failed.status != 0) {
            const std::string why = cactool::refusal_message(GST_OBJECT_NAME(self), st.frames, failed, *r.tuning);
            GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", why.c_str()), (nullptr));
            return GST_FLOW_ERROR;
        }
        ++st.frames;
    } catch (const std::exception &e) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("%s", e.what()), (nullptr));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

void finalize(GObject *object) {
    GstCacCorrect *self = GST_CAC_CORRECT(object);
    {
        std::lock_guard<std::mutex> guard(g_library_lock);
        self->state->realigner.reset();
        self->state->lib.reset();
    }
    delete self->state;
    self->state = nullptr;
    G_OBJECT_CLASS(gst_cac_correct_parent_class)->finalize(object);
}

}  // namespace

static void gst_cac_correct_init(GstCacCorrect *self) { self->state = new State(); }

static void gst_cac_correct_class_init(GstCacCorrectClass *klass) {
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    GstVideoFilterClass *filter = GST_VIDEO_FILTER_CLASS(klass);
    gobject->set_property = set_property;
    gobject->get_property = get_property;
    gobject->finalize = finalize;

    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        gobject, PROP_LATERAL,
        g_param_spec_string("lateral", "Lateral realignment",
                            "Realign red and blue before the edge correction: auto (estimated from the frames, "
                            "smoothed over the stream, gated for photographs), off, or a lens model file (as "
                            "'cactool calibrate' writes it)",
                            "auto", flags));
    static const std::string preset_blurb = [] {
        std::string names, details;
        for (const cactool::Preset &p : cactool::presets()) {
            names += (names.empty() ? "" : ", ") + p.name;
            details += "; " + p.name + ": " + p.summary;
        }
        return "Measured tuning to start from, " + names + " (empty: the defaults); the tuning file and threads go over it" +
               details;
    }();
    g_object_class_install_property(
        gobject, PROP_PRESET,
        g_param_spec_string("preset", "Preset", preset_blurb.c_str(), "default", flags));  // a static blurb
    g_object_class_install_property(
        gobject, PROP_TUNING,
        g_param_spec_string("tuning", "Tuning file",
                            "JSON tuning file (as 'cactool tuning' prints it), over the preset", nullptr, flags));
    g_object_class_install_property(
        gobject, PROP_THREADS,
        g_param_spec_uint("threads", "Threads",
                          "Worker threads per frame, 1 to 8 (not set: the tuning file's numThreads, else 4); "
                          "the result is the same with any count",
                          0, G_MAXUINT, 4, flags));  // checked with the tuning: a clear error, not a warning
    g_object_class_install_property(
        gobject, PROP_RESIDUAL,
        g_param_spec_boolean("residual", "Residual stage",
                             "After a realignment that moves something, rebuild red and blue at strong edges "
                             "where fringes remain",
                             TRUE, flags));
    g_object_class_install_property(
        gobject, PROP_EDGE_CORRECTION,
        g_param_spec_boolean("edge-correction", "Edge correction",
                             "Correct the fringes left along edges, after the realignment; with lateral=off and "
                             "this off, frames pass through untouched",
                             TRUE, flags));

    gst_element_class_set_static_metadata(element, "Chromatic-aberration correction", "Filter/Effect/Video",
                                          "Removes colour fringes along edges of NV12 and NV21 frames, in place",
                                          "libcac developers");
    GstCaps *caps = gst_caps_from_string(CAC_CAPS);
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    trans->start = start;
    trans->stop = stop;
    trans->before_transform = before_transform;
    trans->passthrough_on_same_caps = FALSE;
    trans->transform_ip_on_passthrough = FALSE;
    filter->set_info = set_info;
    filter->transform_frame_ip = transform_frame_ip;
}

static gboolean plugin_init(GstPlugin *plugin) {
    GST_DEBUG_CATEGORY_INIT(cac_debug, "caccorrect", 0, "chromatic-aberration correction");
    return gst_element_register(plugin, "caccorrect", GST_RANK_NONE, GST_TYPE_CAC_CORRECT);
}

#define PACKAGE "libcac"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, cac, "Chromatic-aberration correction of camera frames",
                  plugin_init, CAC_VERSION, "Proprietary", PACKAGE, "libcac")
