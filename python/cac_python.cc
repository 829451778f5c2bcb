// Python module `cac._cac`, the compiled part of the package `cac`: corrects NV12/NV21
// frames held in numpy arrays, in place, as `cactool correct` does (its own stages,
// tunings, lens model form and messages are compiled in), and estimates, calibrates and
// applies the lateral realignment with the tool's lens model form.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cac.h"
#include "cac_lateral.h"
#include "errors.h"  // the host layer's errors, each mapped to one of the package's
#include "frame.h"
#include "hostlog.h"
#include "lateral.h"
#include "library.h"
#include "preset.h"
#include "spelling.h"
#include "tuning.h"

namespace py = pybind11;

namespace {

using cactool::Tuning;

// The package's exceptions: cac.Error and its subclasses.
PyObject *g_error = nullptr;          // cac.Error
PyObject *g_frame_error = nullptr;    // cac.FrameError, a ValueError
PyObject *g_tuning_error = nullptr;   // cac.TuningError, a ValueError
PyObject *g_lens_error = nullptr;     // cac.LensModelError, a ValueError
PyObject *g_usage_error = nullptr;    // cac.UsageError, a ValueError: the base of those two
PyObject *g_file_error = nullptr;     // cac.FileError, an OSError
PyObject *g_library_error = nullptr;  // cac.LibraryError, a RuntimeError

// Sets Python's error indicator and throws the C++ exception that carries it back to the
// interpreter. The interpreter's lock must be held, so this cannot be called from the work that
// run_library runs.
[[noreturn]] void raise(PyObject *type, const std::string &message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string type_name(py::handle v) { return Py_TYPE(v.ptr())->tp_name; }

// An integer (not a bool), saturated far outside 64 bits; nothing for another type.
std::optional<long long> integer_of(py::handle v) {
    // bool is a subclass of int and would pass the index test, so it is turned away first. The
    // index protocol admits numpy integers but no floats: 2.0 gives nothing.
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr())) return std::nullopt;
    const py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
    if (!i) throw py::error_already_set();
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    // Saturation lets the callers' range checks do the refusing: 2**70 becomes LLONG_MAX, which is
    // above their limits, instead of wrapping to a small number that would pass.
    return overflow ? (overflow > 0 ? LLONG_MAX : LLONG_MIN) : x;
}

// ---- tuning ------------------------------------------------------------------------------

// A Python value as JSON, so that the tool's rules judge it. `where` names it in messages
// as the tool's messages do: "tuning: threshold.lumaTH".
// `err`: the exception for a value that JSON cannot hold (TuningError when null).
nlohmann::json to_json(py::handle v, const std::string &where, bool top = false, int depth = 0,
                       PyObject *err = nullptr) {
    if (!err) err = g_tuning_error;
    // No tuning or model nests deeper than a few levels; a deeper value is refused before
    // it can exhaust the stack.
    if (depth > 16) raise(err, where + ": nested too deeply");
    if (py::hasattr(v, "dtype") && py::hasattr(v, "tolist"))  // numpy arrays and scalars
        return to_json(v.attr("tolist")(), where, top, depth + 1, err);
    if (v.is_none()) return nullptr;
    if (PyBool_Check(v.ptr())) return v.cast<bool>();
    if (PyLong_Check(v.ptr())) {
        // As a JSON parser reads the number's text: unsigned when not negative.
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (!overflow) return x >= 0 ? nlohmann::json(uint64_t(x)) : nlohmann::json(x);
        const unsigned long long u = overflow > 0 ? PyLong_AsUnsignedLongLong(v.ptr()) : 0;
        if (overflow < 0 || PyErr_Occurred()) {
            PyErr_Clear();
            raise(err, where + ": " + std::string(py::str(v)) + " is out of range");
        }
        return uint64_t(u);
    }
    if (PyFloat_Check(v.ptr())) return v.cast<double>();
    if (PyUnicode_Check(v.ptr())) return v.cast<std::string>();
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        nlohmann::json a = nlohmann::json::array();
        size_t i = 0;
        for (py::handle item : v)
            a.push_back(to_json(item, where + "[" + std::to_string(i++) + "]", false, depth + 1, err));
        return a;
    }
    if (PyDict_Check(v.ptr())) {
        nlohmann::json o = nlohmann::json::object();
        for (auto kv : py::reinterpret_borrow<py::dict>(v)) {
            if (!PyUnicode_Check(kv.first.ptr()))
                raise(err, where + ": keys must be strings, got " + type_name(kv.first));
            const std::string key = kv.first.cast<std::string>();
            o[key] = to_json(kv.second, where + (top ? ": " : ".") + key, false, depth + 1, err);
        }
        return o;
    }
    raise(err, where + ": unsupported value of type " + type_name(v));
}

// Serves the error message and its suggestion. Whether a keyword is accepted is decided by
// Tuning::set, so a name added there but not here works without being listed.
std::vector<std::string> keyword_names() {
    std::vector<std::string> names = Tuning::threshold_keys();
    for (const char *k : {"rGain", "bGain", "dynamicEdgeTH", "numThreads", "gamma", "gammaR", "gammaG", "gammaB"})
        names.emplace_back(k);
    return names;
}

// A base (the defaults, a stage's), then the dict in the form of 'cactool tuning', then
// the keywords (as the tool's flags override its file).
Tuning make_tuning(py::handle tuning, const py::kwargs &kwargs, Tuning t = Tuning::defaults()) {
    if (!tuning.is_none()) {
        if (!PyDict_Check(tuning.ptr()))
            raise(PyExc_TypeError, "tuning: expected a dict in the form of 'cactool tuning', got " + type_name(tuning));
        t.merge_json(to_json(tuning, "tuning", true), "tuning");
    }
    for (auto kv : kwargs) {
        const std::string key = kv.first.cast<std::string>();
        if (!t.set(key, to_json(kv.second, key), key)) {
            const std::vector<std::string> names = keyword_names();
            py::list close = py::module_::import("difflib").attr("get_close_matches")(key, names, 1);
            std::string msg = key + ": unknown tuning value";
            if (!close.empty()) msg += " (did you mean " + close[0].cast<std::string>() + "?)";
            msg += "; keywords:";
            for (const std::string &n : names) msg += " " + n;
            raise(g_tuning_error, msg);
        }
    }
    t.validate("tuning");
    return t;
}

// Goes through JSON text, so the caller gets plain dicts, lists and numbers. The ordered type and
// Python's dicts both keep the order in which keys were written.
py::object json_to_python(const nlohmann::ordered_json &j) {
    return py::module_::import("json").attr("loads")(j.dump());
}

// ---- frames ------------------------------------------------------------------------------

// One plane of the frame as the library sees it: rows of bytes, `stride` apart.
struct Plane {
    uint8_t *data = nullptr;
    // plane_of leaves stride at least row_bytes; the bytes between the two are padding that
    // belongs to the caller. row_bytes may exceed the image width.
    size_t rows = 0, row_bytes = 0, stride = 0;
    // Holds a reference to the array, so its memory outlives the pointer above even while the
    // interpreter's lock is released. Error texts and owner_bounds read it too.
    py::array keep;
};

// Bounds of the memory that an array's outermost numpy owner spans: bytes that are
// certainly valid to read, though they may lie outside the array itself.
std::pair<const uint8_t *, const uint8_t *> owner_bounds(const py::array &a) {
    // Follows the chain of views up to the last numpy array. It ends at a base of another kind,
    // such as None or the bytes object behind a buffer, whose own extent is not examined.
    py::object root = a;
    for (;;) {
        py::object base = root.attr("base");
        if (!py::isinstance<py::array>(base)) break;
        root = base;
    }
    const py::array r = py::reinterpret_borrow<py::array>(root);
    // data() is the address of element zero, which is not the lowest address when a stride is
    // negative; hence two ends that move apart.
    const uint8_t *lo = static_cast<const uint8_t *>(r.data());
    const uint8_t *hi = lo;
    // Each dimension moves one end by its stride times its last index. For shape (4, 6) and
    // strides (8, 1), hi moves 24 + 5 = 29 bytes, and the item size added at the end makes the
    // span 30.
    for (py::ssize_t d = 0; d < r.ndim(); ++d) {
        // An empty dimension means no elements, and its last index would be -1, so the span is
        // empty.
        if (r.shape(d) == 0) return {lo, lo};
        const py::ssize_t span = r.strides(d) * (r.shape(d) - 1);
        (span < 0 ? lo : hi) += span;
    }
    return {lo, hi + r.itemsize()};
}

py::array as_frame_array(py::handle obj, const std::string &name, bool written) {
    if (!py::isinstance<py::array>(obj))
        raise(PyExc_TypeError, name + ": expected a numpy array of uint8, got " + type_name(obj));
    py::array a = py::reinterpret_borrow<py::array>(obj);
    const py::dtype dt = a.dtype();
    if (dt.kind() != 'u' || dt.itemsize() != 1)
        raise(PyExc_TypeError, name + ": expected dtype uint8, got " + dt.attr("name").cast<std::string>());
    if (written && !a.writeable())
        raise(g_frame_error, name + ": the array is read-only; the frame is corrected in place");
    return a;
}

std::string shape_text(const py::array &a) { return py::str(py::tuple(a.attr("shape"))); }
std::string strides_text(const py::array &a) { return py::str(py::tuple(a.attr("strides"))); }

// Rows of a 2-D array (or of a 3-D (rows, pairs, 2) chroma array) of adjacent bytes.
Plane plane_of(const py::array &a, const std::string &name, bool chroma) {
    const bool pairs = chroma && a.ndim() == 3;
    if (a.ndim() != 2 && !pairs)
        raise(g_frame_error, name + ": expected 2 dimensions " + (chroma ? "(h/2, w) or 3 (h/2, w/2, 2)" : "(h, w)") +
                                    ", got shape " + shape_text(a));
    if (pairs && a.shape(2) != 2)
        raise(g_frame_error, name + ": a 3-dimensional chroma array has pairs in its last axis, (h/2, w/2, 2); got shape " +
                                    shape_text(a));
    Plane p;
    p.keep = a;
    p.rows = size_t(a.shape(0));
    p.row_bytes = size_t(pairs ? 2 * a.shape(1) : a.shape(1));
    const bool adjacent = pairs ? (a.shape(1) < 2 || a.strides(1) == 2) && a.strides(2) == 1
                                : a.shape(1) < 2 || a.strides(1) == 1;
    if (!adjacent)
        raise(g_frame_error, name + ": the bytes of a row must be adjacent in memory (strides (S, " +
                                    (pairs ? "2, 1" : "1") + ")), got strides " + strides_text(a) +
                                    "; the frame is corrected in place, so a copy would not do");
    if (p.rows > 1 && (a.strides(0) < 0 || size_t(a.strides(0)) < p.row_bytes))
        raise(g_frame_error, name + ": rows must follow each other in memory without overlap, got strides " +
                                    strides_text(a) + " for shape " + shape_text(a));
    p.stride = p.rows > 1 ? size_t(a.strides(0)) : p.row_bytes;
    p.data = static_cast<uint8_t *>(const_cast<void *>(p.keep.data()));  // written only when writeable
    return p;
}

struct Geometry {
    // The image width in pixels, which may be less than y.row_bytes when rows carry padding.
    uint32_t width = 0, height = 0;
    Plane y, c;
};

uint32_t checked_u32(size_t v, const std::string &what) {
    if (v > UINT32_MAX) raise(g_frame_error, "frame: " + what + " " + std::to_string(v) + " is too large for the library");
    return uint32_t(v);
}

// `written`: the library corrects the frame in place, so the arrays must be writeable.
Geometry geometry(py::handle y_obj, py::handle uv_obj, py::handle width_obj, bool written) {
    Geometry g;
    if (uv_obj.is_none()) {
        // One buffer: h rows of Y, then h/2 rows of interleaved chroma.
        const py::array f = as_frame_array(y_obj, "frame", written);
        if (f.ndim() != 2) raise(g_frame_error, "frame: expected 2 dimensions (h*3/2, w), got shape " + shape_text(f));
        const Plane whole = plane_of(f, "frame", false);
        if (whole.rows < 3 || whole.rows % 3 != 0)
            raise(g_frame_error, "frame: an NV12/NV21 buffer has h*3/2 rows for an even height h, got shape " +
                                        shape_text(f) + "; pass y and uv separately for other heights");
        const size_t h = whole.rows / 3 * 2;
        g.y = g.c = whole;
        g.y.rows = h;
        g.c.rows = h / 2;
        g.c.data = whole.data + h * whole.stride;
    } else {
        g.y = plane_of(as_frame_array(y_obj, "y", written), "y", false);
        g.c = plane_of(as_frame_array(uv_obj, "uv", written), "uv", true);
    }
    const std::string yname = uv_obj.is_none() ? "frame" : "y";
    if (g.y.rows == 0 || g.y.row_bytes == 0) raise(g_frame_error, yname + ": the frame is empty");
    size_t w = g.y.row_bytes;
    if (!width_obj.is_none()) {
        const std::optional<long long> wi = integer_of(width_obj);
        if (!wi) raise(PyExc_TypeError, "width: expected an integer, got " + type_name(width_obj));
        const long long wv = *wi;
        if (wv < 1 || size_t(wv) > g.y.row_bytes)
            raise(g_frame_error, "width: " + std::to_string(wv) + " is outside 1 to the row length " +
                                        std::to_string(g.y.row_bytes));
        w = size_t(wv);
    }
    const size_t h = g.y.rows;
    if (!uv_obj.is_none()) {
        if (g.c.rows != h / 2 && g.c.rows != (h + 1) / 2)
            raise(g_frame_error, "uv: a frame of " + std::to_string(h) + " rows has " + std::to_string((h + 1) / 2) +
                                        " chroma rows, got shape " + shape_text(g.c.keep));
        // A chroma row holds the w/2 pairs of its two luma rows (an odd width's last pair
        // whole or its first byte only): longer rows are taken only with width=, as the
        // luma's are, so that a chroma plane of another frame is not taken for this one.
        const size_t pairs_bytes = 2 * ((w + 1) / 2);
        if (width_obj.is_none() ? g.c.row_bytes != w && g.c.row_bytes != pairs_bytes : g.c.row_bytes < w)
            raise(g_frame_error, "uv: chroma rows of a frame " + std::to_string(w) + " wide hold " +
                                     (width_obj.is_none() ? "" : "at least ") + std::to_string(w) +
                                     (w == pairs_bytes || !width_obj.is_none() ? "" : " or " + std::to_string(pairs_bytes)) +
                                     " bytes (w/2 interleaved pairs), got shape " + shape_text(g.c.keep) +
                                     (width_obj.is_none() ? "; width= takes rows longer than the image" : ""));
        // The library writes both planes: they must not share bytes.
        const uint8_t *y0 = g.y.data, *y1 = y0 + (g.y.rows - 1) * g.y.stride + g.y.row_bytes;
        const uint8_t *c0 = g.c.data, *c1 = c0 + (g.c.rows ? (g.c.rows - 1) * g.c.stride + g.c.row_bytes : 0);
        if (c0 < c1 && y0 < c1 && c0 < y1) raise(g_frame_error, "y and uv overlap in memory");
    }
    g.width = checked_u32(w, "width");
    g.height = checked_u32(h, "height");
    checked_u32(g.y.stride, "Y row stride");
    checked_u32(g.c.stride, "chroma row stride");
    checked_u32(h * g.y.stride, "Y plane size");  // products of 32-bit values
    checked_u32((h / 2) * g.c.stride, "chroma plane size");
    return g;
}

// A text argument: a str, nothing else (bytes are not taken for text).
std::string text_of(py::handle v, const std::string &name) {
    if (!PyUnicode_Check(v.ptr())) raise(PyExc_TypeError, name + ": expected a str, got " + type_name(v));
    return v.cast<std::string>();
}

// A flag argument: True or False (numpy's bool too), not None or a number.
bool flag_of(py::handle v, const std::string &name) {
    const bool numpy_bool = py::hasattr(v, "dtype") && py::str(v.attr("dtype").attr("kind")).cast<std::string>() == "b" &&
                            py::hasattr(v, "ndim") && v.attr("ndim").cast<int>() == 0;
    if (!PyBool_Check(v.ptr()) && !numpy_bool) raise(PyExc_TypeError, name + ": expected True or False, got " + type_name(v));
    return PyObject_IsTrue(v.ptr()) != 0;
}

uint32_t chroma_order(py::handle layout_obj) {
    const std::string layout = text_of(layout_obj, "layout");
    std::string l = layout;
    for (char &ch : l) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (l == "nv12") return 0;
    if (l == "nv21") return 1;
    raise(g_frame_error, "layout: expected 'nv12' (Cb Cr) or 'nv21' (Cr Cb), got '" + layout + "'");
}

// The bytes that the library copies from a plane, `rows` rows of `stride`, in memory the
// array's owner certainly spans? When not (a view whose last row ends before a whole
// stride), the plane goes through a copy of that size instead.
struct Staged {
    // What the library is given: the caller's plane, or the copy below when that is not null. The
    // copy lives on the heap, so moving a Staged leaves the pointer valid.
    uint8_t *ptr = nullptr;
    std::unique_ptr<uint8_t[]> copy;
};

Staged stage(const Plane &p, size_t library_rows) {
    Staged s;
    s.ptr = p.data;
    // Counts a whole stride for the last row too. In a 16-byte array of two 8-byte rows, the view
    // [:, 4:8] starts at byte 4 and needs 16 bytes with 12 left, so it is copied; [:, :4] has all
    // 16 and stays in place.
    const size_t need = library_rows * p.stride;
    const auto bounds = owner_bounds(p.keep);
    // Compared as integers, because ordering pointers into different objects is not defined.
    // Testing the need against hi - at, after at <= hi, avoids a sum that could wrap.
    const uintptr_t at = uintptr_t(p.data), lo = uintptr_t(bounds.first), hi = uintptr_t(bounds.second);
    if (need == 0 || (at >= lo && at <= hi && need <= hi - at)) return s;
    s.copy.reset(new uint8_t[need]);
    // Gives the padding a defined value, so the library never reads uninitialised bytes there.
    std::memset(s.copy.get(), 0, need);
    // Copies just the bytes of each row, since those after the last row may lie outside the
    // owner's memory.
    for (size_t r = 0; r < p.rows && r < library_rows; ++r)
        std::memcpy(s.copy.get() + r * p.stride, p.data + r * p.stride, p.row_bytes);
    s.ptr = s.copy.get();
    return s;
}

// Does nothing for a plane used in place. Otherwise it writes back the rows' own bytes and leaves
// the caller's padding alone, which may hold the pixels of a neighbouring view.
void unstage(const Staged &s, const Plane &p, size_t library_rows) {
    if (!s.copy) return;
    for (size_t r = 0; r < p.rows && r < library_rows; ++r)
        std::memcpy(p.data + r * p.stride, s.copy.get() + r * p.stride, p.row_bytes);
}

// Owns copies of tag and text, since the pointers given to a sink need not outlive the call.
struct Line {
    int prio;
    std::string tag, text;
};

void collect(int prio, const char *tag, const char *text, void *user) {
    // Runs on whichever thread logs, without the interpreter's lock, so it must not touch Python
    // objects. Trailing blanks go because run_library puts its own line breaks around each text.
    std::string t(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    static_cast<std::vector<Line> *>(user)->push_back(Line{prio, tag, std::move(t)});
}

// The library's state is global (the frame barrier, the log sink): one call at a time.
std::mutex g_library_lock;

// The module's threads for the realignment, kept between calls (cac_workers.h): made on
// the first call, as many as a call may ask for, and joined when the process exits.
// Calls hold g_library_lock, so one call at a time uses them. Null when they cannot be
// had: the calls then start threads of their own. A forked child has none of its
// parent's threads: it makes its own and leaves the parent's context alone.
cac_workers_t *module_workers() {
    struct Owner {
        cac_workers_t *w = nullptr;
        pid_t pid = 0;
        ~Owner() {
            if (pid == ::getpid()) cac_workers_destroy(w);
        }
    };
    static Owner owner;
    if (owner.pid != ::getpid()) {
        owner.pid = ::getpid();
        if (cac_workers_create(8, &owner.w) != 0) owner.w = nullptr;
    }
    return owner.w;
}

// Runs `call` on the library without the interpreter's lock, collecting its log lines
// (a call that takes the list of lines hands it on, to a cactool::Library's tee). The
// lines that the log filter (ANDROID_LOG_TAGS) shows go to sys.stderr; a nonzero result
// raises LibraryError with every line. Returns the lines.
template <typename Call>
py::list run_library(const char *what, Call &&call) {
    std::vector<Line> lines;
    int rc;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> guard(g_library_lock);
        struct Sink {
            explicit Sink(std::vector<Line> *to) { hostlog_set_sink(&collect, to); }
            ~Sink() { hostlog_set_sink(nullptr, nullptr); }
        } sink(&lines);
        if constexpr (std::is_invocable_v<Call, std::vector<Line> &>) rc = call(lines);
        else rc = call();
    }
    py::object err = py::module_::import("sys").attr("stderr");
    py::list texts;
    for (const Line &l : lines) {
        texts.append(l.text);
        if (hostlog_is_loggable(l.prio, l.tag.c_str()) && !err.is_none()) {
            static const char kLetters[] = "??VDIWEFS";
            const char letter = l.prio >= 0 && l.prio <= 8 ? kLetters[l.prio] : '?';
            err.attr("write")(std::string(1, letter) + "/" + l.tag + ": " + l.text + "\n");
        }
    }
    if (rc != 0) {
        std::string msg = std::string("the library refused ") + what + ":";
        for (const Line &l : lines) msg += "\n  " + l.text;
        py::object e = py::reinterpret_borrow<py::object>(g_library_error)(msg);
        e.attr("lines") = texts;
        PyErr_SetObject(g_library_error, e.ptr());
        throw py::error_already_set();
    }
    return texts;
}

// A frame in arrays, ready for the library: its planes, in place or staged.
struct FrameArgs {
    Geometry g;
    uint32_t order = 0;
    // Empty until stage_planes has run; lateral() and the callers' use of the pointers depend on
    // that step.
    Staged sy, sc;

    FrameArgs(py::handle y, py::handle uv, py::handle layout, py::handle width, bool written)
        : g(geometry(y, uv, width, written)), order(chroma_order(layout)) {}
    // The frame as the tool holds one, its rows packed. What the library never reads and
    // the arrays may lack (an odd width's last chroma byte, an odd height's last chroma
    // row) stays as the tool's frames start: mid-grey chroma.
    cactool::Frame to_frame() const {
        cactool::Frame f(g.width, g.height, order ? cactool::ChromaOrder::CrCb : cactool::ChromaOrder::CbCr);
        for (size_t r = 0; r < g.height; ++r) std::memcpy(&f.y[r * f.y_stride], g.y.data + r * g.y.stride, g.width);
        const size_t rows = std::min<size_t>(g.c.rows, f.crows()), bytes = std::min<size_t>(g.c.row_bytes, f.c_stride);
        for (size_t r = 0; r < rows; ++r) std::memcpy(&f.c[r * f.c_stride], g.c.data + r * g.c.stride, bytes);
        return f;
    }
    // The same bytes back into the arrays.
    void from_frame(const cactool::Frame &f) {
        for (size_t r = 0; r < g.height; ++r) std::memcpy(g.y.data + r * g.y.stride, &f.y[r * f.y_stride], g.width);
        const size_t rows = std::min<size_t>(g.c.rows, f.crows()), bytes = std::min<size_t>(g.c.row_bytes, f.c_stride);
        for (size_t r = 0; r < rows; ++r) std::memcpy(g.c.data + r * g.c.stride, &f.c[r * f.c_stride], bytes);
    }
    void stage_planes() {
        sy = stage(g.y, g.height);
        sc = stage(g.c, g.height / 2);
    }
    // After the library has written the staged planes.
    void unstage_planes() {
        unstage(sy, g.y, g.height);
        unstage(sc, g.c, g.height / 2);
    }
    cac_lateral_frame_t lateral() const {
        return {sy.ptr, sc.ptr, g.width, g.height, uint32_t(g.y.stride), uint32_t(g.c.stride), order};
    }
};

// What correct() did to a frame (cac.CorrectionStats).
struct Stats {
    long edges = 0;       // edge positions of the frame, as the edge correction found them
    int threshold = 0;    // the edge threshold it used
    long corrected = 0;   // positions whose chroma pair or luma block the edge correction changed
    py::object realigned = py::none();  // those the realignment changed before it, or None without one
    py::object model = py::none();     // the lens model that moved the frame, or None
    py::object estimate = py::none();  // lateral="auto": the estimate that chose it
    double ms = 0;        // both stages, wall time
};

// Models that the library accepts (cac_lateral.h): every term finite, |k1|, |k3| at most
// CAC_LATERAL_MAX_K, the centre within CAC_LATERAL_MAX_CENTER. Refused with the term named.
void check_model(const cac_lateral_model_t &m, const std::string &where) {
    const std::pair<const char *, double> terms[] = {
        {"red.k1", m.red.k1}, {"red.k3", m.red.k3}, {"blue.k1", m.blue.k1}, {"blue.k3", m.blue.k3}};
    char buf[160];
    for (const auto &[name, v] : terms)
        if (!(std::fabs(v) <= CAC_LATERAL_MAX_K)) {
            std::snprintf(buf, sizeof buf, ": %s %g is outside -%g to %g", name, v, CAC_LATERAL_MAX_K, CAC_LATERAL_MAX_K);
            raise(g_lens_error, where + buf);
        }
    const std::pair<const char *, double> centre[] = {{"centerX", m.centerX}, {"centerY", m.centerY}};
    for (const auto &[name, v] : centre)
        if (!(std::fabs(v) <= CAC_LATERAL_MAX_CENTER)) {
            std::snprintf(buf, sizeof buf, ": %s %g is outside -%g to %g", name, v, CAC_LATERAL_MAX_CENTER,
                          CAC_LATERAL_MAX_CENTER);
            raise(g_lens_error, where + buf);
        }
}

// ---- realignment -------------------------------------------------------------------------

// An estimate with the number of frames it stands for.
struct Estimate {
    cac_lateral_estimate_t e{};
    // 1 for an estimate from a single frame; the accumulator's result puts its own count here.
    uint32_t frames = 1;
};

// A LateralEstimate of the library's record.
py::object estimate_object(const cac_lateral_estimate_t &e, uint32_t frames) {
    Estimate x;
    x.e = e;
    x.frames = frames;
    return py::cast(x);
}

// A lens model: a dict in the form of a lens model file, or a LateralEstimate.
cac_lateral_model_t model_of(py::handle model, const std::string &where) {
    if (py::isinstance<Estimate>(model)) return model.cast<const Estimate &>().e.model;
    if (!PyDict_Check(model.ptr()))
        raise(PyExc_TypeError, where + ": expected a dict in the form of a lens model file, or an estimate; got " +
                                   type_name(model));
    const cac_lateral_model_t m = cactool::parse_model(to_json(model, where, true, 0, g_lens_error), where);
    check_model(m, where);
    return m;
}

// What correct()'s lateral= asks for, as the tool's --lateral: "auto", "off" or None, a
// model, or the path of a lens model file.
cactool::LateralChoice lateral_choice(py::handle v) {
    using cactool::LateralChoice;
    const py::object os = py::module_::import("os");
    const bool text = PyUnicode_Check(v.ptr());
    if (v.is_none()) return LateralChoice::parse("off");
    if (text && (v.cast<std::string>() == "auto" || v.cast<std::string>() == "off"))
        return LateralChoice::parse(v.cast<std::string>());
    LateralChoice c;
    c.mode = LateralChoice::Mode::Model;
    if (text || py::isinstance(v, os.attr("PathLike"))) {
        const std::string path = os.attr("fsdecode")(v).cast<std::string>();
        if (path.empty())
            raise(g_lens_error, "lateral: expected 'auto', 'off', a lens model or the path of a lens model file, got ''");
        const std::string near = cactool::nearest(path, {"auto", "off"});
        if (text && !near.empty() && !py::module_::import("os.path").attr("exists")(path).cast<bool>())
            raise(g_lens_error, "lateral: " + path + ": not 'auto', 'off' or a lens model file (did you mean " + near + "?)");
        try {
            c.model = cactool::load_model(path);
        } catch (const cactool::Error &e) {
            raise(g_lens_error, std::string("lateral: ") + e.what());
        }
        check_model(c.model, path);
        return c;
    }
    if (!PyDict_Check(v.ptr()) && !py::isinstance<Estimate>(v))
        raise(PyExc_TypeError, "lateral: expected 'auto', 'off', None, a lens model (a dict or a LateralEstimate) or "
                               "the path of a lens model file; got " + type_name(v));
    c.model = model_of(v, "lateral");
    return c;
}

// ---- both stages, as cactool correct ----------------------------------------------------

// The tunings of both stages, as the tool's: a preset's or the defaults and the clean-up
// tuning, with the dict and the keywords over each.
cactool::StageTunings stage_tunings(py::handle tuning, py::handle preset, const py::kwargs &kwargs) {
    cactool::StageTunings base{Tuning::defaults(), cactool::cleanup_tuning()};
    if (!preset.is_none()) base = cactool::preset_named(text_of(preset, "preset"), "preset").stages;
    return {make_tuning(tuning, kwargs, base.plain), make_tuning(tuning, kwargs, base.cleanup)};
}

// As `cactool correct` runs a frame: the realignment (by default estimated from the frame
// and gated for photographs), then the edge correction with the tuning that suits what the
// realignment left; the tool's own code (cactool::correct_stages) on a copy of the frame,
// written back when both stages have run.
Stats correct(py::object y, py::object uv, py::object layout, py::object lateral, py::object residual,
              py::object tuning, py::object preset, py::object width, py::object range, py::object matrix,
              const py::kwargs &kwargs) {
    FrameArgs f(y, uv, layout, width, true);
    cactool::LateralChoice choice = lateral_choice(lateral);
    // The residual stage after a realignment that moved the frame, as the tool's --residual.
    if (!PyBool_Check(residual.ptr())) raise(PyExc_TypeError, "residual: expected a bool, got " + type_name(residual));
    choice.residual = residual.ptr() == Py_True;
    const cactool::StageTunings tunings = stage_tunings(tuning, preset, kwargs);
    // The frame's levels and matrix, as the tool's --range and --matrix.
    const std::string range_name = text_of(range, "range"), matrix_name = text_of(matrix, "matrix");
    if (range_name != "full" && range_name != "limited")
        raise(g_tuning_error, "range: unknown range " + range_name + "; expected full or limited");
    cactool::Matrix m = cactool::Matrix::Bt601;
    if (matrix_name == "bt709") m = cactool::Matrix::Bt709;
    else if (matrix_name == "bt2020") m = cactool::Matrix::Bt2020;
    else if (matrix_name != "bt601")
        raise(g_tuning_error, "matrix: unknown matrix " + matrix_name + "; expected bt601, bt709 or bt2020");
    cactool::Frame frame = f.to_frame();
    frame.full_range = range_name == "full";
    frame.matrix = m;
    Stats st;
    cac_lateral_estimate_t estimate{};
    cac_lateral_model_t model{};
    bool moved = false, estimated = false;
    long realigned = -1;  // set without the interpreter's lock, made a Python int after
    run_library("the frame", [&](std::vector<Line> &lines) {
        cactool::Library lib(false, &collect, &lines);
        lib.borrow_workers(module_workers(), 8);
        cactool::Realigner realigner(lib, choice, tunings.plain.numThreads);
        cactool::Frame before;  // for the realignment's own count
        if (realigner.active()) before = frame;
        const auto between = [&](const cactool::Frame &g) {
            if (realigner.active()) realigned = cactool::changed_positions(before, g);
        };
        const auto t0 = std::chrono::steady_clock::now();
        const cactool::StageResults r = cactool::correct_stages(lib, realigner, tunings, frame, between);
        st.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (r.lateral.status != 0 || r.edge.status != 0) return 1;
        st.edges = r.edge.total_count;
        st.threshold = r.edge.installed_threshold;
        st.corrected = lib.changed_by_last(frame);
        model = realigner.model();
        moved = realigner.active() && !cac_lateral_model_is_identity(&model, frame.width, frame.height);
        estimated = realigner.estimating();
        estimate = realigner.estimate();
        return 0;
    });
    f.from_frame(frame);
    if (realigned >= 0) st.realigned = py::int_(realigned);
    if (moved) st.model = json_to_python(cactool::model_json(model));
    if (estimated) st.estimate = estimate_object(estimate, 1);
    return st;
}


// Estimate options from keywords of their field names; the library judges the values.
// The host's significance rule for noisy fits (cactool::significance_gate), off unless
// minSignificance is given.
struct Significance {
    double strictStdErr = CAC_LATERAL_PHOTO_MAX_STDERR, minSignificance = 0;
    void apply(cac_lateral_estimate_t &e) const {
        if (minSignificance > 0) cactool::significance_gate(e, strictStdErr, minSignificance);
    }
};

cac_lateral_estimate_options_t estimate_options(const py::kwargs &kwargs, Significance &sig) {
    cac_lateral_estimate_options_t o;
    cac_lateral_estimate_options_default(&o);
    for (auto kv : kwargs) {
        const std::string key = kv.first.cast<std::string>();
        const py::handle v = kv.second;
        const std::optional<long long> i = integer_of(v);
        auto count = [&](uint32_t &field) {
            if (!i) raise(g_tuning_error, key + ": expected an integer, got " + type_name(v));
            if (*i < 0 || *i > UINT32_MAX)
                raise(g_tuning_error, key + ": " + std::string(py::str(v)) + " is out of range 0 to 4294967295");
            field = uint32_t(*i);
        };
        auto flag = [&](uint32_t &field) {
            if (!PyBool_Check(v.ptr()) && !(i && (*i == 0 || *i == 1)))
                raise(g_tuning_error, key + ": expected true, false, 0 or 1, got " + std::string(py::repr(v)));
            field = PyObject_IsTrue(v.ptr()) ? 1 : 0;
        };
        auto real = [&](double &field) {
            if (PyBool_Check(v.ptr()) || !(PyFloat_Check(v.ptr()) || PyIndex_Check(v.ptr()) || py::hasattr(v, "__float__")))
                raise(g_tuning_error, key + ": expected a number, got " + type_name(v));
            field = py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
        };
        if (key == "maxPoints") count(o.maxPoints);
        else if (key == "minInliers") count(o.minInliers);
        else if (key == "fitCubic") flag(o.fitCubic);
        else if (key == "fitCenter") flag(o.fitCenter);
        else if (key == "maxStdErr") real(o.maxStdErr);
        else if (key == "maxSectorSpread") real(o.maxSectorSpread);
        else if (key == "k1Margin") real(o.k1Margin);
        else if (key == "spread") flag(o.spread);
        else if (key == "frameIndex") count(o.frameIndex);
        else if (key == "strictStdErr") real(sig.strictStdErr);
        else if (key == "minSignificance") real(sig.minSignificance);
        else
            raise(g_tuning_error, key + ": unknown estimate option; options: maxPoints minInliers fitCubic fitCenter "
                                        "maxStdErr maxSectorSpread k1Margin spread frameIndex strictStdErr "
                                        "minSignificance");
    }
    if (!(sig.strictStdErr >= 0 && sig.strictStdErr <= 1) || !(sig.minSignificance >= 0 && sig.minSignificance <= 1e6))
        raise(g_tuning_error, "strictStdErr 0 to 1 and minSignificance 0 to 1000000 expected, got " +
                                  std::to_string(sig.strictStdErr) + " and " + std::to_string(sig.minSignificance));
    return o;
}


// The estimate of a frame, its inliers chosen against the prior when there is one.
Estimate estimate_with(py::object y, py::object uv, py::object layout, py::object width, const py::kwargs &kwargs,
                       const cac_lateral_estimate_t *prior) {
    FrameArgs f(y, uv, layout, width, false);
    Significance sig;
    cac_lateral_estimate_options_t o = estimate_options(kwargs, sig);
    o.prior = prior;
    f.stage_planes();
    const cac_lateral_frame_t frame = f.lateral();
    Estimate r;
    r.e.size = sizeof r.e;
    run_library("the estimate", [&] { return cac_lateral_estimate(&frame, &o, &r.e); });
    sig.apply(r.e);
    return r;
}

Estimate estimate(py::object y, py::object uv, py::object layout, py::object width, const py::kwargs &kwargs) {
    return estimate_with(y, uv, layout, width, kwargs, nullptr);
}

// Unlike the layout, the name must match in case as well. The loop gathers the names as it goes,
// so the message after it can list them all.
uint32_t color_matrix_of(const std::string &name) {
    static const std::pair<const char *, uint32_t> names[] = {
        {"bt601-full", CAC_LATERAL_BT601_FULL},   {"bt601-limited", CAC_LATERAL_BT601_LIMITED},
        {"bt709-full", CAC_LATERAL_BT709_FULL},   {"bt709-limited", CAC_LATERAL_BT709_LIMITED},
        {"bt2020-full", CAC_LATERAL_BT2020_FULL}, {"bt2020-limited", CAC_LATERAL_BT2020_LIMITED}};
    std::string all;
    for (const auto &n : names) {
        if (name == n.first) return n.second;
        all += std::string(all.empty() ? "" : ", ") + n.first;
    }
    raise(g_tuning_error, "colorMatrix: unknown matrix " + name + "; the matrices are " + all);
}

py::list apply(py::object y, py::object uv, py::object layout, py::object model, py::object width,
               py::object threads, py::object matrix, py::object luma_detail) {
    FrameArgs f(y, uv, layout, width, true);
    const cac_lateral_model_t m = model_of(model, "model");
    const uint32_t code = color_matrix_of(text_of(matrix, "colorMatrix"));
    const bool detail = flag_of(luma_detail, "lumaDetail");
    const std::optional<long long> n = integer_of(threads);
    if (!n) raise(g_tuning_error, "numThreads: expected an integer 1 to 8, got " + type_name(threads));
    if (*n < 1 || *n > 8) raise(g_tuning_error, "numThreads: " + std::string(py::str(threads)) + " is out of range 1 to 8");
    f.stage_planes();
    cac_lateral_request_t r{};
    r.size = sizeof r;
    r.frame = f.lateral();
    r.model = &m;
    r.numThreads = uint32_t(*n);
    r.colorMatrix = code;
    r.lumaDetail = detail ? 1 : 0;
    py::list lines = run_library("the realignment", [&] { return cac_lateral_apply_on(module_workers(), &r); });
    f.unstage_planes();
    return lines;
}

struct Accumulator {
    cac_lateral_accumulator_t acc{};
};

}  // namespace

PYBIND11_MODULE(_cac, m) {
    m.doc() = "The compiled part of the package cac: import cac, not cac._cac.";
    m.attr("__version__") = CAC_VERSION;

    // Made here rather than with py::exception, for their qualified names, docstrings and
    // two bases each.
    auto exception = [&](const char *name, const char *doc, py::tuple bases) {
        PyObject *e = PyErr_NewExceptionWithDoc((std::string("cac.") + name).c_str(), doc, bases.ptr(), nullptr);
        if (!e) throw py::error_already_set();
        m.add_object(name, py::handle(e));
        return e;  // kept for the module's life
    };
    g_error = exception("Error", "Base of the exceptions that the package raises for a value it refuses.",
                        py::make_tuple(py::handle(PyExc_Exception)));
    const py::handle base(g_error);
    g_frame_error = exception("FrameError", "An array that does not hold a frame as the arguments describe it.",
                              py::make_tuple(base, py::handle(PyExc_ValueError)));
    g_usage_error = exception("UsageError", "A value that does not fit: the base of TuningError and LensModelError.",
                              py::make_tuple(base, py::handle(PyExc_ValueError)));
    const py::handle usage(g_usage_error);
    g_tuning_error = exception("TuningError", "A tuning value, preset or estimate option out of its range.",
                               py::make_tuple(usage));
    g_lens_error = exception("LensModelError", "A lens model that cannot be read or that the library would refuse.",
                             py::make_tuple(usage));
    g_file_error = exception("FileError", "A file that cannot be read or written, or that is not in its format.",
                             py::make_tuple(base, py::handle(PyExc_OSError)));
    g_library_error = exception("LibraryError", "The library refused a call; its log lines are in .lines.",
                                py::make_tuple(base, py::handle(PyExc_RuntimeError)));
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const cactool::TuningError &e) {
            PyErr_SetString(g_tuning_error, e.what());
        } catch (const cactool::LensModelError &e) {
            PyErr_SetString(g_lens_error, e.what());
        } catch (const cactool::FileError &e) {
            PyErr_SetString(g_file_error, e.what());
        } catch (const cactool::Error &e) {  // a usage error, or one of another kind
            PyErr_SetString(g_usage_error, e.what());
        }
    });

    py::class_<Stats>(m, "CorrectionStats", "What correct() did to a frame.")
        .def_readonly("edges", &Stats::edges, "edge positions of the frame (2x2 blocks) that the edge correction found")
        .def_readonly("threshold", &Stats::threshold, "the edge threshold that the edge correction used")
        .def_readonly("corrected", &Stats::corrected,
                      "positions whose chroma pair or luma block the edge correction changed (at most edges)")
        .def_readonly("realigned", &Stats::realigned,
                      "positions that the realignment changed before the edge correction, or None without one")
        .def_readonly("model", &Stats::model, "the lens model that realigned the frame (a dict), or None")
        .def_readonly("estimate", &Stats::estimate, "with lateral='auto': the LateralEstimate that chose the model")
        .def_readonly("ms", &Stats::ms, "milliseconds that both stages took")
        .def("to_dict",
             [](const Stats &st) {
                 py::dict d;
                 d["edges"] = st.edges, d["threshold"] = st.threshold, d["corrected"] = st.corrected;
                 d["realigned"] = st.realigned;
                 d["model"] = st.model;
                 d["estimate"] = st.estimate.is_none() ? py::object(py::none()) : st.estimate.attr("to_dict")();
                 d["ms"] = st.ms;
                 return d;
             },
             "The record as a dict of its fields (the estimate as its own to_dict()).")
        .def("__repr__", [](const Stats &st) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "CorrectionStats(edges=%ld, threshold=%d, corrected=%ld, ", st.edges,
                          st.threshold, st.corrected);
            return std::string(buf) + "realigned=" + std::string(py::repr(st.realigned)) + ", model=" +
                   std::string(py::repr(st.model)) +
                   ", estimate=" + std::string(py::repr(st.estimate)) + ", ms=" + std::string(py::repr(py::float_(st.ms))) + ")";
        });

    m.def("correct", &correct, py::arg("y"), py::arg("uv") = py::none(), py::kw_only(), py::arg("layout"),
          py::arg("lateral") = "auto", py::arg("residual") = true, py::arg("tuning") = py::none(), py::arg("preset") = py::none(),
          py::arg("width") = py::none(), py::arg("range") = "full", py::arg("matrix") = "bt601",
          R"(Corrects one NV12 or NV21 frame in place, as `cactool correct` does; returns a CorrectionStats.

correct(y, uv, layout="nv21") takes the Y plane, shape (h, w), and the interleaved chroma
plane, shape (h/2, w) or (h/2, w/2, 2); correct(frame, layout="nv12") one buffer of shape
(h*3/2, w). Arrays are uint8, writeable, with adjacent bytes in each row; rows may lie further
apart (views of padded rows), and width= takes rows longer than the image.

lateral= "auto" (the default) realigns red and blue with a model estimated from the frame,
gated for photographs; "off" or None does not; a dict, a LateralEstimate or the path of a
lens model file realigns with that model; after a model that moved the frame, the residual
stage rebuilds red and blue at strong edges where fringes remain (residual=False leaves it
out, as the tool's --residual off). Then the edge correction runs, with the clean-up
tuning after a model that moved the frame. tuning= (a dict in the form of 'cactool tuning'),
preset= (a name of 'cactool correct --preset') and tuning keywords (lumaTH=200, gamma="srgb")
go over both stages' tunings, keywords last. range= ("full", the default, or "limited") and
matrix= ("bt601", the default, "bt709" or "bt2020") say the frame's levels and matrix, as the
tool's --range and --matrix; the edge correction keeps its own full-range BT.601 conversion.

Raises TypeError for an argument of the wrong type, FrameError, TuningError or LensModelError
for a value that does not fit, LibraryError when the library refuses the frame; the frame is
then unchanged.)");

    py::class_<Estimate>(m, "LateralEstimate",
                         "A lens model estimated from frames, with the evidence that it was judged on.")
        .def_property_readonly("accepted", [](const Estimate &x) { return x.e.accepted != 0; })
        .def_property_readonly("model", [](const Estimate &x) { return json_to_python(cactool::model_json(x.e.model)); },
                               "the model to apply: the fit when accepted, else the identity")
        .def_property_readonly("fit", [](const Estimate &x) { return json_to_python(cactool::model_json(x.e.fit)); })
        .def_property_readonly("frames", [](const Estimate &x) { return x.frames; })
        .def_property_readonly("points", [](const Estimate &x) { return x.e.points; })
        .def_property_readonly("redInliers", [](const Estimate &x) { return x.e.redInliers; })
        .def_property_readonly("blueInliers", [](const Estimate &x) { return x.e.blueInliers; })
        .def_property_readonly("redStdErr", [](const Estimate &x) { return x.e.redStdErr; })
        .def_property_readonly("blueStdErr", [](const Estimate &x) { return x.e.blueStdErr; })
        .def_property_readonly("redSectorSpread", [](const Estimate &x) { return x.e.redSectorSpread; })
        .def_property_readonly("blueSectorSpread", [](const Estimate &x) { return x.e.blueSectorSpread; })
        .def_property_readonly("sectors", [](const Estimate &x) { return x.e.sectors; })
        .def_property_readonly("acceptedChannels", [](const Estimate &x) { return x.e.acceptedChannels; })
        .def_property_readonly("redNonRadial", [](const Estimate &x) { return x.e.redNonRadial; })
        .def_property_readonly("blueNonRadial", [](const Estimate &x) { return x.e.blueNonRadial; })
        .def_property_readonly("redNonRadialF", [](const Estimate &x) { return x.e.redNonRadialF; })
        .def_property_readonly("blueNonRadialF", [](const Estimate &x) { return x.e.blueNonRadialF; })
        .def("to_dict", [](const Estimate &x) { return json_to_python(cactool::estimate_json(x.e, x.frames)); },
             "The estimate in the form of a lens model file (the model, with its confidence beside it).")
        .def("__repr__", [](const Estimate &x) { return "<LateralEstimate " + cactool::estimate_line(x.e) + ">"; });

    py::dict gate;
    const cac_lateral_estimate_options_t photo = cactool::photo_gate();
    gate["k1Margin"] = photo.k1Margin;
    gate["maxStdErr"] = photo.maxStdErr;
    gate["strictStdErr"] = CAC_LATERAL_PHOTO_MAX_STDERR;
    gate["minSignificance"] = cactool::kPhotoMinSignificance;
    m.attr("PHOTO_GATE") = gate;
    m.attr("CLIP_DECAY") = cactool::Realigner::kClipDecay;

    m.def("lateral_estimate", &estimate, py::arg("y"), py::arg("uv") = py::none(), py::kw_only(), py::arg("layout"),
          py::arg("width") = py::none(),
          R"(Estimates the lens's lateral aberration from one frame (arrays as correct() takes
them; read only). Options as keywords: maxPoints, fitCubic, fitCenter, maxStdErr,
maxSectorSpread, minInliers, k1Margin. Returns a LateralEstimate.)");

    m.def("lateral_apply", &apply, py::arg("y"), py::arg("uv") = py::none(), py::kw_only(), py::arg("layout"),
          py::arg("model"), py::arg("width") = py::none(), py::arg("numThreads") = 4,
          py::arg("colorMatrix") = "bt601-full", py::arg("lumaDetail") = false,
          R"(Realigns red and blue of the frame in place with a lens model: a dict in the form of a
lens model file (LateralEstimate.to_dict() writes one), or a LateralEstimate. colorMatrix names
the frame's Y'CbCr: bt601-full (JPEG and most cameras, the default), bt601-limited, bt709-full,
bt709-limited, bt2020-full or bt2020-limited. lumaDetail=True resamples the luma part of red
and blue at full resolution (sharper edges, about twice the cost). Returns the
library's log lines.)");

    py::class_<Accumulator>(m, "LateralAccumulator",
                            R"(Combines estimates over frames: all equally for a calibration (decay 0), or
smoothed over a clip (the past's weight is multiplied by 1 - decay at every frame).)")
        .def(py::init([](double decay) {
                 auto a = std::make_unique<Accumulator>();
                 a->acc.size = sizeof a->acc;
                 run_library("the accumulator", [&] { return cac_lateral_accumulator_init(&a->acc, decay); });
                 return a;
             }),
             py::arg("decay") = 0.0)
        .def_property_readonly("frames", [](const Accumulator &a) { return a.acc.frames; })
        .def(
            "add",
            [](Accumulator &a, const Estimate &x) {
                run_library("the estimate", [&] { return cac_lateral_accumulator_add(&a.acc, &x.e); });
            },
            py::arg("estimate"), "Adds the estimate of one frame.")
        .def(
            "add_frame",
            [](Accumulator &a, py::object y, py::object uv, py::object layout, py::object width,
               const py::kwargs &kwargs) {
                // A share of the budget chooses its inliers against the frames before.
                cac_lateral_estimate_t prior{};
                prior.size = sizeof prior;
                Significance unused;
                const bool spread = estimate_options(kwargs, unused).spread != 0 && a.acc.frames > 0;
                if (spread)
                    run_library("the accumulated estimate",
                                [&] { return cac_lateral_accumulator_result(&a.acc, nullptr, &prior); });
                Estimate x = estimate_with(y, uv, layout, width, kwargs, spread ? &prior : nullptr);
                run_library("the estimate", [&] { return cac_lateral_accumulator_add(&a.acc, &x.e); });
                return x;
            },
            py::arg("y"), py::arg("uv") = py::none(), py::kw_only(), py::arg("layout"), py::arg("width") = py::none(),
            "Estimates one frame as lateral_estimate() does, adds it, and returns its estimate; with spread, "
            "the share chooses its inliers against the accumulated result of the frames before.")
        .def(
            "result",
            [](const Accumulator &a, const py::kwargs &kwargs) {
                Significance sig;
                const cac_lateral_estimate_options_t o = estimate_options(kwargs, sig);
                Estimate x;
                x.e.size = sizeof x.e;
                x.frames = a.acc.frames;
                run_library("the accumulated estimate", [&] { return cac_lateral_accumulator_result(&a.acc, &o, &x.e); });
                sig.apply(x.e);
                return x;
            },
            "The combined model, gated as an estimate is (the same option keywords).");

    m.def(
        "tuning",
        [](py::object tuning, py::object preset, const py::kwargs &kwargs) {
            return json_to_python(stage_tunings(tuning, preset, kwargs).plain.to_json());
        },
        py::arg("tuning") = py::none(), py::kw_only(), py::arg("preset") = py::none(),
        R"(The effective tuning of the edge correction of a frame that is not realigned, from the
defaults (or a preset), a dict and keywords as correct() takes them, as a dict in the form of
'cactool tuning'.)");
}
