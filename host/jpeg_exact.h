// JPEG pictures written back from their own coefficients, and the tool's handling of
// libjpeg's errors.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <string>
#include <vector>

#include <jpeglib.h>

#include "still.h"

namespace cactool {

// libjpeg reports through this: an error or a warning (damaged or truncated data) ends
// the work with a longjmp to `jmp`, the library's message in `msg` and its code in `code`.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jmp;
    char msg[JMSG_LENGTH_MAX];
    int code;
};

// `e` set up as the error manager for a decompress or compress object's `err`.
jpeg_error_mgr *jpeg_errors(JpegError &e);

// The memory libjpeg may take for a file of `size` bytes: a progressive JPEG keeps every
// coefficient of the frame, no more than 64 MiB or 1 KiB per byte of the file, which no
// real photograph comes near.
long jpeg_memory_limit(uint64_t size);

// Appends to `out` (a JPEG written in place of `in`) what followed the picture of `in`,
// whose picture ends at `in_end`, and points a multi-picture index (APP2 "MPF") of `out`
// at where it now is: each entry's offset, and the first entry's size.
void keep_trailer(const std::vector<uint8_t> &in, size_t in_end, std::vector<uint8_t> &out);

// The JPEG file `o.file` with its corrected planes `o.plane` written into it block by
// block: every 8x8 block of a component whose visible samples differ from `o.decoded` is
// transformed again from `o.plane` (the samples past the picture's edge repeat its last
// column and row) and quantised with the file's own table for the component; every other
// block keeps its coefficients, so that it decodes exactly as before. The markers (APPn,
// COM) are kept as they were and in their order, as are the sampling, the quantisation
// tables, the restart interval and the arithmetic or progressive mode. A file of one
// Huffman-coded scan of all three components keeps everything before and after its scan,
// and in the scan the bits of every MCU that keeps its blocks and its DC predictions; the
// others are coded again with the file's tables. Where those lack a code that the blocks
// need, or for another kind of file, every block is written again by libjpeg: with the
// file's tables where they code them all, else with tables made for the data. Bytes after the picture's end (a camera's further pictures, a motion
// photo's video) follow the new picture's end, and a multi-picture index (APP2 "MPF")
// points at them there. With no block changed, the file comes back as it is. A file that
// libjpeg cannot copy, or whose coefficients no 8-bit encoder could write (a damaged one),
// is refused with an Error naming `name`. The number of blocks transformed again goes to
// `blocks` when it is given.
std::vector<uint8_t> rewrite_jpeg(const Original &o, const std::string &name, size_t *blocks = nullptr);

}  // namespace cactool
