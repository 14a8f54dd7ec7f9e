// Static RAM (protocols 39..41). Read and written as plain memory through the
// ordinary block read and programming packets; it has no erase (the command
// is not answered). Its contents live only in the programmer's session: they
// are never written to a socket file.
//
// The memory test 0x0F runs the tests the host ticked, in this order: data
// bus, address bus, increase (march through every cell), unit (each cell on
// its own). The injected faults decide what fails; a test that finds its
// fault stops the run. The test overwrites the whole memory, so afterwards
// the RAM reads as erased.
#include "link/packets.h"
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {

unsigned addressLines(uint64_t size) {
    unsigned n = 0;
    while ((uint64_t(1) << n) < size) ++n;
    return n;
}

class SramModel final : public ChipModel {
public:
    EraseStatus eraseChip(SocketChip&, const Access&, bool) const override { return link::erase::NotResponding; }
    EraseStatus eraseSector(SocketChip&, const Access&, uint64_t) const override {
        return link::erase::NotResponding;
    }

    MemoryTestResult memoryTest(SocketChip& c, const MemoryTestRequest& r, const Faults& f) const override {
        MemoryTestResult out;
        unsigned width = c.wordBus ? 16 : 8;
        unsigned lines = addressLines(c.code.size());
        auto fail = [&](uint8_t code, uint32_t value) {
            out.passed = false;
            out.code = code;
            out.value = value;
        };
        if (r.dataBus) {
            ++out.stages;
            if (f.sramStuckDataBit && *f.sramStuckDataBit < width) fail(link::memtest::kDataBusStuck, *f.sramStuckDataBit);
        }
        if (out.passed && r.addressBus) {
            ++out.stages;
            if (f.sramOpenAddressLine && *f.sramOpenAddressLine < lines)
                fail(link::memtest::kAddressOpen, *f.sramOpenAddressLine);
            else if (auto s = f.sramShortedAddressLines; s && s->a != s->b && s->a < lines && s->b < lines)
                fail(link::memtest::kAddressShorted, std::min(s->a, s->b));
        }
        bool badCell = f.sramBadCell && *f.sramBadCell < c.code.size();
        if (out.passed && r.increase) {
            ++out.stages;
            if (badCell) fail(link::memtest::kIncreaseCell, *f.sramBadCell);
        }
        if (out.passed && r.unit) {
            ++out.stages;
            if (badCell) fail(link::memtest::kUnitCell, *f.sramBadCell);
        }
        if (out.stages) c.code.erase();
        return out;
    }
};
}  // namespace

const ChipModel& sramModel() {
    static const SramModel m;
    return m;
}

}  // namespace brenvo::vprog
