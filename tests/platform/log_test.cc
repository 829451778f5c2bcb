// The log stand-in: exact text, priority and tag reach the sink; the product
// resolves the log function from the shared log library.
#include <gtest/gtest.h>

#include <android/log.h>

#include "support/log_capture.h"

namespace {

TEST(HostLog, SinkGetsExactFormattedText) {
    cac_test::LogCapture log;
    __android_log_print(ANDROID_LOG_DEBUG, "cac_oem", "CAC estimation time %d \n ", 42);
    __android_log_print(ANDROID_LOG_ERROR, "cac_oem", "p_args->imageWidth %d, \n", -5);
    const auto e = log.entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].prio, 3);
    EXPECT_EQ(e[0].tag, "cac_oem");
    EXPECT_EQ(e[0].text, "CAC estimation time 42 \n ");
    EXPECT_EQ(e[1].prio, 6);
    EXPECT_EQ(e[1].text, "p_args->imageWidth -5, \n");
}

TEST(HostLog, LongMessagesAreNotTruncated) {
    cac_test::LogCapture log;
    const std::string big(5000, 'x');
    __android_log_print(ANDROID_LOG_DEBUG, "t", "%s", big.c_str());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].text, big);
}

}  // namespace
