// The files a run reads and writes, checked before any work: no output may replace an
// input or another output. Files are compared, not names: hard links, symbolic links
// and "./x" against "x" are the same file.
#pragma once

#include <string>
#include <vector>

namespace cactool {

// The file that a symbolic link finally names, whether it exists or not; the path
// itself when it is no link.
std::string link_target(const std::string &path);

// The descriptor that a name of one of this process's own descriptors stands for
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1.
int own_descriptor(const std::string &path);

class RunFiles {
public:
    // `role` names the path in messages: "the input", "--lateral", "--mask"... Empty
    // paths are left out (a flag not given).
    void input(const std::string &role, const std::string &path);
    void output(const std::string &role, const std::string &path);
    // A usage error (status 2) naming both when an output is an input or another output,
    // or when an output is a folder. "-" (standard input or output), devices, FIFOs,
    // sockets and names of the process's own descriptors (/dev/stdout, /dev/fd/N) are
    // streams, never replaced: several outputs may go to /dev/null. Only one output may
    // be "-".
    void check() const;

private:
    struct Entry {
        std::string role, path;
    };
    std::vector<Entry> inputs_, outputs_;
};

}  // namespace cactool
