#include "vprog/socket.h"

#include <algorithm>
#include <cstring>

namespace brenvo::vprog {

namespace {

// True when every byte is `v`. Compared against a ready page of that value so
// a 4 KiB packet costs a memcmp, not a byte loop.
bool allEqual(std::span<const uint8_t> bytes, uint8_t v) {
    static const std::vector<uint8_t> ff(SparseMemory::kPage, 0xFF), zero(SparseMemory::kPage, 0x00);
    if ((v == 0xFF || v == 0x00) && bytes.size() <= SparseMemory::kPage)
        return std::memcmp(bytes.data(), (v ? ff : zero).data(), bytes.size()) == 0;
    return std::all_of(bytes.begin(), bytes.end(), [v](uint8_t b) { return b == v; });
}

struct KindName {
    ChipKind kind;
    const char* name;
};
constexpr KindName kKindNames[] = {
    {ChipKind::Memory, "memory"},       {ChipKind::Eprom, "eprom"},          {ChipKind::Eeprom, "eeprom"},
    {ChipKind::NorFlash, "nor-flash"},  {ChipKind::SpiFlash, "spi-flash"},   {ChipKind::I2cEeprom, "i2c-eeprom"},
    {ChipKind::Microwire, "microwire"}, {ChipKind::Mcu, "mcu"},              {ChipKind::Sram, "sram"},
    {ChipKind::Pld, "pld"},             {ChipKind::Emmc, "emmc"},
    {ChipKind::Pld, "pld"},             {ChipKind::Nand, "nand"},
};

}  // namespace

const char* kindName(ChipKind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "memory";
}

std::optional<ChipKind> kindFromName(const std::string& name) {
    for (const auto& k : kKindNames)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

void SparseMemory::read(uint64_t address, std::span<uint8_t> out) const {
    for (size_t done = 0; done < out.size();) {
        uint64_t a = address + done;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>(kPage - off, out.size() - done));
        auto it = a >= size_ ? pages_.end() : pages_.find(page);
        if (it == pages_.end())
            std::fill_n(out.begin() + long(done), n, erased_);
        else
            std::copy_n(it->second.begin() + long(off), n, out.begin() + long(done));
        done += n;
    }
}

// The page to change, made on demand; null when it does not exist and the
// incoming bytes would leave it erased anyway.
std::vector<uint8_t>* SparseMemory::pageFor(uint64_t page, std::span<const uint8_t> incoming) {
    auto it = pages_.find(page);
    if (it != pages_.end()) return &it->second;
    if (allEqual(incoming, erased_)) return nullptr;
    auto& p = pages_[page];
    p.assign(kPage, erased_);
    return &p;
}

void SparseMemory::write(uint64_t address, std::span<const uint8_t> data) {
    for (size_t done = 0; done < data.size();) {
        uint64_t a = address + done;
        if (a >= size_) return;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>({kPage - off, data.size() - done, size_ - a}));
        auto chunk = data.subspan(done, n);
        if (auto* p = pageFor(page, chunk)) std::copy(chunk.begin(), chunk.end(), p->begin() + long(off));
        done += n;
    }
}

std::optional<uint64_t> SparseMemory::programAnd(uint64_t address, std::span<const uint8_t> data) {
    std::optional<uint64_t> firstFailure;
    for (size_t done = 0; done < data.size();) {
        uint64_t a = address + done;
        if (a >= size_) break;
        uint64_t page = a / kPage, off = a % kPage;
        size_t n = size_t(std::min<uint64_t>({kPage - off, data.size() - done, size_ - a}));
        auto chunk = data.subspan(done, n);
        auto it = pages_.find(page);
        if (it == pages_.end() && erased_ == 0xFF) {
            // An erased page takes anything: the common case, a plain copy.
            if (auto* p = pageFor(page, chunk)) std::copy(chunk.begin(), chunk.end(), p->begin() + long(off));
        } else {
            auto& p = pages_[page];
            if (p.empty()) p.assign(kPage, erased_);
            uint8_t* cell = p.data() + off;
            uint8_t refused = 0;
            for (size_t i = 0; i < n; ++i) {
                refused |= uint8_t(chunk[i] & ~cell[i]);
                cell[i] &= chunk[i];
            }
            if (refused && !firstFailure)
                for (size_t i = 0; i < n; ++i)
                    if (chunk[i] & ~cell[i]) {
                        firstFailure = a + i;
                        break;
                    }
        }
        done += n;
    }
    return firstFailure;
}

void SparseMemory::erase() { pages_.clear(); }

void SparseMemory::erase(uint64_t address, uint64_t length) {
    uint64_t end = std::min(size_, address + length);
    for (uint64_t a = address; a < end;) {
        uint64_t page = a / kPage, off = a % kPage;
        uint64_t n = std::min(kPage - off, end - a);
        auto it = pages_.find(page);
        if (it != pages_.end()) {
            if (n == kPage)
                pages_.erase(it);
            else
                std::fill_n(it->second.begin() + long(off), n, erased_);
        }
        a += n;
    }
}

void SparseMemory::forEachPage(const std::function<void(uint64_t, std::span<const uint8_t>)>& f) const {
    for (const auto& [page, bytes] : pages_) {
        uint64_t address = page * kPage;
        size_t n = size_t(std::min<uint64_t>(kPage, size_ - address));
        std::span<const uint8_t> content(bytes.data(), n);
        if (!allEqual(content, erased_)) f(address, content);
    }
}

bool SparseMemory::loadPage(uint64_t address, std::span<const uint8_t> page) {
    if (address % kPage || address >= size_ || page.size() != std::min<uint64_t>(kPage, size_ - address))
        return false;
    auto& p = pages_[address / kPage];
    p.assign(kPage, erased_);
    std::copy(page.begin(), page.end(), p.begin());
    return true;
}

}  // namespace brenvo::vprog
