#pragma once
// What the fuzz targets share: a sink that touches every byte it is given
// inside a small window, so a wrong count or pointer shows up under the
// sanitizers, and a check that stops the program loudly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffers/data_io.h"

namespace brenvo::fuzz {

class WindowSink final : public buffers::ByteSink {
public:
    void store(uint64_t address, const uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i) window[(address + i) % sizeof window] = bytes[i];
        total += count;
    }
    uint8_t window[4096] = {};
    uint64_t total = 0;
};

// Every byte at its address, for comparing what was written with what is read.
class ExactSink final : public buffers::ByteSink {
public:
    ExactSink(uint8_t* into, size_t size, uint64_t base) : into_(into), size_(size), base_(base) {}
    void store(uint64_t address, const uint8_t* bytes, size_t count) override {
        for (size_t i = 0; i < count; ++i) {
            const uint64_t a = address + i;
            if (a < base_ || a - base_ >= size_) std::abort();
            into_[a - base_] = bytes[i];
        }
    }

private:
    uint8_t* into_;
    size_t size_;
    uint64_t base_;
};

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace brenvo::fuzz
