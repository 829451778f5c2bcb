// The README against the tool, so that it cannot go stale:
// - the outputs it prints, against a run of the commands that it says print them. A block is
//   marked by the line
//     <!-- output of: cactool ARGS -->
//   before its fence; the command runs in an empty folder. Text blocks must match the run
//   line for line (a block may leave lines out, not reorder them), with times ("2.03 ms")
//   left out of the comparison; JSON blocks must hold the same value.
// - every command of its shell blocks, run in order in one folder against the build's
//   cactool, except those that kSkipped lists.
// - its links and those of docs/, to files and headings that exist; and docs/'s marked blocks,
//   which scripts/docs-tables.sh rewrites (their commands are benchmarks and evaluations,
//   too slow and too noisy to compare here), are well formed, and the script rewrites them.
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <set>
#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "helpers.h"

using namespace cactool_test;

namespace {

const std::string kRoot = [] {
    const std::string readme = CAC_README;
    return readme.substr(0, readme.rfind('/'));
}();

std::string read_text(const std::string &path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// docs/*.md, sorted.
std::vector<std::string> doc_pages() {
    std::vector<std::string> pages;
    for (const std::string &name : TempDir::entries_of(kRoot + "/docs"))
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) pages.push_back(name);
    std::sort(pages.begin(), pages.end());
    return pages;
}

struct Example {
    std::string args, fence, block;
    size_t line;  // of the marker, for messages
    bool closed;  // the fence after the marker ends before the text does
};

// Blocks marked "<!-- output of: PREFIX... -->"; args is the rest of the command.
std::vector<Example> marked_examples(const std::string &text, const std::string &prefix = "cactool ") {
    std::vector<Example> out;
    const std::vector<std::string> lines = lines_of(text);
    const std::string open = "<!-- output of: " + prefix, close = " -->";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.rfind(open, 0) != 0 || l.size() < open.size() + close.size() ||
            l.compare(l.size() - close.size(), close.size(), close) != 0)
            continue;
        Example e{l.substr(open.size(), l.size() - open.size() - close.size()), "", "", i + 1, false};
        size_t j = i + 1;
        while (j < lines.size() && lines[j].empty()) ++j;
        if (j < lines.size() && lines[j].rfind("```", 0) == 0) {
            e.fence = lines[j].substr(3);
            for (++j; j < lines.size() && lines[j].rfind("```", 0) != 0; ++j) e.block += lines[j] + "\n";
            e.closed = j < lines.size();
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
        "<!-- output of: cactool tuning -->\n```json\n{}\n```\n<!-- output of: cactool nothing -->\nprose\n"
        "<!-- output of: cactool open -->\n```\nnever closed\n");
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].args, "demo --size 64x64");
    EXPECT_EQ(e[0].block, "a 1.5 ms\nb\n");
    EXPECT_EQ(split_lines(e[0].block), (std::vector<std::string>{"a N ms", "b"}));
    EXPECT_TRUE(e[0].closed);
    EXPECT_EQ(e[1].fence, "json");
    EXPECT_TRUE(e[2].block.empty());
    EXPECT_FALSE(e[3].closed);
}

// A fenced block of a Markdown text, and the comment line before it (blank lines between).
struct Fenced {
    std::string info, marker;
    std::vector<std::pair<size_t, std::string>> lines;  // line number, text
};

std::vector<Fenced> fenced_blocks(const std::string &text) {
    const std::vector<std::string> lines = lines_of(text);
    std::vector<Fenced> out;
    std::string comment;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (l.rfind("```", 0) == 0) {
            Fenced f{l.substr(3), comment, {}};
            for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) f.lines.push_back({i + 1, lines[i]});
            out.push_back(f);
            comment.clear();
        } else if (l.rfind("<!--", 0) == 0) {
            comment = l;
        } else if (!l.empty()) {
            comment.clear();
        }
    }
    return out;
}

std::string trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The commands of a shell block with their first line: continued lines joined, comments and
// blank lines left out.
std::vector<std::pair<size_t, std::string>> shell_commands(const Fenced &f) {
    std::vector<std::pair<size_t, std::string>> out;
    std::string command;
    size_t at = 0;
    for (const auto &[n, text] : f.lines) {
        const std::string t = trim(text);
        if (command.empty()) {
            if (t.empty() || t[0] == '#') continue;
            at = n;
        }
        if (!t.empty() && t.back() == '\\') {
            command += trim(t.substr(0, t.size() - 1)) + " ";
            continue;
        }
        command += t;
        out.push_back({at, command});
        command.clear();
    }
    if (!command.empty()) out.push_back({at, command});
    return out;
}

// The README's commands that are not run here, by how they begin, and why. Every other line
// of its shell blocks runs.
struct Skip {
    const char *prefix, *why;
};
constexpr Skip kSkipped[] = {
    {"./scripts/", "sets up, builds and tests this tree; CI runs ./scripts/test.sh"},
    {"scripts/", "sets up, builds and tests this tree; CI runs ./scripts/test.sh"},
    {"sudo ", "installs packages"},
    {"apt-get ", "installs packages"},
    {"python3 -m venv ", "the pip install test (python/tests/pip_install.py) runs it"},
    {"~/cac-env/bin/pip ", "the pip install test (python/tests/pip_install.py) runs it"},
    {"cmake ", "builds or installs this tree"},
    {"ctest ", "runs these tests"},
    {"gst-launch-1.0 v4l2src ", "needs a camera"},
    {"gst-launch-1.0 libcamerasrc ", "needs a camera"},
};

// A block marked "<!-- ... run by tests/... -->" (the ffmpeg pipelines, run by ffmpeg_test.cc,
// and the element's, by gst_test.cc) is run by that test, with the inputs it makes.
bool run_elsewhere(const std::string &marker) {
    return marker.rfind("<!-- ", 0) == 0 && marker.find(": run by tests/") != std::string::npos;
}

TEST(Readme, ShellCommandsRun) {
    TempDir dir;
    // cactool by the name the README gives it, the build's binary.
    const std::string bin = dir / ".bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(CACTOOL_PATH, (bin + "/cactool").c_str()), 0);
    size_t ran = 0;
    for (const Fenced &f : fenced_blocks(read_text(CAC_README))) {
        // Printed outputs, compared above, and blocks that other tests run.
        if (f.marker.rfind("<!-- output of: ", 0) == 0 || run_elsewhere(f.marker)) continue;
        if (f.info == "python" || f.info == "c" || f.info == "json" || f.info == "text") continue;
        if (!f.lines.empty() && f.info != "" && f.info != "sh" && f.info != "bash") {
            ADD_FAILURE() << "README.md:" << f.lines[0].first - 1 << ": a block of '" << f.info
                          << "': mark shell as sh, anything else as text";
            continue;
        }
        for (const auto &[line, command] : shell_commands(f)) {
            // The program, after any assignments to the environment (NAME=value ... program).
            static const std::regex assignments("^([A-Za-z_][A-Za-z0-9_]*=[^ ]* +)*");
            const std::string program = std::regex_replace(command, assignments, "", std::regex_constants::format_first_only);
            const Skip *skip = nullptr;
            for (const Skip &s : kSkipped)
                if (program.rfind(s.prefix, 0) == 0) skip = &s;
            if (skip) {
                std::cout << "README.md:" << line << ": not run (" << skip->why << "): " << command << "\n";
                continue;
            }
            const std::string body = "set -e -o pipefail\n" + command + "\n";
            write_bytes(dir / ".command.sh", std::vector<uint8_t>(body.begin(), body.end()));
            const RunResult r = run_script(
                "cd '" + dir.path() + "' && PATH='" + bin + "':\"$PATH\" T=cactool bash .command.sh </dev/null", dir);
            EXPECT_EQ(r.status, 0) << "README.md:" << line << ": " << command << "\n" << r.err;
            ++ran;
        }
    }
    EXPECT_GT(ran, 0u) << "no command of the README ran";
}

TEST(Readme, ShellCommandsAreSplitAsTheShellReadsThem) {
    const std::vector<Fenced> f = fenced_blocks(
        "<!-- a note -->\n\n```sh\n# comment\ncactool a \\\n    --b\n\ncactool c  # why\n```\nprose\n```python\nx\n```\n");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].marker, "<!-- a note -->");
    EXPECT_EQ(f[1].marker, "");
    EXPECT_EQ(f[1].info, "python");
    const auto c = shell_commands(f[0]);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], (std::pair<size_t, std::string>{5, "cactool a --b"}));
    EXPECT_EQ(c[1], (std::pair<size_t, std::string>{8, "cactool c  # why"}));
    EXPECT_TRUE(run_elsewhere("<!-- ffmpeg pipelines: run by tests/tools/ffmpeg_test.cc -->"));
    EXPECT_TRUE(run_elsewhere("<!-- gst pipelines: run by tests/gst/gst_test.cc -->"));
    EXPECT_FALSE(run_elsewhere("<!-- a note -->"));
}

// GitHub's anchor of a heading: lower case, spaces to '-', other punctuation but '-' and '_'
// dropped.
std::string anchor_of(const std::string &heading) {
    std::string a;
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            a += char(std::tolower(c));
        } else if (c == ' ') {
            a += '-';
        }
    }
    return a;
}

std::set<std::string> anchors_of(const std::string &text) {
    std::set<std::string> out;
    bool fenced = false;
    for (const std::string &l : lines_of(text)) {
        if (l.rfind("```", 0) == 0) fenced = !fenced;
        if (fenced || l.empty() || l[0] != '#') continue;
        const size_t text_at = l.find_first_not_of('#');
        if (text_at != std::string::npos && l[text_at] == ' ') out.insert(anchor_of(l.substr(text_at + 1)));
    }
    return out;
}

TEST(Docs, LinksReachFilesAndHeadings) {
    std::vector<std::string> pages{CAC_README};
    for (const std::string &p : doc_pages()) pages.push_back(kRoot + "/docs/" + p);
    static const std::regex link("\\]\\(([^)\\s]+)\\)");
    for (const std::string &page : pages) {
        const std::string text = read_text(page), folder = page.substr(0, page.rfind('/'));
        for (auto m = std::sregex_iterator(text.begin(), text.end(), link); m != std::sregex_iterator(); ++m) {
            const std::string target = (*m)[1];
            if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) continue;
            SCOPED_TRACE(page + ": " + target);
            const size_t hash = target.find('#');
            const std::string file = hash == std::string::npos ? target : target.substr(0, hash);
            const std::string path = file.empty() ? page : folder + "/" + file;
            ASSERT_EQ(::access(path.c_str(), R_OK), 0) << "no such file";
            if (hash != std::string::npos) {
                EXPECT_EQ(anchors_of(read_text(path)).count(target.substr(hash + 1)), 1u) << "no such heading";
            }
        }
    }
}

TEST(Docs, AnchorsAreGitHubs) {
    EXPECT_EQ(anchor_of("The gate of `--lateral auto`"), "the-gate-of---lateral-auto");
    EXPECT_EQ(anchor_of("Lateral realignment: `cac_lateral.h`"), "lateral-realignment-cac_lateralh");
    EXPECT_EQ(anchors_of("# A\n```\n# not a heading\n```\n## B, c\n#hashtag\n"),
              (std::set<std::string>{"a", "b-c"}));
}

TEST(Docs, MarkedBlocksAreWellFormed) {
    size_t marked = 0;
    for (const std::string &page : doc_pages()) {
        for (const Example &e : marked_examples(read_text(kRoot + "/docs/" + page), "")) {
            EXPECT_TRUE(e.closed) << "docs/" << page << ":" << e.line << ": no closed fenced block follows the marker";
            ++marked;
        }
    }
    EXPECT_GT(marked, 0u) << "docs/ marks no block for scripts/docs-tables.sh";
}

// The script on a page of its own: a block whose command succeeds takes its output, one
// whose command fails keeps what it held, and -k leaves the others alone.
TEST(Docs, TheScriptRewritesMarkedBlocks) {
    TempDir dir;
    const std::string page = dir / "page.md";
    auto write_page = [&] {
        const std::string text =
            "# Page\n<!-- output of: cactool tuning --edgeTH 12 -->\n\n```json\nstale\n```\nkept\n"
            "<!-- output of: cactool nonsense -->\n```\nold\n```\n"
            "<!-- output of: printf 'x\\ny\\n' -->\n```text\nz\n```\nend\n";
        write_bytes(page, std::vector<uint8_t>(text.begin(), text.end()));
    };
    const std::string tool = CACTOOL_PATH;
    const std::string build = tool.substr(0, tool.rfind('/', tool.rfind('/') - 1));
    const std::string script = "BUILD='" + build + "' bash '" + kRoot + "/scripts/docs-tables.sh' --no-build ";

    write_page();
    RunResult r = run_script(script + "'" + page + "'", dir);
    EXPECT_EQ(r.status, 1) << "a command failed: the script says so" << r.err;
    std::string text = read_text(page);
    const std::vector<Example> e = marked_examples(text, "");
    ASSERT_EQ(e.size(), 3u) << text;
    EXPECT_EQ(e[0].fence, "json");
    EXPECT_EQ(nlohmann::json::parse(e[0].block)["threshold"]["edgeTH"], 12) << text;
    EXPECT_EQ(e[1].block, "old\n");
    EXPECT_EQ(e[2].fence, "text");
    EXPECT_EQ(e[2].block, "x\ny\n");
    EXPECT_EQ(text.rfind("# Page\n<!-- output of: cactool tuning --edgeTH 12 -->\n\n```json\n{", 0), 0u) << text;
    EXPECT_NE(text.find("```\nkept\n<!--"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 8), "```\nend\n") << text;

    write_page();
    r = run_script(script + "-k printf '" + page + "'", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Example> only = marked_examples(read_text(page), "");
    ASSERT_EQ(only.size(), 3u);
    EXPECT_EQ(only[0].block, "stale\n");
    EXPECT_EQ(only[2].block, "x\ny\n");
}

}  // namespace
