// What a run reads and writes: no output replaces an input or another output, a worker
// killed outright leaves nothing behind, a pipe whose reader leaves is reported, and the
// JSON files and names the tool is given are checked before they are used.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <thread>

#include "helpers.h"
#include "io.h"
#include "sample.h"

extern char **environ;

using namespace cactool;
using namespace cactool_test;

namespace {

std::string q(const std::string &s) { return "'" + s + "'"; }

void write_frame(const std::string &path, uint32_t w, uint32_t h, double shift) {
    auto wr = open_writer(path, kind_of(path, "", "test").kind, {});
    wr->write(render(chart_scene(w, h), w, h, shift, ChromaOrder::CrCb), "");
    wr->commit();
}

// A raw NV21 clip of the chart, 96x64, `frames` frames (9216 bytes each).
void write_clip(const std::string &path, int frames) {
    auto wr = open_writer(path, Kind::Raw, {});
    for (int i = 0; i < frames; ++i) wr->write(render(chart_scene(96, 64), 96, 64, 1.0 + 0.1 * i, ChromaOrder::CrCb), "");
    wr->commit();
}

std::string text_of(const std::string &path) {
    const std::vector<uint8_t> b = read_bytes(path);
    return {b.begin(), b.end()};
}

}  // namespace

TEST(RunFiles, NoOutputReplacesAnInputOrAnotherOutput) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    write_frame(d + "x.y4m", 96, 64, 1.5);
    write_frame(d + "c.png", 96, 64, 1.5);
    std::ofstream(d + "lens.json") << R"({"version": 1, "red": {"k1": 0.001}, "blue": {"k1": -0.001}})";
    std::ofstream(d + "my.json") << R"({"lumaTH": 100})";
    ASSERT_EQ(::link((d + "x.y4m").c_str(), (d + "hard.y4m").c_str()), 0);
    ASSERT_EQ(::symlink("x.y4m", (d + "soft.y4m").c_str()), 0);
    ::mkdir((d + "demo").c_str(), 0755);
    std::ofstream(d + "demo/mask.png") << R"({"lumaTH": 100})";  // a tuning file where demo writes
    const std::vector<std::string> kept = {"x.y4m", "c.png", "lens.json", "my.json", "demo/mask.png"};
    std::map<std::string, std::vector<uint8_t>> before;
    for (const std::string &f : kept) before[f] = read_bytes(d + f);
    const std::string x = q(d + "x.y4m") + " ";
    const struct {
        std::string args, message;
    } cases[] = {
        // A side output over the input, or over the main output.
        {"correct " + x + q(d + "o.y4m") + " --stats-json " + q(d + "x.y4m"), "--stats-json " + d + "x.y4m would replace the input"},
        {"correct " + x + q(d + "o.y4m") + " --mask " + q(d + "x.y4m"), "--mask " + d + "x.y4m would replace the input"},
        {"correct " + x + q(d + "o.y4m") + " --compare " + q(d + "./x.y4m"), "would replace the input " + d + "x.y4m"},
        {"correct " + x + q(d + "o.y4m") + " --stats-json " + q(d + "o.y4m"), "are the same file: one would be lost"},
        {"correct " + x + q(d + "o.y4m") + " --mask " + q(d + "m.png") + " --compare " + q(d + "./m.png"),
         "--compare " + d + "./m.png and --mask " + d + "m.png are the same file"},
        // The main output over the input: by name, hard link, symbolic link.
        {"correct " + x + q(d + "./x.y4m"), "the output " + d + "./x.y4m would replace the input"},
        {"correct " + x + q(d + "hard.y4m"), "the output " + d + "hard.y4m would replace the input"},
        {"correct " + x + q(d + "soft.y4m"), "the output " + d + "soft.y4m would replace the input"},
        // The files that the flags read.
        {"correct " + x + q(d + "o.y4m") + " --lateral " + q(d + "lens.json") + " --stats-json " + q(d + "lens.json"),
         "would replace --lateral " + d + "lens.json"},
        {"correct " + x + q(d + "o.y4m") + " --tuning " + q(d + "my.json") + " --mask " + q(d + "my.json"),
         "would replace --tuning " + d + "my.json"},
        // A folder of outputs: one over its input, and a statistics file over an output in a
        // folder not yet made (which is not made).
        {x + "-o " + q(dir.path()) + " --stats-json " + q(d + "s.json"), "the output " + d + "x.y4m would replace the input"},
        {x + "-o " + q(d + "new") + " --stats-json " + q(d + "new/./x.y4m"), "are the same file: one would be lost"},
        {x + "-o " + q(d + "new2") + " --stats-json " + q(d + "x.y4m"), "--stats-json " + d + "x.y4m would replace the input"},
        {"correct " + x + "- --output-format y4m --mask -", "--mask -: the output already goes to standard output"},
        {"correct " + x + q(d + "o.y4m") + " --mask " + q(dir.path()), "--mask " + dir.path() + ": is a folder"},
        // The other commands that write files.
        {"calibrate " + q(d + "c.png") + " -o " + q(d + "c.png"), "-o " + d + "c.png would replace the input " + d + "c.png"},
        {"sample " + q(d + "s.png") + " --clean " + q(d + "./s.png"), "are the same file: one would be lost"},
        {"demo --size 64x64 --out " + q(d + "demo") + " --tuning " + q(d + "demo/mask.png"),
         "--out " + d + "demo/mask.png would replace --tuning"},
    };
    for (const auto &c : cases) {
        const std::string args = c.args.rfind("correct", 0) == 0 || c.args.rfind("calibrate", 0) == 0 ||
                                         c.args.rfind("sample", 0) == 0 || c.args.rfind("demo", 0) == 0
                                     ? c.args
                                     : "correct " + c.args;
        const RunResult r = run_tool(args, dir);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << args << "\n" << r.err;
        for (const std::string &f : kept) EXPECT_EQ(read_bytes(d + f), before[f]) << f << " changed by " << args;
        for (const char *made : {"o.y4m", "m.png", "s.json", "s.png", "new", "new2", "demo/before.png"})
            EXPECT_FALSE(exists(d + made)) << made << " made by " << args;
    }
    EXPECT_TRUE(read_bytes(d + "hard.y4m") == before["x.y4m"] && read_bytes(d + "soft.y4m") == before["x.y4m"]);

    // Streams are never replaced: several outputs to /dev/null, the output to /dev/stdout.
    RunResult r = run_tool("correct " + x + q(d + "o.y4m") + " --mask /dev/null --compare /dev/null --stats-json /dev/null", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_script("$T correct " + x + "/dev/stdout --output-format y4m --stats-json /dev/null | cmp - " + q(d + "o.y4m"), dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = run_script("cat " + x + "| $T correct - - --format y4m --output-format y4m | cmp - " + q(d + "o.y4m"), dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// A worker killed outright, as the out-of-memory killer does, while it writes its output:
// the parent removes the worker's temporary file, names the signal and exits 2. The
// input is a FIFO that gives one frame and then waits, so the worker is caught at the
// same point on every run.
TEST(Batch, AWorkerKilledOutrightLeavesNothingAndIsNamed) {
    TempDir dir;
    write_clip(dir / "one.nv21", 1);
    write_clip(dir / "b.nv21", 2);
    const std::string fifo = dir / "f.nv21", out = dir / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string err = dir / "err.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {CACTOOL_PATH, "correct", dir / "b.nv21", fifo, "-o", out, "--size", "96x64", "--jobs", "2"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t tool = 0;
    ASSERT_EQ(posix_spawn(&tool, CACTOOL_PATH, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // A failed expectation below stops the tool (and its workers with it) rather than leave it waiting.
    struct Reaper {
        pid_t &pid;
        ~Reaper() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{tool};
    // Opened once the worker has opened it to read (ENXIO until then); never waits for
    // a tool that ended early.
    int feed = -1;
    for (int i = 0; i < 3000 && feed < 0; ++i) {
        feed = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (feed < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(feed, 0) << text_of(err);
    ASSERT_EQ(::fcntl(feed, F_SETFL, 0), 0);
    const std::vector<uint8_t> frame = read_bytes(dir / "one.nv21");
    ASSERT_EQ(::write(feed, frame.data(), frame.size()), ssize_t(frame.size()));
    // The worker has begun its output once its temporary file is there.
    auto temporary = [&] {
        for (const std::string &name : TempDir::entries_of(out))
            if (name.rfind(".f.nv21.", 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 3000 && !temporary(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(temporary()) << "the worker should have begun its output";
    // The worker is the child of the tool that has the FIFO open.
    pid_t worker = 0;
    for (const std::string &task : TempDir::entries_of("/proc/" + std::to_string(tool) + "/task")) {
        std::ifstream children("/proc/" + std::to_string(tool) + "/task/" + task + "/children");
        for (pid_t pid; children >> pid;) {
            for (const std::string &fd : TempDir::entries_of("/proc/" + std::to_string(pid) + "/fd")) {
                char target[4096];
                const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, size_t(n)) == fifo) worker = pid;
            }
        }
    }
    ASSERT_GT(worker, 0) << "no worker holds " << fifo;
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    ::close(feed);
    int st = 0;
    ASSERT_EQ(::waitpid(tool, &st, 0), tool);
    tool = 0;
    ASSERT_TRUE(WIFEXITED(st));
    const std::string e = text_of(err);
    EXPECT_EQ(WEXITSTATUS(st), 2) << e;
    EXPECT_NE(e.find(fifo + ": the process correcting it was killed by SIGKILL"), std::string::npos) << e;
    EXPECT_NE(e.find(" frames, 1 failed (" + fifo + ": killed by SIGKILL)"), std::string::npos) << e;
    EXPECT_EQ(TempDir::entries_of(out), std::vector<std::string>{"b.nv21"}) << "the killed worker's file is removed";
}

// A pipe whose reader leaves before the end: a message and status 2, not a silent 141;
// in a folder of outputs, that file's failure. The output (30 frames, 276 KB) is larger
// than a pipe holds, so the reader always leaves before it is written.
TEST(Outputs, APipeWhoseReaderLeavesIsReported) {
    TempDir dir;
    write_clip(dir / "clip.nv21", 30);
    write_clip(dir / "b.nv21", 1);
    ASSERT_EQ(::mkfifo((dir / "p").c_str(), 0644), 0);
    RunResult r = run_script("head -c 100 " + q(dir / "p") + " > /dev/null &\n$T correct " + q(dir / "clip.nv21") +
                                 " - --size 96x64 --output-format nv21 > " + q(dir / "p") + "; echo status $?",
                             dir);
    EXPECT_EQ(r.out, "status 2\n") << r.err;
    EXPECT_NE(r.err.find("standard output: cannot write: the reader of the pipe left before the end (broken pipe)"),
              std::string::npos)
        << r.err;
    // Text on standard output as well: the --stats lines of a clip of 1000 frames (80 KB).
    write_clip(dir / "long.nv21", 1);
    {
        std::vector<uint8_t> many;
        const std::vector<uint8_t> one = read_bytes(dir / "long.nv21");
        for (int i = 0; i < 1000; ++i) many.insert(many.end(), one.begin(), one.end());
        write_bytes(dir / "long.nv21", many);
    }
    r = run_script("head -c 100 " + q(dir / "p") + " > /dev/null &\n$T correct " + q(dir / "long.nv21") + " " +
                       q(dir / "long-out.nv21") + " --size 96x64 --lateral off --stats > " + q(dir / "p") +
                       "; echo status $?",
                   dir);
    EXPECT_EQ(r.out, "status 2\n") << r.err;
    EXPECT_NE(r.err.find("standard output: cannot write: the reader of the pipe left"), std::string::npos) << r.err;

    // In a folder: the FIFO's file fails with its reason, the other is written.
    ::mkdir((dir / "out").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "out/clip.nv21").c_str(), 0644), 0);
    r = run_script("head -c 100 " + q(dir / "out/clip.nv21") + " > /dev/null &\n$T correct " + q(dir / "clip.nv21") +
                       " " + q(dir / "b.nv21") + " -o " + q(dir / "out") + " --size 96x64",
                   dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(dir / "out/clip.nv21: cannot write: the reader of the pipe left before the end"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" frames, 1 failed (" + dir / "clip.nv21" + ")"), std::string::npos) << r.err;
    EXPECT_TRUE(exists(dir / "out/b.nv21"));
}

TEST(JsonFiles, FoldersEmptyNamesAndOversizedFilesAreRefusedByName) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    write_frame(d + "x.nv21", 64, 48, 1.5);
    {
        std::ofstream(d + "deep.json") << std::string(3000000, '[');
        std::ofstream(d + "nested.json") << "{\"rGain\": " << std::string(65, '[') << std::string(65, ']') << "}";
        std::ofstream(d + "fine.json") << "{\"rGain\": " << std::string(40, '[') << std::string(40, ']') << "}";
        std::ofstream(d + "spaces.json") << "{\"lumaTH\": 100" << std::string(1 << 20, ' ') << "}";
        std::ofstream(d + "lens.json") << "{\"version\": 1, \"red\": {\"k1\": 0}, \"blue\": {\"k1\": 0}, \"x\": \""
                                       << std::string(200, '[') << "\"}";
        std::ofstream(d + "grid.json") << std::string(100, '[');
    }
    ::mkdir((d + "dir").c_str(), 0755);
    const std::string c = "correct " + q(d + "x.nv21") + " " + q(d + "o.nv21") + " --size 64x48 ";
    const struct {
        std::string args, message;
    } cases[] = {
        {c + "--lateral " + q(d + "dir"), "--lateral " + d + "dir: is a folder, not a lens model"},
        {c + "--tuning " + q(d + "dir"), "--tuning " + d + "dir: is a folder, not a tuning file"},
        {"demo --out " + q(d + "demo") + " --lateral " + q(d + "dir"), "--lateral " + d + "dir: is a folder"},
        {c + "--lateral ''", "--lateral: an empty name: expected auto, off or a lens model file"},
        {"evaluate --width 64 --shifts 0 --lateral ''", "--lateral: an empty name"},
        {c + "--tuning ''", "--tuning: an empty name"},
        {c + "--mask ''", "--mask: an empty name"},
        {c + "--stats-json ''", "--stats-json: an empty name"},
        {"calibrate " + q(d + "x.nv21") + " --size 64x48 -o ''", "--output: an empty name"},
        {c + "--tuning " + q(d + "deep.json"), "--tuning " + d + "deep.json: larger than 1048576 bytes (1 MiB)"},
        {c + "--tuning " + q(d + "spaces.json"), "larger than 1048576 bytes"},
        {c + "--tuning " + q(d + "nested.json"), d + "nested.json: nested deeper than 64 levels"},
        {c + "--tuning " + q(d + "fine.json"), d + "fine.json: rGain: expected an integer"},
        {c + "--rGain " + std::string(100, '['), "--rGain: nested deeper than 64 levels"},
        {c + "--lateral " + q(d + "lens.json"), "lens.json: x: unknown model value"},  // brackets in a string
        {"evaluate --width 64 --shifts 0 --grid " + q(d + "grid.json"), d + "grid.json: nested deeper than 64 levels"},
        {"evaluate --width 64 --shifts 0 --grid " + q(d + "dir"), "--grid " + d + "dir: is a folder"},
    };
    for (const auto &k : cases) {
        const RunResult r = run_tool(k.args, dir);
        EXPECT_EQ(r.status, 2) << k.args << "\n" << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << k.args << "\n" << r.err;
        EXPECT_EQ(r.err.find("basic_filebuf"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(d + "o.nv21")) << k.args;
    }
    // The refusal costs no memory: 3 MB of "[" is refused before it is parsed.
    if (!kAddressSanitizer) {
        const RunResult r = run_script("ulimit -v 200000; $T " + c + "--tuning " + q(d + "deep.json"), dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("larger than 1048576 bytes"), std::string::npos) << r.err;
    }
}

// Captures that give no model: status 1 with the reason, and no model unless asked.
TEST(LateralCli, CalibrateWritesNoIdentityUnlessAsked) {
    TempDir dir;
    const std::string d = dir.path() + "/";
    write_bytes(d + "flat.nv21", std::vector<uint8_t>(64 * 48 * 3 / 2, 128));  // no edges at all
    write_frame(d + "clean.png", 96, 64, 0);  // edges, but no magnification anywhere near the corners
    for (const std::string &in : {q(d + "flat.nv21") + " --size 64x48", q(d + "clean.png")}) {
        RunResult r = run_tool("calibrate " + in + " -o " + q(d + "m.json"), dir);
        EXPECT_EQ(r.status, 1) << in << "\n" << r.err;
        EXPECT_NE(r.err.find("the captures give no lens model: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no model is written (--allow-identity writes the identity)"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(d + "m.json"));
        r = run_tool("calibrate " + in, dir);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "") << "nothing on standard output either";
    }
    RunResult r = run_tool("calibrate " + q(d + "flat.nv21") + " --size 64x48", dir);
    EXPECT_NE(r.err.find("no edge points were found"), std::string::npos) << r.err;
    r = run_tool("calibrate " + q(d + "flat.nv21") + " --size 64x48 --allow-identity -o " + q(d + "m.json"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the identity is written, as --allow-identity asks"), std::string::npos) << r.err;
    const nlohmann::json j = nlohmann::json::parse(text_of(d + "m.json"));
    EXPECT_EQ(j["confidence"]["accepted"], false);
    EXPECT_EQ(j["red"]["k1"], 0.0);
    EXPECT_NE(run_tool("calibrate --help", dir).out.find("--allow-identity"), std::string::npos);
}
