// Outputs and inputs that are not plain files, signals and failing allocations: the
// tool writes where it is told, reads what it is given, and leaves nothing behind.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

#include "helpers.h"
#include "args.h"
#include "io.h"
#include "sample.h"

using namespace cactool;
using namespace cactool_test;

namespace {

void write_frame(const std::string &path, const Frame &f) {
    auto wr = open_writer(path, kind_of(path, "", "--output-format").kind, {});
    wr->write(f, "");
    wr->commit();
}

// The fringed chart, NV21, and the tool's correction of it as a file.
struct Sample {
    TempDir dir;
    std::string in = dir / "in.nv21", expected = dir / "expected.nv21";
    std::vector<uint8_t> corrected;
    Sample() {
        write_frame(in, render(chart_scene(64, 48), 64, 48, 2.0, ChromaOrder::CrCb));
        const RunResult r = run_tool("correct '" + in + "' '" + expected + "' --size 64x48", dir);
        EXPECT_EQ(r.status, 0) << r.err;
        corrected = read_bytes(expected);
    }
    std::string q(const std::string &name) const { return "'" + dir / name + "'"; }
    // Names in the folder besides the input and the expected output.
    std::vector<std::string> others() const {
        std::vector<std::string> v;
        for (const std::string &e : dir.entries())
            if (e != "in.nv21" && e != "expected.nv21") v.push_back(e);
        return v;
    }
};

bool is_link(const std::string &p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_fifo(const std::string &p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

TEST(Outputs, ALinkKeepsPointingAtTheFileThatIsReplaced) {
    Sample s;
    ::mkdir((s.dir / "sub").c_str(), 0755);
    write_bytes(s.dir / "sub/real.nv21", {'o', 'l', 'd'});
    ASSERT_EQ(::symlink("sub/real.nv21", (s.dir / "link.nv21").c_str()), 0);
    ASSERT_EQ(::symlink("sub/new.nv21", (s.dir / "dangling.nv21").c_str()), 0);
    for (const char *link : {"link.nv21", "dangling.nv21"}) {
        const RunResult r = run_tool("correct " + s.q("in.nv21") + " " + s.q(link) + " --size 64x48", s.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_link(s.dir / link)) << link;
        EXPECT_EQ(read_bytes(s.dir / link), s.corrected) << link;
    }
    EXPECT_EQ(read_bytes(s.dir / "sub/real.nv21"), s.corrected);
    EXPECT_EQ(read_bytes(s.dir / "sub/new.nv21"), s.corrected);
    EXPECT_EQ(s.others().size(), 3u) << "no temporary file is left beside the links or their files";
}

TEST(Outputs, StreamsAndFifosAreWrittenStraightThrough) {
    Sample s;
    const std::string in = s.q("in.nv21");
    const std::string n = std::to_string(s.corrected.size());
    // Standard output and /dev/stdout into another process.
    for (const char *out : {"-", "/dev/stdout"}) {
        const RunResult r = run_script("$T correct " + in + " " + out + " --size 64x48 --output-format nv21 | wc -c", s.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::stoul(r.out), s.corrected.size()) << out;
        const RunResult c = run_script("$T correct " + in + " " + out + " --size 64x48 --output-format nv21 | cmp - " +
                                           s.q("expected.nv21"),
                                       s.dir);
        EXPECT_EQ(c.status, 0) << out << " " << c.out << c.err;
    }
    // Standard output redirected to a file, appending: written through, not replaced.
    write_bytes(s.dir / "log.bin", {'o', 'l', 'd'});
    for (const char *out : {"/dev/stdout", "/dev/fd/1"}) {
        const RunResult r = run_script("$T correct " + in + " " + out + " --size 64x48 --output-format nv21 >> " + s.q("log.bin"), s.dir);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::vector<uint8_t> log = {'o', 'l', 'd'};
    for (int i = 0; i < 2; ++i) log.insert(log.end(), s.corrected.begin(), s.corrected.end());
    EXPECT_EQ(read_bytes(s.dir / "log.bin"), log);
    // A FIFO, read by another process.
    ASSERT_EQ(::mkfifo((s.dir / "out.fifo").c_str(), 0644), 0);
    const RunResult f = run_script("cat " + s.q("out.fifo") + " > " + s.q("got.nv21") + " & reader=$!\n$T correct " + in +
                                       " " + s.q("out.fifo") + " --size 64x48 --output-format nv21; rc=$?\nwait $reader\nexit $rc",
                                   s.dir);
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(is_fifo(s.dir / "out.fifo")) << "the FIFO is not replaced by a file";
    EXPECT_EQ(read_bytes(s.dir / "got.nv21"), s.corrected);
    // Without a name, the kind must be given.
    const RunResult m = run_tool("correct " + in + " - --size 64x48", s.dir);
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("-: standard output has no name to tell its kind: give --output-format"), std::string::npos) << m.err;
}

TEST(Inputs, StandardInputOfEveryKind) {
    Sample s;
    const Frame f = render(chart_scene(64, 48), 64, 48, 2.0, ChromaOrder::CrCb);
    for (const char *name : {"in.y4m", "in.png", "in.jpg"}) write_frame(s.dir / name, f);
    struct Case {
        const char *file, *format, *extra;
    } cases[] = {{"in.nv21", "nv21", " --size 64x48"}, {"in.y4m", "y4m", ""}, {"in.png", "png", ""}, {"in.jpg", "jpeg", ""}};
    for (const Case &c : cases) {
        const std::string by_name = s.dir / (std::string("by-name-") + c.format + ".nv21");
        ASSERT_EQ(run_tool("correct " + s.q(c.file) + " '" + by_name + "'" + c.extra, s.dir).status, 0) << c.file;
        const RunResult r = run_script("cat " + s.q(c.file) + " | $T correct - " + s.q("piped.nv21") + " --format " +
                                           c.format + c.extra,
                                       s.dir);
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(read_bytes(s.dir / "piped.nv21"), read_bytes(by_name)) << c.file;
    }
    // A clip of three frames through a pipe, and one that ends inside a frame.
    std::vector<uint8_t> clip;
    for (int i = 0; i < 3; ++i) clip.insert(clip.end(), s.corrected.begin(), s.corrected.end());
    write_bytes(s.dir / "clip.nv21", clip);
    const RunResult three = run_script("cat " + s.q("clip.nv21") + " | $T correct - - --format nv21 --output-format nv21 --size 64x48 | wc -c", s.dir);
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(std::stoul(three.out), clip.size());
    struct Bad {
        std::string script, expect;
    } bad[] = {
        {"head -c 4000 " + s.q("in.nv21") + " | $T correct - " + s.q("o.nv21") + " --format nv21 --size 64x48",
         "standard input: ends inside frame 0, 4000 of its 4608 bytes"},
        {"head -c 6000 " + s.q("clip.nv21") + " | $T correct - " + s.q("o.nv21") + " --format nv21 --size 64x48",
         "standard input: ends inside frame 1, 1392 of its 4608 bytes"},
        {"$T correct - " + s.q("o.nv21") + " --format nv21 --size 64x48 < /dev/null", "standard input: is empty"},
        {"head -c 200 " + s.q("in.y4m") + " | $T correct - " + s.q("o.nv21") + " --format y4m", "frame 0 is truncated"},
        {"$T correct - " + s.q("o.nv21") + " --size 64x48 < " + s.q("in.nv21"),
         "-: standard input has no name to tell its kind: give --format"},
    };
    for (const Bad &b : bad) {
        const RunResult r = run_script(b.script, s.dir);
        EXPECT_EQ(r.status, 2) << b.script;
        EXPECT_NE(r.err.find(b.expect), std::string::npos) << b.script << "\n" << r.err;
        EXPECT_FALSE(exists(s.dir / "o.nv21")) << b.script;
    }
}

TEST(Signals, AnInterruptedRunLeavesNoTemporaryFile) {
    Sample s;
    ASSERT_EQ(::mkfifo((s.dir / "in.fifo").c_str(), 0644), 0);
    // The FIFO delivers one frame and then nothing: the tool has begun its output and waits
    // for the second frame when it is stopped.
    // (A background job of a script ignores SIGINT, so the tool keeps it ignored. The tool
    // ignores SIGPIPE: a pipe whose reader left is a write error that it reports.)
    const std::pair<const char *, int> signals[] = {{"TERM", 143}, {"HUP", 129}};
    for (const auto &[sig, status] : signals) {
        const std::string script =
            "(cat " + s.q("in.nv21") + "; exec sleep 30) > " + s.q("in.fifo") + " & feeder=$!\n"
            "$T correct " + s.q("in.fifo") + " " + s.q("out.nv21") + " --format nv21 --size 64x48 & tool=$!\n"
            "i=0; while [ $i -lt 200 ] && ! ls -a " + s.q("") + " | grep -q '^\\.out\\.nv21\\.'; do sleep 0.05; i=$((i+1)); done\n"
            "ls -a " + s.q("") + " | grep -c '^\\.out\\.nv21\\.'\n"
            "kill -" + sig + " $tool; wait $tool; echo \"status $?\"\n"
            "kill $feeder 2>/dev/null; wait $feeder 2>/dev/null; true";
        const RunResult r = run_script(script, s.dir);
        EXPECT_EQ(r.out.rfind("1\n", 0), 0u) << sig << ": the temporary output should exist before the signal\n" << r.out;
        EXPECT_NE(r.out.find("status " + std::to_string(status)), std::string::npos) << sig << ": ended by the signal\n" << r.out;
        std::vector<std::string> left = s.others();
        left.erase(std::remove(left.begin(), left.end(), "in.fifo"), left.end());
        EXPECT_TRUE(left.empty()) << sig << " left " << (left.empty() ? "" : left[0]);
    }
}

TEST(FailingAllocations, EndInAClearErrorWithNoTemporaryFile) {
    if (kAddressSanitizer) GTEST_SKIP() << "a limit on address space stops AddressSanitizer itself";
    // Frames of zeros (sparse files); a run needs the frame, the library's scratch planes
    // and threads, and the output's buffers. Every limit on the address space below what a
    // run needs ends in a named error at whichever allocation fails first.
    TempDir dir;
    struct Case {
        const char *in, *size, *out;
        int from_mb, to_mb, step_mb;
    } cases[] = {{"big.nv21", "4000x3000", "out.nv21", 20, 120, 4}, {"mid.nv21", "2000x1500", "out.png", 14, 50, 2}};
    int failed = 0, passed = 0;
    std::set<std::string> stages;
    for (const Case &c : cases) {
        const Size sz = parse_size(c.size, "--size", 1, 65536);
        sparse_file(dir / c.in, off_t(sz.width) * sz.height * 3 / 2);
        write_bytes(dir / c.out, {'o', 'l', 'd'});
        for (int mb = c.from_mb; mb <= c.to_mb; mb += c.step_mb) {
            const std::string at = std::string(c.out) + " at " + std::to_string(mb) + " MB";
            const RunResult r = run_script("ulimit -v " + std::to_string(mb * 1024) + "; $T correct '" + dir / c.in +
                                               "' '" + dir / c.out + "' --size " + c.size + " --threads 2",
                                           dir);
            if (r.err.find("error while loading shared libraries") != std::string::npos) continue;  // too little to start
            if (r.status == 0) {
                ++passed;
                EXPECT_GT(read_bytes(dir / c.out).size(), 3u) << at;
                write_bytes(dir / c.out, {'o', 'l', 'd'});
            } else {
                ++failed;
                // 1: the library could not start its threads; 2: the tool's own allocation,
                // named by what it was doing.
                for (const char *stage : {"reading", "correcting", "writing"})
                    if (r.err.find(std::string("out of memory while ") + stage) != std::string::npos) stages.insert(stage);
                EXPECT_TRUE((r.status == 2 && r.err.find(std::string(c.in) + ": frame 0: out of memory while ") !=
                                                  std::string::npos) ||
                            (r.status == 1 && r.err.find("the library refused the frame") != std::string::npos))
                    << at << ": status " << r.status << "\n" << r.err;
                EXPECT_EQ(read_bytes(dir / c.out), (std::vector<uint8_t>{'o', 'l', 'd'})) << at;
            }
            for (const std::string &e : dir.entries())
                EXPECT_NE(e[0], '.') << at << ": left " << e;
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(passed, 0);
    EXPECT_EQ(stages.size(), 3u) << "the limits reach every stage of a frame";
}

TEST(HostileSizes, TinyFilesDeclaringHugeFramesCostNoMemory) {
    // Each file declares a frame of 2^28 pixels or near it, within the default limit, and
    // holds a few bytes: under a 300 MB limit on the address space an allocation of the
    // frame (400 MB and more) before its data is checked would end in "out of memory".
    TempDir dir;
    const std::string y4m = "YUV4MPEG2 W16384 H16384 F30:1\nFRAME\n0123";
    write_bytes(dir / "big.y4m", std::vector<uint8_t>(y4m.begin(), y4m.end()));
    write_bytes(dir / "big.nv21", std::vector<uint8_t>(40));
    struct Case {
        std::string args, expect, piped;  // a file to pipe into the tool
    } cases[] = {
        {"correct '" + dir / "big.y4m" + "' OUT", "big.y4m: frame 0 is truncated", ""},
        {"correct '" + dir / "big.nv21" + "' OUT --size 16384x16384", "is not a whole number of 16384x16384 frames", ""},
        {"correct - OUT --format y4m < '" + dir / "big.y4m" + "'", "standard input: frame 0 is truncated", ""},
        {"correct - OUT --format y4m", "standard input: frame 0 is truncated", "big.y4m"},
        {"correct - OUT --format nv21 --size 16384x16384", "standard input: ends inside frame 0", "big.nv21"},
        {"correct '" + dir / "big.y4m" + "' OUT --max-pixels 268435455", "above the limit of 268435455 pixels per frame", ""},
    };
    for (const Case &c : cases) {
        std::string args = c.args;
        args.replace(args.find("OUT"), 3, "'" + dir / "out.nv21" + "'");
        const std::string pipe = c.piped.empty() ? "" : "cat '" + dir / c.piped + "' | ";
        const RunResult r = run_script((kAddressSanitizer ? "" : "ulimit -v 300000; ") + pipe + "$T " + args, dir);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << args << "\n" << r.err;
        EXPECT_EQ(dir.entries().size(), 2u) << args;
    }
}

TEST(OddSizes, JpegAndPngOfEveryParityGoThroughTheTool) {
    // Each of these crashed or overran a plane: a 63x47 JPEG read back, a 64x1 JPEG, a
    // 3x48 PNG written as a JPEG.
    TempDir dir;
    ASSERT_EQ(run_tool("sample '" + dir / "x.jpg" + "' --size 63x47", dir).status, 0);
    write_frame(dir / "line.jpg", render(chart_scene(64, 1), 64, 1, 0, ChromaOrder::CrCb));
    write_frame(dir / "narrow.png", render(chart_scene(3, 48), 3, 48, 0, ChromaOrder::CrCb));
    struct Case {
        const char *in, *out;
        size_t bytes;  // of a raw output, else 0
    } cases[] = {{"x.jpg", "o.nv21", 63 * 47 + 64 * 24}, {"line.jpg", "l.nv21", 64 + 64}, {"narrow.png", "n.jpg", 0},
                 {"n.jpg", "n.nv12", 3 * 48 + 4 * 24}, {"x.jpg", "x2.jpg", 0}, {"x2.jpg", "x.png", 0}};
    for (const Case &c : cases) {
        const RunResult r = run_tool("correct '" + dir / c.in + "' '" + dir / c.out + "'", dir);
        EXPECT_EQ(r.status, 0) << c.in << " -> " << c.out << "\n" << r.err;
        if (c.bytes) {
            EXPECT_EQ(read_bytes(dir / c.out).size(), c.bytes) << c.out;
        }
    }
}
