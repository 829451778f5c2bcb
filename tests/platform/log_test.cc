// The log stand-in: exact text, priority and tag reach the sink; stderr gets what
// the tag filter lets through; the product resolves the log function from the
// shared log library.
#include <gtest/gtest.h>

#include <android/log.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "hostlog.h"
#include "support/log_capture.h"

namespace {

TEST(HostLog, SinkGetsExactFormattedText) {
    cac_test::LogCapture log;
    // The blanks around the newline are part of the message, so a sink that receives trimmed text
    // fails here.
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

// Formatting into a fixed buffer of 5000 bytes or fewer would cut this message short.
TEST(HostLog, LongMessagesAreNotTruncated) {
    cac_test::LogCapture log;
    const std::string big(5000, 'x');
    __android_log_print(ANDROID_LOG_DEBUG, "t", "%s", big.c_str());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].text, big);
}

}  // namespace

namespace {

// What stderr receives from one log call of each (tag, priority), as their letters
// and tags, e.g. "D/cac_oem W/other".
std::string shown(const std::vector<std::pair<const char *, int>> &calls) {
    // Works on real stderr output, so no LogCapture may be alive here: it would take the lines
    // away from stderr.
    testing::internal::CaptureStderr();
    for (const auto &c : calls) __android_log_print(c.second, c.first, "x");
    const std::string out = testing::internal::GetCapturedStderr();
    std::string lines;
    for (size_t at = 0; at < out.size();) {
        // Each line reads like "W/cac_oem: x" and a newline. What stands before the four-character
        // ending is the letter and tag, and the search resumes just after it.
        const size_t end = out.find(": x\n", at);
        // Text of another form goes into the result, so the caller's comparison fails and shows
        // it.
        if (end == std::string::npos) return lines + "[unexpected: " + out.substr(at) + "]";
        lines += (lines.empty() ? "" : " ") + out.substr(at, end - at);
        at = end + 4;
    }
    return lines;
}

// The order of these calls is the order of the expected strings below. Two tags are used so that a
// rule for one tag can be told apart from the default.
const std::vector<std::pair<const char *, int>> kEveryPriority = {
    {"cac_oem", ANDROID_LOG_VERBOSE}, {"cac_oem", ANDROID_LOG_DEBUG}, {"cac_oem", ANDROID_LOG_INFO},
    {"cac_oem", ANDROID_LOG_WARN},    {"cac_oem", ANDROID_LOG_ERROR}, {"other", ANDROID_LOG_DEBUG},
    {"other", ANDROID_LOG_WARN},      {"other", ANDROID_LOG_FATAL}};

class HostLogFilter : public testing::Test {
protected:
    // The filter and the environment outlive a test. The variable must go first, because setting
    // null tags reads it again.
    void TearDown() override {
        unsetenv("ANDROID_LOG_TAGS");
        hostlog_set_tags(nullptr);
    }
};

// An empty variable must act like an unset one: warnings and above.
TEST_F(HostLogFilter, QuietByDefault) {
    unsetenv("ANDROID_LOG_TAGS");
    EXPECT_EQ(hostlog_set_tags(nullptr), 0);
    EXPECT_EQ(shown(kEveryPriority), "W/cac_oem E/cac_oem W/other F/other");
    setenv("ANDROID_LOG_TAGS", "", 1);
    EXPECT_EQ(hostlog_set_tags(nullptr), 0);
    EXPECT_EQ(shown(kEveryPriority), "W/cac_oem E/cac_oem W/other F/other");
}

// The cases show that a tag's own rule beats "*" in either order, a later rule for the same tag
// replaces an earlier one, a bare tag means verbose, and "s" silences even fatal lines. Without a
// "*" rule, other tags keep the warning threshold.
TEST_F(HostLogFilter, RulesOfTagsAndDefault) {
    const struct {
        const char *rules, *expect;
    } cases[] = {
        {"*:v", "V/cac_oem D/cac_oem I/cac_oem W/cac_oem E/cac_oem D/other W/other F/other"},
        {"*:V", "V/cac_oem D/cac_oem I/cac_oem W/cac_oem E/cac_oem D/other W/other F/other"},
        {"*:*", "V/cac_oem D/cac_oem I/cac_oem W/cac_oem E/cac_oem D/other W/other F/other"},
        {"cac_oem:d", "D/cac_oem I/cac_oem W/cac_oem E/cac_oem W/other F/other"},
        {"cac_oem:d *:e", "D/cac_oem I/cac_oem W/cac_oem E/cac_oem F/other"},
        {"*:e cac_oem:i", "I/cac_oem W/cac_oem E/cac_oem F/other"},
        {"cac_oem", "V/cac_oem D/cac_oem I/cac_oem W/cac_oem E/cac_oem W/other F/other"},
        {"cac_oem:v,other:s", "V/cac_oem D/cac_oem I/cac_oem W/cac_oem E/cac_oem"},
        {"cac_oem:d cac_oem:e", "E/cac_oem W/other F/other"},
        {"\t *:f  ", "F/other"},
        {"*:s", ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(hostlog_set_tags(c.rules), 0) << c.rules;
        EXPECT_EQ(shown(kEveryPriority), c.expect) << c.rules;
        std::string loggable;
        // The query must agree with what stderr showed. The letter is found by priority minus one:
        // verbose is 2 and gives V, fatal is 7 and gives F.
        for (const auto &call : kEveryPriority)
            if (hostlog_is_loggable(call.second, call.first))
                loggable += std::string(loggable.empty() ? "" : " ") + "?VDIWEF"[call.second - 1] + "/" + call.first;
        EXPECT_EQ(loggable, c.expect) << c.rules;
    }
}

TEST_F(HostLogFilter, MalformedSpecsAreRefusedAndChangeNothing) {
    // Sets a filter that differs from the default, so a refused spec that reset it would be
    // noticed. The last bad spec starts with a valid rule, which must not be applied on its own.
    ASSERT_EQ(hostlog_set_tags("cac_oem:d"), 0);
    for (const char *bad : {"*:x", "cac_oem:", ":d", "cac_oem:dd", "*:v other:q"})
        EXPECT_EQ(hostlog_set_tags(bad), -1) << bad;
    EXPECT_EQ(shown(kEveryPriority), "D/cac_oem I/cac_oem W/cac_oem E/cac_oem W/other F/other");
}

TEST_F(HostLogFilter, FromTheEnvironment) {
    setenv("ANDROID_LOG_TAGS", "cac_oem:i *:s", 1);
    EXPECT_EQ(hostlog_set_tags(nullptr), 0);
    EXPECT_EQ(shown(kEveryPriority), "I/cac_oem W/cac_oem E/cac_oem");

    // A malformed value is named once and falls back to warnings and errors.
    setenv("ANDROID_LOG_TAGS", "*:v cac_oem:loud", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(hostlog_set_tags(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "W/hostlog: ANDROID_LOG_TAGS=\"*:v cac_oem:loud\": 'cac_oem:loud' is not tag:priority "
              "with a priority of v d i w e f s; showing warnings and errors only\n");
    // The earlier value silenced "other", and the valid "*:v" would have shown its debug line.
    // Neither appears, so both the old filter and the good half of the bad value are dropped.
    EXPECT_EQ(shown(kEveryPriority), "W/cac_oem E/cac_oem W/other F/other");
}

// Even with everything silenced on stderr, both lines must reach the sink, in order.
TEST_F(HostLogFilter, SinkGetsEveryLineWhateverTheFilter) {
    ASSERT_EQ(hostlog_set_tags("*:s"), 0);
    cac_test::LogCapture log;
    testing::internal::CaptureStderr();
    __android_log_print(ANDROID_LOG_VERBOSE, "cac_oem", "a");
    __android_log_print(ANDROID_LOG_DEBUG, "other", "b");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
