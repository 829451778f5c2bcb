// Request validation: the groups, their order, every message, and the size limits.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "module_util.h"

namespace cac_test {
namespace {

// Formats the pointer with %p in this process, because the spelling of an address or of null is up
// to the C library. The blank before the newline belongs to the expected text.
std::string ptr(const char *field, const void *p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "p_args->%s %p, \n", field, p);
    return buf;
}

// Takes an int, so callers cast the unsigned request fields first: 0xFFFFFFF0 arrives here as -16
// and prints that way.
std::string num(const char *field, int v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "p_args->%s %d, \n", field, v);
    return buf;
}

// One edit of a valid request and the log it must produce. The expected lines are a function, not
// a list, because they quote pointers and values that exist only once the edit has run.
struct Case {
    const char *name;
    std::function<void(cac_args_t &)> edit;
    // Expected lines, from the edited request; empty: valid.
    std::function<std::vector<std::string>(const cac_args_t &)> lines;
};

// All four pointers are listed whichever of them is null, in this fixed order: the comparison is
// of whole vectors, so a missing or swapped line fails.
std::vector<std::string> pointer_lines(const cac_args_t &a) {
    return {"Input data pointer error.\n", ptr("pInC", a.pInC), ptr("pTmpC", a.pTmpC),
            ptr("pInY", a.pInY), ptr("pTmpY", a.pTmpY)};
}

std::vector<std::string> size_lines(const cac_args_t &a) {
    return {"Input data size error.\n", num("imageWidth", int(a.imageWidth)),
            num("imageHeight", int(a.imageHeight)), num("Y_stride", int(a.Y_stride)),
            num("C_stride", int(a.C_stride))};
}

std::vector<std::string> gamma_lines(const cac_args_t &a) {
    return {"Input gamma table pointer error.\n", ptr("RGammaTable_16", a.RGammaTable_16),
            ptr("GGammaTable_16", a.GGammaTable_16), ptr("BGammaTable_16", a.BGammaTable_16)};
}

std::vector<std::string> thread_line(const cac_args_t &a) {
    return {fmt("Error, input number of thread is %d.\n", int(a.numThreads))};
}

std::vector<std::string> order_line(const cac_args_t &a) {
    return {fmt("Error, chromaOrder is %d, but only 0 (cbcr) or 1 (crcb) is supported.\n",
                int(a.chromaOrder))};
}

// The empty list is also what tells the test to expect a return value of 0.
std::vector<std::string> none(const cac_args_t &) { return {}; }

// Each case edits a fresh request, so edits never add up. The cases with two faults pin the order
// of the groups: pointers before sizes, threads before chroma order, chroma order before gamma
// tables. In each, only the lines of the earlier group may appear.
TEST(CheckConfig, GroupsOrderAndMessages) {
    const std::vector<Case> cases = {
        {"valid", [](cac_args_t &) {}, none},
        {"null pInC", [](cac_args_t &a) { a.pInC = nullptr; }, pointer_lines},
        {"null pTmpC", [](cac_args_t &a) { a.pTmpC = nullptr; }, pointer_lines},
        {"null pInY", [](cac_args_t &a) { a.pInY = nullptr; }, pointer_lines},
        // The pointers are tested first: their lines alone, although the zero
        // width would fail the size test too.
        {"null pTmpY, zero width",
         [](cac_args_t &a) {
             a.pTmpY = nullptr;
             a.imageWidth = 0;
         },
         pointer_lines},
        {"zero width", [](cac_args_t &a) { a.imageWidth = 0; }, size_lines},
        {"zero height", [](cac_args_t &a) { a.imageHeight = 0; }, size_lines},
        {"width above Y_stride", [](cac_args_t &a) { a.Y_stride = a.imageWidth - 1; }, size_lines},
        {"width above C_stride", [](cac_args_t &a) { a.C_stride = a.imageWidth - 1; }, size_lines},
        {"width equal to both strides",
         [](cac_args_t &a) { a.Y_stride = a.C_stride = a.imageWidth; }, none},
        // Unsigned fields print through %d: 2^31 and more come out negative.
        {"huge width",
         [](cac_args_t &a) {
             // The width is below this Y_stride but above the C_stride, which stays 64, so the
             // chroma comparison is the one that fails. It must be unsigned: as a signed value the
             // width would be negative and pass as smaller than 64.
             a.imageWidth = 0x80000000u;
             a.Y_stride = 0xFFFFFFF0u;
         },
         size_lines},
        {"0 threads, bad order too",
         [](cac_args_t &a) {
             a.numThreads = 0;
             a.chromaOrder = 2;
         },
         thread_line},
        {"1 thread", [](cac_args_t &a) { a.numThreads = 1; }, none},
        {"8 threads", [](cac_args_t &a) { a.numThreads = 8; }, none},
        {"9 threads", [](cac_args_t &a) { a.numThreads = 9; }, thread_line},
        {"order 1", [](cac_args_t &a) { a.chromaOrder = 1; }, none},
        {"order 2, null curve too",
         [](cac_args_t &a) {
             a.chromaOrder = 2;
             a.RGammaTable_16 = nullptr;
         },
         order_line},
        {"order 0xFFFFFFFF", [](cac_args_t &a) { a.chromaOrder = 0xFFFFFFFFu; }, order_line},
        {"null R curve", [](cac_args_t &a) { a.RGammaTable_16 = nullptr; }, gamma_lines},
        {"null G curve", [](cac_args_t &a) { a.GGammaTable_16 = nullptr; }, gamma_lines},
        {"null B curve", [](cac_args_t &a) { a.BGammaTable_16 = nullptr; }, gamma_lines},
        {"fields not examined",
         [](cac_args_t &a) {
             // None of these values may cause a refusal or a log line, however odd they are for a
             // real frame.
             a.pReserved = nullptr;
             a.rGain = a.bGain = 0;
             a.threshold = cac_threshold_t{};
             a.dynamicEdgeTH = 7;
         },
         none},
    };

    // The request holds raw pointers into this frame and this curve, so both must outlive the
    // loop.
    Frame f(64, 16);
    const GammaCurve curve = identity_curve();
    for (const Case &c : cases) {
        cac_args_t a = make_request(f, curve, 4);
        c.edit(a);
        // Copied after the edit, so the byte comparison at the end shows only what the check
        // itself wrote.
        const cac_args_t before = a;
        // A new capture for each case, in place before the call, keeps one case's lines out of the
        // next.
        LogCapture log;
        const int rc = cac_check_config(&a);
        const std::vector<std::string> want = c.lines(a);
        EXPECT_EQ(rc, want.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(log.texts(), want) << c.name;
        for (const LogEntry &e : log.entries()) {
            // 6 is ANDROID_LOG_ERROR. For valid cases there are no entries and this loop does
            // nothing.
            EXPECT_EQ(e.prio, 6) << c.name;
            EXPECT_EQ(e.tag, "cac_oem") << c.name;
        }
        EXPECT_EQ(0, std::memcmp(&before, &a, sizeof a)) << c.name << ": the request was written";
    }
}

// Compares with literal text instead of the helpers above, so a formatting mistake shared by the
// helpers and the library cannot cancel out.
TEST(CheckConfig, NegativeValuesPrintAsSigned) {
    Frame f(64, 16);
    const GammaCurve curve = identity_curve();
    cac_args_t a = make_request(f, curve, 1);
    a.chromaOrder = 0xFFFFFFFFu;
    LogCapture log;
    EXPECT_EQ(cac_check_config(&a), 1);
    ASSERT_EQ(log.texts().size(), 1u);
    EXPECT_EQ(log.texts()[0], "Error, chromaOrder is -1, but only 0 (cbcr) or 1 (crcb) is supported.\n");

    a = make_request(f, curve, 1);
    a.imageWidth = 0x80000000u;
    // The same capture serves both calls. Without clearing, the chromaOrder line would remain and
    // the count would be six instead of five.
    log.clear();
    EXPECT_EQ(cac_check_config(&a), 1);
    ASSERT_EQ(log.texts().size(), 5u);
    // Entry 0 is the group's heading, so the width is entry 1. The bit pattern 0x80000000 read as
    // an int is -2147483648.
    EXPECT_EQ(log.texts()[1], "p_args->imageWidth -2147483648, \n");
}

TEST(CheckConfig, NullRequest) {
    LogCapture log;
    EXPECT_EQ(cac_check_config(nullptr), 1);
    // Only the count and the priority are fixed for a null request; the wording of this line is
    // left open.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].prio, 6);

    log.clear();
    cac_module_init();
    EXPECT_EQ(cac_module_process(nullptr), 1);
    cac_module_deinit();
    // Read after deinit, so the count of two also requires that init and deinit log nothing: one
    // line comes from the check, one from the process call.
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Input parameter error.\n");
}

TEST(ModuleProcess, InvalidRequestLeavesEverythingUntouched) {
    Frame f(64, 16);
    paint_scene(f, 3);
    const GammaCurve curve = identity_curve();
    cac_args_t a = make_request(f, curve, 2);
    a.BGammaTable_16 = nullptr;
    // Copied after painting and before the call, scratch planes included, so a write to any of the
    // four planes shows up below.
    const Frame before = f;
    cac_module_init();
    LogCapture log;
    EXPECT_EQ(cac_module_process(&a), 1);
    cac_module_deinit();
    const auto texts = log.texts();
    // Four lines of the gamma group, then the process call's own line as the last one.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Input gamma table pointer error.\n");
    EXPECT_EQ(texts[4], "Input parameter error.\n");
    EXPECT_EQ(log.entries()[4].prio, 6);
    EXPECT_EQ(f.y, before.y);
    EXPECT_EQ(f.c, before.c);
    EXPECT_EQ(f.tmp_y, before.tmp_y);
    EXPECT_EQ(f.tmp_c, before.tmp_c);
}


// Sizes beyond what the kernels (int32 sizes and strides), the plane offsets
// (ptrdiff_t) and the edge counts (int32) carry are refused after the five
// groups above. The planes are one inaccessible page: neither validation nor
// a refused frame may touch them.
class SizeLimits : public ::testing::Test {
protected:
    void SetUp() override {
        // With PROT_NONE any read or write of a plane faults and ends the test process, so a test
        // that finishes has shown that the page was left alone.
        page_ = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page_, MAP_FAILED);
    }
    void TearDown() override { munmap(page_, 4096); }

    // The frame serves only to fill in the other fields and dies on return, so all four plane
    // pointers must be replaced before that. The gamma pointers refer to curve_, a fixture member,
    // and stay valid for the whole test.
    cac_args_t request(uint32_t w, uint32_t h, uint32_t ys, uint32_t cs) {
        Frame f(2, 2);
        cac_args_t a = make_request(f, curve_, 1);
        a.pInY = a.pInC = a.pTmpY = a.pTmpC = static_cast<uint8_t *>(page_);
        a.imageWidth = w;
        a.imageHeight = h;
        a.Y_stride = ys;
        a.C_stride = cs;
        return a;
    }

    void *page_ = nullptr;
    GammaCurve curve_ = identity_curve();
};

// Prints with %u, unlike the size group, so large values appear as they are. Four ten-digit
// numbers make 119 characters, which fits the buffer with its terminator.
std::string out_of_range(const cac_args_t &a) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "Input data size out of range: imageWidth %u, imageHeight %u, Y_stride %u, "
                  "C_stride %u.\n",
                  a.imageWidth, a.imageHeight, a.Y_stride, a.C_stride);
    return buf;
}

TEST_F(SizeLimits, LastAcceptedAndFirstRefused) {
    // 32-bit hosts: a plane offset must fit a 32-bit ptrdiff_t, so no plane
    // may exceed 2^31 - 1 bytes there.
    const bool lp64 = sizeof(ptrdiff_t) == 8;
    const uint32_t kMax = 0x7FFFFFFFu;
    const struct {
        const char *name;
        // Chroma has h / 2 rows, so height 3 with stride 0xFFFFFFFF is a plane of one row, 2^32 -
        // 1 bytes. Positions are (w / 2) x (h / 2), rounded down: width 4 and height 2^31 - 1 give
        // 2 x (2^30 - 1) = 2^31 - 2, while width 6 gives three times 2^30 - 1 and passes the int32
        // limit.
        uint32_t w, h, ys, cs;
        // Cases marked lp64 are accepted only where ptrdiff_t has 64 bits; the others have the
        // same result on every host.
        bool accepted;
    } cases[] = {
        {"Y_stride 2^31 - 1", 2, 1, kMax, 2, true},
        {"Y_stride 2^31", 2, 1, kMax + 1, 2, false},
        {"width and strides 2^31 - 1", kMax, 1, kMax, kMax, true},
        {"height 2^31 - 1, luma 2^31 - 1 bytes", 1, kMax, 1, 1, true},
        {"height 2^31", 1, kMax + 1, 1, 1, false},
        {"luma 2^31 bytes", 2, 0x40000000u, 2, 2, lp64},
        {"luma 2^33 - 4 bytes", 4, 4, kMax, 4, lp64},
        // The chroma stride reaches no kernel: only its plane's bytes count.
        {"chroma 2^31 - 1 bytes", 2, 2, 2, kMax, true},
        {"chroma 2^31 bytes", 2, 2, 2, kMax + 1, lp64},
        {"chroma stride 2^32 - 1", 2, 3, 2, 0xFFFFFFFFu, lp64},
        // 3 x 715827882 = 2^31 - 2 half-resolution positions; one column more
        // makes 2^31 + 1.
        {"2^31 - 2 positions", 1431655765u, 6, 1431655765u, 1431655765u, lp64},
        {"2^31 + 1 positions", 1431655766u, 6, 1431655766u, 1431655766u, false},
        {"2^31 - 2 positions, tall", 4, kMax, 4, 4, lp64},
        {"3 x (2^30 - 1) positions", 6, kMax, 6, 6, false},
    };
    cac_module_init();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cac_args_t a = request(c.w, c.h, c.ys, c.cs);
        LogCapture log;
        EXPECT_EQ(cac_check_config(&a), c.accepted ? 0 : 1);
        const auto entries = log.entries();
        // An accepted request stops here: processing it would touch the inaccessible page.
        if (c.accepted) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, out_of_range(a));
        EXPECT_EQ(entries[0].prio, 6);
        EXPECT_EQ(entries[0].tag, "cac_oem");

        log.clear();
        // A refused request can be processed, since validation must stop it before any plane is
        // used. The same range line comes first, then the caller's.
        EXPECT_EQ(cac_module_process(&a), 1);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{out_of_range(a), "Input parameter error.\n"}));
    }
    cac_module_deinit();
}

// The Y_stride of 2^31 stays out of range in both calls, yet only the lines of the other failing
// group may appear.
TEST_F(SizeLimits, CheckedAfterTheOtherGroups) {
    cac_args_t a = request(2, 1, 0x80000000u, 2);
    a.numThreads = 9;
    LogCapture log;
    EXPECT_EQ(cac_check_config(&a), 1);
    EXPECT_EQ(log.texts(), thread_line(a));
    // The thread count must be valid again, or its line would hide the gamma group.
    a.numThreads = 1;
    a.GGammaTable_16 = nullptr;
    log.clear();
    EXPECT_EQ(cac_check_config(&a), 1);
    EXPECT_EQ(log.texts(), gamma_lines(a));
}

// Planes of several GiB, mapped without reserving memory: only the frame's
// own bytes of each row are touched, so the frame comes out as the same frame
// with packed rows. Strides whose plane products reach 2^32 and beyond.
TEST(SizeLimitsFrame, HugeStridesAreProcessedRowByRow) {
    if (sizeof(ptrdiff_t) != 8) GTEST_SKIP() << "no accepted plane reaches 2^31 bytes here";
    const uint32_t w = 64, h = 6, ys = 0x7FFFFFFFu, cs = 0xFFFFFFFFu;
    // The casts widen before multiplying. In 32 bits, 6 x 0x7FFFFFFF would wrap to 4294967290
    // instead of 12884901882.
    const size_t yBytes = size_t(h) * ys, cBytes = size_t(h / 2) * cs;
    auto map = [](size_t n) {
        void *p = mmap(nullptr, n, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not null, so it is turned into null for the
        // test of all four pointers below.
        return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    };
    uint8_t *y = map(yBytes), *ty = map(yBytes), *c = map(cBytes), *tc = map(cBytes);
    ASSERT_TRUE(y && ty && c && tc) << "cannot map the planes";

    Frame small(w, h);
    paint_scene(small, 17);
    const GammaCurve curve = identity_curve();
    cac_module_init();
    for (uint32_t t : {1u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(t));
        // The correction works in place, so the planes are loaded again for each thread count;
        // otherwise the second round would start from corrected pixels.
        for (uint32_t r = 0; r < h; ++r) std::memcpy(y + size_t(r) * ys, &small.y[r * w], w);
        for (uint32_t r = 0; r < h / 2; ++r) std::memcpy(c + size_t(r) * cs, &small.c[r * w], w);
        // The packed frame is corrected first, with the same thread count, and becomes the
        // reference for the wide-stride run.
        Frame want = small;
        cac_args_t a = make_request(want, curve, t);
        ASSERT_EQ(cac_module_process(&a), 0);
        // If the correction changed no chroma, the comparisons below would also pass for a call
        // that did nothing.
        ASSERT_NE(want.c, small.c) << "the scene must have fringes to correct";

        a.pInY = y;
        a.pTmpY = ty;
        a.pInC = c;
        a.pTmpC = tc;
        a.Y_stride = ys;
        a.C_stride = cs;
        ASSERT_EQ(cac_module_process(&a), 0);
        for (uint32_t r = 0; r < h; ++r)
            EXPECT_EQ(0, std::memcmp(y + size_t(r) * ys, &want.y[r * w], w)) << "luma row " << r;
        for (uint32_t r = 0; r < h / 2; ++r)
            EXPECT_EQ(0, std::memcmp(c + size_t(r) * cs, &want.c[r * w], w)) << "chroma row " << r;
    }
    cac_module_deinit();
    munmap(y, yBytes);
    munmap(ty, yBytes);
    munmap(c, cBytes);
    munmap(tc, cBytes);
}

}  // namespace
}  // namespace cac_test
