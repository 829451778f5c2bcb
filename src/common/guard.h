// The last line of the C entry points: nothing the C++ runtime throws (an
// allocation that failed, mostly) may cross the C ABI, where it would end the
// host. The call then returns 1, as every other failure does, having written
// nothing it was given (the entry points write their results last). Logging
// itself may need memory: a log line that cannot be written is dropped.
#pragma once

#include <new>

#include "common/log.h"

namespace cac {

template <typename Body>
int guarded(const char *who, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        try {
            LOGE("%s: out of memory.\n", who);
        } catch (...) {
        }
    } catch (...) {
        try {
            LOGE("%s: internal error.\n", who);
        } catch (...) {
        }
    }
    return 1;
}

}  // namespace cac
