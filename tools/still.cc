/*
 * Carries a correction made on a 4:2:0 frame back onto the picture the frame came from, then wraps
 * newly encoded pixels in the old file's metadata. apply_change edits the Original's pixels or
 * planes in place and has to run before they are encoded; it adds differences, so a second run
 * with the same frames would move the picture twice. The two rebuilding functions take the
 * encoder's output and the old file's bytes and splice one into the other. has_metadata uses the
 * same parsers to tell whether there is anything to carry over.
 */
#include "still.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace cactool {

namespace {

// Blocks (one per chroma pair) where the library changed something.
std::vector<uint8_t> changed_blocks(const Frame &before, const Frame &after) {
    // Both frames must have the same size, because only `before` is asked for its dimensions.
    const uint32_t pw = before.pairs(), ph = before.crows();
    std::vector<uint8_t> m(size_t(pw) * ph, 0);
    for (uint32_t r = 0; r < ph; ++r)
        for (uint32_t x = 0; x < pw; ++x) {
            bool moved = before.cb(x, r) != after.cb(x, r) || before.cr(x, r) != after.cr(x, r);
            // k walks the block's four luma pixels, k % 2 across and k / 2 down, and stops at the
            // first difference. With an odd width or height the last block reaches past the edge,
            // and the size test keeps those pixels from being read.
            for (uint32_t k = 0; k < 4 && !moved; ++k) {
                const uint32_t lx = 2 * x + k % 2, ly = 2 * r + k / 2;
                moved = lx < before.width && ly < before.height && before.luma(lx, ly) != after.luma(lx, ly);
            }
            m[size_t(r) * pw + x] = moved;
        }
    return m;
}

// Rounds before clamping: 254.6 gives 255 and -0.4 gives 0, where a plain cast would drop the
// fraction.
uint8_t clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct Chunk {
    size_t at, size;  // the whole chunk: length, type, data, CRC
    std::string type;
};

// Starts behind the 8-byte PNG signature and needs at least 12 bytes for a chunk, the size of one
// without data.
std::vector<Chunk> chunks_of(const std::vector<uint8_t> &png) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        // The stored length counts the data alone, so an IHDR with 13 data bytes takes up 25.
        const size_t size = size_t(be32(&png[at])) + 12;
        // A chunk that claims more bytes than are left ends the walk, so each returned range lies
        // inside the file.
        if (size > png.size() - at) break;
        out.push_back({at, size, std::string(reinterpret_cast<const char *>(&png[at + 4]), 4)});
        at += size;
    }
    return out;
}

}  // namespace

void apply_change(Original &o, const Frame &before, const Frame &after) {
    const std::vector<uint8_t> moved = changed_blocks(before, after);
    const uint32_t pairs = before.pairs(), crows = before.crows();
    // Index into `moved` for a luma position; positions past the last pair or row fall into the
    // last block.
    auto block = [&](uint32_t lx, uint32_t ly) {
        return std::min(lx / 2, pairs - 1) + size_t(std::min(ly / 2, crows - 1)) * pairs;
    };
    auto dcb = [&](size_t b) { return int(after.cb(uint32_t(b % pairs), uint32_t(b / pairs))) - before.cb(uint32_t(b % pairs), uint32_t(b / pairs)); };
    auto dcr = [&](size_t b) { return int(after.cr(uint32_t(b % pairs), uint32_t(b / pairs))) - before.cr(uint32_t(b % pairs), uint32_t(b / pairs)); };
    if (o.png) {
        for (uint32_t y = 0; y < o.height; ++y)
            for (uint32_t x = 0; x < o.width; ++x) {
                const size_t b = block(x, y);
                if (!moved[b]) continue;
                uint8_t *p = &o.pixels[(size_t(y) * o.width + x) * o.channels];
                const double r = p[0], g = p[1], bl = p[2];
                // The change is added to the pixel's own unrounded Y, Cb and Cr, so the detail
                // that 4:2:0 averaged away survives. For a grey pixel of 100 with only Cb down by
                // 10, the result is R 100, G 103, B 82.
                const double yy = 0.299 * r + 0.587 * g + 0.114 * bl + (int(after.luma(x, y)) - before.luma(x, y));
                const double cb = -0.168736 * r - 0.331264 * g + 0.5 * bl + dcb(b);
                const double cr = 0.5 * r - 0.418688 * g - 0.081312 * bl + dcr(b);
                p[0] = clamp8(yy + 1.402 * cr);
                p[1] = clamp8(yy - 0.344136 * cb - 0.714136 * cr);
                p[2] = clamp8(yy + 1.772 * cb);
            }
        return;
    }
    // A sampling that is not written back (chroma finer than luma) has no steps.
    if (!o.step_x[0] || !o.step_y[0]) return;
    // Rows of blocks with a change; rows of samples over none of them are skipped whole.
    std::vector<uint8_t> row_moved(crows);
    for (uint32_t r = 0; r < crows; ++r) {
        const uint8_t *m = &moved[size_t(r) * pairs];
        row_moved[r] = std::find(m, m + pairs, 1) != m + pairs;
    }
    for (int i = 0; i < 3; ++i) {
        const uint32_t hs = o.step_x[i], vs = o.step_y[i];
        for (uint32_t sy = 0; sy < o.ph[i]; ++sy) {
            // Luma rows under this sample row, both ends included. With vs = 4 and a height of 10,
            // sample row 2 covers rows 8 to 9; padding rows below the picture use its last row.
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
                        // Unchanged blocks count in the mean too. If a 4:1:1 sample covers two
                        // blocks and only one moved, by -6, the sample moves by -3.
                        ++blocks;
                        if (!moved[b]) continue;
                        any = true;
                        // Luma moves by its own pixel's difference, chroma by that of the whole
                        // block, so in a 4:4:4 file all samples of a block shift alike.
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

bool has_metadata(const Original &o) {
    if (o.png) {
        for (const Chunk &c : chunks_of(o.file))
            if (c.type != "IHDR" && c.type != "IDAT" && c.type != "IEND" && c.type != "PLTE" && c.type != "tRNS")
                return true;
        return false;
    }
    // With no encoded picture to wrap, the result holds just the kept markers.
    return !with_jpeg_markers(o.file, nullptr, 0).empty();
}

std::vector<uint8_t> encode_png_like(const Original &o, const std::vector<uint8_t> &encoded) {
    // The old file sets the order of the chunks: the new IHDR and IDAT data go where the old ones
    // stood, and chunks kept from the old file stay on their side of the image data.
    const std::vector<Chunk> old = chunks_of(o.file), fresh = chunks_of(encoded);
    // Colour type and bit depth in IHDR: chunks that depend on them go when they change.
    const bool same_type = !old.empty() && !fresh.empty() && old[0].type == "IHDR" &&
                           o.file[old[0].at + 16] == encoded[fresh[0].at + 16] &&
                           o.file[old[0].at + 17] == encoded[fresh[0].at + 17];
    std::vector<uint8_t> out(encoded.begin(), encoded.begin() + 8);
    // Copies a chunk with its length and CRC as they are, so no checksum has to be computed again.
    auto put = [&](const std::vector<uint8_t> &from, const Chunk &c) {
        out.insert(out.end(), from.begin() + ptrdiff_t(c.at), from.begin() + ptrdiff_t(c.at + c.size));
    };
    bool idat_done = false;
    for (const Chunk &c : old) {
        if (c.type == "IHDR") {
            for (const Chunk &f : fresh)
                if (f.type == "IHDR") put(encoded, f);
        } else if (c.type == "IDAT") {
            // The old file may split its image data over several IDAT chunks; the first is
            // replaced by all the new ones and the others are dropped.
            if (!idat_done)
                for (const Chunk &f : fresh)
                    if (f.type == "IDAT") put(encoded, f);
            idat_done = true;
        } else if (!same_type && (c.type == "PLTE" || c.type == "tRNS" || c.type == "bKGD" || c.type == "sBIT" ||
                                  c.type == "hIST" || c.type == "sPLT")) {
            continue;
        } else {
            put(o.file, c);
        }
    }
    return out;
}

std::vector<uint8_t> with_jpeg_markers(const std::vector<uint8_t> &file, const uint8_t *encoded, size_t size) {
    // The original's segments from SOI to the first scan: APPn (n >= 1) and COM are kept.
    std::vector<uint8_t> kept;
    for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
        const uint8_t m = file[at + 1];
        // Stops at the start of scan or end of image, because entropy-coded data after a scan
        // header is not a list of segments.
        if (m == 0xDA || m == 0xD9) break;
        // The length includes its own two bytes but not the marker, hence at least 2 and a step of
        // 2 + len.
        const size_t len = size_t(file[at + 2]) << 8 | file[at + 3];
        if (len < 2 || at + 2 + len > file.size()) break;
        if ((m >= 0xE1 && m <= 0xEF) || m == 0xFE) kept.insert(kept.end(), file.begin() + ptrdiff_t(at), file.begin() + ptrdiff_t(at + 2 + len));
        at += 2 + len;
    }
    // After the encoder's SOI and its JFIF APP0.
    size_t head = size ? 2 : 0;
    // APP0 starts at byte 2 and its length field at byte 4, so it ends at 4 + length: a 16-byte
    // JFIF header gives 20. The kept markers follow it because JFIF wants its APP0 directly after
    // SOI.
    if (size >= 6 && encoded[2] == 0xFF && encoded[3] == 0xE0) head = 4 + (size_t(encoded[4]) << 8 | encoded[5]);
    head = std::min(head, size);
    std::vector<uint8_t> out(encoded, encoded + head);
    out.insert(out.end(), kept.begin(), kept.end());
    out.insert(out.end(), encoded + head, encoded + size);
    return out;
}

}  // namespace cactool
