// 24-series I2C EEPROM. Bytes are written in place (a write replaces) and the
// programmer's erase writes 0xFF everywhere.
//
// The chip answers only its own slave address: the fixed 1010 code plus the
// levels of its address pins (SocketChip::slaveAddress, default 0xA0). Small
// parts use some of those bits to select a 256-byte block inside the chip
// (24C04/08/16), and the largest parts one bit for A16/A17, so those bits are
// not compared. The host names the address it uses in begin block byte 24.
// On a mismatch nobody acknowledges: reads see the bus pulled up (0xFF),
// writes and the erase fail, and the ID reply says "no acknowledge".
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {

// Slave-address bits that select memory inside the chip instead of the chip.
uint8_t blockSelectBits(uint64_t size) {
    uint64_t blocks = size <= 2048 ? size / 256 : (size > 65536 ? size / 65536 : 1);
    if (blocks <= 1) return 0;
    uint8_t mask = 0;
    for (uint64_t b = 1; b < blocks && mask < 0x0E; b <<= 1) mask = uint8_t(mask << 1 | 0x02);
    return mask;
}

bool answers(const SocketChip& c, const Access& a) {
    uint8_t compared = uint8_t(0xFE & ~blockSelectBits(c.code.size()));
    return ((a.slaveAddress ^ c.slaveAddress) & compared) == 0;
}

class I2cEepromModel final : public ChipModel {
public:
    void readCode(const SocketChip& c, const Access& a, uint64_t address, std::span<uint8_t> out) const override {
        if (answers(c, a))
            c.code.read(address, out);
        else
            std::fill(out.begin(), out.end(), uint8_t(0xFF));
    }
    ProgramResult programCode(SocketChip& c, const Access& a, uint64_t address,
                              std::span<const uint8_t> data) const override {
        if (!answers(c, a)) return noAck(address, data);
        c.code.write(address, data);
        return std::nullopt;
    }
    bool readData(const SocketChip& c, const Access& a, uint64_t address, std::span<uint8_t> out) const override {
        readCode(c, a, address, out);
        return answers(c, a);
    }
    ProgramResult writeData(SocketChip& c, const Access& a, uint64_t address,
                            std::span<const uint8_t> data) const override {
        return programCode(c, a, address, data);
    }
    EraseStatus eraseChip(SocketChip& c, const Access& a, bool) const override {
        if (!answers(c, a)) return link::erase::NotResponding;
        c.code.erase();
        return link::erase::Ok;
    }
    IdReply id(const SocketChip& c, const Access& a) const override {
        uint8_t answer = answers(c, a) ? (c.id.empty() ? c.slaveAddress : c.id[0]) : 0xFF;
        return {link::chipid::kTypeAck, {answer}};
    }

private:
    // Bytes an unanswered write "reads back": the pulled-up bus.
    static ProgramResult noAck(uint64_t address, std::span<const uint8_t> data) {
        if (data.empty()) return std::nullopt;
        return ProgramFault{uint32_t(address), data[0], 0xFF};
    }
};
}  // namespace

const ChipModel& i2cEepromModel() {
    static const I2cEepromModel m;
    return m;
}

}  // namespace brenvo::vprog
