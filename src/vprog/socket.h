#pragma once
// The ZIF socket of a virtual programmer and the chip in it. Chips are put
// in through this control interface, never through USB. For now the chip is
// a generic memory; chip families add their behaviour in files of their own.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brenvo::vprog {

// A chip memory that only costs what was written: pages of 64 KiB appear on
// first write; unwritten bytes read as the erased value.
class SparseMemory {
public:
    explicit SparseMemory(uint64_t size = 0, uint8_t erased = 0xFF) : size_(size), erased_(erased) {}
    uint64_t size() const { return size_; }
    uint8_t erasedValue() const { return erased_; }
    void read(uint64_t address, std::span<uint8_t> out) const;
    void write(uint64_t address, std::span<const uint8_t> data);
    void erase();
    size_t pagesHeld() const { return pages_.size(); }

private:
    static constexpr uint64_t kPage = 64 * 1024;
    uint64_t size_;
    uint8_t erased_;
    std::map<uint64_t, std::vector<uint8_t>> pages_;
};

struct SocketChip {
    std::string name;         // catalogue name, for the log
    std::string family;       // which algorithm family drives it ("spi-flash", ...)
    SparseMemory code;
    SparseMemory data;
    bool reversed = false;    // inserted the wrong way round: the supply trips
    bool badlySeated = false; // some pins do not touch
};

class Socket {
public:
    void insert(SocketChip chip) { chip_ = std::move(chip); }
    void remove() { chip_.reset(); }
    bool occupied() const { return chip_.has_value(); }
    SocketChip* chip() { return chip_ ? &*chip_ : nullptr; }
    const SocketChip* chip() const { return chip_ ? &*chip_ : nullptr; }

private:
    std::optional<SocketChip> chip_;
};

}  // namespace brenvo::vprog
