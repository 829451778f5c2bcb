// The library's log: the Android log under the tag "cac_oem", errors at
// priority 6, warnings at 5, and progress and timing at priority 3.
//
// Hosts parse what the library logs: every text handed to LOGE and LOGD is
// byte-exact, line ends, trailing blanks and the blank after a line end
// included. Change none of them, and give a new message a new text.
#pragma once

#include <android/log.h>

#define CAC_LOG_TAG "cac_oem"
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, CAC_LOG_TAG, __VA_ARGS__)
#define LOGW(...) __android_log_print(ANDROID_LOG_WARN, CAC_LOG_TAG, __VA_ARGS__)
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, CAC_LOG_TAG, __VA_ARGS__)
