// Fuzz target: the residual stage, cac_residual_apply (cac_residual.h).
//
// A frame with every field over its whole type (see lateral_frame.h); the
// request's size, thread count and colour matrix inside and outside their
// ranges; options that are the defaults, any bytes, or any 32-bit values, with
// their size over its whole type. Checked on every call: the result is 0 or 1,
// with an error line exactly when it is 1; a 1 leaves the frame byte-identical;
// a 0 leaves the rows' padding alone and gives the same bytes with another
// thread count.
#include <cstddef>

#include "cac_residual.h"
#include "check.h"
#include "lateral_frame.h"

namespace {

using namespace cac_fuzz;

constexpr char kTarget[] = "cac_fuzz_residual_apply";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    install_log_counter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    LateralFrame frame(in);
    cac_residual_request_t q{};
    read_request_head(in, q);
    cac_residual_options_default(&q.options);
    const uint8_t options = in.u8();
    switch (options % 3) {  // the defaults, any bytes, any values
    case 0: break;
    case 1:
        q.options.edgeStep = in.u8();
        q.options.lineDepth = in.u8();
        q.options.overshoot = in.u8();
        break;
    default:
        q.options.edgeStep = in.any_u32();
        q.options.lineDepth = in.any_u32();
        q.options.overshoot = in.any_u32();
        break;
    }
    if (options >= 250) q.options.size = in.any_u32();
    const bool null_request = (frame.flags() & 0xF8) == 0xF8;
    Rng rng(in.u32());
    if (!frame.fits()) return 0;
    frame.fill(in, rng);
    q.frame = frame.f;

    const int r = checked_call(kTarget, [&] { return cac_residual_apply(null_request ? nullptr : &q); });
    if (r == 1) {
        if (!frame.unchanged()) fail(kTarget, "a failed call changed the frame");
        return 0;
    }
    if (!frame.padding_unchanged()) fail(kTarget, "bytes outside the frame changed");
    if (null_request) return 0;

    // The same with another thread count.
    const std::vector<uint8_t> y1(frame.y(), frame.y() + frame.y0.size());
    const std::vector<uint8_t> c1(frame.c(), frame.c() + frame.c0.size());
    frame.restore();
    cac_residual_request_t again = q;
    again.numThreads = q.numThreads == 1 ? 8 : 1;
    if (checked_call(kTarget, [&] { return cac_residual_apply(&again); }) != 0)
        fail(kTarget, "the frame failed with another thread count");
    if (!same_bytes(frame.y(), y1.data(), y1.size()) || !same_bytes(frame.c(), c1.data(), c1.size()))
        fail(kTarget, "bytes differ with another thread count");
    return 0;
}
