#include "still.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include <png.h>
#include <zlib.h>

namespace cactool {

namespace {

// Blocks (one per chroma pair) where the library changed something.
std::vector<uint8_t> changed_blocks(const Frame &before, const Frame &after) {
    const uint32_t pw = before.pairs(), ph = before.crows();
    std::vector<uint8_t> m(size_t(pw) * ph, 0);
    for (uint32_t r = 0; r < ph; ++r)
        for (uint32_t x = 0; x < pw; ++x) {
            bool moved = before.cb(x, r) != after.cb(x, r) || before.cr(x, r) != after.cr(x, r);
            for (uint32_t k = 0; k < 4 && !moved; ++k) {
                const uint32_t lx = 2 * x + k % 2, ly = 2 * r + k / 2;
                moved = lx < before.width && ly < before.height && before.luma(lx, ly) != after.luma(lx, ly);
            }
            m[size_t(r) * pw + x] = moved;
        }
    return m;
}

uint8_t clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Chunk {
    size_t at, size;  // the whole chunk: length, type, data, CRC
    std::string type;
};

// The file's chunks up to the first that is cut short or whose type is not four letters
// (libpng reads no further than the image data, so the rest is checked here).
std::vector<Chunk> chunks_of(const std::vector<uint8_t> &png) {
    std::vector<Chunk> out;
    auto letter = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t size = size_t(be32(&png[at])) + 12;
        if (size > png.size() - at || !std::all_of(&png[at + 4], &png[at + 8], letter)) break;
        out.push_back({at, size, std::string(reinterpret_cast<const char *>(&png[at + 4]), 4)});
        at += size;
    }
    return out;
}

}  // namespace

void apply_change(Original &o, const Frame &before, const Frame &after) {
    const std::vector<uint8_t> moved = changed_blocks(before, after);
    const uint32_t pairs = before.pairs(), crows = before.crows();
    auto block = [&](uint32_t lx, uint32_t ly) {
        return std::min(lx / 2, pairs - 1) + size_t(std::min(ly / 2, crows - 1)) * pairs;
    };
    auto dcb = [&](size_t b) { return int(after.cb(uint32_t(b % pairs), uint32_t(b / pairs))) - before.cb(uint32_t(b % pairs), uint32_t(b / pairs)); };
    auto dcr = [&](size_t b) { return int(after.cr(uint32_t(b % pairs), uint32_t(b / pairs))) - before.cr(uint32_t(b % pairs), uint32_t(b / pairs)); };
    if (o.png) {
        const bool wide = !o.wide.empty();
        o.moved = 0;
        for (uint32_t y = 0; y < o.height; ++y)
            for (uint32_t x = 0; x < o.width; ++x) {
                const size_t b = block(x, y);
                if (!moved[b]) continue;
                const size_t at = (size_t(y) * o.width + x) * o.channels;
                uint8_t *p = &o.pixels[at];
                // A colour that is never seen keeps its bytes (and a colour key its meaning).
                if (o.channels == 4 && (wide ? o.wide[at + 3] == 0 : p[3] == 0)) continue;
                const int dy = int(after.luma(x, y)) - before.luma(x, y);
                if (wide) {
                    // The change in 8-bit levels, applied once at 16 bits: 257 levels to one.
                    const double d[3] = {dy + 1.402 * dcr(b), dy - 0.344136 * dcb(b) - 0.714136 * dcr(b),
                                         dy + 1.772 * dcb(b)};
                    bool changed = false;
                    for (int c = 0; c < 3; ++c) {
                        uint16_t &w = o.wide[at + size_t(c)];
                        const uint16_t v = uint16_t(std::clamp(std::lround(w + 257 * d[c]), 0L, 65535L));
                        changed = changed || v != w;
                        w = v;
                        p[c] = uint8_t((v + 128) / 257);
                    }
                    o.moved += changed;
                    continue;
                }
                const double r = p[0], g = p[1], bl = p[2];
                const double yy = 0.299 * r + 0.587 * g + 0.114 * bl + dy;
                const double cb = -0.168736 * r - 0.331264 * g + 0.5 * bl + dcb(b);
                const double cr = 0.5 * r - 0.418688 * g - 0.081312 * bl + dcr(b);
                const uint8_t was[3] = {p[0], p[1], p[2]};
                p[0] = clamp8(yy + 1.402 * cr);
                p[1] = clamp8(yy - 0.344136 * cb - 0.714136 * cr);
                p[2] = clamp8(yy + 1.772 * cb);
                o.moved += !std::equal(p, p + 3, was);
            }
        return;
    }
    // A sampling that is not written back (chroma finer than luma) has no steps.
    if (!o.step_x[0] || !o.step_y[0]) return;
    // Rows of blocks with a change; rows of samples over none of them are skipped whole.
    std::vector<uint8_t> row_moved(crows);
    bool any_moved = false;
    for (uint32_t r = 0; r < crows; ++r) {
        const uint8_t *m = &moved[size_t(r) * pairs];
        row_moved[r] = std::find(m, m + pairs, 1) != m + pairs;
        any_moved = any_moved || row_moved[r];
    }
    // Nothing moved: the planes stay those decoded, with no copy of them.
    if (!any_moved) return;
    o.own_planes();
    if (o.step_x[0] == 1 && o.step_y[0] == 1 && o.step_x[1] == 2 && o.step_y[1] == 2 && o.step_x[2] == 2 &&
        o.step_y[2] == 2 && o.pw[0] == o.width && o.ph[0] == o.height && o.pw[1] == pairs && o.ph[1] == crows &&
        o.pw[2] == pairs && o.ph[2] == crows) {
        // 4:2:0 at the frame's own sizes: each moved block's pixels and chroma sample, as
        // the loop below would move them, visiting only the moved blocks.
        for (size_t b = 0; b < moved.size(); ++b) {
            if (!moved[b]) continue;
            const uint32_t bx = uint32_t(b % pairs), by = uint32_t(b / pairs);
            for (uint32_t y = 2 * by; y < std::min(2 * by + 2, o.height); ++y)
                for (uint32_t x = 2 * bx; x < std::min(2 * bx + 2, o.width); ++x) {
                    uint8_t &v = o.plane[0][size_t(y) * o.width + x];
                    v = uint8_t(std::clamp(int(v) + after.luma(x, y) - before.luma(x, y), 0, 255));
                }
            uint8_t &u = o.plane[1][b], &w = o.plane[2][b];
            u = uint8_t(std::clamp(int(u) + dcb(b), 0, 255));
            w = uint8_t(std::clamp(int(w) + dcr(b), 0, 255));
        }
        return;
    }
    for (int i = 0; i < 3; ++i) {
        const uint32_t hs = o.step_x[i], vs = o.step_y[i];
        for (uint32_t sy = 0; sy < o.ph[i]; ++sy) {
            const uint32_t y0 = std::min(sy * vs, o.height - 1), y1 = std::min(y0 + vs, o.height) - 1;
            if (std::find(&row_moved[y0 / 2], &row_moved[y1 / 2] + 1, 1) == &row_moved[y1 / 2] + 1) continue;
            for (uint32_t sx = 0; sx < o.pw[i]; ++sx) {
                // The luma pixels under this sample, and the 2x2 blocks they fall in.
                const uint32_t x0 = std::min(sx * hs, o.width - 1), x1 = std::min(x0 + hs, o.width) - 1;
                int sum = 0, blocks = 0;
                bool any = false;
                for (uint32_t by = y0 / 2; by <= y1 / 2; ++by)
                    for (uint32_t bx = x0 / 2; bx <= x1 / 2; ++bx) {
                        const size_t b = block(2 * bx, 2 * by);
                        ++blocks;
                        if (!moved[b]) continue;
                        any = true;
                        sum += i == 0 ? int(after.luma(x0, y0)) - before.luma(x0, y0) : i == 1 ? dcb(b) : dcr(b);
                    }
                if (!any) continue;
                uint8_t &v = o.plane[i][size_t(sy) * o.pw[i] + sx];
                const int d = int(std::lround(double(sum) / blocks));
                v = uint8_t(std::clamp(int(v) + d, 0, 255));
            }
        }
    }
}

bool jpeg_edits_apply(const Original &o) {
    const uint32_t pairs = (o.width + 1) / 2, crows = (o.height + 1) / 2;
    return !o.png && (o.decoded || o.in_frame) && o.plane[0].empty() && o.step_x[0] == 1 && o.step_y[0] == 1 &&
           o.step_x[1] == 2 && o.step_y[1] == 2 && o.step_x[2] == 2 && o.step_y[2] == 2 && o.pw[0] == o.width &&
           o.ph[0] == o.height && o.pw[1] == pairs && o.ph[1] == crows && o.pw[2] == pairs && o.ph[2] == crows;
}

namespace {

// Row y of a component as it was: its samples `step` bytes apart, of which the first `n`
// may have changed (the others are as they are now).
struct WasRow {
    const uint8_t *p;
    uint32_t step, n;
};

// The changes of `o` from the rows `was(c, y)` to `after` as its edits.
template <class Was>
void edits_between(Original &o, const Frame &after, Was was) {
    // Sample (x, y) of component c in the corrected frame.
    const size_t cb = after.order == ChromaOrder::CrCb, cr = 1 - cb;
    auto now = [&](uint32_t c, uint32_t x, uint32_t y) {
        return c == 0 ? after.y[size_t(y) * after.y_stride + x] : after.c[size_t(y) * after.c_stride + 2 * x + (c == 1 ? cb : cr)];
    };
    o.edits.clear();
    std::vector<uint8_t> moved;  // of each block of a row of blocks
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t pw = o.pw[c], ph = o.ph[c], bw = (pw + 7) / 8;
        for (uint32_t by = 0; by * 8 < ph; ++by) {
            // Row by row: a row that is the same throughout costs one comparison.
            moved.assign(bw, 0);
            bool any = false;
            for (uint32_t y = by * 8; y < std::min(ph, by * 8 + 8); ++y) {
                const WasRow w = was(c, y);
                if (w.n == 0) continue;
                if (c == 0) {
                    const uint8_t *n = &after.y[size_t(y) * after.y_stride];
                    if (std::memcmp(n, w.p, w.n) == 0) continue;
                    for (uint32_t bx = 0; bx * 8 < w.n; ++bx)
                        moved[bx] |= std::memcmp(n + bx * 8, w.p + bx * 8, std::min(8u, w.n - bx * 8)) != 0;
                    any = true;
                    continue;
                }
                const uint8_t *n = &after.c[size_t(y) * after.c_stride + (c == 1 ? cb : cr)];
                // Rows as interleaved as the frame's: both components at once.
                if (w.step == 2 && std::memcmp(n, w.p, 2 * size_t(w.n) - 1) == 0) continue;
                for (uint32_t bx = 0; bx * 8 < w.n; ++bx) {
                    uint8_t d = 0;
                    for (uint32_t x = bx * 8; x < std::min(w.n, bx * 8 + 8); ++x) d |= uint8_t(n[2 * x] ^ w.p[w.step * x]);
                    moved[bx] |= d;
                    any = any || d;
                }
            }
            if (!any) continue;
            for (uint32_t bx = 0; bx < bw; ++bx) {
                if (!moved[bx]) continue;
                Original::Edit e;
                e.c = c, e.bx = bx, e.by = by;
                for (uint32_t r = 0; r < 8; ++r)
                    for (uint32_t k = 0; k < 8; ++k)
                        e.s[8 * r + k] = now(c, std::min(bx * 8 + k, pw - 1), std::min(by * 8 + r, ph - 1));
                o.edits.push_back(e);
            }
        }
    }
    o.edited = true;
    o.in_frame = false;
    o.decoded.reset();
}

}  // namespace

bool take_jpeg_edits(Original &o, const Frame &after) {
    if (!jpeg_edits_apply(o) || !o.decoded || after.width != o.width || after.height != o.height || !after.full_range)
        return false;
    const std::array<std::vector<uint8_t>, 3> &d = *o.decoded;
    edits_between(o, after, [&](uint32_t c, uint32_t y) { return WasRow{&d[c][size_t(y) * o.pw[c]], 1, o.pw[c]}; });
    return true;
}

bool take_jpeg_edits_from(Original &o, const Frame &after, const uint8_t *before_y, const uint8_t *before_c,
                          uint32_t pairs, uint32_t rows) {
    if (!jpeg_edits_apply(o) || after.width != o.width || after.height != o.height || !after.full_range || !before_y ||
        !before_c)
        return false;
    const size_t cb = after.order == ChromaOrder::CrCb, cr = 1 - cb;
    edits_between(o, after, [&](uint32_t c, uint32_t y) {
        if (c == 0) return WasRow{before_y + size_t(y) * after.y_stride, 1, o.pw[0]};
        if (y >= rows) return WasRow{nullptr, 2, 0};
        return WasRow{before_c + size_t(y) * after.c_stride + (c == 1 ? cb : cr), 2, std::min(o.pw[c], pairs)};
    });
    return true;
}

bool has_metadata(const Original &o) {
    if (o.png) {
        for (const Chunk &c : chunks_of(o.file))
            if (c.type != "IHDR" && c.type != "IDAT" && c.type != "IEND" && c.type != "PLTE" && c.type != "tRNS")
                return true;
        return false;
    }
    return !with_jpeg_markers(o.file, nullptr, 0).empty();
}

namespace {

// libpng's errors end an encoding through these.
struct PngWrite {
    std::jmp_buf jmp;
    char msg[200] = "";
    std::vector<uint8_t> out;
    bool no_memory = false;
};

void png_write_fail(png_structp png, png_const_charp msg) {
    auto *s = static_cast<PngWrite *>(png_get_error_ptr(png));
    std::snprintf(s->msg, sizeof s->msg, "%s", msg);
    std::longjmp(s->jmp, 1);
}

void png_write_quiet(png_structp, png_const_charp) {}

void png_put(png_structp png, png_bytep data, size_t n) {
    auto *s = static_cast<PngWrite *>(png_get_io_ptr(png));
    bool ok = true;
    try {
        s->out.insert(s->out.end(), data, data + n);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) {  // outside the handler: libpng leaves by longjmp
        s->no_memory = true;
        png_error(png, "out of memory");
    }
}

void png_flush_none(png_structp) {}

// What the picture is written as.
struct PngForm {
    int type = 2, depth = 8;
    bool interlaced = false;
    std::vector<png_color> plte;
    std::vector<uint8_t> trns;  // a palette's alphas
    bool keyed = false;
    png_color_16 key{};
};

// Encodes the rows into s.out; false when libpng fails. No object with a destructor
// lives in this frame, which libpng's longjmp leaves.
bool encode_rows(const PngForm &f, uint32_t w, uint32_t h, png_bytepp rows, PngWrite &s) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, png_write_fail, png_write_quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        s.no_memory = true;
        return false;
    }
    if (setjmp(s.jmp)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_benign_errors(png, 1);
    png_set_write_fn(png, &s, png_put, png_flush_none);
    png_set_IHDR(png, info, w, h, f.depth, f.type, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!f.plte.empty()) png_set_PLTE(png, info, f.plte.data(), int(f.plte.size()));
    if (!f.trns.empty()) png_set_tRNS(png, info, f.trns.data(), int(f.trns.size()), nullptr);
    if (f.keyed) png_set_tRNS(png, info, nullptr, 0, &f.key);
    png_write_info(png, info);
    png_write_image(png, rows);  // every pass of Adam7 from the whole rows
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// IHDR, PLTE, tRNS, IDAT and IEND of the rows (row_bytes each) in the form.
std::vector<uint8_t> encode_form(const PngForm &f, uint32_t w, uint32_t h, std::vector<uint8_t> &rows, size_t row_bytes,
                                 const std::string &name) {
    std::vector<png_bytep> ptrs(h);
    for (uint32_t y = 0; y < h; ++y) ptrs[y] = &rows[size_t(y) * row_bytes];
    PngWrite s;
    if (!encode_rows(f, w, h, ptrs.data(), s)) {
        if (s.no_memory) throw std::bad_alloc();
        file_error(name + ": cannot encode PNG: " + s.msg);
    }
    return std::move(s.out);
}

uint32_t rgba_at(const uint8_t *p, uint32_t channels) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | (channels == 4 ? p[3] : 255u);
}

// The palette form of the picture, with the new colours after the file's entries, or
// false with the entries it would need.
bool palette_form(const Original &o, PngForm &f, std::vector<uint8_t> &rows, size_t &row_bytes, size_t &needed) {
    const size_t n = size_t(o.width) * o.height;
    std::vector<uint8_t> idx(o.index);
    // Entries that unchanged pixels point at, the file's own ones past its PLTE included.
    uint32_t entries = o.palette_size;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = &o.pixels[i * o.channels];
        if (rgba_at(p, o.channels) == rgba_at(&o.palette[size_t(idx[i]) * 4], 4)) entries = std::max<uint32_t>(entries, idx[i] + 1u);
    }
    std::vector<uint8_t> pal(o.palette.begin(), o.palette.begin() + ptrdiff_t(entries) * 4);
    std::unordered_map<uint32_t, uint32_t> where;
    for (uint32_t e = 0; e < entries; ++e) where.emplace(rgba_at(&pal[size_t(e) * 4], 4), e);
    size_t added = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = rgba_at(&o.pixels[i * o.channels], o.channels);
        if (c == rgba_at(&o.palette[size_t(idx[i]) * 4], 4)) continue;
        auto [it, fresh] = where.emplace(c, uint32_t(entries + added));
        if (fresh && ++added + entries <= 256)
            for (int s = 24; s >= 0; s -= 8) pal.push_back(uint8_t(c >> s));
        idx[i] = uint8_t(it->second);
    }
    needed = entries + added;
    if (needed > 256) return false;
    f.type = PNG_COLOR_TYPE_PALETTE;
    f.depth = o.png_depth;
    while (needed > (size_t(1) << f.depth)) f.depth *= 2;
    f.plte.resize(needed);
    size_t alphas = o.palette_alpha;
    for (size_t e = 0; e < needed; ++e) {
        f.plte[e] = {pal[4 * e], pal[4 * e + 1], pal[4 * e + 2]};
        if (pal[4 * e + 3] != 255) alphas = std::max(alphas, e + 1);
    }
    for (size_t e = 0; e < alphas; ++e) f.trns.push_back(pal[4 * e + 3]);
    // Indices packed at the depth, leftmost pixel in the high bits.
    const uint32_t per = 8 / uint32_t(f.depth);
    row_bytes = (size_t(o.width) + per - 1) / per;
    rows.assign(row_bytes * o.height, 0);
    for (uint32_t y = 0; y < o.height; ++y)
        for (uint32_t x = 0; x < o.width; ++x) {
            const uint8_t v = idx[size_t(y) * o.width + x];
            rows[size_t(y) * row_bytes + x / per] |= uint8_t(v << (8 - f.depth * int(x % per + 1)));
        }
    return true;
}

// R G B or R G B A rows at 8 or 16 bits (big-endian); the alpha channel only when `alpha`.
void truecolour_rows(const Original &o, bool alpha, std::vector<uint8_t> &rows, size_t &row_bytes) {
    const bool wide = !o.wide.empty();
    const uint32_t out = alpha ? 4 : 3, bytes = wide ? 2 : 1;
    row_bytes = size_t(o.width) * out * bytes;
    rows.resize(row_bytes * o.height);
    const size_t n = size_t(o.width) * o.height;
    uint8_t *d = rows.data();
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < out; ++c) {
            if (wide) {
                const uint16_t v = o.wide[i * o.channels + c];
                *d++ = uint8_t(v >> 8);
                *d++ = uint8_t(v);
            } else {
                *d++ = o.pixels[i * o.channels + c];
            }
        }
}

// Ancillary chunks that hold no sample of the picture: kept whatever their safe-to-copy
// bit says. hIST (palette counts), bKGD and sBIT (per colour type) are handled apart.
bool kept_chunk(const std::string &t) {
    static const char *const known[] = {"cHRM", "gAMA", "iCCP", "sRGB", "cICP", "mDCV", "cLLI", "eXIf", "pHYs",
                                        "sPLT", "tIME", "iTXt", "tEXt", "zTXt", "oFFs", "pCAL", "sCAL", "sTER"};
    for (const char *k : known)
        if (t == k) return true;
    // Unknown: kept if ancillary and marked safe to copy whatever the image data.
    return (t[0] & 0x20) && (t[3] & 0x20);
}

void put_be(std::vector<uint8_t> &v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}

void put_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &body) {
    put_be(out, uint32_t(body.size()));
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    put_be(out, uint32_t(crc32(0, &out[at], uInt(out.size() - at))));
}

}  // namespace

std::vector<uint8_t> write_back_png(const Original &o, const std::string &name, std::vector<std::string> &notes) {
    PngForm f;
    f.interlaced = o.interlaced;
    std::vector<uint8_t> rows;
    size_t row_bytes = 0;
    bool done = false;
    const char *as = o.channels == 4 ? "RGBA" : "RGB";
    if (o.png_type == PNG_COLOR_TYPE_PALETTE) {
        size_t needed = 0;
        done = palette_form(o, f, rows, row_bytes, needed);
        if (!done)
            notes.push_back("the corrected colours need " + std::to_string(needed) +
                            " palette entries, more than the 256 a palette holds: written as " + as);
    } else if (o.keyed) {
        // A colour key stays one while no visible pixel has its colour.
        const size_t n = size_t(o.width) * o.height;
        bool clash = false;
        for (size_t i = 0; i < n && !clash; ++i) {
            const size_t at = i * 4;
            if (o.pixels[at + 3] == 0) continue;
            clash = o.wide.empty() ? o.pixels[at] == o.key[0] && o.pixels[at + 1] == o.key[1] && o.pixels[at + 2] == o.key[2]
                                   : o.wide[at] == o.key[0] && o.wide[at + 1] == o.key[1] && o.wide[at + 2] == o.key[2];
        }
        if (clash) {
            notes.push_back("a corrected pixel took the colour that its tRNS chunk makes transparent: written as RGBA");
        } else {
            f.type = PNG_COLOR_TYPE_RGB;
            f.depth = o.png_depth;
            f.keyed = true;
            f.key.red = o.key[0], f.key.green = o.key[1], f.key.blue = o.key[2];
            truecolour_rows(o, false, rows, row_bytes);
            done = true;
        }
    }
    if (!done) {
        f.type = o.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        f.depth = o.wide.empty() ? 8 : 16;
        truecolour_rows(o, o.channels == 4, rows, row_bytes);
    }
    const std::vector<uint8_t> fresh = encode_form(f, o.width, o.height, rows, row_bytes, name);

    // The file's chunks in their order, the picture's own ones from the fresh encoding.
    const std::vector<Chunk> old = chunks_of(o.file), neu = chunks_of(fresh);
    auto fresh_one = [&](const char *t) -> const Chunk * {
        for (const Chunk &c : neu)
            if (c.type == t) return &c;
        return nullptr;
    };
    const Chunk *plte = fresh_one("PLTE"), *trns = fresh_one("tRNS");
    const bool retyped = f.type != o.png_type;
    bool same_palette = !retyped;
    for (const Chunk &c : old)
        if (c.type == "PLTE")
            same_palette = same_palette && plte && c.size == plte->size &&
                           std::equal(&o.file[c.at], &o.file[c.at] + c.size, &fresh[plte->at]);
    std::vector<uint8_t> out(fresh.begin(), fresh.begin() + 8);
    auto put = [&](const std::vector<uint8_t> &from, const Chunk &c) {
        out.insert(out.end(), from.begin() + ptrdiff_t(c.at), from.begin() + ptrdiff_t(c.at + c.size));
    };
    auto body = [&](const Chunk &c) {
        return std::vector<uint8_t>(o.file.begin() + ptrdiff_t(c.at + 8), o.file.begin() + ptrdiff_t(c.at + c.size - 4));
    };
    bool idat_done = false, trns_done = false;
    std::string dropped;
    auto image_data = [&] {
        if (idat_done) return;
        if (trns && !trns_done) put(fresh, *trns);
        trns_done = idat_done = true;
        for (const Chunk &c : neu)
            if (c.type == "IDAT") put(fresh, c);
    };
    for (const Chunk &c : old) {
        const std::string &t = c.type;
        if (t == "IHDR") {
            put(fresh, neu.at(0));
        } else if (t == "PLTE") {
            if (plte) put(fresh, *plte);
        } else if (t == "tRNS") {
            if (trns && !trns_done && !idat_done) put(fresh, *trns);
            trns_done = true;
        } else if (t == "IDAT") {
            image_data();
        } else if (t == "IEND") {
            break;
        } else if (t == "hIST") {
            if (same_palette) put(o.file, c);  // counts per entry, of the palette as it was
        } else if (t == "bKGD" && retyped) {
            // A palette index becomes its colour; RGB and RGBA share a form.
            std::vector<uint8_t> b = body(c);
            if (o.png_type == PNG_COLOR_TYPE_PALETTE) {
                if (b.size() != 1) continue;
                const uint8_t *e = &o.palette[size_t(b[0]) * 4];
                b = {0, e[0], 0, e[1], 0, e[2]};
            }
            put_chunk(out, "bKGD", b);
        } else if (t == "sBIT" && retyped) {
            std::vector<uint8_t> b = body(c);
            if (b.size() != 3) continue;
            if (f.type == PNG_COLOR_TYPE_RGB_ALPHA) b.push_back(uint8_t(f.depth));  // the alpha made of the palette's or key
            put_chunk(out, "sBIT", b);
        } else if (t == "bKGD" || t == "sBIT" || kept_chunk(t)) {
            put(o.file, c);
        } else if (dropped.find(t) == std::string::npos) {
            dropped += (dropped.empty() ? "" : ", ") + t;
        }
    }
    image_data();
    put(fresh, neu.back());  // IEND; what followed the file's is not a PNG's
    if (dropped.find(',') != std::string::npos)
        notes.push_back("chunks " + dropped + " are not kept: they are not marked safe to copy into a changed picture");
    else if (!dropped.empty())
        notes.push_back("chunk " + dropped + " is not kept: it is not marked safe to copy into a changed picture");
    return out;
}

std::vector<uint8_t> with_jpeg_markers(const std::vector<uint8_t> &file, const uint8_t *encoded, size_t size) {
    // The original's segments from SOI to the first scan: APPn (n >= 1) and COM are kept.
    std::vector<uint8_t> kept;
    for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
        const uint8_t m = file[at + 1];
        if (m == 0xDA || m == 0xD9) break;
        const size_t len = size_t(file[at + 2]) << 8 | file[at + 3];
        if (len < 2 || at + 2 + len > file.size()) break;
        if ((m >= 0xE1 && m <= 0xEF) || m == 0xFE) kept.insert(kept.end(), file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + 2 + len));
        at += 2 + len;
    }
    // After the encoder's SOI and its JFIF APP0.
    size_t head = size ? 2 : 0;
    if (size >= 6 && encoded[2] == 0xFF && encoded[3] == 0xE0) head = 4 + (size_t(encoded[4]) << 8 | encoded[5]);
    head = std::min(head, size);
    std::vector<uint8_t> out(encoded, encoded + head);
    out.insert(out.end(), kept.begin(), kept.end());
    out.insert(out.end(), encoded + head, encoded + size);
    return out;
}

}  // namespace cactool
