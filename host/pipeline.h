// Frames read one ahead of the library and written behind it, each in a thread of its
// own, their buffers going round from the writer back to the reader: a clip costs about
// the library's time instead of the sum of reading, correcting and writing.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "io.h"

namespace cactool {

// A bounded queue between two threads; closed, it hands out what it still holds.
template <class T> class Channel {
public:
    explicit Channel(size_t capacity) : capacity_(capacity) {}
    bool push(T v, bool wait = true) {
        std::unique_lock<std::mutex> l(m_);
        if (wait) cv_.wait(l, [&] { return q_.size() < capacity_ || closed_; });
        if (closed_ || q_.size() >= capacity_) return false;
        q_.push_back(std::move(v));
        cv_.notify_all();
        return true;
    }
    bool pop(T &v, bool wait = true) {
        std::unique_lock<std::mutex> l(m_);
        if (wait) cv_.wait(l, [&] { return !q_.empty() || closed_; });
        if (q_.empty()) return false;
        v = std::move(q_.front());
        q_.pop_front();
        cv_.notify_all();
        return true;
    }
    void set_capacity(size_t capacity) {
        std::lock_guard<std::mutex> l(m_);
        capacity_ = capacity;
        cv_.notify_all();
    }
    void close() {
        std::lock_guard<std::mutex> l(m_);
        closed_ = true;
        cv_.notify_all();
    }

private:
    size_t capacity_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<T> q_;
    bool closed_ = false;
};

struct Item {
    Frame f;
    std::string tag;  // a YUV4MPEG2 frame's "FRAME..." line
};

class Pipeline {
public:
    using WriteFn = std::function<void(const Item &)>;
    // threaded: read and write in threads of their own (else in the caller's, in turn).
    Pipeline(Reader &r, bool threaded, WriteFn write) : reader_(r), threaded_(threaded), write_(std::move(write)) {
        if (!threaded_) return;
        reading_ = std::thread([this] { read_loop(); });
        writing_ = std::thread([this] { write_loop(); });
    }
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // The next frame, false at the end; a reading error is thrown here.
    bool next(Item &it) {
        if (!threaded_) {
            if (!reader_.next(it.f)) return false;
            it.tag = reader_.y4m_frame_tag();
            return true;
        }
        if (read_.pop(it)) return true;
        if (read_error_) std::rethrow_exception(read_error_);
        return false;
    }
    // Writes the frame (behind the caller when threaded); an earlier writing error is thrown here.
    void write(Item &&it) {
        if (!threaded_) return write_(it);
        if (write_failed_) std::rethrow_exception(write_error_);
        written_.push(std::move(it));
    }
    // Waits for every write; a writing error is thrown here.
    void finish() {
        if (!threaded_) return;
        written_.close();
        if (writing_.joinable()) writing_.join();
        if (write_error_) std::rethrow_exception(write_error_);
    }

private:
    void read_loop() {
        for (bool first = true;; first = false) {
            Item it;
            spare_.pop(it, false);  // a written frame's buffers, if one is back
            try {
                if (!reader_.next(it.f)) break;
                it.tag = reader_.y4m_frame_tag();
            } catch (...) {
                read_error_ = std::current_exception();
                break;
            }
            if (first) {
                // Small frames are read further ahead and left further behind, which rides
                // out a reader or writer held up on a busy machine.
                const size_t depth = std::max<size_t>(1, std::min<size_t>(kMaxDepth, kAheadBytes / (it.f.bytes() + 1)));
                read_.set_capacity(depth);
                written_.set_capacity(depth);
            }
            if (!read_.push(std::move(it))) return;
        }
        read_.close();
    }
    void write_loop() {
        Item it;
        while (written_.pop(it)) {
            if (!write_failed_) try {
                    write_(it);
                } catch (...) {
                    write_error_ = std::current_exception();
                    write_failed_ = true;
                }
            spare_.push(std::move(it), false);
        }
    }
    void stop() {
        read_.close();
        written_.close();
        spare_.close();
        if (reading_.joinable()) reading_.join();
        if (writing_.joinable()) writing_.join();
    }

    Reader &reader_;
    bool threaded_;
    WriteFn write_;
    static constexpr size_t kMaxDepth = 2, kAheadBytes = size_t(16) << 20;
    Channel<Item> read_{1}, written_{1}, spare_{2 * kMaxDepth + 3};
    std::exception_ptr read_error_, write_error_;
    std::atomic<bool> write_failed_{false};
    std::thread reading_, writing_;
};

}  // namespace cactool
