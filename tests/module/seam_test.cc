// What the workers do, seen through the link-time seam: strip geometry,
// re-classification, and every fault path of the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "module_util.h"
#include "seam.h"

namespace cac_test {
namespace {

class Seam : public ::testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        cac_module_init();
    }
    void TearDown() override {
        seam::reset();
        cac_module_deinit();
    }

    // Runs one frame on a thread of its own and gives up on a hang.
    int process(cac_args_t &a) {
        auto done = std::async(std::launch::async, [&] { return cac_module_process(&a); });
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            std::fprintf(stderr, "cac_module_process hangs\n");
            std::abort();
        }
        return done.get();
    }

    GammaCurve curve_ = identity_curve();
};

// Workers sorted by the luma column of their averaging window.
std::vector<seam::WorkerLog> by_window(std::vector<seam::WorkerLog> logs) {
    std::sort(logs.begin(), logs.end(), [](const seam::WorkerLog &l, const seam::WorkerLog &r) {
        return l.averages.at(0).src < r.averages.at(0).src;
    });
    return logs;
}

struct Strip {
    int32_t winX, winW, bufW, avgOffset, x0, ownW;
};

// Checks the windows, buffers and classification of each worker, that every
// edge position of the frame is corrected exactly once and by its owner, and
// that each strip counts the edges of its own columns.
void expect_strips(Frame &f, const std::vector<Strip> &want, const std::vector<std::string> &texts) {
    const auto logs = by_window(seam::worker_logs());
    ASSERT_EQ(logs.size(), want.size());
    const int32_t hh = int32_t(f.height / 2), hw = int32_t(f.width / 2);
    Frame original = f;  // the frame as it came in, from its scratch copy
    original.y = f.tmp_y;
    const std::vector<int8_t> map = reference_edge_map(original, 20);
    std::map<std::pair<int32_t, int32_t>, int> seen;
    for (size_t b = 0; b < want.size(); ++b) {
        const seam::WorkerLog &l = logs[b];
        const Strip &s = want[b];
        SCOPED_TRACE("block " + std::to_string(b));
        const size_t bytes = size_t(hh) * size_t(s.ownW + 6);
        EXPECT_EQ(l.mallocs, (std::vector<size_t>{bytes, bytes}));
        ASSERT_EQ(l.averages.size(), 1u);
        EXPECT_EQ(l.averages[0].src - f.y.data(), s.winX);
        EXPECT_EQ(l.averages[0].w, s.winW);
        EXPECT_EQ(l.averages[0].h, int32_t(f.height));
        EXPECT_EQ(l.averages[0].stride, int32_t(f.y_stride));
        EXPECT_EQ(l.averages[0].dstStride, s.bufW);
        ASSERT_EQ(l.edges.size(), 1u);
        EXPECT_EQ(l.edges[0].w, s.bufW);
        EXPECT_EQ(l.edges[0].stride, s.bufW);
        EXPECT_EQ(l.edges[0].h, hh);
        int own_edges = 0;
        for (int32_t y = 0; y < hh; ++y)
            for (int32_t x = s.x0; x < s.x0 + s.ownW; ++x) own_edges += map[size_t(y * hw + x)] >= 0;
        EXPECT_EQ(logged_value(texts, fmt("blockId %d, pArg->pCACParam->ori_count ", int(b))),
                  own_edges);
        for (const seam::FixCall &c : l.fixes) {
            ASSERT_EQ(c.block, b);
            EXPECT_EQ(c.avgOffset, s.avgOffset);
            EXPECT_EQ(c.avgStride, s.bufW);
            ASSERT_TRUE(c.x >= s.x0 && c.x < s.x0 + s.ownW) << "x " << c.x;
            ASSERT_EQ(c.code, map[size_t(c.y * hw + c.x)]) << "(" << c.x << ", " << c.y << ")";
            ++seen[{c.x, c.y}];
        }
    }
    int edges = 0;
    for (int32_t y = 0; y < hh; ++y)
        for (int32_t x = 0; x < hw; ++x) {
            const bool edge = map[size_t(y * hw + x)] >= 0;
            edges += edge;
            const auto it = seen.find({x, y});
            ASSERT_EQ(it == seen.end() ? 0 : it->second, edge ? 1 : 0) << "(" << x << ", " << y << ")";
        }
    EXPECT_GT(edges, 0);
}

TEST_F(Seam, Geometry1920x1080FourStrips) {
    Frame f(1920, 1080);
    paint_scene(f, 7);
    cac_args_t a = make_request(f, curve_, 4);
    LogCapture log;
    ASSERT_EQ(process(a), 0);
    expect_strips(f, {{0, 486, 243, 0, 0, 240},
                      {474, 492, 246, 3, 240, 240},
                      {954, 492, 246, 3, 480, 240},
                      {1434, 486, 243, 3, 720, 240}},
                  log.texts());
}

TEST_F(Seam, Geometry1000WideThreeStrips) {
    Frame f(1000, 24);
    paint_scene(f, 8);
    cac_args_t a = make_request(f, curve_, 3);
    LogCapture log;
    ASSERT_EQ(process(a), 0);
    // The last strip takes the remainder: 168 own columns, 332 to 499.
    expect_strips(f, {{0, 338, 169, 0, 0, 166}, {326, 344, 172, 3, 166, 166},
                      {658, 342, 171, 3, 332, 168}},
                  log.texts());
}

TEST_F(Seam, Geometry641WideOneStrip) {
    Frame f(641, 30);
    paint_scene(f, 9);
    cac_args_t a = make_request(f, curve_, 1);
    LogCapture log;
    ASSERT_EQ(process(a), 0);
    expect_strips(f, {{0, 641, 320, 0, 0, 320}}, log.texts());
}

TEST_F(Seam, ThresholdInstalledAndReclassifiedOnlyWhenItDiffers) {
    // A textured frame, whose decision depends on the threshold, and a frame of
    // sharp stripes, whose edges and so whose decision are the same for every
    // threshold from 20 to 200.
    Frame textured(200, 40);
    paint_scene(textured, 5);
    for (size_t i = 0; i < textured.y.size() / 2; ++i)
        textured.y[i] = uint8_t(textured.y[i] ^ ((i * 37) & 63));
    Frame stripes(200, 40);
    for (uint32_t row = 0; row < 40; ++row)
        for (uint32_t x = 0; x < 200; ++x) stripes.luma(x, row) = (x / 4) % 2 ? 230 : 30;
    fill_random(stripes.c, 3);

    auto decision_of = [&](const Frame &in, int16_t edgeTH) {
        Frame f = in;
        cac_args_t a = make_request(f, curve_, 1);
        a.threshold.edgeTH = edgeTH;
        LogCapture log;
        EXPECT_EQ(process(a), 0);
        return logged_value(log.texts(), "new edge threshold ");
    };
    const int textured_decision = decision_of(textured, 20);
    const int stripes_decision = decision_of(stripes, 20);
    ASSERT_NE(textured_decision, 20);
    ASSERT_EQ(decision_of(stripes, int16_t(stripes_decision)), stripes_decision);

    struct Case {
        const Frame *frame;
        uint8_t dynamic;
        int16_t edgeTH;
        int decision, installed;
        bool again;
    };
    const Case cases[] = {
        {&textured, 1, 20, textured_decision, textured_decision, true},  // set, differs
        {&stripes, 1, int16_t(stripes_decision), stripes_decision, stripes_decision, false},  // set, same
        {&textured, 0, 20, textured_decision, 20, false},  // clear
    };
    for (const Case &c : cases) {
        for (uint32_t t : {1u, 5u}) {
            SCOPED_TRACE("dynamic " + std::to_string(c.dynamic) + " edgeTH " +
                         std::to_string(c.edgeTH) + " threads " + std::to_string(t));
            seam::reset();
            Frame f = *c.frame;
            cac_args_t a = make_request(f, curve_, t);
            a.dynamicEdgeTH = c.dynamic;
            a.threshold.edgeTH = c.edgeTH;
            LogCapture log;
            ASSERT_EQ(process(a), 0);
            const auto texts = log.texts();
            EXPECT_EQ(logged_value(texts, "new edge threshold "), c.decision);
            const std::vector<int8_t> first = reference_edge_map(*c.frame, c.edgeTH);
            const std::vector<int8_t> final_map = reference_edge_map(*c.frame, int16_t(c.installed));
            int first_count = 0;
            size_t final_count = 0;
            for (size_t i = 0; i < size_t(100) * 20; ++i) {
                first_count += first[i] >= 0;
                final_count += final_map[i] >= 0;
            }
            // The count is the first classification's, even when the map changes.
            EXPECT_EQ(logged_value(texts, "total_count "), first_count);
            const auto logs = seam::worker_logs();
            ASSERT_EQ(logs.size(), t);
            size_t fixes = 0;
            for (const seam::WorkerLog &l : logs) {
                ASSERT_EQ(l.edges.size(), c.again ? 2u : 1u);
                EXPECT_EQ(l.edges[0].th, c.edgeTH);
                if (c.again) {
                    EXPECT_EQ(l.edges[1].th, c.installed);
                }
                for (const seam::FixCall &fc : l.fixes) {
                    ASSERT_GE(final_map[size_t(fc.y * 100 + fc.x)], 0);
                    ++fixes;
                }
            }
            EXPECT_EQ(fixes, final_count);
            for (uint32_t b = 0; b < t; ++b)
                EXPECT_EQ(count_of(texts, fmt("blockId %d, pThreshold->edgeTH %d\n", int(b), c.installed)), 1);
        }
    }
}

// Faults: every one ends the frame with 1, the frame as it was, no buffer
// left allocated and no thread left running; the next frame is normal again.
struct FaultCase {
    const char *name;
    seam::Fault fault;
    const char *message;  // an error the frame must log
    seam::Who delay_who = seam::Who::Main;
    pthread_mutex_t *delay_mutex = nullptr;  // forces the race that reaches the fault
};

TEST_F(Seam, FaultsLeaveTheFrameAsItWas) {
    using seam::Fault;
    using seam::Site;
    using seam::Who;
    // 1001 x 41 in three strips: the last strip's buffers have a size of their
    // own, and its scratch copy takes the odd last column. Padded rows, and
    // scratch planes that hold another frame: a restore that read a scratch
    // byte no worker had copied would show it.
    Frame in(1001, 41, 1013, 1010);
    fill_random(in.y, 14);
    fill_random(in.c, 15);
    paint_scene(in, 13);
    fill_random(in.tmp_y, 16);
    fill_random(in.tmp_c, 17);
    const size_t last_bytes = 20 * (168 + 6);
    Frame good = in;
    {
        cac_args_t a = make_request(good, curve_, 3);
        ASSERT_EQ(process(a), 0);
        ASSERT_NE(good.c, in.c);
    }
    const char *any = nullptr;
    std::vector<FaultCase> cases = {
        {"first strip buffer", {Site::Malloc, Who::Worker, nullptr, 1, 1, 0}, any},
        {"last strip avgBuf", {Site::Malloc, Who::Worker, nullptr, 1, 1, last_bytes}, any},
        {"last strip edgeMap", {Site::Malloc, Who::Worker, nullptr, 2, 1, last_bytes}, any},
        {"every buffer", {Site::Malloc, Who::Worker, nullptr, 1, -1, 0}, any},
        {"worker reports, lock", {Site::Lock, Who::Worker, &main_mutex, 1, 1, 0},
         "main_mutex lock failed 22\n"},
        // Its report cannot take main_mutex either: only the status is left.
        {"worker buffer and its lock", {Site::Lock, Who::Worker, &main_mutex, 1, 1, 0}, any},
        {"worker reports, unlock", {Site::Unlock, Who::Worker, &main_mutex, 2, 1, 0},
         "main_mutex unlock failed 1\n"},
        {"worker waits, lock", {Site::Lock, Who::Worker, &sync_mutex, 3, 1, 0},
         "sync_mutex lock failed 22\n"},
        {"worker waits, wait", {Site::Wait, Who::Worker, &sync_mutex, 1, 1, 0},
         "sync cv cond wait failed 22\n", Who::Main, &sync_mutex},
        {"worker waits, unlock", {Site::Unlock, Who::Worker, &sync_mutex, 1, 1, 0},
         "sync_mutex unlock failed 1\n"},
        {"main barrier, lock", {Site::Lock, Who::Main, &main_mutex, 1, 1, 0},
         "main_mutex lock failed 22\n"},
        {"main barrier, wait", {Site::Wait, Who::Main, &main_mutex, 1, 1, 0},
         "main cv cond wait failed 22\n", Who::Worker, &main_mutex},
        {"main barrier, unlock", {Site::Unlock, Who::Main, &main_mutex, 1, 1, 0},
         "main_mutex unlock failed 1\n"},
        {"main release, lock", {Site::Lock, Who::Main, &sync_mutex, 1, 1, 0},
         "sync_mutex lock failed 22\n"},
        {"main release, lock for good", {Site::Lock, Who::Main, &sync_mutex, 1, -1, 0},
         "sync_mutex lock failed 22\n"},
        {"main release, unlock", {Site::Unlock, Who::Main, &sync_mutex, 1, 1, 0},
         "sync_mutex unlock failed 1\n"},
    };
    for (int k = 1; k <= 3; ++k)
        cases.push_back({"thread creation", {Site::Create, Who::Main, nullptr, k, 1, 0},
                         "Chroma correction  thread failed"});

    for (const FaultCase &c : cases) {
        {
            SCOPED_TRACE(std::string(c.name) + " (call " + std::to_string(c.fault.nth) + ")");
            seam::reset();
            Frame f = in;
            cac_args_t a = make_request(f, curve_, 3);
            seam::arm(c.fault);
            if (c.delay_mutex) seam::delay_lock(c.delay_who, c.delay_mutex, 50);
            if (std::string(c.name) == "worker buffer and its lock")
                seam::arm({Site::Malloc, Who::Worker, nullptr, 1, 1, last_bytes});
            LogCapture log;
            EXPECT_EQ(process(a), 1);
            EXPECT_TRUE(seam::fired());
            EXPECT_EQ(f.y, in.y);
            EXPECT_EQ(f.c, in.c);
            EXPECT_EQ(seam::live_allocations(), 0u);
            EXPECT_EQ(seam::live_threads(), 0);
            const auto entries = log.entries();
            bool error = false;
            for (const LogEntry &e : entries) error |= e.prio == 6;
            EXPECT_TRUE(error);
            if (c.message) {
                EXPECT_GE(index_of(log.texts(), c.message), 0) << c.message;
            }
            EXPECT_EQ(count_of(log.texts(), "CAC processing done. \n "), 0);

            seam::reset();
            Frame next = in;
            cac_args_t b = make_request(next, curve_, 3);
            ASSERT_EQ(process(b), 0);
            EXPECT_EQ(next.c, good.c);
            EXPECT_EQ(next.y, good.y);
        }
    }
}

}  // namespace
}  // namespace cac_test
