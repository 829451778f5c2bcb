// Fuzz target: the tool's reader of JPEG pictures, on the input as a file.
#include "tool_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static cac_fuzz::MemFile file;
    const std::string &path = file.set(data, size);
    try {
        auto reader = cactool::open_reader(path, "jpeg", cactool::RawLayout{});
        cac_fuzz::exercise(*reader);
    } catch (const cactool::Error &) {
        // refused by name: the expected end of a bad file
    }
    return 0;
}
