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

// The position in natural order of each coefficient in the order the entropy coder takes them.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bits of the magnitude of v: the Huffman category of a DC difference or an AC value.
int category(int v) {
    unsigned m = unsigned(v < 0 ? -v : v);
    int n = 0;
    for (; m; m >>= 1) ++n;
    return n;
}

// The AC symbols (run and size, ZRL, EOB) that a block's coefficients are coded with.
void note_ac_symbols(const JCOEF *b, bool (&need)[256]) {
    int run = 0;
    for (int k = 1; k < DCTSIZE2; ++k) {
        const int v = b[kZigzag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) need[0xF0] = true;
        need[(run << 4) | category(v)] = true;
        run = 0;
    }
    if (run) need[0x00] = true;
}

// Transforms again the blocks of component `c` whose samples changed, in the coefficient
// array `coef`; returns how many, and clears `ok` if a block is not codable. The AC
// symbols of the blocks transformed again go to `ac`. It holds nothing that a longjmp
// out of libjpeg would leak.
size_t rewrite_component(jpeg_decompress_struct &in, jvirt_barray_ptr coef, int c, const Original &o,
                         const std::string &name, bool &ok, bool (&ac)[256]) {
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
                note_ac_symbols(row[e->bx], ac);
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
            note_ac_symbols(row[bx], ac);
            ++n;
        }
    }
    return n;
}

// Whether the picture of JPEG `j` is one scan followed by its end (EOI) and nothing
// else: then the Huffman tables that libjpeg holds after reading it are those that coded
// every block.
bool one_scan_then_end(const std::vector<uint8_t> &j) {
    const size_t n = j.size();
    size_t at = 2;
    for (;;) {  // the segments before the scan
        if (at + 4 > n || j[at] != 0xFF) return false;
        if (j[at + 1] == 0xFF) {  // fill
            ++at;
            continue;
        }
        const uint8_t m = j[at + 1];
        at += 2 + (size_t(j[at + 2]) << 8 | j[at + 3]);
        if (m == 0xDA) break;
    }
    while (at < n) {  // the entropy-coded data, up to the first marker that is not a restart
        const void *ff = std::memchr(&j[at], 0xFF, n - at);
        if (!ff) return false;
        at = size_t(static_cast<const uint8_t *>(ff) - j.data()) + 1;
        if (at >= n) return false;
        const uint8_t m = j[at];
        if (m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) continue;
        return m == 0xD9;
    }
    return false;
}

// The symbols that Huffman table `t` has codes for, if libjpeg's encoder takes the table
// (its decoder lets a symbol have two codes, and a DC table symbols past 15).
bool table_symbols(const JHUFF_TBL *t, bool dc, bool (&has)[256]) {
    std::fill(std::begin(has), std::end(has), false);
    if (!t) return false;
    int count = 0;
    for (int l = 1; l <= 16; ++l) count += t->bits[l];
    if (count > 256) return false;
    for (int i = 0; i < count; ++i) {
        const uint8_t s = t->huffval[i];
        if (has[s] || (dc && s > 15)) return false;
        has[s] = true;
    }
    return true;
}

// Whether the file's own Huffman tables code the coefficients `coef` as an encoder writes
// them in one interleaved scan: every DC difference, in the order of the blocks in their
// MCUs (the blocks that pad an MCU past the picture's edge have none), and the AC symbols
// `ac` of the blocks transformed again. The file must have been one interleaved scan of
// every component, whose other blocks' AC symbols its tables coded.
bool own_tables_code(jpeg_decompress_struct &in, const jvirt_barray_ptr *coef, const bool (&ac)[3][256]) {
    const int n = in.num_components;
    if (in.arith_code || in.progressive_mode || in.comps_in_scan != n || n > 3) return false;
    bool dc[3][256];
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info &k = in.comp_info[c];
        if (in.cur_comp_info[c] != &in.comp_info[c] || k.dc_tbl_no < 0 || k.dc_tbl_no >= NUM_HUFF_TBLS ||
            k.ac_tbl_no < 0 || k.ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        bool has[256];
        if (!table_symbols(in.ac_huff_tbl_ptrs[k.ac_tbl_no], false, has)) return false;
        for (int s = 0; s < 256; ++s)
            if (ac[c][s] && !has[s]) return false;
        if (!table_symbols(in.dc_huff_tbl_ptrs[k.dc_tbl_no], true, dc[c])) return false;
    }
    const int h_max = in.max_h_samp_factor, v_max = in.max_v_samp_factor;
    const JDIMENSION across = (in.image_width + JDIMENSION(h_max * DCTSIZE) - 1) / JDIMENSION(h_max * DCTSIZE);
    const JDIMENSION down = (in.image_height + JDIMENSION(v_max * DCTSIZE) - 1) / JDIMENSION(v_max * DCTSIZE);
    int pred[3] = {};
    unsigned long mcu = 0;
    JBLOCKROW rows[3][4];
    for (JDIMENSION my = 0; my < down; ++my) {
        for (int c = 0; c < n; ++c) {
            const jpeg_component_info &k = in.comp_info[c];
            for (int y = 0; y < k.v_samp_factor; ++y) {
                const JDIMENSION by = my * JDIMENSION(k.v_samp_factor) + JDIMENSION(y);
                rows[c][y] = by < k.height_in_blocks
                                 ? (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in), coef[c], by, 1, FALSE)[0]
                                 : nullptr;
            }
        }
        for (JDIMENSION mx = 0; mx < across; ++mx, ++mcu) {
            if (in.restart_interval && mcu % in.restart_interval == 0) pred[0] = pred[1] = pred[2] = 0;
            for (int c = 0; c < n; ++c) {
                const jpeg_component_info &k = in.comp_info[c];
                for (int y = 0; y < k.v_samp_factor; ++y)
                    for (int x = 0; x < k.h_samp_factor; ++x) {
                        const JDIMENSION bx = mx * JDIMENSION(k.h_samp_factor) + JDIMENSION(x);
                        if (!rows[c][y] || bx >= k.width_in_blocks) {  // a padding block: no difference
                            if (!dc[c][0]) return false;
                            continue;
                        }
                        const int v = rows[c][y][bx][0];
                        if (!dc[c][category(v - pred[c])]) return false;
                        pred[c] = v;
                    }
            }
        }
    }
    return true;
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
    bool ac[3][256] = {};  // the AC symbols of the blocks transformed again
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
    for (int c = 0; c < 3; ++c) w.blocks += rewrite_component(in, coef[c], c, o, name, w.codable, w.ac[c]);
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
    // The file's own Huffman tables where they code every block, written in one pass;
    // else tables made for the data, which takes a pass of its own.
    if (!in.arith_code && one_scan_then_end(o.file) && own_tables_code(in, coef, w.ac)) {
        out.optimize_coding = FALSE;
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info &k = in.comp_info[c];
            out.comp_info[c].dc_tbl_no = k.dc_tbl_no;
            out.comp_info[c].ac_tbl_no = k.ac_tbl_no;
            JHUFF_TBL *&dc = out.dc_huff_tbl_ptrs[k.dc_tbl_no], *&ac = out.ac_huff_tbl_ptrs[k.ac_tbl_no];
            if (!dc) dc = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&out));
            if (!ac) ac = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&out));
            std::memcpy(dc->bits, in.dc_huff_tbl_ptrs[k.dc_tbl_no]->bits, sizeof dc->bits);
            std::memcpy(dc->huffval, in.dc_huff_tbl_ptrs[k.dc_tbl_no]->huffval, sizeof dc->huffval);
            std::memcpy(ac->bits, in.ac_huff_tbl_ptrs[k.ac_tbl_no]->bits, sizeof ac->bits);
            std::memcpy(ac->huffval, in.ac_huff_tbl_ptrs[k.ac_tbl_no]->huffval, sizeof ac->huffval);
            dc->sent_table = ac->sent_table = FALSE;
        }
    } else {
        out.optimize_coding = !in.arith_code;
    }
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
