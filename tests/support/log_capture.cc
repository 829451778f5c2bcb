/*
 * Registers the object as the hostlog sink while it lives and collects each delivered line under a
 * mutex, handing out copies.
 */
#include "support/log_capture.h"

#include "hostlog.h"

namespace cac_test {

LogCapture::LogCapture() { hostlog_set_sink(&LogCapture::sink, this); }

LogCapture::~LogCapture() { hostlog_set_sink(nullptr, nullptr); }

void LogCapture::sink(int prio, const char *tag, const char *text, void *user) {
    auto *self = static_cast<LogCapture *>(user);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->entries_.push_back(LogEntry{prio, tag, text});
}

std::vector<LogEntry> LogCapture::entries() const {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    // entries() locks and copies; holding lock_ here as well would lock a non-recursive mutex
    // twice.
    for (const LogEntry &e : entries()) out.push_back(e.text);
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

}  // namespace cac_test
