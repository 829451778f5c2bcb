// The library's own calls on a clip's frames, as the element makes them, timed: the
// reference that scripts/bench-gst.sh holds the element against.
//   gst_bench_library CLIP WIDTH HEIGHT [THREADS]
// CLIP: packed NV12 frames back to back. Each frame is copied from memory into one buffer
// (untimed) and corrected there by the default pipeline (lateral auto, its estimate smoothed
// over the clip, the residual stage, the edge correction); prints the frames and the process
// CPU time (every thread's) and wall time per frame spent in those calls.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "lateral.h"
#include "library.h"

namespace {

double seconds(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CLIP WIDTH HEIGHT [THREADS]\n", argv[0]);
        return 2;
    }
    try {
        const uint32_t w = uint32_t(std::atoi(argv[2])), h = uint32_t(std::atoi(argv[3]));
        const uint32_t threads = argc > 4 ? uint32_t(std::atoi(argv[4])) : 4;
        std::ifstream in(argv[1], std::ios::binary);
        const std::vector<uint8_t> clip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const size_t ybytes = size_t(w) * h, frame = ybytes + size_t(cactool::Frame::chroma_row_bytes(w)) * ((h + 1) / 2);
        const size_t frames = frame ? clip.size() / frame : 0;
        if (frames == 0) {
            std::fprintf(stderr, "%s: no whole %ux%u frame\n", argv[1], w, h);
            return 2;
        }
        cactool::StageTunings tunings{cactool::Tuning::defaults(), cactool::cleanup_tuning()};
        tunings.plain.numThreads = tunings.cleanup.numThreads = threads;
        cactool::LateralChoice choice = cactool::LateralChoice::parse("auto");
        cactool::Library lib(false);
        cactool::Realigner realigner(lib, choice, threads);
        std::vector<uint8_t> buffer(frame);
        cactool::FrameView v;
        v.y = buffer.data();
        v.c = buffer.data() + ybytes;
        v.width = w, v.height = h, v.y_stride = w, v.c_stride = cactool::Frame::chroma_row_bytes(w);
        v.order = cactool::ChromaOrder::CbCr;
        double cpu = 0, wall = 0;
        for (size_t i = 0; i < frames; ++i) {
            std::memcpy(buffer.data(), clip.data() + i * frame, frame);
            const double c0 = seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = seconds(CLOCK_MONOTONIC);
            const cactool::StageResults r = cactool::correct_stages(lib, realigner, tunings, v);
            cpu += seconds(CLOCK_PROCESS_CPUTIME_ID) - c0;
            wall += seconds(CLOCK_MONOTONIC) - w0;
            if (r.lateral.status != 0 || r.edge.status != 0) {
                std::fprintf(stderr, "frame %zu: the library refused it\n", i);
                return 1;
            }
        }
        std::printf("frames %zu cpu_ms_per_frame %.3f wall_ms_per_frame %.3f\n", frames, 1000 * cpu / double(frames),
                    1000 * wall / double(frames));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
