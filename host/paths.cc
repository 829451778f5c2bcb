#include "paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "frame.h"

namespace cactool {

std::string link_target(const std::string &path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::vector<char> buf(size_t(st.st_size) + PATH_MAX + 1);
        const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0) file_error(path + ": cannot read the link: " + std::strerror(errno));
        const std::string to(buf.data(), size_t(n));
        const size_t slash = p.find_last_of('/');
        p = to[0] == '/' || slash == std::string::npos ? to : p.substr(0, slash + 1) + to;
    }
    file_error(path + ": too many levels of symbolic links");
}

int own_descriptor(const std::string &path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 6) continue;
        int fd = 0;
        for (size_t i = n; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

namespace {

// What a path names: an existing file by device and inode, or a name not yet made
// by its nearest existing folder and the rest of the path below it.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string below;  // empty for an existing file
    bool stream = false;  // a device, FIFO or socket: written straight to, never replaced
    bool folder = false;
    bool operator==(const Identity &o) const { return dev == o.dev && ino == o.ino && below == o.below; }
};

// The identity of `path` as a file to read (`follow`: a symbolic link is its target)
// or to write (a link's final target, existing or not); none for what cannot be known
// (an input that is not there fails when it is read).
std::optional<Identity> identify(const std::string &path, bool output) {
    const std::string p = output ? link_target(path) : path;
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
        Identity id{st.st_dev, st.st_ino, {}};
        id.stream = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        id.folder = S_ISDIR(st.st_mode);
        return id;
    }
    if (!output) return std::nullopt;
    // Up to the nearest folder that exists; the names below it, "." and empty ones left out.
    std::string dir = p, below;
    while (true) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        const size_t slash = dir.find_last_of('/');
        const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
        if (name != "." && !name.empty()) below = below.empty() ? name : name + "/" + below;
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
        if (::stat(dir.c_str(), &st) == 0)
            return S_ISDIR(st.st_mode) ? std::optional<Identity>(Identity{st.st_dev, st.st_ino, below}) : std::nullopt;
        if (dir == "." || dir == "/") return std::nullopt;
    }
}

std::string quoted(const std::string &role, const std::string &path) { return role + " " + path; }

}  // namespace

void RunFiles::input(const std::string &role, const std::string &path) {
    if (!path.empty()) inputs_.push_back({role, path});
}

void RunFiles::output(const std::string &role, const std::string &path) {
    if (!path.empty()) outputs_.push_back({role, path});
}

void RunFiles::check() const {
    std::vector<std::pair<const Entry *, Identity>> ins, outs;
    for (const Entry &i : inputs_) {
        if (i.path == "-") continue;
        const std::optional<Identity> id = identify(i.path, false);
        if (id && !id->stream) ins.emplace_back(&i, *id);
    }
    const Entry *to_stdout = nullptr;
    for (const Entry &o : outputs_) {
        if (o.path == "-") {
            if (to_stdout)
                usage_error(quoted(o.role, "-") + ": " + to_stdout->role + " already goes to standard output");
            to_stdout = &o;
            continue;
        }
        if (own_descriptor(o.path) >= 0) continue;
        const std::optional<Identity> id = identify(o.path, true);
        if (!id || id->stream) continue;
        if (id->folder) usage_error(quoted(o.role, o.path) + ": is a folder");
        for (const auto &[in, iid] : ins)
            if (iid == *id)
                usage_error(quoted(o.role, o.path) + " would replace " + quoted(in->role, in->path) +
                            ": write it to another file");
        for (const auto &[other, oid] : outs)
            if (oid == *id)
                usage_error(quoted(o.role, o.path) + " and " + quoted(other->role, other->path) +
                            " are the same file: one would be lost");
        outs.emplace_back(&o, *id);
    }
}

}  // namespace cactool
