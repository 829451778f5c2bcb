// Temporary folders and files for the tests of the host layer, of the tool and of the
// element. Header-only, with no dependency beyond the C++ library, zlib and POSIX.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace cactool_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/cactool-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // Names in the folder, hidden ones included.
    std::vector<std::string> entries() const { return entries_of(path_); }
    // The same of any folder.
    static std::vector<std::string> entries_of(const std::string &path) {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(path.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t &b : v) b = uint8_t(rng() >> 24);
    return v;
}

inline bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Under AddressSanitizer, which reserves terabytes of address space, a limit on it
// (ulimit -v) stops every process.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// A file of `size` bytes that takes no room on the disk (they read as zeros).
inline void sparse_file(const std::string &path, off_t size) {
    std::ofstream(path).close();
    if (::truncate(path.c_str(), size) != 0) std::abort();
}

// Appends a PNG chunk: length, type, body and CRC.
inline void put_chunk(std::vector<uint8_t> &png, const char *type, const std::vector<uint8_t> &body) {
    const uint32_t n = uint32_t(body.size());
    for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(n >> s));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    const uint32_t crc = uint32_t(crc32(0, typed.data(), uInt(typed.size())));
    for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(crc >> s));
}

// The chunks of a PNG file, each whole (length, type, body, CRC), by type.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> png_chunks(const std::vector<uint8_t> &png) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t n = (size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3]) + 12;
        if (n > png.size() - at) break;
        out.emplace_back(std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                         std::vector<uint8_t>(png.begin() + long(at), png.begin() + long(at + n)));
        at += n;
    }
    return out;
}

}  // namespace cactool_test
