// Fuzz target: the lateral estimation and the accumulator (cac_lateral.h).
//
// A frame with every field over its whole type, on planes allocated at exactly
// the sizes it declares (up to kCap bytes a plane; larger frames are not run);
// options, records and the accumulator's decay over their whole types, and a
// second estimate record made of arbitrary bytes. Checked on every call: the
// result is 0 or 1, with an error line exactly when it is 1; the frame is never
// written; a failed call leaves the record it was given as it was; the same
// frame and options give the same estimate; an estimate that is not accepted
// holds the identity model, an accepted one holds its fit, which the library
// accepts as a model.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cac_lateral.h"
#include "hostlog.h"
#include "input.h"

namespace {

using cac_fuzz::Input;
using cac_fuzz::Rng;

constexpr uint64_t kCap = 1u << 16;

int g_errors = 0;

void sink(int prio, const char *, const char *, void *) {
    if (prio >= 6) ++g_errors;
}

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "cac_fuzz_lateral: %s\n", what);
    std::abort();
}

template <typename F>
int call(F &&fn) {
    g_errors = 0;
    const int r = fn();
    if (r != 0 && r != 1) finding("result is neither 0 nor 1");
    if (r == 1 && g_errors == 0) finding("result 1 without an error line");
    if (r == 0 && g_errors != 0) finding("result 0 with an error line");
    return r;
}

template <typename T>
bool same(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

template <typename T>
T blank() {
    T t;
    std::memset(&t, 0xab, sizeof t);
    return t;
}

// What every successful estimate, from a frame or an accumulator, must hold.
void check_estimate(const cac_lateral_estimate_t &e, uint32_t w, uint32_t h) {
    if (e.size != sizeof e) finding("estimate size not set");
    if (e.accepted != 0 && e.accepted != 1) finding("accepted is neither 0 nor 1");
    if (e.accepted == 0) {
        cac_lateral_model_t id;
        cac_lateral_model_identity(&id);
        if (!same(e.model, id)) finding("a refused estimate does not hold the identity");
        return;
    }
    if (!same(e.model, e.fit)) finding("an accepted estimate does not hold its fit");
    g_errors = 0;
    cac_lateral_model_is_identity(&e.model, w, h);
    if (g_errors != 0) finding("an accepted model is refused as a model");
}

cac_lateral_estimate_options_t make_options(Input &in) {
    cac_lateral_estimate_options_t o{};
    cac_lateral_estimate_options_default(&o);
    const uint8_t mode = in.u8();
    if (mode & 1) o.size = in.any_u32();
    if (mode & 2) o.maxPoints = in.any_u32();
    if (mode & 4) o.minInliers = in.any_u32();
    if (mode & 8) o.maxStdErr = in.any_f64();
    if (mode & 16) o.maxSectorSpread = in.any_f64();
    o.fitCubic = in.u8() & 1 ? in.any_u32() : 0;
    o.fitCenter = in.u8() & 1 ? in.any_u32() : 0;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    hostlog_set_sink(sink, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    cac_lateral_frame_t f{};
    f.width = in.any_u32();
    f.height = in.any_u32();
    f.Y_stride = in.stride(f.width);
    f.C_stride = in.stride(f.width);
    const uint8_t order = in.u8();
    f.chromaOrder = order < 250 ? order % 2 : in.any_u32();
    const uint8_t flags = in.u8();  // null pointers and options, rarely
    const bool null_y = (flags & 0xF0) == 0xF0 && (flags & 1);
    const bool null_c = (flags & 0xF0) == 0xF0 && (flags & 2);
    const bool with_options = flags & 4;
    const cac_lateral_estimate_options_t options = make_options(in);
    const double decay = in.u8() & 1 ? in.any_f64() : 0.0;
    const uint32_t est_size = in.u8() < 250 ? uint32_t(sizeof(cac_lateral_estimate_t)) : in.any_u32();
    // A second estimate, arbitrary bytes with a valid size and model header most of the time.
    cac_lateral_estimate_t other;
    for (size_t i = 0; i < sizeof other; ++i) reinterpret_cast<uint8_t *>(&other)[i] = in.u8();
    if (in.u8() < 200) {
        other.size = sizeof other;
        other.fit.size = sizeof other.fit;
        other.fit.version = CAC_LATERAL_MODEL_VERSION;
    }
    Rng rng(in.u32());

    const uint64_t ybytes = uint64_t(f.height) * f.Y_stride;
    const uint64_t cbytes = uint64_t(f.height / 2) * f.C_stride;
    if (ybytes > kCap || cbytes > kCap) return 0;
    std::vector<uint8_t> y(ybytes ? ybytes : 1), c(cbytes ? cbytes : 1);
    y.resize(ybytes);
    c.resize(cbytes);
    // Content: the rest of the input, Y plane then chroma plane, repeated as
    // needed (a seed can hold a whole frame); noise when there is none.
    const size_t n = in.left();
    for (size_t i = 0; i < y.size(); ++i) y[i] = n ? in.rest()[i % n] : uint8_t(rng.next());
    for (size_t i = 0; i < c.size(); ++i) c[i] = n ? in.rest()[(y.size() + i) % n] : uint8_t(rng.next());
    // Exact-size heap copies, so that any read outside them is caught.
    uint8_t *py = static_cast<uint8_t *>(std::malloc(y.size()));
    uint8_t *pc = static_cast<uint8_t *>(std::malloc(c.size()));
    if (!py || !pc) finding("out of memory for a capped plane");
    if (!y.empty()) std::memcpy(py, y.data(), y.size());
    if (!c.empty()) std::memcpy(pc, c.data(), c.size());
    f.pY = null_y ? nullptr : py;
    f.pC = null_c ? nullptr : pc;
    const cac_lateral_estimate_options_t *opt = with_options ? &options : nullptr;

    cac_lateral_estimate_t e1 = blank<cac_lateral_estimate_t>(), e2 = e1;
    e1.size = e2.size = est_size;
    const cac_lateral_estimate_t before = e1;
    const int r = call([&] { return cac_lateral_estimate(&f, opt, &e1); });
    if ((!y.empty() && std::memcmp(py, y.data(), y.size()) != 0) ||
        (!c.empty() && std::memcmp(pc, c.data(), c.size()) != 0))
        finding("the estimate wrote into the frame");
    if (r == 1) {
        if (!same(e1, before)) finding("a failed estimate wrote its record");
    } else {
        check_estimate(e1, f.width, f.height);
        if (call([&] { return cac_lateral_estimate(&f, opt, &e2); }) != 0 || !same(e1, e2))
            finding("the same frame gave another estimate");
    }

    cac_lateral_accumulator_t acc = blank<cac_lateral_accumulator_t>();
    const cac_lateral_accumulator_t raw = acc;
    if (call([&] { return cac_lateral_accumulator_init(&acc, decay); }) == 1) {
        if (!same(acc, raw)) finding("a failed init wrote the accumulator");
        std::free(py);
        std::free(pc);
        return 0;
    }
    for (const cac_lateral_estimate_t *add : {&e1, &other, &e1}) {
        if (add == &e1 && r != 0) continue;
        const cac_lateral_accumulator_t was = acc;
        if (call([&] { return cac_lateral_accumulator_add(&acc, add); }) == 1 && !same(acc, was))
            finding("a failed add wrote the accumulator");
    }
    cac_lateral_estimate_t res = blank<cac_lateral_estimate_t>();
    res.size = est_size;
    const cac_lateral_estimate_t res_before = res;
    const cac_lateral_accumulator_t acc_before = acc;
    const int rr = call([&] { return cac_lateral_accumulator_result(&acc, opt, &res); });
    if (!same(acc, acc_before)) finding("the result changed the accumulator");
    if (rr == 1 ? !same(res, res_before) : false) finding("a failed result wrote its record");
    if (rr == 0) check_estimate(res, f.width ? f.width : 1, f.height ? f.height : 1);
    std::free(py);
    std::free(pc);
    return 0;
}
