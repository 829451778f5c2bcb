// Frames in a row through the whole module, as a camera stack calls it: sizes
// from 1x2 to 4000x3000, 1 to 8 threads, both chroma orders, the dynamic
// threshold on and off, and the module deinitialised and initialised again
// between runs of frames. Every frame must come out byte-identical to the same
// frame corrected with one thread. Built for ThreadSanitizer in CI; the frame
// count comes from CAC_STRESS_FRAMES (default 640, four of them at 4000x3000;
// the tests set it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "cac.h"
#include <android/log.h>

#include "hostlog.h"
#include "support/frames.h"
#include "support/scene.h"

namespace {

using cac_test::Frame;

struct Size {
    uint32_t w, h, ys, cs;  // strides of 0: the width
};

// Small sizes come round often, the large ones rarely: index i of the frame
// sequence picks kSizes[pick(i)].
const Size kSizes[] = {{1, 2, 0, 0},       {2, 2, 0, 0},         {3, 3, 5, 4},
                       {6, 2, 0, 0},       {7, 5, 9, 8},         {12, 6, 0, 0},
                       {33, 17, 40, 34},   {64, 48, 0, 0},       {127, 95, 128, 128},
                       {320, 240, 0, 0},   {641, 479, 704, 642}, {1280, 720, 0, 0},
                       {1920, 1080, 1984, 1920}, {4000, 3000, 0, 0}};
constexpr size_t kCount = sizeof kSizes / sizeof kSizes[0];

size_t pick(uint64_t i) {
    if (i % 160 == 159) return kCount - 1;  // 4000x3000
    if (i % 40 == 39) return kCount - 2;    // 1920x1080
    if (i % 16 == 15) return kCount - 3;    // 1280x720
    return size_t((i * 7 + i / 8) % (kCount - 3));
}

struct Case {
    size_t size;
    uint32_t order;
    uint8_t dynamic;
    bool operator<(const Case &o) const {
        return std::tie(size, order, dynamic) < std::tie(o.size, o.order, o.dynamic);
    }
};

struct Planes {
    std::vector<uint8_t> y, c;
};

Frame painted(const Case &k) {
    const Size &s = kSizes[k.size];
    Frame f(s.w, s.h, s.ys, s.cs);
    cac_scene::paint(f.y.data(), f.y_stride, f.c.data(), f.c_stride, f.width, f.height,
                     uint32_t(k.size * 31 + 7), k.order);
    return f;
}

int process(Frame &f, const Case &k, uint32_t threads, const cac_test::GammaCurve &curve) {
    cac_args_t a = cac_test::make_request(f, curve, threads, k.order);
    a.dynamicEdgeTH = k.dynamic;
    return cac_module_process(&a);
}

uint64_t frames_to_run() {
    const char *v = std::getenv("CAC_STRESS_FRAMES");
    return v && *v ? std::strtoull(v, nullptr, 10) : 640;
}

TEST(Stress, FramesInARowMatchOneThread) {
    hostlog_set_min_priority(ANDROID_LOG_ERROR);  // the per-frame timing lines are not wanted
    const cac_test::GammaCurve curve = cac_test::identity_curve();
    std::map<Case, Planes> reference;
    const uint64_t frames = frames_to_run();
    uint64_t corrected = 0;
    cac_module_init();
    for (uint64_t i = 0; i < frames; ++i) {
        if (i % 50 == 49) {  // the host tears the module down and sets it up again
            cac_module_deinit();
            cac_module_init();
        }
        const uint32_t mix = uint32_t(i * 2654435761u);  // the frame's other choices
        const Case k{pick(i), (mix >> 28) & 1, uint8_t((mix >> 27) & 1)};
        const uint32_t threads = 1 + (mix >> 29);
        auto ref = reference.find(k);
        if (ref == reference.end()) {
            Frame one = painted(k);
            ASSERT_EQ(process(one, k, 1, curve), 0) << "frame " << i;
            ref = reference.emplace(k, Planes{one.y, one.c}).first;
        }
        Frame f = painted(k);
        ASSERT_EQ(process(f, k, threads, curve), 0) << "frame " << i;
        const Size &s = kSizes[k.size];
        ASSERT_TRUE(f.y == ref->second.y && f.c == ref->second.c)
            << "frame " << i << ": " << s.w << "x" << s.h << " with " << threads
            << " threads, chroma order " << k.order << ", dynamic threshold " << int(k.dynamic)
            << " differs from one thread";
        ++corrected;
    }
    cac_module_deinit();
    hostlog_set_min_priority(0);
    std::printf("%llu frames in a row, %zu distinct frames, each against one thread\n",
                static_cast<unsigned long long>(corrected), reference.size());
}

}  // namespace
