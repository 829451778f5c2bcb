// Still pictures written back in their own form: a PNG keeps its colour type, bit depth,
// palette, interlacing and chunks, a JPEG its chroma sampling and its markers, and only
// the 2x2 blocks that the library changed in the 4:2:0 frame change in them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"

namespace cactool {

// A PNG or JPEG as it was read, beside the 4:2:0 frame made from it.
struct Original {
    bool png = true;            // else JPEG
    std::vector<uint8_t> file;  // the input's bytes, for its metadata
    bool grey = false;          // no colour: nothing to correct
    uint32_t width = 0, height = 0;
    // PNG: rows of width * channels bytes, R G B or R G B A (alpha from an alpha channel,
    // a palette's transparency or a colour key), 8 bits: what the frame is made from.
    uint32_t channels = 3;
    std::vector<uint8_t> pixels;
    // The PNG's own form, written back where its pixels allow: colour type (2 RGB,
    // 3 palette, 6 RGBA; greyscale is never written back), bits per sample, Adam7.
    int png_type = 2, png_depth = 8;
    bool interlaced = false;
    // 16 bits per sample: the samples as read, laid out as `pixels` (whose bytes are
    // them rounded to 8 bits); the change moves them at full depth.
    std::vector<uint16_t> wide;
    // Palette: 256 entries of R G B A (alpha from tRNS; entries past the file's are
    // opaque black), how many the file has, and each pixel's index.
    std::vector<uint8_t> palette;
    uint32_t palette_size = 0, palette_alpha = 0;  // entries in PLTE and in tRNS
    std::vector<uint8_t> index;
    // RGB whose tRNS makes one colour transparent: that colour, at the file's depth.
    bool keyed = false;
    uint16_t key[3] = {};
    // Pixels that apply_change moved: none, and the file is written back as it was.
    size_t moved = 0;
    // JPEG: the Y, Cb and Cr planes at their own sizes, and TurboJPEG's name of their
    // sampling (-1: one it cannot write). Empty while they are those of `decoded` (as
    // read, or where nothing moved): `planes()` gives them either way, and `own_planes()`
    // makes them a copy of their own before they change.
    int samp = -1;
    std::vector<uint8_t> plane[3];
    uint32_t pw[3] = {}, ph[3] = {};
    // Luma pixels per sample of each plane, across and down (1 to 4); 0 for a sampling
    // whose luma is not the finest or whose factors do not divide luma's, which is
    // written as 4:2:0.
    uint32_t step_x[3] = {}, step_y[3] = {};
    // Bytes of the file up to its picture's end; what follows (further pictures, a motion
    // photo's video) is kept after the picture written back.
    size_t end = 0;
    // The planes as they were decoded, shared by the copies whose planes are changed: a
    // block that still matches them keeps the file's own coefficients.
    std::shared_ptr<const std::array<std::vector<uint8_t>, 3>> decoded;
    // A 4:2:0 JPEG decoded straight into its frame: the planes as decoded are the frame's
    // as read, and are not kept here (decoded is null, and so are the planes). Its changes
    // come from the frame as read (take_jpeg_edits_from) or the file decoded again.
    bool in_frame = false;

    // A 4:2:0 JPEG whose changes were taken straight from the corrected frame: the 8x8
    // blocks of each component whose visible samples changed, in component, row and
    // column order, each with its samples (past the picture's edge, the last column and
    // row repeat). The planes are not kept then, decoded nor changed.
    struct Edit {
        uint32_t c, bx, by;
        uint8_t s[64];
    };
    bool edited = false;
    std::vector<Edit> edits;

    // Plane c as it is now.
    const std::vector<uint8_t> &planes(int c) const {
        return plane[c].empty() && decoded ? (*decoded)[size_t(c)] : plane[c];
    }
    // Whether the planes are still those decoded.
    bool planes_decoded() const { return decoded && plane[0].empty() && plane[1].empty() && plane[2].empty(); }
    void own_planes() {
        if (planes_decoded())
            for (int c = 0; c < 3; ++c) plane[c] = (*decoded)[size_t(c)];
    }
};

// Puts the change from `before` to `after` (the frame made from `o`, and the same frame
// corrected) onto the original pixels: in every 2x2 block where a luma pixel or the chroma
// pair changed, each pixel moves by its luma change and the block's chroma change, in
// full-range BT.601; every other pixel keeps its bytes. Alpha never changes, and a fully
// transparent PNG pixel keeps its unseen colour. 16-bit samples move by the same change,
// 257 levels to one 8-bit level, rounded once at full depth. A JPEG chroma
// sample wider than a block (4:1:1) moves by the mean change of the blocks it covers.
void apply_change(Original &o, const Frame &before, const Frame &after);

// For a 4:2:0 JPEG decoded at the frame's own sizes: its changes as edits (see
// Original::edits) from its decoded planes to `after`, the frame made from it and
// corrected, which then are all it keeps of its planes; else false, and nothing changes.
// What it writes back is what apply_change would have given.
bool take_jpeg_edits(Original &o, const Frame &after);
// The same from `before_y` and `before_c`, the frame as read at the strides of `after`:
// all its luma, and its chroma's first `pairs` pairs of its first `rows` rows (the library's
// copy of the frame it corrected holds those of whole 2x2 blocks, the only ones it
// changes); the other chroma samples are taken as they were. For an original decoded into
// its frame (Original::in_frame) or with its planes as decoded.
bool take_jpeg_edits_from(Original &o, const Frame &after, const uint8_t *before_y, const uint8_t *before_c,
                          uint32_t pairs, uint32_t rows);
// Whether take_jpeg_edits can take the changes of `o`.
bool jpeg_edits_apply(const Original &o);

// Whether the file holds metadata besides the picture: PNG chunks other than the image
// and palette ones, JPEG APP1 to APP15 or COM markers.
bool has_metadata(const Original &o);

// The original PNG with its changed pixels, in its own colour type, bit depth and
// interlacing where they can hold them: a palette takes the new colours while it has
// room for them (growing its bit depth if need be), and a colour key stays one while no
// visible pixel takes its colour. Else the picture is written as RGB or RGBA, and
// `notes` say why, a line each. Every chunk is kept in its place around the image data:
// the known ancillary ones (adjusted to a new colour type: bKGD, sBIT; dropped with the
// palette they count: hIST) and unknown ones that are safe to copy. `name` is for errors.
std::vector<uint8_t> write_back_png(const Original &o, const std::string &name, std::vector<std::string> &notes);
// A JPEG with the original's APP1 to APP15 and COM markers after the encoder's header.
std::vector<uint8_t> with_jpeg_markers(const std::vector<uint8_t> &file, const uint8_t *encoded, size_t size);

}  // namespace cactool
