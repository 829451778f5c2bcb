// Shared part of the tool's fuzz targets: the input as a file, and what is
// done with every frame a reader returns.
#pragma once

#include <dirent.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io.h"
#include "jpeg_exact.h"
#include "library.h"
#include "tuning.h"

namespace cac_fuzz {

[[noreturn]] inline void finding(const std::string &what) {
    std::fprintf(stderr, "cac_fuzz: %s\n", what.c_str());
    std::abort();
}

// The input as a file in memory, reachable by path, rewritten for every input.
class MemFile {
public:
    MemFile() : fd_(memfd_create("cac-fuzz-input", 0)) {
        if (fd_ < 0) finding("memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    const std::string &set(const uint8_t *data, size_t size) {
        if (ftruncate(fd_, 0) != 0) finding("ftruncate failed");
        size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) finding("pwrite failed");
            done += size_t(n);
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

// A folder for the writers' outputs, in memory where there is a tmpfs, removed
// with its files when the process exits.
inline const std::string &out_dir() {
    static const std::string dir = [] {
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/cac-fuzz-XXXXXX"
                                                         : "/tmp/cac-fuzz-XXXXXX";
        if (!mkdtemp(&tmpl[0])) finding("mkdtemp failed");
        return tmpl;
    }();
    static const bool cleanup = [] {
        return std::atexit([] {
            if (DIR *d = opendir(dir.c_str())) {
                while (dirent *e = readdir(d))
                    if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
                closedir(d);
            }
            rmdir(dir.c_str());
        }) == 0;
    }();
    (void)cleanup;
    return dir;
}

inline bool same_picture(const cactool::Frame &a, const cactool::Frame &b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (uint32_t r = 0; r < a.height; ++r)
        for (uint32_t x = 0; x < a.width; ++x)
            if (a.luma(x, r) != b.luma(x, r)) return false;
    for (uint32_t r = 0; r < a.crows(); ++r)
        for (uint32_t x = 0; x < a.pairs(); ++x)
            if (a.cb(x, r) != b.cb(x, r) || a.cr(x, r) != b.cr(x, r)) return false;
    return true;
}

// A picture the tool wrote must read back, at its size.
inline void read_back(const std::string &path, const char *ext, uint32_t w, uint32_t h) {
    using namespace cactool;
    Frame back;
    try {
        if (!open_reader(path, ext, RawLayout{})->next(back)) finding(std::string(ext) + ": written picture holds no frame");
    } catch (const Error &e) {
        finding(std::string(ext) + ": the tool cannot read what it wrote: " + e.what());
    }
    if (back.width != w || back.height != h) finding(std::string(ext) + ": written picture changed size");
}

// Writes the frame in one kind and reads it back: the lossless kinds must
// give the same picture, the others a picture of the same size.
inline void round_trip(const cactool::Frame &f, cactool::Kind kind, const char *ext) {
    using namespace cactool;
    const std::string path = out_dir() + "/out." + ext;
    try {
        auto w = open_writer(path, kind, WriteOptions{});
        w->write(f, "");
        w->commit();
    } catch (const Error &) {
        return;  // a frame the kind cannot hold is refused by name
    }
    if (kind == Kind::Png || kind == Kind::Jpeg) {
        read_back(path, ext, f.width, f.height);
        return;
    }
    RawLayout raw;
    raw.width = f.width;
    raw.height = f.height;
    raw.y_stride = f.y_stride;
    raw.c_stride = f.c_stride;
    raw.order = f.order;
    Frame back;
    if (!open_reader(path, ext, raw)->next(back)) finding(std::string(ext) + ": written frame not read back");
    if (!same_picture(f, back)) finding(std::string(ext) + ": frame changed by a write and a read");
}

// A JPEG written back from its coefficients with one sample of each component moved:
// decoded again, every other 8x8 block of every component has the samples it had.
inline void nudge_jpeg(const cactool::Original &orig, size_t seed) {
    using namespace cactool;
    if (orig.png || !orig.decoded) return;
    Original nudged = orig;
    nudged.own_planes();
    size_t at[3];
    for (int c = 0; c < 3; ++c) {
        if (nudged.plane[c].empty()) finding("jpeg: a component without samples");
        at[c] = (seed * 2654435761u + size_t(c)) % nudged.plane[c].size();
        nudged.plane[c][at[c]] ^= 0x40;
    }
    size_t blocks = 0;
    std::vector<uint8_t> bytes;
    try {
        bytes = rewrite_jpeg(nudged, "nudged", &blocks);
    } catch (const Error &) {
        return;  // a file that libjpeg cannot copy, refused by name
    }
    if (blocks != 3) finding("jpeg: " + std::to_string(blocks) + " blocks written again for 3 moved samples");
    std::shared_ptr<const Original> back;
    try {
        auto r = open_reader_memory(bytes.data(), bytes.size(), "jpeg", RawLayout{});
        Frame f;
        if (!r->next(f)) finding("jpeg: written back picture holds no frame");
        back = r->original();
    } catch (const Error &e) {
        finding(std::string("jpeg: the tool cannot read what it wrote back: ") + e.what());
    }
    for (int c = 0; c < 3; ++c) {
        const uint32_t w = orig.pw[c], h = orig.ph[c];
        if (back->pw[c] != w || back->ph[c] != h) finding("jpeg: a component changed size");
        const size_t bx = at[c] % w / 8, by = at[c] / w / 8;  // the moved sample's block
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if ((x / 8 != bx || y / 8 != by) &&
                    back->planes(c)[size_t(y) * w + x] != (*orig.decoded)[size_t(c)][size_t(y) * w + x])
                    finding("jpeg: a block that was not moved decodes to other samples");
    }
}

// A PNG written back holds exactly the pixels (and 16-bit samples) it was given, Adam7
// if the original was, a palette that stays one every entry it had; one whose pixels did
// not move is the original file.
inline void png_back(const std::string &path, const cactool::Original &changed) {
    using namespace cactool;
    std::shared_ptr<const Original> back;
    try {
        auto r = open_reader(path, "png", RawLayout{});
        Frame f;
        if (!r->next(f)) finding("png: written back picture holds no frame");
        back = r->original();
    } catch (const Error &e) {
        finding(std::string("png: the tool cannot read what it wrote back: ") + e.what());
    }
    if (back->channels != changed.channels || back->pixels != changed.pixels) finding("png: written back with other pixels");
    if (back->wide != changed.wide) finding("png: written back with other 16-bit samples");
    if (back->interlaced != changed.interlaced) finding("png: interlacing not kept");
    if (changed.png_type == 3 && back->png_type == 3 && back->palette_size < changed.palette_size)
        finding("png: palette entries lost");
    if (changed.moved == 0 && back->file != changed.file) finding("png: unmoved picture not written as the same file");
}

// Frames a reader returns must be consistent, survive every writer, and go
// through the library with the default tuning.
inline void exercise(cactool::Reader &reader) {
    using namespace cactool;
    static Library library(false);
    for (int i = 0; i < 8; ++i) {
        Frame f;
        if (!reader.next(f)) return;
        if (f.width == 0 || f.height == 0) finding("a reader returned an empty frame");
        if (f.y_stride < f.width || f.c_stride < Frame::chroma_row_bytes(f.width))
            finding("a reader returned strides below the width");
        if (f.y.size() != size_t(f.height) * f.y_stride ||
            f.c.size() != size_t(f.crows()) * f.c_stride)
            finding("a reader returned planes of the wrong size");
        if (uint64_t(f.width) * f.height > (1u << 16)) continue;
        round_trip(f, Kind::Raw, "yuv");
        round_trip(f, Kind::Y4m, "y4m");
        round_trip(f, Kind::Png, "png");
        round_trip(f, Kind::Jpeg, "jpg");
        const Frame before = f;
        const FrameResult r = library.process(f, Tuning::defaults());
        if (r.status != 0 && r.status != 1) finding("library result is neither 0 nor 1");
        // A PNG or JPEG written back in its own form, as `correct` does.
        const std::shared_ptr<const Original> orig = reader.original();
        if (!orig || orig->grey || r.status != 0) continue;
        Original changed = *orig;
        apply_change(changed, before, f);
        has_metadata(changed);
        nudge_jpeg(*orig, before.luma(f.width / 2, f.height / 2));
        const char *ext = orig->png ? "png" : "jpg";
        const std::string path = out_dir() + "/back." + ext;
        try {
            auto w = open_writer(path, orig->png ? Kind::Png : Kind::Jpeg, WriteOptions{});
            if (!w->writes_back(changed)) continue;
            w->write_original(changed);
            w->commit();
        } catch (const Error &) {
            continue;
        }
        if (orig->png) png_back(path, changed);
        else read_back(path, ext, f.width, f.height);
    }
}

// A target whose whole input is a file of one kind ("y4m", "png", "jpeg"):
// read through the path, every frame exercised; a refusal by name is the
// expected end of a bad file.
inline int read_file(const uint8_t *data, size_t size, const char *format) {
    static MemFile file;
    const std::string &path = file.set(data, size);
    try {
        auto reader = cactool::open_reader(path, format, cactool::RawLayout{});
        exercise(*reader);
    } catch (const cactool::Error &) {
    }
    return 0;
}

}  // namespace cac_fuzz
