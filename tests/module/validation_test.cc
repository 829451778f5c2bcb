// Request validation: the five groups, their order, and every message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "module_util.h"

namespace cac_test {
namespace {

std::string ptr(const char *field, const void *p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "p_args->%s %p, \n", field, p);
    return buf;
}

std::string num(const char *field, int v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "p_args->%s %d, \n", field, v);
    return buf;
}

struct Case {
    const char *name;
    std::function<void(cac_args_t &)> edit;
    // Expected lines, from the edited request; empty: valid.
    std::function<std::vector<std::string>(const cac_args_t &)> lines;
};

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

std::vector<std::string> none(const cac_args_t &) { return {}; }

TEST(CheckConfig, GroupsOrderAndMessages) {
    const std::vector<Case> cases = {
        {"valid", [](cac_args_t &) {}, none},
        {"null pInC", [](cac_args_t &a) { a.pInC = nullptr; }, pointer_lines},
        {"null pTmpC", [](cac_args_t &a) { a.pTmpC = nullptr; }, pointer_lines},
        {"null pInY", [](cac_args_t &a) { a.pInY = nullptr; }, pointer_lines},
        // Group 1 is reported alone although group 2 fails too.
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
             a.pReserved = nullptr;
             a.rGain = a.bGain = 0;
             a.threshold = cac_threshold_t{};
             a.dynamicEdgeTH = 7;
         },
         none},
    };

    Frame f(64, 16);
    const GammaCurve curve = identity_curve();
    for (const Case &c : cases) {
        cac_args_t a = make_request(f, curve, 4);
        c.edit(a);
        const cac_args_t before = a;
        LogCapture log;
        const int rc = cac_check_config(&a);
        const std::vector<std::string> want = c.lines(a);
        EXPECT_EQ(rc, want.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(log.texts(), want) << c.name;
        for (const LogEntry &e : log.entries()) {
            EXPECT_EQ(e.prio, 6) << c.name;
            EXPECT_EQ(e.tag, "cac_oem") << c.name;
        }
        EXPECT_EQ(0, std::memcmp(&before, &a, sizeof a)) << c.name << ": the request was written";
    }
}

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
    log.clear();
    EXPECT_EQ(cac_check_config(&a), 1);
    ASSERT_EQ(log.texts().size(), 5u);
    EXPECT_EQ(log.texts()[1], "p_args->imageWidth -2147483648, \n");
}

TEST(CheckConfig, NullRequest) {
    LogCapture log;
    EXPECT_EQ(cac_check_config(nullptr), 1);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].prio, 6);

    log.clear();
    cac_module_init();
    EXPECT_EQ(cac_module_process(nullptr), 1);
    cac_module_deinit();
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
    const Frame before = f;
    cac_module_init();
    LogCapture log;
    EXPECT_EQ(cac_module_process(&a), 1);
    cac_module_deinit();
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Input gamma table pointer error.\n");
    EXPECT_EQ(texts[4], "Input parameter error.\n");
    EXPECT_EQ(log.entries()[4].prio, 6);
    EXPECT_EQ(f.y, before.y);
    EXPECT_EQ(f.c, before.c);
    EXPECT_EQ(f.tmp_y, before.tmp_y);
    EXPECT_EQ(f.tmp_c, before.tmp_c);
}

}  // namespace
}  // namespace cac_test
