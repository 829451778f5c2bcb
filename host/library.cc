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

Library::Library(bool verbose, LineFn tee, void *tee_user) : verbose_(verbose), tee_(tee), tee_user_(tee_user) {
    hostlog_set_sink(&Library::sink, this);
    cac_module_init();
}

Library::~Library() {
    if (owns_workers_) cac_workers_destroy(workers_);
    cac_module_deinit();
    hostlog_set_sink(nullptr, nullptr);
}

cac_workers_t *Library::workers(uint32_t threads) {
    if (workers_ != nullptr && workers_threads_ >= threads) return workers_;
    if (owns_workers_) cac_workers_destroy(workers_);
    workers_ = nullptr;
    workers_threads_ = 0;
    owns_workers_ = true;
    if (cac_workers_create(threads, &workers_) == 0) workers_threads_ = threads;
    return workers_;
}

void Library::borrow_workers(cac_workers_t *w, uint32_t threads) {
    if (owns_workers_) cac_workers_destroy(workers_);
    workers_ = w;
    workers_threads_ = w != nullptr ? threads : 0;
    owns_workers_ = false;
}

void read_library_line(int prio, const char *text, FrameResult &r) {
    long v;
    if (prio >= 6) {
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        r.errors.push_back(line);
    } else if (starts(text, "total_count ", v)) {
        r.total_count = v;
    } else if (starts(text, "new edge threshold ", v)) {
        r.decided_threshold = int(v);
    } else if (std::strncmp(text, "blockId ", 8) == 0) {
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
    if (self->tee_) self->tee_(prio, tag, text, self->tee_user_);
    if (self->current_) read_library_line(prio, text, *self->current_);
}

std::string refusal_message(const std::string &input, size_t index, const FrameResult &r, const Tuning &t) {
    std::string msg = input + ": frame " + std::to_string(index) + ": the library refused the frame";
    std::string why;
    for (const std::string &e : r.errors) why += (why.empty() ? "" : "; ") + e;
    if (!why.empty()) msg += " (" + why + ")";
    for (const std::string &e : r.errors)
        if (e == "Gamma error") {
            uint8_t table[256];
            const std::pair<const char *, const Curve *> curves[] = {
                {"--gammaR", &t.gammaR}, {"--gammaG", &t.gammaG}, {"--gammaB", &t.gammaB}};
            for (const auto &[flag, c] : curves)
                if (CalculateInverseGamma(c->packed.data(), table) != 0)
                    msg += std::string("; the ") + flag + " curve cannot be inverted (it falls or has too many steps)";
        }
    return msg;
}

FrameResult Library::process(const FrameView &f, const Tuning &t) {
    FrameResult r;
    cac_args_t a{};
    a.pInY = f.y;
    a.pInC = f.c;
    a.pTmpY = tmp_y_.at_least(f.y_bytes());
    a.pTmpC = tmp_c_.at_least(f.c_bytes());
    a.imageWidth = f.width;
    a.imageHeight = f.height;
    a.Y_stride = f.y_stride;
    a.C_stride = f.c_stride;
    t.fill(a);  // the library uses fewer strips where the frame is narrow
    a.chromaOrder = uint32_t(f.order);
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
    data = nullptr, size = 0;
    void *p = ::mmap(nullptr, std::max<size_t>(n, 1), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, n, MADV_HUGEPAGE);  // fewer page faults; a hint only
    data = static_cast<uint8_t *>(p), size = std::max<size_t>(n, 1);
    return data;
}

Library::Scratch::~Scratch() { release(); }

void Library::Scratch::release() {
    if (data) ::munmap(data, size);
    data = nullptr, size = 0;
}

void Library::release_scratch() {
    tmp_y_.release();
    tmp_c_.release();
}

namespace {

// Planes laid out as a frame's, wherever they are.
struct PlaneRows {
    const uint8_t *y, *c;
    uint32_t y_stride, c_stride;
};

inline uint16_t two_bytes(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Positions of the first `pairs` columns and `crows` rows whose pair or luma block differs
// between a and b (b's geometry). A position's chroma pair and each row of its luma block
// are two bytes at the same offset, so a whole row is one loop the compiler vectorises.
long changed_positions(const PlaneRows &a, const Frame &b, uint32_t pairs, uint32_t crows) {
    const uint32_t whole = std::min(pairs, b.width / 2);  // pairs over two luma columns
    long n = 0;
    for (uint32_t r = 0; r < crows; ++r) {
        const uint8_t *ca = a.c + size_t(r) * a.c_stride, *cb = b.c.data() + size_t(r) * b.c_stride;
        const uint8_t *ya0 = a.y + size_t(2 * r) * a.y_stride, *yb0 = b.y.data() + size_t(2 * r) * b.y_stride;
        // An odd height's last row has one luma row: it stands in for the missing one.
        const bool two = 2 * r + 1 < b.height;
        const uint8_t *ya1 = two ? ya0 + a.y_stride : ya0, *yb1 = two ? yb0 + b.y_stride : yb0;
        long row = 0;
        for (uint32_t x = 0; x < whole; ++x) {
            const size_t i = 2 * size_t(x);
            const uint16_t d = uint16_t((two_bytes(ca + i) ^ two_bytes(cb + i)) | (two_bytes(ya0 + i) ^ two_bytes(yb0 + i)) |
                                        (two_bytes(ya1 + i) ^ two_bytes(yb1 + i)));
            row += d != 0;
        }
        for (uint32_t x = whole; x < pairs; ++x) {  // an odd width's last pair, over one column
            const size_t i = 2 * size_t(x);
            row += ca[i] != cb[i] || ca[i + 1] != cb[i + 1] || ya0[i] != yb0[i] || ya1[i] != yb1[i];
        }
        n += row;
    }
    return n;
}

}  // namespace

long changed_positions(const Frame &a, const Frame &b) {
    return changed_positions(PlaneRows{a.y.data(), a.c.data(), a.y_stride, a.c_stride}, b, b.pairs(), b.crows());
}

long Library::changed_by_last(const Frame &f) const {
    // The scratch planes hold, at the frame's strides, the positions of whole 2x2 blocks
    // as they came in: the only ones the library corrects (an odd width's last column and
    // an odd height's last row stay as they are).
    if (!tmp_y_.data || !tmp_c_.data) return 0;
    return changed_positions(PlaneRows{tmp_y_.data, tmp_c_.data, f.y_stride, f.c_stride}, f, f.width / 2,
                             f.height / 2);
}

}  // namespace cactool
