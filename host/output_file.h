// The safe output file: what a run writes appears whole or not at all, whatever stops it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace cactool {

// Where an output goes, so that a failure never leaves a half-written or clobbered file:
// - a regular file or a new name: a temporary file beside it, renamed over it by commit();
// - a symbolic link: the same beside the file it points to, which is replaced, the link kept;
// - a character device, a FIFO, "-" (standard output) or a name of one of the process's
//   own descriptors (/dev/stdout, /dev/fd/N): written straight to it.
// Destroyed uncommitted, or on SIGINT, SIGTERM, SIGHUP or SIGPIPE, it removes its
// temporary file.
class OutputFile {
public:
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    void write(const void *data, size_t n);
    // Two pieces one after the other, at once where the disk takes them so.
    void write(const void *a, size_t an, const void *b, size_t bn);
    // From here on the bytes bypass the page cache: written from the caller's memory
    // straight to the disk where the file system allows it, so that neither a copy nor
    // the final sync is paid for them; `expected` bytes, when known, are reserved on the
    // disk at once. Before the first write; nothing for a stream or a device.
    void write_direct(uint64_t expected = 0);
    void commit();
    const std::string &path() const { return path_; }

private:
    class Direct;
    void adopt(int fd);
    void discard();
    std::string path_, target_, tmp_;
    FILE *fp_ = nullptr;
    std::unique_ptr<Direct> direct_;
    uint64_t written_ = 0, flushed_ = 0;  // bytes written, and handed to the disk early
    int slot_ = -1;  // in the table of temporary files that a signal removes
};

// Calls `watcher` with the name of each temporary output file as it is made (true) and
// as it is renamed or removed (false), so that another process can remove what a
// process killed outright (SIGKILL) leaves. It must not throw.
void watch_temp_files(void (*watcher)(const std::string &path, bool made));

}  // namespace cactool
