// UV EPROM and one-time-programmable parts (27-series). Erased cells read 1;
// programming pulses can only pull bits to 0, and nothing on the programmer
// can bring them back: only ultraviolet light erases a windowed part, and an
// OTP part never erases at all.
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
class EpromModel final : public ChipModel {
public:
    ProgramResult programCode(SocketChip& c, const Access&, uint64_t address,
                              std::span<const uint8_t> data) const override {
        return cell::programAnd(c.code, address, data, c.wordBus);
    }
    // The chip has no electrical erase: it does not answer the command.
    EraseStatus eraseChip(SocketChip&, const Access&, bool) const override { return link::erase::NotResponding; }
    EraseStatus eraseSector(SocketChip&, const Access&, uint64_t) const override { return link::erase::NotResponding; }
};
}  // namespace

const ChipModel& epromModel() {
    static const EpromModel m;
    return m;
}

}  // namespace brenvo::vprog
