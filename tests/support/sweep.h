// Full sweeps or their emulated subsets. Under an emulator (cross builds) the
// statistical sweeps of the slowest tests run a few of their cases, enough to
// take the library's ARM code paths through the same behaviour; the host runs
// them all, and so does an emulated run with CAC_TEST_FULL=1 (ctest's label
// `full`, which CI runs).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace cac_test {

inline bool full_sweep() {
#ifdef CAC_TEST_EMULATED
    const char *v = std::getenv("CAC_TEST_FULL");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
#else
    return true;
#endif
}

// All the cases in a full sweep, else those at the `emulated` indexes.
template <class T, size_t N>
std::vector<T> sweep(const T (&all)[N], std::initializer_list<size_t> emulated) {
    if (full_sweep()) return std::vector<T>(all, all + N);
    std::vector<T> some;
    for (size_t i : emulated)
        if (i < N) some.push_back(all[i]);
    return some;
}

}  // namespace cac_test
