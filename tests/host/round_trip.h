// What the readers' and the writers' tests share: raw layouts, plane differences, a file
// copied frame by frame through a reader and a writer, and a frame written and read back.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "readers.h"
#include "writers.h"

namespace cactool_test {

inline cactool::RawLayout layout(uint32_t w, uint32_t h, uint32_t ys = 0, uint32_t cs = 0) {
    cactool::RawLayout l;
    l.width = w, l.height = h, l.y_stride = ys, l.c_stride = cs;
    return l;
}

inline int max_diff(const cactool::Plane &a, const cactool::Plane &b) {
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// Reads every frame of `in` and writes it unchanged to `out`.
inline void copy_through(const std::string &in, const std::string &out, const cactool::RawLayout &raw = {}) {
    std::unique_ptr<cactool::Reader> r = cactool::open_reader(in, "", raw);
    cactool::WriteOptions opt;
    opt.y4m_header = r->y4m_header();
    std::unique_ptr<cactool::Writer> w = cactool::open_writer(out, cactool::kind_of(out, "", "--output-format").kind, opt);
    cactool::Frame f;
    while (r->next(f)) w->write(f, r->y4m_frame_tag());
    w->commit();
}

// Writes the frame to `path`, of the kind its name says (a JPEG at quality 100), and reads
// the first frame back; no frame to read is an error.
inline cactool::Frame written_and_read(const std::string &path, const cactool::Frame &f,
                                       const cactool::RawLayout &raw = {}) {
    cactool::WriteOptions opt;
    opt.jpeg_quality = 100;
    auto w = cactool::open_writer(path, cactool::kind_of(path, "", "--output-format").kind, opt);
    w->write(f, "");
    w->commit();
    cactool::Frame g;
    if (!cactool::open_reader(path, "", raw)->next(g)) throw std::runtime_error(path + ": no frame read back");
    return g;
}

}  // namespace cactool_test
