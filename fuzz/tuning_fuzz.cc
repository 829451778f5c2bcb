// Fuzz target: the tool's tuning file, and gamma curves given as text. A file
// that loads and validates must come back unchanged from its own JSON.
#include "tool_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace cactool;
    static cac_fuzz::MemFile file;
    const std::string &path = file.set(data, size);
    try {
        Tuning t = Tuning::defaults();
        t.load_file(path);
        t.validate(path);
        const std::string once = t.to_json().dump();
        Tuning again = Tuning::defaults();
        again.merge_json(nlohmann::json::parse(once), "round trip");
        again.validate("round trip");
        if (again.to_json().dump() != once) cac_fuzz::finding("tuning changed by its own JSON: " + once);
    } catch (const Error &) {
    }
    try {
        parse_curve(std::string(reinterpret_cast<const char *>(data), size), "--gamma");
    } catch (const Error &) {
    }
    return 0;
}
