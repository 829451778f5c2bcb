// Fuzz target: the lateral realignment, cac_lateral_apply (cac_lateral.h).
//
// A frame with every field over its whole type (see lateral_frame.h); a model
// that is the identity, within the accepted bounds, or any doubles, with its
// size and version over their whole types; thread counts inside and outside 1
// to 8; no scratch, scratch of the size the library asks for, or a byte less,
// or more; the request's size, colour matrix and
// luma detail over their whole types. Checked on every call: the result is 0
// or 1, with an error line exactly when it is 1; a 1 leaves the frame
// byte-identical, and is never given for an in-bounds model on a request that
// the identity model passes; a 0 leaves the rows' padding alone, leaves the frame as it
// was when the model moves nothing, and gives the same bytes with another
// thread count, with and without the caller's scratch, and on a workers
// context (cac_lateral_apply_on) of another thread count.
#include <cmath>
#include <cstddef>

#include "check.h"
#include "lateral_frame.h"

namespace {

using namespace cac_fuzz;

constexpr char kTarget[] = "cac_fuzz_lateral_apply";

cac_lateral_model_t make_model(Input &in) {
    cac_lateral_model_t m{};
    cac_lateral_model_identity(&m);
    const uint8_t mode = in.u8();
    // Within bounds: each term a 16-bit fraction of its limit, or (mode 3) at
    // either limit or 0.
    auto bounded = [&](double limit) { return int16_t(in.u16()) / 32768.0 * limit; };
    auto extreme = [&](double limit) {
        const uint8_t v = in.u8() % 3;
        return v == 0 ? 0.0 : v == 1 ? limit : -limit;
    };
    switch (mode % 4) {
    case 0: break;
    case 3:
        m.red.k1 = extreme(CAC_LATERAL_MAX_K);
        m.red.k3 = extreme(CAC_LATERAL_MAX_K);
        m.blue.k1 = extreme(CAC_LATERAL_MAX_K);
        m.blue.k3 = extreme(CAC_LATERAL_MAX_K);
        m.centerX = extreme(CAC_LATERAL_MAX_CENTER);
        m.centerY = extreme(CAC_LATERAL_MAX_CENTER);
        break;
    case 1:
        m.red.k1 = bounded(CAC_LATERAL_MAX_K);
        m.red.k3 = bounded(CAC_LATERAL_MAX_K);
        m.blue.k1 = bounded(CAC_LATERAL_MAX_K);
        m.blue.k3 = bounded(CAC_LATERAL_MAX_K);
        m.centerX = bounded(CAC_LATERAL_MAX_CENTER);
        m.centerY = bounded(CAC_LATERAL_MAX_CENTER);
        break;
    default:
        m.red.k1 = in.any_f64();
        m.red.k3 = in.any_f64();
        m.blue.k1 = in.any_f64();
        m.blue.k3 = in.any_f64();
        m.centerX = in.any_f64();
        m.centerY = in.any_f64();
        break;
    }
    if (mode & 0x40) m.size = in.any_u32();
    if (mode & 0x80) m.version = in.any_u32();
    return m;
}

// A model of the current record whose terms lie within the header's limits.
bool in_bounds(const cac_lateral_model_t &m) {
    const double k[] = {m.red.k1, m.red.k3, m.blue.k1, m.blue.k3};
    for (double v : k)
        if (!(std::fabs(v) <= CAC_LATERAL_MAX_K)) return false;
    return m.size == sizeof m && m.version == CAC_LATERAL_MODEL_VERSION &&
           std::fabs(m.centerX) <= CAC_LATERAL_MAX_CENTER && std::fabs(m.centerY) <= CAC_LATERAL_MAX_CENTER;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    install_log_counter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    LateralFrame frame(in);
    const cac_lateral_model_t model = make_model(in);
    cac_lateral_request_t q{};
    read_request_head(in, q);
    const uint8_t detail = in.u8();
    q.lumaDetail = detail < 250 ? detail % 2u : in.any_u32();
    const uint8_t scratch_mode = in.u8() % 4;  // none, as asked, a byte short, more
    const bool null_model = (frame.flags() & 0xF8) == 0xF8;
    Rng rng(in.u32());
    if (!frame.fits()) return 0;
    frame.fill(in, rng);
    q.frame = frame.f;
    q.model = null_model ? nullptr : &model;

    const size_t need = cac_lateral_scratch_bytes(q.frame.width, q.frame.height);
    std::vector<uint8_t> scratch;
    if (scratch_mode != 0 && need != SIZE_MAX && need <= (size_t(1) << 26)) {
        const size_t n = scratch_mode == 1 ? need : scratch_mode == 2 ? (need ? need - 1 : 0) : need + 4096;
        scratch.resize(n ? n : 1);
        q.pScratch = scratch.data();
        q.scratchBytes = n;
    }

    const int r = checked_call(kTarget, [&] { return cac_lateral_apply(&q); });
    // A workers context per thread count, kept across inputs as a host keeps one; each
    // input takes one whose count differs from its request's when it can.
    static cac_workers_t *pools[8];
    const uint32_t pick = q.numThreads - 1u < 8u ? (q.numThreads * 3u) % 8u : rng.next() % 8u;
    if (pools[pick] == nullptr && cac_workers_create(pick + 1, &pools[pick]) != 0)
        fail(kTarget, "a workers context could not be created");
    cac_workers_t *pool = pools[pick];
    if (r == 1) {
        if (!frame.unchanged()) fail(kTarget, "a failed call changed the frame");
        if (checked_call(kTarget, [&] { return cac_lateral_apply_on(pool, &q); }) != 1)
            fail(kTarget, "a request refused without a context was taken on one");
        if (!frame.unchanged()) fail(kTarget, "a failed call on a context changed the frame");
        // The header promises any in-bounds model on any frame it takes: the
        // same request with the identity model tells whether the rest of it is.
        if (!null_model && in_bounds(model)) {
            cac_lateral_model_t identity;
            cac_lateral_model_identity(&identity);
            cac_lateral_request_t probe = q;
            probe.model = &identity;
            if (checked_call(kTarget, [&] { return cac_lateral_apply(&probe); }) == 0)
                fail(kTarget, "an in-bounds model was refused on a request that is otherwise accepted");
        }
        return 0;
    }
    if (!frame.padding_unchanged()) fail(kTarget, "bytes outside the frame changed");
    error_lines() = 0;
    if (cac_lateral_model_is_identity(&model, q.frame.width, q.frame.height) == 1 && !frame.unchanged())
        fail(kTarget, "a model that moves nothing changed the frame");

    // The same with another thread count, with the library's own scratch, and on a
    // workers context.
    const std::vector<uint8_t> y1(frame.y(), frame.y() + frame.y0.size());
    const std::vector<uint8_t> c1(frame.c(), frame.c() + frame.c0.size());
    for (int pass = 0; pass < 3; ++pass) {
        frame.restore();
        cac_lateral_request_t again = q;
        if (pass == 0) again.numThreads = q.numThreads == 1 ? 8 : 1;
        else if (pass == 1) again.pScratch = nullptr, again.scratchBytes = 0;
        if (checked_call(kTarget, [&] {
                return pass == 2 ? cac_lateral_apply_on(pool, &again) : cac_lateral_apply(&again);
            }) != 0)
            fail(kTarget, "the frame failed with another thread count, scratch or a workers context");
        if (!same_bytes(frame.y(), y1.data(), y1.size()) || !same_bytes(frame.c(), c1.data(), c1.size()))
            fail(kTarget, "bytes differ with another thread count, scratch or a workers context");
    }
    return 0;
}
