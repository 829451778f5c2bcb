/*
 * Runs the job for each input in a forked child and gathers the results in the parent. The child's
 * reporter turns a result into one line, a kind letter and its text, and writes it to a pipe. The
 * parent polls the pipes, cuts what it reads at newlines and acts on the letter. The end of a pipe
 * tells it to reap that child, whose ending decides whether the file failed. Names of temporary
 * files travel the same way, so that the parent can remove those of a child killed by a signal.
 */
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

#include "errors.h"

namespace cactool {

namespace {

// The child's end of the protocol that deliver() reads in run_batch(). The parent ends a message
// at its newline, so the text itself has to be a single line.
class PipeReporter : public Reporter {
public:
    explicit PipeReporter(int fd) : fd_(fd) {}
    void frames(size_t done, size_t total) override { send('P', std::to_string(done) + " " + std::to_string(total)); }
    void stats_line(const std::string &text) override { send('S', text); }
    void json_line(const std::string &text) override { send('J', text); }
    // The file's totals at its end, or the message it failed with.
    void file_stats(const std::string &text) { send('F', text); }
    void failure(const std::string &text) { send('E', text); }

private:
    void send(char kind, const std::string &text) {
        const std::string line = kind + text + "\n";
        // A pipe may take only part of a line, so the loop goes on from the first byte not yet
        // written.
        for (size_t at = 0; at < line.size();) {
            const ssize_t n = ::write(fd_, line.data() + at, line.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) usage_error("lost the connection to the parent process");
            at += size_t(n);
        }
    }
    int fd_;
};

struct Worker {
    pid_t pid;
    int fd;
    // Index into run_batch()'s inputs; it also keys the progress and the error messages.
    size_t file;
    std::string buffer;       // a line not yet complete
    std::set<std::string> temps;  // its temporary files not yet renamed or removed
};

// In a worker: the pipe to the parent, which hears of every temporary file.
int g_parent_fd = -1;

// Sends "T" and the path for a file made, "t" and the path for one gone; the parent keeps the
// difference in Worker::temps. A failed write ends it quietly, where PipeReporter::send() reports
// an error.
void tell_parent_of_temp(const std::string &path, bool made) {
    const std::string line = (made ? "T" : "t") + path + "\n";
    for (size_t at = 0; at < line.size();) {
        const ssize_t n = ::write(g_parent_fd, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the parent is gone: the run ends anyway
        at += size_t(n);
    }
}

// How a worker process ended: its exit status, or the signal that killed it (0 if none).
struct Ending {
    int status = kOk, signal = 0;
};

// Waits for the child and reaps it, so that no zombie stays behind. A child killed by a signal
// gets kUsage as its status as well, which lets it count towards the run's worst status.
Ending worker_ending(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0)
        if (errno != EINTR) return {kUsage, 0};
    if (WIFSIGNALED(st)) return {kUsage, WTERMSIG(st)};
    return {WIFEXITED(st) ? WEXITSTATUS(st) : kUsage, 0};
}

// Signal 9 gives "KILL" and so "SIGKILL"; a number without an abbreviation gives null and is
// written as "signal N".
std::string signal_name(int sig) {
    const char *abbrev = ::sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

}  // namespace

int run_batch(const std::vector<std::string> &inputs, unsigned jobs, const FileJob &job, OutputFile *json,
              RunSummary &summary) {
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
    if (!jobs) jobs = std::max(1u, std::thread::hardware_concurrency());
    // No more slots than files: 8 jobs for 3 inputs become 3.
    jobs = unsigned(std::min<size_t>(jobs, inputs.size()));
    Progress progress(inputs.size());
    std::vector<Worker> running;
    std::vector<std::string> failed;
    std::map<size_t, std::string> errors;  // by file: the message a worker failed with
    size_t next = 0;
    int worst = kOk;
    // Acts on one whole line from a worker, without its newline: "P12 40" sets that file's
    // progress to 12 of 40 frames. Since the parent alone prints these lines, those of different
    // workers mix by line and not within one.
    auto deliver = [&](Worker &w, const std::string &line) {
        if (line.empty()) return;
        const std::string text = line.substr(1);
        if (line[0] == 'P') {
            size_t done = 0, total = 0;
            std::sscanf(text.c_str(), "%zu %zu", &done, &total);
            progress.frames(w.file, done, total);
        } else if (line[0] == 'S') {
            std::printf("%s\n", text.c_str());
        } else if (line[0] == 'J' && json) {
            json->write(text.data(), text.size());
            json->write("\n", 1);
        } else if (line[0] == 'F') {
            // With exceptions off, text that does not parse gives a value that is no object, and
            // the totals are left as they were.
            const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
            if (j.is_object()) summary.add(FileStats::from_json(j));
        } else if (line[0] == 'E') {
            errors[w.file] = text;
        } else if (line[0] == 'T') {
            w.temps.insert(text);
        } else if (line[0] == 't') {
            w.temps.erase(text);
        }
    };
    while (next < inputs.size() || !running.empty()) {
        // Refills the free slots before each wait, so a finished worker's place goes to the next
        // input.
        while (next < inputs.size() && running.size() < jobs) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) usage_error(std::string("cannot make a pipe: ") + std::strerror(errno));
            // Whatever stdio still holds would be copied by fork() and printed a second time when
            // the child flushes.
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = ::fork();
            if (pid < 0) usage_error(std::string("cannot start a process: ") + std::strerror(errno));
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // the run ends with the parent
                ::close(fds[0]);
                // Set before the watcher is installed, as its callback writes to this descriptor.
                g_parent_fd = fds[1];
                watch_temp_files(tell_parent_of_temp);
                int status = kOk;
                PipeReporter rep(fds[1]);
                std::string error;
                // No exception from the job may leave this block: the child would unwind into its
                // copy of the parent's loop instead of reaching _exit().
                try {
                    rep.file_stats(job(next, rep).to_json().dump());
                } catch (const Error &e) {
                    std::fprintf(stderr, "cactool: %s\n", e.what());
                    status = e.status, error = e.what();
                } catch (const std::bad_alloc &) {
                    std::fprintf(stderr, "cactool: %s: out of memory\n", inputs[next].c_str());
                    status = kUsage, error = inputs[next] + ": out of memory";
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "cactool: %s: %s\n", inputs[next].c_str(), e.what());
                    status = kUsage, error = inputs[next] + ": " + e.what();
                }
                if (!error.empty()) {
                    try {
                        rep.failure(error);
                    } catch (const std::exception &) {  // the parent is gone: nothing to tell
                    }
                }
                // _exit() does not flush stdio, so it is done by hand; it also skips the exit
                // handlers and static destructors inherited from the parent.
                std::fflush(stdout);
                std::fflush(stderr);
                ::_exit(status);
            }
            ::close(fds[1]);
            // The child took its file from its own copy of next, which is advanced here in the
            // parent only. The write end is closed before another fork, so no later child holds it
            // open and the pipe ends with its own worker.
            running.push_back({pid, fds[0], next++, {}, {}});
        }
        std::vector<pollfd> polls;
        // polls[i] belongs to running[i]; the list is rebuilt each round because workers come and
        // go.
        for (const Worker &w : running) polls.push_back({w.fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR)
            usage_error(std::string("cannot wait for the workers: ") + std::strerror(errno));
        // Goes backwards because a finished worker is erased: of three, erasing 1 moves 2 into its
        // place, and 0, still to come, keeps its index.
        for (size_t i = polls.size(); i-- > 0;) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Worker &w = running[i];
            char buf[65536];
            const ssize_t n = ::read(w.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                w.buffer.append(buf, size_t(n));
                size_t at;
                // One read may bring several lines or part of one: "P1 4\nP2" delivers "P1 4" and
                // keeps "P2" for the next read.
                while ((at = w.buffer.find('\n')) != std::string::npos) {
                    deliver(w, w.buffer.substr(0, at));
                    w.buffer.erase(0, at + 1);
                }
                continue;
            }
            ::close(w.fd);  // the end: the worker is done
            // A read of 0 comes after all the child's bytes have been taken, so its whole lines,
            // the temporary file names among them, are already delivered.
            const Ending end = worker_ending(w.pid);
            if (end.signal) {
                // Killed outright (the out-of-memory killer sends SIGKILL): what it was writing
                // is removed here, since it could not remove it itself.
                for (const std::string &t : w.temps) ::unlink(t.c_str());
                const std::string why = "killed by " + signal_name(end.signal);
                std::fprintf(stderr, "cactool: %s: the process correcting it was %s%s; its partial output is removed\n",
                             inputs[w.file].c_str(), why.c_str(),
                             end.signal == SIGKILL ? " (as the out-of-memory killer does)" : "");
                failed.push_back(inputs[w.file] + ": " + why);
                // Replaces any message the worker sent before it was killed.
                errors[w.file] = inputs[w.file] + ": " + why;
            } else if (end.status != kOk) {
                // The name alone is enough, as the child has printed its own message.
                failed.push_back(inputs[w.file]);
            }
            if (end.signal || end.status != kOk) {
                const auto e = errors.find(w.file);
                const std::string why =
                    e != errors.end() ? e->second : "ended with status " + std::to_string(end.status);
                summary.failed(inputs[w.file], end.status, why);
                if (json) {
                    // A file name need not be valid UTF-8, on which dump() would throw by default;
                    // replace writes a substitute character instead.
                    const std::string line =
                        nlohmann::ordered_json{{"file", inputs[w.file]}, {"status", end.status}, {"error", why}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace);
                    json->write(line.data(), line.size());
                    json->write("\n", 1);
                }
            }
            worst = std::max(worst, end.status);
            progress.file_done();
            // Ends the use of w, which refers into this vector.
            running.erase(running.begin() + long(i));
        }
    }
    progress.finish();
    const size_t frames = progress.frames_done();
    const double t = progress.elapsed();
    std::string names;
    // Builds " (a.raw, b.raw: killed by SIGKILL)", or nothing when no file failed.
    for (const std::string &f : failed) names += (names.empty() ? " (" : ", ") + f;
    if (!names.empty()) names += ")";
    std::string counts;
    if (summary.counted) counts += ", " + std::to_string(summary.unchanged) + " unchanged";
    if (summary.estimating)
        counts += ", lateral left " + std::to_string(summary.left_alone) + " frame" +
                  (summary.left_alone == 1 ? "" : "s") + " alone";
    std::fprintf(stderr, "cactool: %zu files, %zu frames, %zu failed%s%s, %.1f s (%.1f frames/s)\n", inputs.size(),
                 frames, failed.size(), names.c_str(), counts.c_str(), t, t > 0 ? frames / t : 0.0);
    return worst;
}

}  // namespace cactool
