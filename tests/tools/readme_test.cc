// The outputs that the README prints, against a run of the commands that it says print
// them, so that its figures cannot go stale. A block is marked by the line
//   <!-- output of: cactool ARGS -->
// before its fence; the command runs in an empty folder. Text blocks must match the run
// line for line (a block may leave lines out, not reorder them), with times ("2.03 ms")
// left out of the comparison; JSON blocks must hold the same value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "helpers.h"

using namespace cactool_test;

namespace {

struct Example {
    std::string args, fence, block;
    size_t line;  // of the marker, for messages
};

std::vector<Example> marked_examples(const std::string &text) {
    std::vector<Example> out;
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const std::string open = "<!-- output of: cactool ", close = " -->";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.rfind(open, 0) != 0 || l.size() < open.size() + close.size() ||
            l.compare(l.size() - close.size(), close.size(), close) != 0)
            continue;
        Example e{l.substr(open.size(), l.size() - open.size() - close.size()), "", "", i + 1};
        size_t j = i + 1;
        while (j < lines.size() && lines[j].empty()) ++j;
        if (j < lines.size() && lines[j].rfind("```", 0) == 0) {
            e.fence = lines[j].substr(3);
            for (++j; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j) e.block += lines[j] + "\n";
        }
        out.push_back(e);
    }
    return out;
}

std::string without_times(const std::string &line) {
    static const std::regex ms("[0-9]+(\\.[0-9]+)? ms\\b");
    return std::regex_replace(line, ms, "N ms");
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) v.push_back(without_times(l));
    return v;
}

TEST(Readme, PrintedOutputsAreWhatTheCommandsPrint) {
    const std::vector<uint8_t> bytes = read_bytes(CAC_README);
    ASSERT_FALSE(bytes.empty()) << CAC_README;
    const std::vector<Example> examples = marked_examples(std::string(bytes.begin(), bytes.end()));
    bool demo = false;
    for (const Example &e : examples) {
        SCOPED_TRACE("README.md:" + std::to_string(e.line) + ": cactool " + e.args);
        ASSERT_FALSE(e.block.empty()) << "no fenced block follows the marker";
        demo = demo || e.args == "demo";
        TempDir dir;
        const RunResult r = run_script("cd '" + dir.path() + "' && $T " + e.args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        if (e.fence == "json") {
            EXPECT_EQ(nlohmann::json::parse(e.block), nlohmann::json::parse(r.out)) << r.out;
            continue;
        }
        const std::vector<std::string> want = split_lines(e.block), got = split_lines(r.out);
        size_t at = 0;
        for (const std::string &w : want) {
            while (at < got.size() && got[at] != w) ++at;
            if (at == got.size()) {
                ADD_FAILURE() << "the README prints\n  " << w << "\nwhich the run does not (in this order); it printed\n"
                              << r.out;
                break;
            }
            ++at;
        }
    }
    EXPECT_TRUE(demo) << "the README marks no output of 'cactool demo'";
}

TEST(Readme, MarkedBlocksAreFound) {
    const std::vector<Example> e = marked_examples(
        "text\n<!-- output of: cactool demo --size 64x64 -->\n\n```\na 1.5 ms\nb\n```\n"
        "<!-- output of: cactool tuning -->\n```json\n{}\n```\n<!-- output of: cactool nothing -->\nprose\n");
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].args, "demo --size 64x64");
    EXPECT_EQ(e[0].block, "a 1.5 ms\nb\n");
    EXPECT_EQ(split_lines(e[0].block), (std::vector<std::string>{"a N ms", "b"}));
    EXPECT_EQ(e[1].fence, "json");
    EXPECT_TRUE(e[2].block.empty());
}

}  // namespace
