/*
 * Runs the correction library on behalf of the tool: sets it up, hands it one frame at a time and
 * turns its log lines into figures. While process runs, current_ points at the result of that
 * call; the library logs through sink, and read_library_line fills in the fields. The result
 * pointer and both scratch buffers belong to the object, so a Library can run one process call at
 * a time. A refusal becomes text in refusal_message, and changed_positions compares two frames.
 */
#include "library.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/mman.h>

#include "cac.h"
#include "hostlog.h"

namespace cactool {

namespace {
// Sets value only on a match, and reads as far as the digits go: "total_count 512" with the prefix
// "total_count " gives 512.
bool starts(const char *text, const char *prefix, long &value) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    value = std::strtol(text + n, nullptr, 10);
    return true;
}

char prio_letter(int prio) {
    static const char letters[] = "??VDIWEF";
    return prio >= 0 && prio < 8 ? letters[prio] : '?';
}
}  // namespace

// The sink goes in before the init, so lines logged by the init can reach it; current_ is still
// null then, so they are at most printed.
Library::Library(bool verbose) : verbose_(verbose) {
    hostlog_set_sink(&Library::sink, this);
    cac_module_init();
}

// The reverse order of the constructor: the sink holds this pointer, so it is taken out before the
// object is gone, but after the deinit has logged.
Library::~Library() {
    cac_module_deinit();
    hostlog_set_sink(nullptr, nullptr);
}

void read_library_line(int prio, const char *text, FrameResult &r) {
    long v;
    if (prio >= 6) {
        // refusal_message compares whole lines with "Gamma error", so a trailing newline or blank
        // must not stay.
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        r.errors.push_back(line);
    } else if (starts(text, "total_count ", v)) {
        r.total_count = v;
    } else if (starts(text, "new edge threshold ", v)) {
        r.decided_threshold = int(v);
    } else if (std::strncmp(text, "blockId ", 8) == 0) {
        // 19 is the length of "pThreshold->edgeTH "; when several blocks report, the last line
        // read wins.
        const char *p = std::strstr(text, "pThreshold->edgeTH ");
        if (p) r.installed_threshold = int(std::strtol(p + 19, nullptr, 10));
    } else if (starts(text, "CAC estimation time ", v)) {
        r.estimation_us = v;
    } else if (starts(text, "CAC correction time ", v)) {
        r.correction_us = v;
    }
}

void Library::sink(int prio, const char *tag, const char *text, void *user) {
    auto *self = static_cast<Library *>(user);
    if (self->verbose_)
        std::fprintf(stderr, "%c/%s: %s%s", prio_letter(prio), tag, text, std::strchr(text, '\n') ? "" : "\n");
    if (self->current_) read_library_line(prio, text, *self->current_);
}

std::string refusal_message(const std::string &input, size_t index, const FrameResult &r, const Tuning &t) {
    std::string msg = input + ": frame " + std::to_string(index) + ": the library refused the frame";
    std::string why;
    for (const std::string &e : r.errors) why += (why.empty() ? "" : "; ") + e;
    if (!why.empty()) msg += " (" + why + ")";
    for (const std::string &e : r.errors)
        if (e == "Gamma error") {
            // The table is thrown away: only the return value counts, to name the curves that fail
            // on their own.
            uint8_t table[256];
            const std::pair<const char *, const Curve *> curves[] = {
                {"--gammaR", &t.gammaR}, {"--gammaG", &t.gammaG}, {"--gammaB", &t.gammaB}};
            for (const auto &[flag, c] : curves)
                if (CalculateInverseGamma(c->packed.data(), table) != 0)
                    msg += std::string("; the ") + flag + " curve cannot be inverted (it falls or has too many steps)";
        }
    return msg;
}

FrameResult Library::process(Frame &f, const Tuning &t) {
    FrameResult r;
    cac_args_t a{};
    a.pInY = f.y.data();
    a.pInC = f.c.data();
    a.pTmpY = tmp_y_.at_least(f.y.size());
    a.pTmpC = tmp_c_.at_least(f.c.size());
    a.imageWidth = f.width;
    a.imageHeight = f.height;
    a.Y_stride = f.y_stride;
    a.C_stride = f.c_stride;
    t.fill(a);  // the library uses fewer strips where the frame is narrow
    a.chromaOrder = uint32_t(f.order);
    // r is a local, so the pointer is cleared again before the return; a later log line would
    // otherwise write into a dead object.
    current_ = &r;
    const auto t0 = std::chrono::steady_clock::now();
    r.status = cac_module_process(&a);
    r.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    current_ = nullptr;
    return r;
}

uint8_t *Library::Scratch::at_least(size_t n) {
    if (n <= size) return data;
    if (data) ::munmap(data, size);
    // Cleared before the new mapping: if mmap fails and this throws, the destructor must not unmap
    // the old range again.
    data = nullptr, size = 0;
    void *p = ::mmap(nullptr, std::max<size_t>(n, 1), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, n, MADV_HUGEPAGE);  // fewer page faults; a hint only
    data = static_cast<uint8_t *>(p), size = std::max<size_t>(n, 1);
    return data;
}

Library::Scratch::~Scratch() {
    if (data) ::munmap(data, size);
}

long changed_positions(const Frame &a, const Frame &b) {
    long n = 0;
    for (uint32_t r = 0; r < a.crows(); ++r)
        for (uint32_t x = 0; x < a.pairs(); ++x) {
            // A position counts once however many of its samples differ. The luma bounds matter
            // for odd sizes: at width 5, x = 2 covers columns 4 and 5, and 5 is skipped.
            bool moved = a.cb(x, r) != b.cb(x, r) || a.cr(x, r) != b.cr(x, r);
            for (uint32_t dy = 0; dy < 2 && !moved; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    const uint32_t lx = 2 * x + dx, ly = 2 * r + dy;
                    if (lx < a.width && ly < a.height && a.luma(lx, ly) != b.luma(lx, ly)) moved = true;
                }
            n += moved;
        }
    return n;
}

}  // namespace cactool
