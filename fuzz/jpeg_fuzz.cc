// Fuzz target: the tool's reader of JPEG pictures, on the input as a file; and the same
// picture decoded straight into its frame (a JPEG written back from its coefficients)
// must be the frame decoded with its planes kept.
#include "tool_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cac_fuzz::read_file(data, size, "jpeg");
    static cac_fuzz::MemFile file;
    const std::string &path = file.set(data, size);
    cactool::Frame kept, direct;
    try {
        if (!cactool::open_reader(path, "jpeg", cactool::RawLayout{})->next(kept)) return 0;
    } catch (const cactool::Error &) {
        return 0;
    }
    try {
        auto r = cactool::open_reader(path, "jpeg", cactool::RawLayout{}, cactool::kDefaultMaxPixels, false);
        if (!r->next(direct)) cac_fuzz::finding("jpeg: decoded into its frame, no frame");
    } catch (const cactool::Error &e) {
        cac_fuzz::finding(std::string("jpeg: decoded into its frame, refused: ") + e.what());
    }
    if (!cac_fuzz::same_picture(kept, direct) || kept.order != direct.order)
        cac_fuzz::finding("jpeg: decoded into its frame, another picture");
    return 0;
}
