#include "vprog/socket.h"

#include <algorithm>

namespace brenvo::vprog {

void SparseMemory::read(uint64_t address, std::span<uint8_t> out) const {
    for (size_t done = 0; done < out.size();) {
        uint64_t a = address + done;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>(kPage - off, out.size() - done));
        auto it = pages_.find(page);
        if (a >= size_ || it == pages_.end())
            std::fill_n(out.begin() + long(done), n, erased_);
        else
            std::copy_n(it->second.begin() + long(off), n, out.begin() + long(done));
        done += n;
    }
}

void SparseMemory::write(uint64_t address, std::span<const uint8_t> data) {
    for (size_t done = 0; done < data.size();) {
        uint64_t a = address + done;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>(kPage - off, data.size() - done));
        if (a >= size_) return;
        auto& p = pages_[page];
        if (p.empty()) p.assign(kPage, erased_);
        std::copy_n(data.begin() + long(done), n, p.begin() + long(off));
        done += n;
    }
}

void SparseMemory::erase() { pages_.clear(); }

}  // namespace brenvo::vprog
