#include "jpeg_exact.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <tuple>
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
// every component, whose other blocks' AC symbols its tables coded (coded again, they
// take the same ones but for the end of block).
bool own_tables_code(jpeg_decompress_struct &in, const jvirt_barray_ptr *coef, const bool (&ac)[3][256]) {
    const int n = in.num_components;
    if (in.arith_code || in.progressive_mode || in.comps_in_scan != n || n > 3) return false;
    bool dc[3][256];
    for (int c = 0; c < n; ++c) {
        const jpeg_component_info &k = in.comp_info[c];
        if (in.cur_comp_info[c] != &in.comp_info[c] || k.dc_tbl_no < 0 || k.dc_tbl_no >= NUM_HUFF_TBLS ||
            k.ac_tbl_no < 0 || k.ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        // Every block is coded again, its trailing zeros with the end of block (0x00) even
        // where the file's decoder took another run without a value as one.
        bool has[256];
        if (!table_symbols(in.ac_huff_tbl_ptrs[k.ac_tbl_no], false, has) || !has[0x00]) return false;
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

// Huffman codes of a table, for reading: a code of up to kFast bits comes from one
// look-up of that many bits, with the length of its extra bits; longer ones by the
// largest code of each length.
constexpr int kFast = 10;
// An AC table's codes are also skipped kSkip bits at a time, for the blocks only walked.
constexpr int kSkip = 12;
struct HuffRead {
    struct Fast {
        uint8_t len;    // of the code; 0: longer than kFast
        uint8_t total;  // of the code and its extra bits
        uint8_t symbol;
    } fast[1 << kFast];
    int32_t maxcode[17];  // largest code of each length, -1 for none
    int32_t offset[17];   // a code of length l less this is its symbol's index
    uint8_t value[256];
    // The whole AC symbols (codes and extra bits) at the front of each kSkip bits: their
    // bits (0: not even one), in bits 0-3; the coefficients they take the block through,
    // fewer than 64, in bits 4-9; bit 10 if the last ends the block.
    uint16_t skip[1 << kSkip];
};

// Huffman codes of a table, for writing: each symbol's code and its length (0: none).
struct HuffWrite {
    uint16_t code[256];
    uint8_t size[256];
};

// The value of the s extra bits `v` of a DC difference or an AC coefficient.
inline int extend(uint32_t v, int s) { return s && v < (uint32_t(1) << (s - 1)) ? int(v) - (1 << s) + 1 : int(v); }

// The skip table of AC codes `r` (see HuffRead::skip), from its codes of each length. A
// symbol without extra bits other than ZRL ends the block, as read_block takes it.
void skip_table(HuffRead &r) {
    for (uint32_t p = 0; p < (1u << kSkip); ++p) {
        int used = 0, adv = 0, end = 0;
        while (!end) {
            int sym = -1, l = 1;
            for (; l <= kSkip - used; ++l) {
                const int32_t code = int32_t((p >> (kSkip - used - l)) & ((1u << l) - 1));
                if (code <= r.maxcode[l]) {
                    sym = r.value[r.offset[l] + code];
                    break;
                }
            }
            const int s = sym & 15, a = s ? (sym >> 4) + 1 : sym == 0xF0 ? 16 : 0;
            if (sym < 0 || used + l + s > kSkip || adv + a > 63) break;
            used += l + s, adv += a, end = !s && sym != 0xF0;
        }
        r.skip[p] = uint16_t(used | adv << 4 | end << 10);
    }
}

// The codes of `t` in both forms; false if it has none or more than its lengths hold.
bool huff_tables(const JHUFF_TBL *t, bool dc, HuffRead &r, HuffWrite &w) {
    if (!t) return false;
    std::memset(&r, 0, sizeof r);
    std::memset(&w, 0, sizeof w);
    uint32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        const int n = t->bits[l];
        r.maxcode[l] = -1;
        if (n) {
            if (k + n > 256 || code + uint32_t(n) > (uint32_t(1) << l)) return false;
            r.offset[l] = k - int32_t(code);
            for (int i = 0; i < n; ++i, ++k, ++code) {
                const uint8_t sym = t->huffval[k];
                r.value[k] = sym;
                const int extra = dc ? sym : sym & 15;
                if (l <= kFast && extra <= 15)
                    for (uint32_t p = code << (kFast - l); p < (code + 1) << (kFast - l); ++p)
                        r.fast[p] = {uint8_t(l), uint8_t(l + extra), sym};
                if (!w.size[sym]) w.code[sym] = uint16_t(code), w.size[sym] = uint8_t(l);
            }
            r.maxcode[l] = int32_t(code) - 1;
        }
        code <<= 1;
    }
    if (!dc) skip_table(r);
    return k > 0;
}

// The bits of an entropy-coded segment with its stuffed zero bytes taken out, followed
// by kSlack zero bytes, read from a 64-bit buffer that holds at least 32 of them after
// each refill: a block of a damaged segment reads no further than that past its end.
constexpr size_t kSlack = 64 * 4 + 16;
struct BitReader {
    const uint8_t *p;
    size_t byte = 0;   // the next byte to load
    uint64_t acc = 0;  // bits from the top
    int n = 0;         // bits in acc
    static uint64_t be64(const uint8_t *q) {
        uint64_t v;
        std::memcpy(&v, q, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        return v;
    }
    explicit BitReader(const uint8_t *data, size_t bit) : p(data), byte(bit >> 3) {
        refill();
        drop(int(bit & 7));
    }
    void refill() {
        acc |= be64(p + byte) >> n;
        byte += size_t(63 - n) >> 3;
        n |= 56;
    }
    void drop(int k) {
        acc <<= k;
        n -= k;
    }
    uint32_t peek() const { return uint32_t(acc >> 32); }
    size_t pos() const { return byte * 8 - size_t(n); }
};

// The next symbol of table `t` in bits `v`, its code's length in `len`; -1 for no code.
inline int huff_symbol(const HuffRead &t, uint32_t v, int &len) {
    const HuffRead::Fast &f = t.fast[v >> (32 - kFast)];
    if (f.len) {
        len = f.len;
        return f.symbol;
    }
    for (int l = kFast + 1; l <= 16; ++l) {
        const int32_t code = int32_t(v >> (32 - l));
        if (code <= t.maxcode[l]) {
            len = l;
            return t.value[t.offset[l] + code];
        }
    }
    return -1;
}

// Reads one block: its DC difference added to `dc`, its coefficients in natural order
// into `out` if given (its DC the new `dc`). False if the bits are not a block that the
// tables code within 64 coefficients, or run past bit `end`.
template <bool kValues>
inline bool read_block(BitReader &from, size_t end, const HuffRead &dct, const HuffRead &act, int &dc, JCOEF *out) {
    BitReader in = from;  // in registers
    in.refill();
    uint32_t v = in.peek();
    int len, s = huff_symbol(dct, v, len);
    if (s < 0 || s > 11) return false;
    dc += extend(s ? (v << len) >> (32 - s) : 0, s);
    in.drop(len + s);
    if (kValues) {
        std::memset(out, 0, sizeof(JCOEF) * DCTSIZE2);
        out[0] = JCOEF(dc);
    }
    for (int k = 1; k < DCTSIZE2;) {
        in.refill();
        v = in.peek();
        if (!kValues) {
            // Whole symbols at once while they stay short of the block's last coefficient;
            // else one by one below, which checks each against it.
            const uint32_t e = act.skip[v >> (32 - kSkip)];
            if ((e & 15) && k + int(e >> 4 & 63) < DCTSIZE2) {
                in.drop(int(e & 15));
                k += int(e >> 4 & 63);
                if (e >> 10) break;
                continue;
            }
        }
        const HuffRead::Fast &f = act.fast[v >> (32 - kFast)];
        int rs;
        if (f.len) {
            rs = f.symbol;
            len = f.len;
        } else {
            rs = huff_symbol(act, v, len);
            if (rs < 0) return false;
        }
        s = rs & 15;
        if (kValues && s) {
            k += rs >> 4;
            if (k >= DCTSIZE2) return false;
            out[kZigzag[k]] = JCOEF(extend((v << len) >> (32 - s), s));
        }
        in.drop(len + s);
        if (!s) {
            if (rs != 0xF0) break;  // the end of the block
            k += 16;
            continue;
        }
        if (!kValues) {
            k += rs >> 4;
            if (k >= DCTSIZE2) return false;
        }
        ++k;
    }
    from = in;
    return in.pos() <= end;
}

// Entropy-coded bytes written from bits, with a zero byte stuffed after every 0xFF.
struct BitWriter {
    std::vector<uint8_t> &out;
    size_t at;
    uint64_t acc = 0;
    int n = 0;  // bits in acc not yet written, fewer than 8 between calls
    BitWriter(std::vector<uint8_t> &o) : out(o), at(o.size()) {}
    void room() {
        if (out.size() - at < 16) out.resize(std::max<size_t>(2 * out.size(), 1 << 16));
    }
    void put(uint32_t v, int len) {  // len up to 32
        room();
        acc = acc << len | v;
        n += len;
        if (n >= 32) {  // four whole bytes, at once where none of them is 0xFF
            const uint32_t b = uint32_t(acc >> (n - 32));
            if (((~b - 0x01010101u) & b & 0x80808080u) == 0) {
                const uint8_t q[4] = {uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)};
                std::memcpy(&out[at], q, 4);
                at += 4;
                n -= 32;
            }
        }
        while (n >= 8) {
            n -= 8;
            const uint8_t b = uint8_t(acc >> n);
            out[at++] = b;
            if (b == 0xFF) out[at++] = 0;
        }
    }
    void copy(const uint8_t *p, size_t from, size_t to) {  // bits [from, to) of p
        if (to <= from) return;
        BitReader r(p, from);
        for (; from + 32 <= to; from += 32) {
            r.refill();
            put(r.peek(), 32);
            r.drop(32);
        }
        r.refill();
        if (to > from) put(r.peek() >> (32 - (to - from)), int(to - from));
    }
    void bytes(const uint8_t *p, size_t k) {  // entropy-coded bytes as they are, from a whole byte
        if (out.size() - at < k + 16) out.resize(std::max(2 * out.size(), at + k + 16));
        std::memcpy(&out[at], p, k);
        at += k;
    }
    void pad() {  // to a whole byte with 1 bits
        if (n) put((1u << (8 - n)) - 1, 8 - n);
    }
    void marker(uint8_t m) {
        room();
        out[at++] = 0xFF;
        out[at++] = m;
    }
    bool block(const JCOEF *b, int &dc, const HuffWrite &dct, const HuffWrite &act) {  // false for a symbol without a code
        const int d = b[0] - dc, s = category(d);
        if (!dct.size[s]) return false;
        put(dct.code[s], dct.size[s]);
        if (s) put(uint32_t(d < 0 ? d - 1 : d) & ((1u << s) - 1), s);
        dc = b[0];
        int run = 0;
        for (int k = 1; k < DCTSIZE2; ++k) {
            const int v = b[kZigzag[k]];
            if (!v) {
                ++run;
                continue;
            }
            for (; run > 15; run -= 16) {
                if (!act.size[0xF0]) return false;
                put(act.code[0xF0], act.size[0xF0]);
            }
            const int c = category(v), rs = run << 4 | c;
            if (c > 15 || !act.size[rs]) return false;
            put(act.code[rs], act.size[rs]);
            put(uint32_t(v < 0 ? v - 1 : v) & ((1u << c) - 1), c);
            run = 0;
        }
        if (run) {
            if (!act.size[0]) return false;
            put(act.code[0], act.size[0]);
        }
        return true;
    }
};

// The blocks of a 3-component picture that changed, with their samples: the edits of
// `o`, or the blocks of its planes that differ from those decoded (then into `own`).
const std::vector<Original::Edit> &changed_blocks(const Original &o, jpeg_decompress_struct &in, const std::string &name,
                                                  std::vector<Original::Edit> &own) {
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info &k = in.comp_info[c];
        if (k.downsampled_width != o.pw[c] || k.downsampled_height != o.ph[c] || o.pw[c] == 0 || o.ph[c] == 0)
            file_error(name + ": cannot write the JPEG back: its planes do not match its components");
    }
    if (o.edited) {
        // In order, each block once, as they are looked up.
        for (size_t i = 0; i < o.edits.size(); ++i) {
            const Original::Edit &e = o.edits[i];
            if (e.c > 2 || e.bx >= in.comp_info[e.c].width_in_blocks || e.by >= in.comp_info[e.c].height_in_blocks ||
                (i && std::make_tuple(o.edits[i - 1].c, o.edits[i - 1].by, o.edits[i - 1].bx) >= std::make_tuple(e.c, e.by, e.bx)))
                file_error(name + ": cannot write the JPEG back: an edit past its blocks");
        }
        return o.edits;
    }
    own.clear();
    for (uint32_t c = 0; c < 3; ++c) {
        const std::vector<uint8_t> &now = o.planes(int(c)), &was = (*o.decoded)[c];
        const uint32_t pw = o.pw[c], ph = o.ph[c];
        if (now.size() != size_t(pw) * ph || was.size() != now.size())
            file_error(name + ": cannot write the JPEG back: its planes do not match its components");
        for (uint32_t by = 0; by * DCTSIZE < ph; ++by)
            for (uint32_t bx = 0; bx * DCTSIZE < pw; ++bx) {
                if (!block_differs(now.data(), was.data(), pw, ph, bx, by)) continue;
                Original::Edit e;
                e.c = c, e.bx = bx, e.by = by;
                block_samples(now.data(), pw, ph, bx, by, e.s);
                own.push_back(e);
            }
    }
    return own;
}

// The picture of `file` with the blocks `edits` (in component, row and column order)
// transformed again and every other block's bits copied as they are: the file's one
// interleaved Huffman scan of all three components read MCU by MCU, where the MCUs with no
// edit whose first DC differences stay are copied bit for bit, and the others are coded
// again with the file's own tables. Everything before the scan and its end (EOI) are
// the file's. False, with `out` to be dropped, where a table lacks a code that the
// new blocks need, or the scan is not one of that kind; `end` is where the picture ends.
bool splice_scan(const std::vector<uint8_t> &file, jpeg_decompress_struct &in, const std::vector<Original::Edit> &edits,
                 std::vector<uint8_t> &unstuffed, std::vector<uint8_t> &out, size_t &end) {
    if (in.progressive_mode || in.arith_code || in.data_precision != 8 || in.num_components != 3 || in.comps_in_scan != 3)
        return false;
    struct Tables {
        HuffRead dc, ac;
        HuffWrite dcw, acw;
    };
    std::vector<Tables> tables(3);
    int h_max = 1, v_max = 1;
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info &k = in.comp_info[c];
        h_max = std::max(h_max, k.h_samp_factor), v_max = std::max(v_max, k.v_samp_factor);
        if (k.dc_tbl_no < 0 || k.dc_tbl_no >= NUM_HUFF_TBLS || k.ac_tbl_no < 0 || k.ac_tbl_no >= NUM_HUFF_TBLS ||
            k.quant_tbl_no < 0 || k.quant_tbl_no >= NUM_QUANT_TBLS || !in.quant_tbl_ptrs[k.quant_tbl_no])
            return false;
        if (!huff_tables(in.dc_huff_tbl_ptrs[k.dc_tbl_no], true, tables[size_t(c)].dc, tables[size_t(c)].dcw) ||
            !huff_tables(in.ac_huff_tbl_ptrs[k.ac_tbl_no], false, tables[size_t(c)].ac, tables[size_t(c)].acw))
            return false;
    }
    // The blocks of an MCU, in the scan's order of components: component, column, row.
    struct Slot {
        int c, x, y;
    };
    std::vector<Slot> slots;
    for (int i = 0; i < 3; ++i) {
        const jpeg_component_info *k = in.cur_comp_info[i];
        if (k < in.comp_info || k >= in.comp_info + 3) return false;
        for (int y = 0; y < k->v_samp_factor; ++y)
            for (int x = 0; x < k->h_samp_factor; ++x) slots.push_back({int(k - in.comp_info), x, y});
    }
    if (slots.size() > 10 || in.cur_comp_info[0] == in.cur_comp_info[1] || in.cur_comp_info[0] == in.cur_comp_info[2] ||
        in.cur_comp_info[1] == in.cur_comp_info[2])
        return false;  // each component once
    const size_t across = (in.image_width + size_t(h_max) * DCTSIZE - 1) / (size_t(h_max) * DCTSIZE);
    const size_t down = (in.image_height + size_t(v_max) * DCTSIZE - 1) / (size_t(v_max) * DCTSIZE);
    const size_t mcus = across * down, interval = in.restart_interval ? in.restart_interval : mcus;
    if (mcus == 0) return false;

    // The entropy-coded segments between restart markers, unstuffed, and the scan's end.
    const size_t start = file.size() - in.src->bytes_in_buffer;
    std::vector<size_t> seg = {0};  // where each segment starts, then where the last ends
    // Each segment's bytes in the file as they are (stuffed), up to its fill and marker.
    std::vector<std::pair<size_t, size_t>> bytes;
    unstuffed.clear();
    unstuffed.reserve(file.size() - start + kSlack);
    size_t at = start, from = start, fill = 0;
    for (;;) {
        const void *ff = at < file.size() ? std::memchr(&file[at], 0xFF, file.size() - at) : nullptr;
        if (!ff) return false;
        const size_t f = size_t(static_cast<const uint8_t *>(ff) - file.data());
        unstuffed.insert(unstuffed.end(), file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(f));
        if (f + 1 >= file.size()) return false;
        const uint8_t m = file[f + 1];
        if (!fill) fill = f;  // where a marker and the fill before it start
        if (m == 0x00) {
            unstuffed.push_back(0xFF);
            at = f + 2;
            fill = 0;
        } else if (m == 0xFF) {
            at = f + 1;  // fill before a marker
        } else if (m >= 0xD0 && m <= 0xD7) {
            if (!in.restart_interval || m != 0xD0 + (seg.size() - 1) % 8) return false;
            seg.push_back(unstuffed.size());
            bytes.emplace_back(from, fill);
            at = from = f + 2;
            fill = 0;
        } else {
            if (m != 0xD9) return false;  // one scan, then the end
            seg.push_back(unstuffed.size());
            bytes.emplace_back(from, fill);
            end = f + 2;
            break;
        }
    }
    if (seg.size() - 1 != (mcus + interval - 1) / interval) return false;
    unstuffed.insert(unstuffed.end(), kSlack, 0);

    // The MCUs with an edit.
    std::vector<uint8_t> edited(mcus, 0);
    for (const Original::Edit &e : edits) {
        const jpeg_component_info &k = in.comp_info[e.c];
        const size_t mx = e.bx / uint32_t(k.h_samp_factor), my = e.by / uint32_t(k.v_samp_factor);
        if (mx >= across || my >= down) return false;
        edited[my * across + mx] = 1;
    }
    auto edit_of = [&](uint32_t c, uint32_t bx, uint32_t by) -> const Original::Edit * {
        const auto e = std::lower_bound(edits.begin(), edits.end(), std::make_tuple(c, by, bx),
                                        [](const Original::Edit &a, const std::tuple<uint32_t, uint32_t, uint32_t> &b) {
                                            return std::make_tuple(a.c, a.by, a.bx) < b;
                                        });
        return e != edits.end() && e->c == c && e->by == by && e->bx == bx ? &*e : nullptr;
    };

    out.assign(file.begin(), file.begin() + ptrdiff_t(start));
    out.resize(start + file.size() - start + (file.size() - start) / 16 + 64);
    BitWriter w(out);
    w.at = start;
    const uint8_t *p = unstuffed.data();
    JCOEF blocks[10][DCTSIZE2];
    size_t mcu = 0;
    for (size_t s = 0; s + 1 < seg.size(); ++s) {
        // A segment without an edit: its bytes as they are (it starts and ends on a byte in
        // both files, and its predictions start afresh).
        const size_t n = std::min(interval, mcus - mcu);
        if (std::find(edited.begin() + ptrdiff_t(mcu), edited.begin() + ptrdiff_t(mcu + n), 1) ==
            edited.begin() + ptrdiff_t(mcu + n)) {
            w.bytes(&file[bytes[s].first], bytes[s].second - bytes[s].first);
            mcu += n;
            if (s + 2 < seg.size()) w.marker(uint8_t(0xD0 + s % 8));
            continue;
        }
        BitReader bits(p, seg[s] * 8);
        size_t copied = seg[s] * 8;
        const size_t stop = seg[s + 1] * 8;
        int in_dc[3] = {}, out_dc[3] = {};
        for (size_t m = 0; m < interval && mcu < mcus; ++m, ++mcu) {
            const bool same = in_dc[0] == out_dc[0] && in_dc[1] == out_dc[1] && in_dc[2] == out_dc[2];
            if (!edited[mcu] && same) {
                for (const Slot &b : slots) {
                    const Tables &t = tables[size_t(b.c)];
                    if (!read_block<false>(bits, stop, t.dc, t.ac, in_dc[b.c], nullptr)) return false;
                }
                out_dc[0] = in_dc[0], out_dc[1] = in_dc[1], out_dc[2] = in_dc[2];
                continue;
            }
            w.copy(p, copied, bits.pos());
            const size_t mx = mcu % across, my = mcu / across;
            for (size_t i = 0; i < slots.size(); ++i) {
                const Slot &b = slots[i];
                const Tables &t = tables[size_t(b.c)];
                if (!read_block<true>(bits, stop, t.dc, t.ac, in_dc[b.c], blocks[i])) return false;
                const jpeg_component_info &k = in.comp_info[b.c];
                const uint32_t bx = uint32_t(mx * size_t(k.h_samp_factor) + size_t(b.x)),
                               by = uint32_t(my * size_t(k.v_samp_factor) + size_t(b.y));
                if (!edited[mcu] || bx >= k.width_in_blocks || by >= k.height_in_blocks) continue;
                if (const Original::Edit *e = edit_of(uint32_t(b.c), bx, by))
                    encode_block(e->s, *in.quant_tbl_ptrs[k.quant_tbl_no], blocks[i]);
            }
            for (size_t i = 0; i < slots.size(); ++i) {
                const Tables &t = tables[size_t(slots[i].c)];
                if (!w.block(blocks[i], out_dc[slots[i].c], t.dcw, t.acw)) return false;
            }
            copied = bits.pos();
        }
        w.copy(p, copied, bits.pos());
        w.pad();
        if (s + 2 < seg.size()) w.marker(uint8_t(0xD0 + s % 8));
    }
    w.marker(0xD9);
    out.resize(w.at);
    return true;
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
    std::vector<Original::Edit> edits;  // the blocks of planes that changed
    std::vector<uint8_t> unstuffed;     // the entropy-coded data without its stuffed bytes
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
    // Most files: the bits of every MCU that keeps its blocks copied as they are.
    const std::vector<Original::Edit> &edits = changed_blocks(o, in, name, w.edits);
    if (edits.empty()) {
        if (blocks) *blocks = 0;
        return o.file;
    }
    size_t end = 0;
    if (splice_scan(o.file, in, edits, w.unstuffed, w.bytes, end)) {
        if (blocks) *blocks = edits.size();
        keep_trailer(o.file, end, w.bytes);
        return std::move(w.bytes);
    }
    std::vector<uint8_t>().swap(w.unstuffed);
    std::vector<Original::Edit>().swap(w.edits);
    w.bytes.clear();
    // Else the coefficients of every block, written again by libjpeg.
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
