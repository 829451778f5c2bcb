// Fuzz target: the tool's reader of PNG pictures, on the input as a file.
#include "tool_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return cac_fuzz::read_file(data, size, "png");
}
