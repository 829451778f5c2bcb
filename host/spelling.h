// Names typed on the command line that are near one the tool knows: the name it may
// have been meant as. Header-only.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace cactool {

// The name among `names` nearest to `typed` by edit distance (a swap of two neighbours
// is one edit), ignoring case, when it is near enough to be a slip of the keyboard (at
// most a third of its letters); else empty.
inline std::string nearest(const std::string &typed, const std::vector<std::string> &names) {
    auto lower = [](std::string x) {
        for (char &c : x) c = char(std::tolower(static_cast<unsigned char>(c)));
        return x;
    };
    const std::string a = lower(typed);
    std::string best;
    size_t best_d = std::max<size_t>(1, a.size() / 3) + 1;
    for (const std::string &name : names) {
        const std::string b = lower(name);
        // Optimal string alignment: insertions, deletions, substitutions and swaps.
        std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
        for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
        for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
        for (size_t i = 1; i <= a.size(); ++i)
            for (size_t j = 1; j <= b.size(); ++j) {
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        if (d[a.size()][b.size()] < best_d) best_d = d[a.size()][b.size()], best = name;
    }
    return best;
}

// " (did you mean NAME?)" with the nearest of `names`, or empty when none is near.
inline std::string did_you_mean(const std::string &typed, const std::vector<std::string> &names) {
    const std::string near = nearest(typed, names);
    return near.empty() ? "" : " (did you mean " + near + "?)";
}

}  // namespace cactool
