// Buffers for the kernel tests: sources whose first or last byte touches an
// inaccessible page, and destinations with guard bytes around every row.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kernels_test {

// `size` bytes placed against a PROT_NONE page: after the last byte (Tail), so
// that any read past the end faults, or before the first one (Head).
class PageGuarded {
public:
    enum Side { Head, Tail };

    PageGuarded(size_t size, Side side) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (size + page - 1) / page * page;
        total_ = body + 2 * page;
        void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        map_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
        if (!map_) return;
        mprotect(map_, page, PROT_NONE);
        mprotect(map_ + page + body, page, PROT_NONE);
        data_ = side == Head ? map_ + page : map_ + page + body - size;
    }
    ~PageGuarded() {
        if (map_) munmap(map_, total_);
    }
    PageGuarded(const PageGuarded &) = delete;
    PageGuarded &operator=(const PageGuarded &) = delete;

    uint8_t *data() const { return data_; }
    bool ok() const { return map_ != nullptr; }

private:
    uint8_t *map_ = nullptr;
    uint8_t *data_ = nullptr;
    size_t total_ = 0;
};

// `rows` rows of `len` bytes, `stride` apart, with `guard` bytes of `canary`
// before the first row, after the last and in every gap between rows.
class GuardedRows {
public:
    GuardedRows(size_t len, size_t rows, size_t stride, size_t guard = 16, uint8_t canary = 0xA5)
        : len_(len), rows_(rows), stride_(stride), guard_(guard), canary_(canary),
          bytes_(guard + (rows ? (rows - 1) * stride + len : 0) + guard, canary) {}

    uint8_t *data() { return bytes_.data() + guard_; }
    int32_t stride() const { return static_cast<int32_t>(stride_); }
    uint8_t at(size_t row, size_t col) const { return bytes_[guard_ + row * stride_ + col]; }

    // Every byte outside the rows still holds the canary.
    bool canaries_intact() const {
        for (size_t i = 0; i < bytes_.size(); ++i) {
            const size_t off = i - guard_;
            const bool inside = i >= guard_ && off / stride_ < rows_ && off % stride_ < len_;
            if (!inside && bytes_[i] != canary_) return false;
        }
        return true;
    }

    // The rows' contents, packed.
    std::vector<uint8_t> rows() const {
        std::vector<uint8_t> out;
        for (size_t r = 0; r < rows_; ++r)
            out.insert(out.end(), bytes_.begin() + guard_ + r * stride_,
                       bytes_.begin() + guard_ + r * stride_ + len_);
        return out;
    }

private:
    size_t len_, rows_, stride_, guard_;
    uint8_t canary_;
    std::vector<uint8_t> bytes_;
};

}  // namespace kernels_test
