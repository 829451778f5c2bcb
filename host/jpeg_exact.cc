#include "jpeg_exact.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include <jerror.h>

#include "frame.h"

namespace cactool {

namespace {

void jpeg_fail(j_common_ptr c) {
    auto *e = reinterpret_cast<JpegError *>(c->err);
    e->code = c->err->msg_code;
    (*c->err->format_message)(c, e->msg);
    std::longjmp(e->jmp, 1);
}

void jpeg_note(j_common_ptr c, int level) {
    if (level < 0) jpeg_fail(c);
}

// Compressed bytes into a vector that doubles whenever libjpeg fills it.
struct VectorDest {
    jpeg_destination_mgr mgr;
    std::vector<uint8_t> *out;
    size_t first;  // bytes of the first buffer (at least 64 KiB)
};

// The buffer grown to n bytes, the first `used` of them written. libjpeg calls for room
// only when the buffer is full, and its own count of free bytes may be stale by then.
void dest_grow(j_compress_ptr c, size_t used, size_t n) {
    auto *d = reinterpret_cast<VectorDest *>(c->dest);
    bool ok = true;
    try {
        d->out->resize(n);
    } catch (const std::bad_alloc &) {
        ok = false;
    }
    if (!ok) ERREXIT(c, JERR_OUT_OF_MEMORY);  // outside the handler: a longjmp must not leave one
    d->mgr.next_output_byte = d->out->data() + used;
    d->mgr.free_in_buffer = n - used;
}

void dest_init(j_compress_ptr c) {
    dest_grow(c, 0, std::max(size_t(1) << 16, reinterpret_cast<VectorDest *>(c->dest)->first));
}

boolean dest_empty(j_compress_ptr c) {
    const size_t full = reinterpret_cast<VectorDest *>(c->dest)->out->size();
    dest_grow(c, full, 2 * full);
    return TRUE;
}

void dest_term(j_compress_ptr c) {
    auto *d = reinterpret_cast<VectorDest *>(c->dest);
    d->out->resize(d->out->size() - d->mgr.free_in_buffer);
}

// The 8-point DCT-II with its scale: cosine[u][x] = C(u) / 2 * cos((2x + 1) u pi / 16),
// C(0) = 1 / sqrt(2), else 1; the 2-D transform is this across and then down.
struct Cosines {
    double c[8][8];
    Cosines() {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) c[u][x] = (u ? 0.5 : 0.5 / std::sqrt(2.0)) * std::cos((2 * x + 1) * u * pi / 16);
    }
};

// The coefficients an 8-bit JPEG can code: a DC difference in 11 bits, an AC in 10.
constexpr long kMinDc = -1024, kMaxDc = 1023, kMaxAc = 1023;

// Whether a block's coefficients are within those, which every 8-bit encoder's are.
bool codable(const JCOEF *b) {
    if (b[0] < kMinDc || b[0] > kMaxDc) return false;
    for (int i = 1; i < DCTSIZE2; ++i)
        if (b[i] < -kMaxAc || b[i] > kMaxAc) return false;
    return true;
}

// The quantised coefficients, in natural order, of an 8x8 block of samples.
void encode_block(const uint8_t (&s)[64], const JQUANT_TBL &q, JCOEF *out) {
    static const Cosines k;
    double across[8][8];  // [row][horizontal frequency]
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int x = 0; x < 8; ++x) sum += k.c[u][x] * (int(s[8 * y + x]) - CENTERJSAMPLE);
            across[y][u] = sum;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) sum += k.c[v][y] * across[y][u];
            // An exact transform of 8-bit samples stays within this: DC in [-1024, 1016], AC
            // within 1023. With every kept DC in [-1024, 1023], no DC difference needs more
            // than 11 bits.
            const long lo = u || v ? -kMaxAc : kMinDc, hi = u || v ? kMaxAc : 1016;
            out[8 * v + u] = JCOEF(std::clamp(std::lround(sum / q.quantval[8 * v + u]), lo, hi));
        }
}

// Whether the visible samples of block (bx, by) of a pw x ph plane differ.
bool block_differs(const uint8_t *now, const uint8_t *was, uint32_t pw, uint32_t ph, uint32_t bx, uint32_t by) {
    const uint32_t x = bx * DCTSIZE, n = std::min<uint32_t>(DCTSIZE, pw - x);
    for (uint32_t y = by * DCTSIZE; y < std::min<uint32_t>(ph, (by + 1) * DCTSIZE); ++y)
        if (std::memcmp(now + size_t(y) * pw + x, was + size_t(y) * pw + x, n) != 0) return true;
    return false;
}

// Block (bx, by) of a pw x ph plane; past the edge, the last column and row repeat.
void block_samples(const uint8_t *p, uint32_t pw, uint32_t ph, uint32_t bx, uint32_t by, uint8_t (&s)[64]) {
    for (uint32_t r = 0; r < DCTSIZE; ++r) {
        const uint8_t *row = p + size_t(std::min(by * DCTSIZE + r, ph - 1)) * pw;
        for (uint32_t c = 0; c < DCTSIZE; ++c) s[DCTSIZE * r + c] = row[std::min(bx * DCTSIZE + c, pw - 1)];
    }
}

// Transforms again the blocks of component `c` whose samples changed, in the coefficient
// array `coef`; returns how many, and clears `ok` if a block is not codable. It holds
// nothing that a longjmp out of libjpeg would leak.
size_t rewrite_component(jpeg_decompress_struct &in, jvirt_barray_ptr coef, int c, const Original &o,
                         const std::string &name, bool &ok) {
    const jpeg_component_info &k = in.comp_info[c];
    const uint32_t pw = o.pw[c], ph = o.ph[c];
    if (o.edited) {
        if (k.downsampled_width != pw || k.downsampled_height != ph || !k.quant_table || pw == 0 || ph == 0)
            file_error(name + ": cannot write the JPEG back: its planes do not match its components");
        // The edits of this component, row by row.
        auto e = std::lower_bound(o.edits.begin(), o.edits.end(), uint32_t(c),
                                  [](const Original::Edit &a, uint32_t v) { return a.c < v; });
        size_t n = 0;
        for (JDIMENSION by = 0; by < k.height_in_blocks; ++by) {
            JBLOCKROW row = (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in), coef, by, 1, TRUE)[0];
            for (JDIMENSION bx = 0; bx < k.width_in_blocks; ++bx) ok = ok && codable(row[bx]);
            for (; e != o.edits.end() && e->c == uint32_t(c) && e->by == by; ++e) {
                if (e->bx >= k.width_in_blocks) file_error(name + ": cannot write the JPEG back: an edit past its blocks");
                encode_block(e->s, *k.quant_table, row[e->bx]);
                ++n;
            }
        }
        if (e != o.edits.end() && e->c == uint32_t(c))
            file_error(name + ": cannot write the JPEG back: an edit past its blocks");
        return n;
    }
    const std::vector<uint8_t> &now = o.planes(c), &was = (*o.decoded)[size_t(c)];
    if (k.downsampled_width != pw || k.downsampled_height != ph || now.size() != size_t(pw) * ph ||
        was.size() != now.size() || !k.quant_table || pw == 0 || ph == 0)
        file_error(name + ": cannot write the JPEG back: its planes do not match its components");
    size_t n = 0;
    for (JDIMENSION by = 0; by < k.height_in_blocks; ++by) {
        JBLOCKROW row = (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in), coef, by, 1, TRUE)[0];
        for (JDIMENSION bx = 0; bx < k.width_in_blocks; ++bx) {
            ok = ok && codable(row[bx]);
            if (!block_differs(now.data(), was.data(), pw, ph, bx, by)) continue;
            uint8_t s[64];
            block_samples(now.data(), pw, ph, bx, by, s);
            encode_block(s, *k.quant_table, row[bx]);
            ++n;
        }
    }
    return n;
}

// The multi-picture index of a JPEG (APP2 "MPF"): where its TIFF header starts, and where
// its segment ends; 0, 0 if there is none before the first scan.
std::pair<size_t, size_t> mpf_index(const std::vector<uint8_t> &j) {
    for (size_t at = 2; at + 4 <= j.size() && j[at] == 0xFF && j[at + 1] != 0xDA;) {
        const size_t end = at + 2 + (size_t(j[at + 2]) << 8 | j[at + 3]);
        if (end > j.size()) break;
        if (j[at + 1] == 0xE2 && end >= at + 16 && std::memcmp(&j[at + 4], "MPF", 4) == 0) return {at + 8, end};
        at = end;
    }
    return {0, 0};
}

// Points the index of `out` (the picture rewritten, then the bytes that followed the
// original's end at `in_end`, from `out_end` on) at where those bytes now are: each
// entry's offset counts from the index's TIFF header, and the first entry's size is the
// first picture's. An index it cannot read is left as it is.
void follow_index(const std::vector<uint8_t> &in, size_t in_end, std::vector<uint8_t> &out, size_t out_end) {
    const std::pair<size_t, size_t> a = mpf_index(in), b = mpf_index(out);
    const size_t was = a.first, now = b.first, now_end = b.second;
    if (!was || !now || a.second - was != now_end - now) return;
    const bool le = out[now] == 'I' && out[now + 1] == 'I';
    if (!le && !(out[now] == 'M' && out[now + 1] == 'M')) return;
    const size_t n = now_end - now;
    auto get = [&](size_t at, int bytes) {  // within the index
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint32_t(out[now + at + size_t(le ? i : bytes - 1 - i)]) << (8 * i);
        return v;
    };
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[now + at + size_t(le ? i : 3 - i)] = uint8_t(v >> (8 * i));
    };
    if (n < 8) return;
    const size_t ifd = get(4, 4);
    if (ifd > n || n - ifd < 2) return;
    const size_t count = get(ifd, 2);
    for (size_t e = 0; e < count && ifd + 2 + 12 * (e + 1) <= n; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        if (get(at, 2) != 0xB002) continue;  // the picture entries, 16 bytes each
        const size_t bytes = get(at + 4, 4), list = get(at + 8, 4);
        if (list > n || bytes > n - list) return;
        for (size_t k = 0; k + 16 <= bytes; k += 16) {
            const size_t size = list + k + 4, offset = list + k + 8;
            const uint64_t off = get(offset, 4);
            if (off == 0) {
                if (get(size, 4) == in_end) put(size, uint32_t(out_end));
            } else if (was + off >= in_end && was + off - in_end + out_end >= now) {
                put(offset, uint32_t(was + off - in_end + out_end - now));
            }
        }
        return;
    }
}

// Both libjpeg objects of a rewrite, and what they write into, outside the frames that a
// longjmp skips. Destroying a zeroed object is harmless.
struct Rewrite {
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    JpegError err;
    VectorDest dest;
    std::vector<uint8_t> bytes;
    size_t blocks = 0;
    bool codable = true;
    Rewrite() {
        std::memset(&in, 0, sizeof in);
        std::memset(&out, 0, sizeof out);
        std::memset(&dest, 0, sizeof dest);
    }
    ~Rewrite() {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
    }
    Rewrite(const Rewrite &) = delete;
    Rewrite &operator=(const Rewrite &) = delete;
};

}  // namespace

void keep_trailer(const std::vector<uint8_t> &in, size_t in_end, std::vector<uint8_t> &out) {
    if (in_end == 0 || in_end >= in.size()) return;
    const size_t out_end = out.size();
    out.insert(out.end(), in.begin() + ptrdiff_t(in_end), in.end());
    follow_index(in, in_end, out, out_end);
}

jpeg_error_mgr *jpeg_errors(JpegError &e) {
    jpeg_error_mgr *m = jpeg_std_error(&e.mgr);
    m->error_exit = jpeg_fail;
    m->emit_message = jpeg_note;
    e.msg[0] = '\0';
    e.code = 0;
    return m;
}

long jpeg_memory_limit(uint64_t size) {
    return long(std::min<uint64_t>(LONG_MAX / 2, std::max<uint64_t>(uint64_t(64) << 20, size << 10)));
}

std::vector<uint8_t> rewrite_jpeg(const Original &o, const std::string &name, size_t *blocks) {
    if (o.png || (!o.decoded && !o.edited))
        file_error(name + ": cannot write the JPEG back: its coefficients are not known");
    if (o.edited ? o.edits.empty()
                 : (o.planes_decoded() || (o.plane[0] == (*o.decoded)[0] && o.plane[1] == (*o.decoded)[1] &&
                                           o.plane[2] == (*o.decoded)[2]))) {
        if (blocks) *blocks = 0;
        return o.file;  // nothing changed: not even decoded again
    }
    Rewrite w;
    if (setjmp(w.err.jmp)) {
        if (w.err.code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
        file_error(name + ": cannot write the JPEG back: " + w.err.msg);
    }
    jpeg_decompress_struct &in = w.in;
    in.err = jpeg_errors(w.err);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, o.file.data(), static_cast<unsigned long>(o.file.size()));
    jpeg_save_markers(&in, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&in, JPEG_APP0 + m, 0xFFFF);
    // The coefficients of a picture already decoded: 2 bytes a sample, with room for the
    // blocks past its edges.
    uint64_t samples = 0;
    for (int c = 0; c < 3; ++c) samples += uint64_t(o.pw[c]) * o.ph[c];
    in.mem->max_memory_to_use = std::max(jpeg_memory_limit(o.file.size()),
                                         long(std::min<uint64_t>(LONG_MAX / 2, 4 * samples + (uint64_t(64) << 20))));
    jpeg_read_header(&in, TRUE);
    if (in.num_components != 3 || in.jpeg_color_space != JCS_YCbCr)
        file_error(name + ": cannot write the JPEG back: not a YCbCr JPEG");
    jvirt_barray_ptr *coef = jpeg_read_coefficients(&in);
    for (int c = 0; c < 3; ++c) w.blocks += rewrite_component(in, coef[c], c, o, name, w.codable);
    if (blocks) *blocks = w.blocks;
    if (w.blocks == 0) return o.file;
    // A damaged file can decode to coefficients that no encoder could write again
    // (arithmetic coding would write them undecodable).
    if (!w.codable) file_error(name + ": cannot write the JPEG back: it holds coefficients beyond what 8-bit samples can have");

    jpeg_compress_struct &out = w.out;
    out.err = &w.err.mgr;
    jpeg_create_compress(&out);
    w.dest.mgr.init_destination = dest_init;
    w.dest.mgr.empty_output_buffer = dest_empty;
    w.dest.mgr.term_destination = dest_term;
    w.dest.out = &w.bytes;
    // Room for what the file held and a little more: a few blocks changed seldom make it
    // longer, and a buffer that doubles would copy and fault in every byte again.
    w.dest.first = o.file.size() + o.file.size() / 16;
    out.dest = &w.dest.mgr;
    jpeg_copy_critical_parameters(&in, &out);
    out.arith_code = in.arith_code;
    std::memcpy(out.arith_dc_L, in.arith_dc_L, sizeof out.arith_dc_L);  // the file's conditioning
    std::memcpy(out.arith_dc_U, in.arith_dc_U, sizeof out.arith_dc_U);
    std::memcpy(out.arith_ac_K, in.arith_ac_K, sizeof out.arith_ac_K);
    out.optimize_coding = !in.arith_code;
    if (in.progressive_mode) jpeg_simple_progression(&out);
    out.restart_interval = in.restart_interval;
    // The file's own APP0 and APP14, if it has them, come back with the other markers.
    out.write_JFIF_header = FALSE;
    out.write_Adobe_marker = FALSE;
    jpeg_write_coefficients(&out, coef);
    for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next)
        jpeg_write_marker(&out, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&out);
    keep_trailer(o.file, o.file.size() - in.src->bytes_in_buffer, w.bytes);
    return std::move(w.bytes);
}

}  // namespace cactool
