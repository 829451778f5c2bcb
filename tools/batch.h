// The runs of `cactool correct` over files: the progress bar, where each file's lines go,
// the run's totals, and the batch runner that corrects each input in a process of its own.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "output_file.h"

namespace cactool {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Milliseconds to three decimals, as --stats-json writes them.
inline double rounded_ms(double ms) { return std::round(ms * 1000) / 1000; }

// One bar over the files and frames of a run, with frames per second and time left, on
// standard error when it is a terminal; redrawn at most ten times a second.
class Progress {
public:
    explicit Progress(size_t files) : files_(files), shown_(::isatty(2) != 0) {}
    // A file's frames so far and its total (0 when unknown).
    void frames(size_t file, size_t done, size_t total) {
        frames_[file] = {done, total};
        draw(false);
    }
    void file_done() {
        ++files_done_;
        draw(false);
    }
    void finish() {
        draw(true);
        if (drawn_) std::fputc('\n', stderr);
    }
    size_t frames_done() const {
        size_t n = 0;
        for (const auto &[f, c] : frames_) n += c.first;
        return n;
    }
    double elapsed() const { return seconds_since(t0_); }

private:
    void draw(bool last) {
        if (!shown_) return;
        const auto now = Clock::now();
        if (!last && now - drawn_at_ < std::chrono::milliseconds(100)) return;
        drawn_at_ = now;
        size_t done = 0, total = 0;
        bool known = frames_.size() == files_;
        for (const auto &[f, c] : frames_) done += c.first, total += c.second, known = known && c.second > 0;
        if (files_ < 2 && (!known || total < 2)) return;  // one frame: nothing to show
        const double t = elapsed(), fps = t > 0 ? done / t : 0;
        double fraction = files_ ? double(files_done_) / files_ : 0;
        if (known && total) fraction = double(done) / total;
        const int width = 30, fill = int(width * std::min(1.0, fraction));
        std::string left = "?";
        if (fraction > 0 && fraction < 1) left = std::to_string(long(t / fraction - t + 0.5)) + " s";
        else if (fraction >= 1) left = "0 s";
        std::fprintf(stderr, "\r[%.*s%*s] ", fill, "##############################", width - fill, "");
        if (files_ > 1) std::fprintf(stderr, "%zu/%zu files, ", files_done_, files_);
        if (known) std::fprintf(stderr, "%zu/%zu frames", done, total);
        else std::fprintf(stderr, "%zu frames", done);
        std::fprintf(stderr, ", %.1f fps, %s left\x1b[K", fps, left.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }
    size_t files_, files_done_ = 0;
    bool shown_, drawn_ = false;
    std::map<size_t, std::pair<size_t, size_t>> frames_;
    Clock::time_point t0_ = Clock::now(), drawn_at_{};
};

// Where one file's results go: straight to the terminal and the stats file, or, in a
// worker process, down a pipe to the parent, one line per message.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void frames(size_t done, size_t total) = 0;
    virtual void stats_line(const std::string &text) = 0;  // a --stats line
    virtual void json_line(const std::string &text) = 0;   // a --stats-json object
};

class DirectReporter : public Reporter {
public:
    DirectReporter(Progress &p, OutputFile *json) : progress_(p), json_(json) {}
    void frames(size_t done, size_t total) override { progress_.frames(0, done, total); }
    void stats_line(const std::string &text) override { std::printf("%s\n", text.c_str()); }
    void json_line(const std::string &text) override {
        json_->write(text.data(), text.size());
        json_->write("\n", 1);
    }

private:
    Progress &progress_;
    OutputFile *json_;
};

// What one file's run gives the summary.
struct FileStats {
    size_t frames = 0, changed = 0, left_alone = 0;  // changed: frames with a position changed
    bool counted = false;                            // changed was counted (--stats, --stats-json)
    double library_ms = 0;
    nlohmann::json to_json() const {
        return {{"frames", frames}, {"changed", changed}, {"leftAlone", left_alone}, {"counted", counted},
                {"ms", library_ms}};
    }
    static FileStats from_json(const nlohmann::json &j) {
        FileStats s;
        s.frames = j.at("frames"), s.changed = j.at("changed"), s.left_alone = j.at("leftAlone");
        s.counted = j.at("counted"), s.library_ms = j.at("ms");
        return s;
    }
};

// The totals of a run, for the summary line and the last --stats-json object.
struct RunSummary {
    size_t files = 0, frames = 0, unchanged = 0, left_alone = 0;
    bool counted = false, estimating = false;  // counted: every file's changes were counted
    double library_ms = 0;
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    void add(const FileStats &s) {
        frames += s.frames, left_alone += s.left_alone, library_ms += s.library_ms;
        unchanged += s.changed == 0;
    }
    void failed(const std::string &file, int status, const std::string &why) {
        failures.push_back({{"file", file}, {"status", status}, {"error", why}});
    }
    std::string json(double ms) const {
        nlohmann::ordered_json s = {{"files", files},
                                    {"frames", frames},
                                    {"failed", failures.size()},
                                    {"failures", failures},
                                    {"unchanged", unchanged},
                                    {"lateralLeftAlone", estimating ? nlohmann::json(left_alone) : nlohmann::json()},
                                    {"libraryMs", rounded_ms(library_ms)},
                                    {"ms", rounded_ms(ms)}};
        return nlohmann::ordered_json{{"summary", s}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
};

// Corrects input `file` of the run, its lines through `rep`; its totals.
using FileJob = std::function<FileStats(size_t file, Reporter &rep)>;

// Each input in a process of its own (the library takes one frame at a time per process),
// `jobs` at once (0: one per core); their lines come back through pipes, and what a
// process killed outright was writing is removed. --stats-json objects go to `json` when
// given. The worst exit status of the files.
int run_batch(const std::vector<std::string> &inputs, unsigned jobs, const FileJob &job, OutputFile *json,
              RunSummary &summary);

}  // namespace cactool
