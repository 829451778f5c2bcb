// Fuzz target: the tool's tuning file, the same file as a lens model, and the
// same text as a gamma curve, a size and a number of the command line. A file
// that loads and validates must come back unchanged from its own JSON.
#include "tool_fuzz.h"
#include "lateral.h"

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
    // The same file as a lens model: read within the size and nesting caps, or refused.
    try {
        load_model(path);
    } catch (const Error &) {
    }
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        parse_curve(text, "--gamma");
    } catch (const Error &) {
    }
    try {
        const Size s = parse_size(text, "--size", 1, 65535);
        if (s.width < 1 || s.width > 65535 || s.height < 1 || s.height > 65535)
            cac_fuzz::finding("--size accepted out of range: " + text);
    } catch (const Error &) {
    }
    try {
        const uint64_t v = parse_uint(text, "--threads", 1, 8);
        if (v < 1 || v > 8) cac_fuzz::finding("--threads accepted out of range: " + text);
    } catch (const Error &) {
    }
    try {
        const double v = parse_real(text, "--shift", 0, 16);
        if (!(v >= 0 && v <= 16)) cac_fuzz::finding("--shift accepted out of range: " + text);
    } catch (const Error &) {
    }
    return 0;
}
