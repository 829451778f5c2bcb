#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "errors.h"
#include "paths.h"

namespace cactool {

namespace {

// Temporary files that a signal must not leave behind. The handler only reads the
// table and unlinks, which is safe in a signal handler.
constexpr int kSlots = 16;
std::atomic<char *> g_temps[kSlots];

extern "C" void remove_temps_and_reraise(int sig) {
    for (std::atomic<char *> &t : g_temps)
        if (char *p = t.load()) ::unlink(p);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

int remember_temp(const std::string &path) {
    static const bool installed = [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            struct sigaction old;
            if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            std::signal(sig, remove_temps_and_reraise);
        }
        return true;
    }();
    (void)installed;
    char *copy = ::strdup(path.c_str());
    if (!copy) throw std::bad_alloc();
    for (int i = 0; i < kSlots; ++i) {
        char *expected = nullptr;
        if (g_temps[i].compare_exchange_strong(expected, copy)) return i;
    }
    std::free(copy);
    return -1;  // more outputs at once than slots: only a signal would leave this one
}

void forget_temp(int slot) {
    if (slot >= 0) std::free(g_temps[slot].exchange(nullptr));
}

void (*g_temp_watcher)(const std::string &, bool) = nullptr;

void tell_temp(const std::string &path, bool made) {
    if (g_temp_watcher) g_temp_watcher(path, made);
}

// A failed write's message: a pipe whose reader left is said as such.
std::string write_error(const std::string &path, int err) {
    if (err == EPIPE)
        return (path == "-" ? std::string("standard output") : path) +
               ": cannot write: the reader of the pipe left before the end (broken pipe)";
    return path + ": cannot write: " + std::strerror(err);
}

}  // namespace

// Direct writing (O_DIRECT): the disk takes the bytes from our memory, which the file
// system wants aligned in address, length and file offset. Aligned runs are written from
// where they lie, the rest through an aligned stage; the last block goes out whole and
// the file is cut back to its length. A file system that refuses a direct write after
// all is written through the page cache from there on.
class OutputFile::Direct {
public:
    // Null where the file system takes no direct writes.
    static std::unique_ptr<Direct> open(int fd, uint64_t expected) {
#ifdef STATX_DIOALIGN
        struct statx sx;
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) != 0 || !(sx.stx_mask & STATX_DIOALIGN)) return nullptr;
        const size_t mem = sx.stx_dio_mem_align, off = sx.stx_dio_offset_align;
        const auto fits = [](size_t a) { return a > 0 && (a & (a - 1)) == 0 && a <= kStage; };
        if (!fits(mem) || !fits(off)) return nullptr;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return nullptr;
        std::unique_ptr<Direct> d(new Direct(fd, mem, off));
        // Reserved blocks are written over in place, without growing the file at each write.
        if (expected && ::fallocate(fd, 0, 0, off_t(expected)) == 0) d->size_ = expected;
        return d;
#else
        (void)fd, (void)expected;
        return nullptr;
#endif
    }
    ~Direct() {
        if (stage_) ::munmap(stage_, kStage);
    }
    Direct(const Direct &) = delete;
    Direct &operator=(const Direct &) = delete;

    // False with errno set on a failure to write; std::bad_alloc without memory for the stage.
    bool write(const uint8_t *p, size_t n) {
        while (n > 0) {
            if (staged_ % block_ == 0 && aligned(p) && n >= block_) {
                if (staged_ && !flush(staged_)) return false;
                const size_t m = n / block_ * block_;
                if (!put(p, m)) return false;
                p += m, n -= m;
                continue;
            }
            if (!stage_) map_stage();
            size_t m = std::min(n, kStage - staged_);
            // Only to the end of the block when what follows can then go from where it lies.
            const size_t rest = block_ - staged_ % block_;
            if (rest < block_ && rest < n && aligned(p + rest)) m = std::min(m, rest);
            std::memcpy(stage_ + staged_, p, m);
            staged_ += m, p += m, n -= m;
            if (staged_ == kStage && !flush(staged_)) return false;
        }
        return true;
    }
    // Two pieces in order, in one request to the disk when both can go from where they
    // lie: a frame's planes.
    bool write(const uint8_t *a, size_t an, const uint8_t *b, size_t bn) {
        if (staged_ || cached_ || !aligned(a) || !aligned(b) || an % block_ || bn < block_)
            return write(a, an) && write(b, bn);
        const size_t whole = bn / block_ * block_;
        iovec v[2] = {{const_cast<uint8_t *>(a), an}, {const_cast<uint8_t *>(b), whole}};
        ssize_t w;
        do w = ::pwritev(fd_, v, 2, off_t(done_));
        while (w < 0 && errno == EINTR);
        if (w < 0 && errno != EINVAL) return false;
        // A refusal or a short write: the rest one piece at a time.
        const size_t sent = w < 0 ? 0 : size_t(w);
        done_ += sent;
        if (sent < an && !write(a + sent, an - sent)) return false;
        const size_t in_b = sent > an ? sent - an : 0;
        return write(b + in_b, bn - in_b);
    }
    // Writes what is staged and leaves the file at its length.
    bool finish() {
        const uint64_t length = done_ + staged_;
        if (staged_) {
            const size_t whole = (staged_ + block_ - 1) / block_ * block_;
            std::memset(stage_ + staged_, 0, whole - staged_);
            if (!flush(whole)) return false;
        }
        if (std::max(size_, done_) != length && ::ftruncate(fd_, off_t(length)) != 0) return false;
        size_ = done_ = length;
        return true;
    }

private:
    static constexpr size_t kStage = size_t(4) << 20;
    Direct(int fd, size_t mem, size_t block) : fd_(fd), mem_(mem), block_(block) {}
    bool aligned(const uint8_t *p) const { return (uintptr_t(p) & (mem_ - 1)) == 0; }
    void map_stage() {
        void *m = ::mmap(nullptr, kStage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        ::madvise(m, kStage, MADV_HUGEPAGE);
        stage_ = static_cast<uint8_t *>(m);
    }
    bool flush(size_t n) {
        if (!put(stage_, n)) return false;
        staged_ = 0;
        return true;
    }
    bool put(const uint8_t *p, size_t n) {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, p, n, off_t(done_));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno == EINVAL && !cached_) {
                const int flags = ::fcntl(fd_, F_GETFL);
                if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
                cached_ = true;
                continue;
            }
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            p += w, n -= size_t(w), done_ += uint64_t(w);
        }
        return true;
    }
    int fd_;
    size_t mem_, block_;              // alignment of addresses, and of lengths and offsets
    uint64_t done_ = 0, size_ = 0;    // bytes written, and the file's length
    uint8_t *stage_ = nullptr;
    size_t staged_ = 0;               // bytes at done_ onwards, in the stage
    bool cached_ = false;             // through the page cache after a refusal
};

// Writes straight to an open descriptor (fd from open or dup; -1 on their failure).
void OutputFile::adopt(int fd) {
    if (fd < 0) file_error(path_ + ": cannot open the output: " + std::strerror(errno));
    fp_ = ::fdopen(fd, "wb");
    if (!fp_) {
        ::close(fd);
        throw std::bad_alloc();
    }
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
    if (path == "-") {
        fp_ = stdout;
        return;
    }
    // One of our own descriptors, whatever it is open on: written through it, at its
    // offset and with its flags (appending after ">>"), not replaced.
    if (const int own = own_descriptor(path); own >= 0) {
        adopt(::fcntl(own, F_DUPFD_CLOEXEC, 3));
        return;
    }
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) file_error(path + ": is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, a FIFO or a socket: no file to replace, so the bytes go straight to it.
        adopt(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        return;
    }
    target_ = link_target(path);
    const size_t slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string tmpl = dir + "." + base + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) file_error(path + ": cannot create the output: " + std::strerror(errno));
    tmp_ = name.data();
    tell_temp(tmp_, true);
    slot_ = remember_temp(tmp_);
    // An existing file keeps its permissions; a new one gets the usual 0644.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
    fp_ = ::fdopen(fd, "wb");
    if (!fp_) {
        ::close(fd);
        discard();
        throw std::bad_alloc();
    }
}

void OutputFile::discard() {
    if (!tmp_.empty()) {
        ::unlink(tmp_.c_str());
        tell_temp(tmp_, false);
    }
    forget_temp(slot_);
    slot_ = -1;
    tmp_.clear();
}

OutputFile::~OutputFile() {
    if (fp_ && fp_ != stdout) std::fclose(fp_);
    discard();
}

void OutputFile::write_direct(uint64_t expected) {
    if (tmp_.empty() || direct_ || written_ > 0 || !fp_) return;
    direct_ = Direct::open(::fileno(fp_), expected);
}

void OutputFile::write(const void *a, size_t an, const void *b, size_t bn) {
    if (!direct_) {
        write(a, an);
        return write(b, bn);
    }
    if (!direct_->write(static_cast<const uint8_t *>(a), an, static_cast<const uint8_t *>(b), bn))
        file_error(write_error(path_, errno));
    written_ += an + bn;
}

void OutputFile::write(const void *data, size_t n) {
    if (direct_) {
        if (!direct_->write(static_cast<const uint8_t *>(data), n)) file_error(write_error(path_, errno));
        written_ += n;
        return;
    }
    if (std::fwrite(data, 1, n, fp_) != n) file_error(write_error(path_, errno));
    written_ += n;
    // A temporary file is synced once, at the end; its bytes start going to the disk as
    // they come, so that the sync waits only for the last of them.
    constexpr uint64_t kEarly = uint64_t(8) << 20;
    if (!tmp_.empty() && written_ - flushed_ >= kEarly && std::fflush(fp_) == 0) {
        ::sync_file_range(::fileno(fp_), off64_t(flushed_), off64_t(written_ - flushed_), SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
}

void OutputFile::commit() {
    if (!fp_) file_error(path_ + ": already written");
    if (tmp_.empty()) {  // written straight to a stream or device
        const bool ok = std::fflush(fp_) == 0;
        const int err = errno;
        if (fp_ != stdout) std::fclose(fp_);
        fp_ = nullptr;
        if (!ok) file_error(write_error(path_, err));
        return;
    }
    const bool ok = (!direct_ || direct_->finish()) && std::fflush(fp_) == 0 && ::fsync(::fileno(fp_)) == 0;
    int err = errno;
    std::fclose(fp_);
    fp_ = nullptr;
    if (ok && ::rename(tmp_.c_str(), target_.c_str()) == 0) {
        forget_temp(slot_);
        slot_ = -1;
        tell_temp(tmp_, false);
        tmp_.clear();
        return;
    }
    if (ok) err = errno;
    discard();
    file_error(write_error(path_, err));
}

void watch_temp_files(void (*watcher)(const std::string &path, bool made)) { g_temp_watcher = watcher; }

}  // namespace cactool
