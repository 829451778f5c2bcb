// A frame whose planes end against an inaccessible page, with canaries in
// every stride gap: nothing is read past the planes or written outside them.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aberrated.h"

namespace lateral_test {

// Lays out the luma and chroma planes of a test frame so that each plane's last byte sits just
// before a page that faults on access. The constructor sizes and maps both planes, frame() hands
// out pointers into them, and the destructor unmaps them, so a returned frame must not outlive the
// object. Call load() before gaps_intact(): a fresh anonymous mapping holds zeros, not the canary.
// gaps_intact() checks the bytes between rows and same_as() the visible samples.
class PagedFrame {
public:
    PagedFrame(uint32_t w, uint32_t h, uint32_t ys, uint32_t cs) : w_(w), h_(h), ys_(ys), cs_(cs) {
        // The last row carries no stride tail, so its final sample touches the guard page: 5x4
        // with a luma stride of 8 gives 3 * 8 + 5 = 29 bytes. h must be at least 1, as h - 1 is
        // unsigned.
        yBytes_ = size_t(h - 1) * ys + w;
        cBytes_ = h / 2 ? size_t(h / 2 - 1) * cs + 2 * (w / 2) : 0;
        y_ = map(yBytes_, yMap_, yLen_);
        c_ = map(cBytes_ ? cBytes_ : 1, cMap_, cLen_);
    }
    ~PagedFrame() {
        munmap(yMap_, yLen_);
        munmap(cMap_, cLen_);
    }
    PagedFrame(const PagedFrame &) = delete;
    PagedFrame &operator=(const PagedFrame &) = delete;
    cac_lateral_frame_t frame(uint32_t order) const { return frame_of(y_, c_, w_, h_, ys_, cs_, order); }
    // Fills the planes from a frame, stride gaps with the canary.
    void load(const Nv &n) {
        for (size_t i = 0; i < yBytes_; ++i) y_[i] = (i % ys_ < w_) ? n.luma(uint32_t(i % ys_), uint32_t(i / ys_)) : 0xA5;
        for (size_t i = 0; i < cBytes_; ++i)
            c_[i] = (i % cs_ < 2 * (w_ / 2)) ? n.c[(i / cs_) * n.cStride + i % cs_] : 0xA5;
    }
    bool gaps_intact() const {
        for (size_t i = 0; i < yBytes_; ++i)
            if (i % ys_ >= w_ && y_[i] != 0xA5) return false;
        for (size_t i = 0; i < cBytes_; ++i)
            if (i % cs_ >= 2 * (w_ / 2) && c_[i] != 0xA5) return false;
        return true;
    }
    bool same_as(const Nv &n) const {
        for (uint32_t y = 0; y < h_; ++y)
            if (std::memcmp(y_ + size_t(y) * ys_, &n.y[size_t(y) * n.yStride], w_) != 0) return false;
        for (uint32_t j = 0; j < h_ / 2; ++j)
            if (std::memcmp(c_ + size_t(j) * cs_, &n.c[size_t(j) * n.cStride], 2 * (w_ / 2)) != 0)
                return false;
        return true;
    }

private:
    // `bytes` ending at a PROT_NONE page, which also precedes them.
    static uint8_t *map(size_t bytes, uint8_t *&base, size_t &len) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages, since protection works per page. With 4096-byte pages, 5000
        // bytes give a body of 8192, and the plane starts 3192 bytes into it.
        const size_t body = (bytes + page - 1) / page * page;
        len = body + 2 * page;
        base = static_cast<uint8_t *>(
            mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base, page, PROT_NONE);
        mprotect(base + page + body, page, PROT_NONE);
        return base + page + body - bytes;
    }
    uint32_t w_, h_, ys_, cs_;
    size_t yBytes_ = 0, cBytes_ = 0, yLen_ = 0, cLen_ = 0;
    uint8_t *y_, *c_, *yMap_ = nullptr, *cMap_ = nullptr;
};

}  // namespace lateral_test
