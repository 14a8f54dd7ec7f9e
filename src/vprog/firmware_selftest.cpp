// The self-check's pin drivers: drive pins from VCC, VPP, to ground or as
// IO lines and read every pin back, with a dead driver or two shorted pins
// when the faults ask for them (docs/device-protocol.md).
#include <algorithm>

#include "common/le.h"
#include "link/algo_name.h"
#include "link/self_test.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {

// What each channel of a pin-select block reaches: the wiring of the board.
constexpr int kVccHigh[] = {51, 67, 69, 71};
constexpr int kVppHigh[] = {71, 73};
constexpr int kGndHigh[] = {58, 68, 73, 74, 75};

int pinOf(uint8_t command, size_t channel) {
    if (command == selftest::SetIo) return channel < selftest::kPinCount ? int(channel) : -1;
    if (channel < selftest::kZifPins) return int(channel);
    const size_t extra = channel - selftest::kZifPins;
    auto pick = [&](const auto& table) { return extra < std::size(table) ? table[extra] : -1; };
    switch (command) {
        case selftest::SetVcc: return pick(kVccHigh);
        case selftest::SetVpp: return pick(kVppHigh);
        default: return pick(kGndHigh);
    }
}

}  // namespace

void VirtualProgrammer::onSelfTestRelease(std::span<const uint8_t>) { drivers_ = Drivers{}; }

void VirtualProgrammer::onSelfTestSelect(std::span<const uint8_t> p) {
    if (p.size() < selftest::kSelectSize) return;
    const uint8_t command = p[0];
    const size_t kind = command == selftest::SetVcc   ? 0
                        : command == selftest::SetVpp ? 1
                        : command == selftest::SetGnd ? 2
                                                      : 3;
    const uint32_t words[3] = {le::get32(p, selftest::MaskLow), le::get32(p, selftest::MaskMid),
                               le::get32(p, selftest::MaskHigh)};
    // The block says which pins of its kind are driven from now on.
    auto& on = drivers_.on[kind];
    on.fill(false);
    for (size_t c = 0; c < 96; ++c) {
        if (!(words[c / 32] >> (c % 32) & 1)) continue;
        if (const int pin = pinOf(command, c); pin >= 0) on[size_t(pin)] = true;
    }
    // A supply driven into a grounded pin trips its protection.
    for (size_t i = 0; i < selftest::kPinCount; ++i) {
        if (!drivers_.on[2][i] || (faults_.deadDriver && *faults_.deadDriver == i)) continue;
        if (drivers_.on[0][i]) drivers_.tripVcc = true;
        if (drivers_.on[1][i]) drivers_.tripVpp = true;
    }
}

bool VirtualProgrammer::pinHigh(size_t pin) const {
    auto driven = [&](size_t i, bool& high) {
        if (faults_.deadDriver && *faults_.deadDriver == i) return false;
        if (drivers_.on[2][i] || drivers_.on[3][i]) return high = false, true;  // ground wins
        if (drivers_.on[0][i] || drivers_.on[1][i]) return high = true, true;
        return false;
    };
    bool high = false;
    if (driven(pin, high)) return high;
    if (faults_.shortedPins) {
        const auto [a, b] = *faults_.shortedPins;
        const size_t other = pin == a ? b : pin == b ? a : selftest::kPinCount;
        if (other < selftest::kPinCount && driven(other, high)) return high;
    }
    // Undriven: the loaded image pulls the pins down (TestVcc) or up.
    return st_.algorithmName != fixedalgo::SelfTestVcc;
}

void VirtualProgrammer::onSelfTestRead(std::span<const uint8_t>) {
    std::vector<uint8_t> b(selftest::kReadSize, 0);
    b[0] = selftest::ReadIo;
    uint32_t words[3] = {};
    for (size_t i = 0; i < selftest::kPinCount; ++i)
        if (pinHigh(i)) words[i / 32] |= 1u << (i % 32);
    le::put32(b, selftest::StateLow, words[0]);
    le::put32(b, selftest::StateMid, words[1]);
    le::put32(b, selftest::StateHigh, words[2]);
    reply(std::move(b));
}

void VirtualProgrammer::onSelfTestVoltages(std::span<const uint8_t> p) {
    if (p.size() < selftest::kVoltageRequestSize) return;
    std::vector<uint8_t> b(selftest::kVoltageReplySize, 0);
    b[0] = selftest::Voltages;
    le::put32(b, selftest::Vpp, 12050);
    le::put32(b, selftest::Supply, id_.supplyMillivolts);
    le::put32(b, selftest::Vcc, 3300);
    le::put32(b, selftest::IoLevel, 3000);
    reply(std::move(b));
}

}  // namespace brenvo::vprog
