// Fuzz target: the tool's reader of raw NV12/NV21 frames and clips. The input
// starts with the layout the command line would give (size, strides, chroma
// order); the rest is the file.
#include "input.h"
#include "tool_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static cac_fuzz::MemFile file;
    cac_fuzz::Input in(data, size);
    cactool::RawLayout raw;
    raw.width = in.any_u32();
    raw.height = in.any_u32();
    const uint8_t strides = in.u8();
    raw.y_stride = strides & 1 ? in.stride(raw.width) : 0;
    raw.c_stride = strides & 2 ? in.stride(raw.width + (raw.width & 1)) : 0;
    const uint8_t order = in.u8() % 3;
    if (order) raw.order = order == 1 ? cactool::ChromaOrder::CbCr : cactool::ChromaOrder::CrCb;
    const char *format = (strides & 4) ? "nv12" : "yuv";
    const std::string &path = file.set(in.rest(), in.left());
    try {
        auto reader = cactool::open_reader(path, format, raw);
        cac_fuzz::exercise(*reader);
    } catch (const cactool::Error &) {
    }
    return 0;
}
