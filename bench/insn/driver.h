// Shared pieces of the kernel drivers for scripts/insn-count.sh.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cac_insn {

// One form of a kernel, by the name the driver is given.
template <typename Fn>
struct Form {
    const char *name;
    Fn fn;
};

// Arguments FORM WIDTH HEIGHT REPS; prints the usage and returns false when
// they do not parse or FORM is not among `forms` (null entries are skipped).
template <typename Fn, size_t N>
bool parse(int argc, char **argv, const Form<Fn> (&forms)[N], Fn &fn, int &w, int &h, int &reps) {
    fn = nullptr;
    if (argc == 5)
        for (const Form<Fn> &f : forms)
            if (f.fn != nullptr && std::strcmp(f.name, argv[1]) == 0) fn = f.fn;
    w = argc == 5 ? std::atoi(argv[2]) : 0;
    h = argc == 5 ? std::atoi(argv[3]) : 0;
    reps = argc == 5 ? std::atoi(argv[4]) : -1;
    if (fn == nullptr || w < 2 || h < 2 || reps < 0) {
        std::fprintf(stderr, "usage: %s", argv[0]);
        for (const Form<Fn> &f : forms)
            if (f.fn != nullptr) std::fprintf(stderr, "%s%s", &f == forms ? " " : "|", f.name);
        std::fprintf(stderr, " WIDTH HEIGHT REPS\n");
        return false;
    }
    return true;
}

// Pseudo-random bytes, four per step: the set-up is counted too (and
// subtracted), so it is kept short.
inline void fill(std::vector<uint8_t> &bytes) {
    uint32_t x = 12345;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        x = x * 1664525u + 1013904223u;
        std::memcpy(&bytes[i], &x, 4);
    }
}

}  // namespace cac_insn
