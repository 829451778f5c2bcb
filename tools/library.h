// The tool as a host of the library: init once, process each frame, deinit.
#pragma once

#include <string>
#include <vector>

#include "frame.h"
#include "tuning.h"

namespace cactool {

// What one frame's call reported and did.
struct FrameResult {
    int status = 0;             // the library's result, 0 or 1
    long total_count = -1;      // edge positions of the frame
    int decided_threshold = -1; // the density decision
    int installed_threshold = -1;
    long estimation_us = -1, correction_us = -1;
    double wall_ms = 0;
    std::vector<std::string> errors;  // the library's error lines, in order
};

class Library {
public:
    // verbose: every log line of the library goes to stderr as "D/tag: text".
    explicit Library(bool verbose);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // Corrects the frame in place with the tuning.
    FrameResult process(Frame &f, const Tuning &t);

private:
    static void sink(int prio, const char *tag, const char *text, void *user);
    bool verbose_;
    FrameResult *current_ = nullptr;
    std::vector<uint8_t> tmp_y_, tmp_c_;
};

// Thread count that the frame's width allows: every strip needs at least 3
// half-resolution columns when there are several.
uint32_t usable_threads(uint32_t requested, uint32_t width);

// Positions whose chroma pair or luma block differs between two frames of one size.
long changed_positions(const Frame &a, const Frame &b);

}  // namespace cactool
