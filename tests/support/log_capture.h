// Captures what the library logs through the log stand-in, for exact checks.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace cac_test {

struct LogEntry {
    int prio;
    std::string tag;
    std::string text;
};

// Installs itself as the log sink for its lifetime; stderr gets nothing meanwhile.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogEntry> entries() const;
    std::vector<std::string> texts() const;  // texts only, in order
    void clear();

private:
    static void sink(int prio, const char *tag, const char *text, void *user);
    mutable std::mutex lock_;
    std::vector<LogEntry> entries_;
};

}  // namespace cac_test
