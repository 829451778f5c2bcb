// The tool as a host of the library: init once, process each frame, deinit.
#pragma once

#include <string>
#include <vector>

#include "cac_workers.h"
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
    // A receiver of every log line of the library, as the log library passes them.
    using LineFn = void (*)(int prio, const char *tag, const char *text, void *user);
    // verbose: every log line of the library goes to stderr as "D/tag: text"; `tee`, when
    // given, also gets every line (the Python module shows and keeps them its own way).
    explicit Library(bool verbose, LineFn tee = nullptr, void *tee_user = nullptr);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    // Corrects the frame in place with the tuning.
    FrameResult process(const FrameView &f, const Tuning &t);
    // Positions (as changed_positions counts them) that the last process() changed in f,
    // from the copy that the library made of the frame before correcting it: no copy of
    // ours is needed.
    long changed_by_last(const Frame &f) const;
    // The last frame as process() was given it, at the strides of `f` (that frame,
    // corrected), for the positions of whole 2x2 blocks (the only ones it corrects): its
    // luma and interleaved chroma planes; null where there are none of that size.
    const uint8_t *given_y(const Frame &f) const { return tmp_y_.size >= size_t(f.height) * f.y_stride ? tmp_y_.data : nullptr; }
    const uint8_t *given_c(const Frame &f) const { return tmp_c_.size >= size_t(f.crows()) * f.c_stride ? tmp_c_.data : nullptr; }
    // Frees the scratch planes (the next process() maps them again); changed_by_last()
    // counts nothing until then.
    void release_scratch();

    // Runs fn, another call into the library that returns its 0 or 1, with the library's
    // log lines read into the result.
    template <class Fn> FrameResult call(Fn &&fn) {
        FrameResult r;
        current_ = &r;
        r.status = fn();
        current_ = nullptr;
        return r;
    }

    // The run's threads for the realignment and the residual stage, kept between frames:
    // created on the first call with at least `threads` of them (again with more when a
    // call wants more); null when they cannot be had (the library logged why, and its
    // calls then start threads of their own).
    cac_workers_t *workers(uint32_t threads);
    // Uses a context of `threads` threads that the caller keeps (and destroys after this
    // Library) instead of one of its own, for calls that want up to that many.
    void borrow_workers(cac_workers_t *w, uint32_t threads);

private:
    static void sink(int prio, const char *tag, const char *text, void *user);
    cac_workers_t *workers_ = nullptr;
    uint32_t workers_threads_ = 0;
    bool owns_workers_ = true;
    bool verbose_;
    LineFn tee_;
    void *tee_user_;
    FrameResult *current_ = nullptr;
    // The library's scratch planes: kept from frame to frame, never filled by us (the
    // library writes them before it reads them), in huge pages where the system has them.
    struct Scratch {
        uint8_t *data = nullptr;
        size_t size = 0;
        uint8_t *at_least(size_t n);
        void release();
        ~Scratch();
    };
    Scratch tmp_y_, tmp_c_;
};

// Takes what one log line of the library says about the frame into `r`: an error line
// (priority 6 and above) joins r.errors without its trailing line ends and blanks; the
// debug lines give the edge count, the density decision, the threshold installed in the
// strips and the two phase times.
void read_library_line(int prio, const char *text, FrameResult &r);

// The message of a frame that the library refused: the input, the frame, the library's
// error lines, and which gamma curve cannot be inverted if that was the reason.
std::string refusal_message(const std::string &input, size_t index, const FrameResult &r, const Tuning &t);

// Positions whose chroma pair or luma block differs between two frames of one size.
long changed_positions(const Frame &a, const Frame &b);

}  // namespace cactool
