// The safe output file: nothing appears until it is committed, an old file survives an
// abort, direct writes keep every byte whatever their alignment, and every temporary file
// lies beside the file it replaces and is told of until it is gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "output_file.h"

using namespace cactool;
using namespace cactool_test;

TEST(OutputFile, NothingAppearsUntilCommitAndAnOldFileSurvivesAnAbort) {
    TempDir dir;
    write_bytes(dir / "keep.bin", {1, 2, 3});
    {
        OutputFile f(dir / "keep.bin");
        f.write("abcdef", 6);
        EXPECT_EQ(read_bytes(dir / "keep.bin"), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(read_bytes(dir / "keep.bin"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.entries().size(), 1u) << "the temporary file is removed";
    {
        OutputFile f(dir / "keep.bin");
        f.write("xy", 2);
        f.commit();
    }
    EXPECT_EQ(read_bytes(dir / "keep.bin"), (std::vector<uint8_t>{'x', 'y'}));
    EXPECT_EQ(dir.entries().size(), 1u);
}

TEST(OutputFile, DirectWritesKeepEveryByteAndTheLengthWhateverTheirAlignment) {
    // Pieces written one after another, each `skip` bytes further into a page-aligned
    // source: runs aligned in memory and in the file, runs aligned in one only, pieces
    // smaller than a disk block, a piece whose rest is aligned once its first block is
    // complete, and pieces longer than the stage the unaligned bytes go through.
    struct Piece {
        size_t skip, size;
    };
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
        int64_t expected;  // bytes announced beyond the real length (-1: none announced)
    } cases[] = {
        {"aligned", {{0, 1 << 20}, {0, 3 << 20}}, 0},
        {"memory off", {{1, 100000}, {3, 1 << 20}}, 0},
        {"file off", {{0, 1000}, {0, 2 << 20}, {0, 777}}, 4096},
        {"realigned", {{0, 1000}, {1000, 1 << 20}}, -1},
        {"small", {{0, 7}, {5, 100}, {0, 1}, {2, 511}, {1, 513}}, 0},
        {"long", {{1, 9 << 20}, {0, 5 << 20}}, 100},
        {"shorter than announced", {{0, 5000}}, 1 << 20},
    };
    const size_t source_bytes = size_t(32) << 20;
    std::vector<uint8_t> bytes = random_bytes(source_bytes, 11);
    uint8_t *source = static_cast<uint8_t *>(std::aligned_alloc(4096, source_bytes));
    ASSERT_NE(source, nullptr);
    std::memcpy(source, bytes.data(), source_bytes);
    for (const Case &c : cases)
        for (bool paired : {false, true}) {  // one piece per write, or two (a frame's planes)
            TempDir dir;
            std::vector<uint8_t> want;
            std::vector<const uint8_t *> from;
            size_t at = 0;
            for (const Piece &p : c.pieces) {
                at += p.skip;
                ASSERT_LE(at + p.size, source_bytes);
                from.push_back(source + at);
                want.insert(want.end(), source + at, source + at + p.size);
                at += p.size;
            }
            {
                OutputFile f(dir / "out.raw");
                f.write_direct(c.expected < 0 ? 0 : uint64_t(int64_t(want.size()) + c.expected));
                for (size_t i = 0; i < from.size(); ++i) {
                    if (paired && i + 1 < from.size()) {
                        f.write(from[i], c.pieces[i].size, from[i + 1], c.pieces[i + 1].size);
                        ++i;
                    } else {
                        f.write(from[i], c.pieces[i].size);
                    }
                }
                f.commit();
            }
            EXPECT_EQ(read_bytes(dir / "out.raw"), want) << c.name << (paired ? ", paired" : "");
            EXPECT_EQ(dir.entries().size(), 1u) << c.name;
        }
    // Uncommitted, a reserved output leaves nothing behind and the old file as it was.
    TempDir dir;
    write_bytes(dir / "keep.raw", {1, 2, 3});
    {
        OutputFile f(dir / "keep.raw");
        f.write_direct(8 << 20);
        f.write(source, 3 << 20);
    }
    EXPECT_EQ(read_bytes(dir / "keep.raw"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.entries().size(), 1u);
    std::free(source);
}

namespace {

// What the temporary-file watcher heard: each name, made (true) or gone (false).
std::vector<std::pair<std::string, bool>> g_heard;
void hear(const std::string &path, bool made) { g_heard.emplace_back(path, made); }

std::string folder_of(const std::string &path) { return path.substr(0, path.find_last_of('/')); }

}  // namespace

TEST(OutputFile, EachTemporaryIsBesideWhatItReplacesAndToldOfUntilItIsGone) {
    // A new name, an old file, a link into another folder (its target replaced, the link
    // kept) and a device (written straight, no temporary), committed or abandoned: the
    // watcher hears every temporary made and gone, so that another process could remove
    // what a process killed outright leaves.
    TempDir dir, other;
    write_bytes(other / "target.bin", {7});
    ASSERT_EQ(::symlink((other / "target.bin").c_str(), (dir / "link.bin").c_str()), 0);
    struct Case {
        std::string path, replaced;  // what is written to, and the file that takes the bytes
        bool commit, temporary;
    } cases[] = {
        {dir / "new.bin", dir / "new.bin", true, true},
        {dir / "new.bin", dir / "new.bin", false, true},  // abandoned: the committed bytes stay
        {dir / "link.bin", other / "target.bin", false, true},
        {dir / "link.bin", other / "target.bin", true, true},
        {"/dev/null", "/dev/null", true, false},
    };
    watch_temp_files(hear);
    for (const Case &c : cases) {
        g_heard.clear();
        const std::vector<uint8_t> before = read_bytes(c.replaced);
        {
            OutputFile f(c.path);
            f.write("abc", 3);
            if (c.commit) f.commit();
        }
        const std::string what = c.path + (c.commit ? " committed" : " abandoned");
        if (!c.temporary) {
            EXPECT_TRUE(g_heard.empty()) << what;
            continue;
        }
        ASSERT_EQ(g_heard.size(), 2u) << what;
        EXPECT_TRUE(g_heard[0].second && !g_heard[1].second) << what;
        EXPECT_EQ(g_heard[0].first, g_heard[1].first) << what;
        EXPECT_EQ(folder_of(g_heard[0].first), folder_of(c.replaced)) << what;
        EXPECT_NE(::access(g_heard[0].first.c_str(), F_OK), 0) << what << ": " << g_heard[0].first << " is left";
        EXPECT_EQ(read_bytes(c.replaced), (c.commit ? std::vector<uint8_t>{'a', 'b', 'c'} : before)) << what;
    }
    watch_temp_files(nullptr);
    struct stat st;
    ASSERT_EQ(::lstat((dir / "link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
    EXPECT_EQ(dir.entries().size(), 2u);
    EXPECT_EQ(other.entries().size(), 1u);
}
