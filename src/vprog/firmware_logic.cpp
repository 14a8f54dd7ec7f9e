// The logic IC tester of the virtual programmer (0x28): drives one vector
// line onto the ZIF contacts, lets the simulated chip answer and reads every
// contact back (docs/device-protocol.md, 0x28).
#include "common/le.h"
#include "vprog/chip_logic.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {
// Runs one logic-test vector. The vector's 4-bit pin codes set the ZIF contacts. The simulated
// chip, a LogicModel chosen by the socket chip's logicFunction, is powered and stepped when its
// supply and ground pins are wired correctly and the voltage is in its range. Every vector pin is
// then read back into the reply. Contact states and the trip flag persist between vectors, and so
// do the chip's logicState, logicSeen and logicPowered in the SocketChip. A sequence of vectors
// therefore clocks the chip, until a vector with index 0 or a trip releases everything through
// logicSocketOff.
constexpr const char* kLogicFamily = "logic";
constexpr const char* kPullUpImage = "TestLgcPull.alg";
constexpr const char* kPullDownImage = "TestLgcDown.alg";
// Indexed by the low two bits of the supply byte.
constexpr uint16_t kSupplyMv[4] = {5000, 3300, 2500, 1800};
// Contacts are indexed 1..48; vector pins beyond this are ignored.
constexpr unsigned kContacts = 48;
// Any other code releases the contact.
enum Code : uint8_t { In0 = 0, In1 = 1, Clock = 4, Gnd = 7, Vcc = 8 };
}  // namespace

// Clears the trip so a later vector may power up. Clearing logicPowered makes the next powered
// vector call powerUp again.
void VirtualProgrammer::logicSocketOff() {
    contacts_.fill(Contact::Released);
    logicTripped_ = false;
    if (SocketChip* chip = socket_.chip()) chip->logicPowered = false;
}

void VirtualProgrammer::onLogicVector(std::span<const uint8_t> p) {
    if (p.size() < logicvec::kRequestSize) return;
    const bool pullUpImage = st_.family == kLogicFamily && st_.algorithmName == kPullUpImage;
    const bool pullDownImage = st_.family == kLogicFamily && st_.algorithmName == kPullDownImage;
    const bool askedDown = p[logicvec::Supply] & logicvec::kPullDown;
    // The vector is answered not-ready unless a logic image is loaded and the request's pull-down
    // bit matches which image it is.
    if ((!pullUpImage && !pullDownImage) || askedDown != pullDownImage) {
        std::vector<uint8_t> r(logicvec::kMinReply, 0);
        r[0] = cmd::LogicVector;
        r[logicvec::Status] = logicvec::kNotReady;
        return reply(std::move(r));
    }
    // Undriven pins read 1 under the pull-up image and 0 under the pull-down image.
    const uint8_t pull = pullUpImage ? 1 : 0;
    const unsigned pins = std::min<unsigned>(le::get16(p, logicvec::Pins), kContacts);
    const uint16_t supplyMv = kSupplyMv[p[logicvec::Supply] & 3];
    // Two pins per byte, odd pin in the low nibble: pin 1 is the low nibble of the first line
    // byte, pin 2 its high nibble, pin 3 the next byte's low nibble.
    auto codeOf = [&](unsigned pin) {
        const uint8_t b = p[logicvec::Line + (pin - 1) / 2];
        return uint8_t(pin % 2 ? b & 0x0F : b >> 4);
    };

    std::vector<uint8_t> r(logicvec::kReplySize, 0);
    r[0] = cmd::LogicVector;
    if (le::get32(p, logicvec::Index) == 0) logicSocketOff();

    // 2 and 3: supplies, drives and releases; clocks start low.
    std::vector<unsigned> clocks;
    for (unsigned pin = 1; pin <= pins; ++pin) {
        const int k = zifContactOfPin(pins, pin);
        if (!k) continue;
        switch (codeOf(pin)) {
            case In0: contacts_[size_t(k)] = Contact::Low; break;
            case In1: contacts_[size_t(k)] = Contact::High; break;
            case Clock:
                contacts_[size_t(k)] = Contact::Low;
                clocks.push_back(unsigned(k));
                break;
            case Gnd: contacts_[size_t(k)] = Contact::Ground; break;
            case Vcc: contacts_[size_t(k)] = Contact::Supply; break;
            default: contacts_[size_t(k)] = Contact::Released; break;
        }
    }

    SocketChip* chip = socket_.chip();
    const LogicModel* model = chip ? logicModel(chip->logicFunction) : nullptr;
    // Maps the chip's own pins through its placement, while zifContactOfPin maps vector pins; 0
    // means no contact.
    auto contactOf = [&](unsigned pin) { return chip ? zifContactOf(*chip, pin) : 0; };
    auto isSupply = [&](int k) { return k && contacts_[size_t(k)] == Contact::Supply; };
    auto isGround = [&](int k) { return k && contacts_[size_t(k)] == Contact::Ground; };

    // A supply onto the chip's ground pin, or ground onto its supply pin, trips.
    bool trip = logicTripped_ || faults_.overCurrentVcc;
    if (model && (isSupply(contactOf(model->gnd)) || isGround(contactOf(model->vcc)))) trip = true;
    if (trip) {
        logicSocketOff();
        logicTripped_ = true;
        r[logicvec::Status] = logicvec::kOverCurrent;
        return reply(std::move(r));
    }

    const bool powered = model && isSupply(contactOf(model->vcc)) && isGround(contactOf(model->gnd)) &&
                         supplyMv >= chip->logicMinMv && supplyMv <= chip->logicMaxMv;
    // The chip's view: the pull level, overridden by any contact the programmer drives low, high,
    // ground or supply.
    auto seen = [&](PinLevels& v) {
        v.fill(pull);
        for (unsigned q = 1; q <= model->pins; ++q) {
            const int k = contactOf(q);
            if (!k) continue;
            const Contact c = contacts_[size_t(k)];
            if (c == Contact::Low || c == Contact::Ground) v[q] = 0;
            if (c == Contact::High || c == Contact::Supply) v[q] = 1;
        }
    };
    PinDrives drives;
    drives.fill(kNoDrive);
    if (powered) {
        PinLevels now;
        seen(now);
        // On the first powered vector, the current levels become the previous ones, so the first
        // step sees no edges.
        if (!chip->logicPowered) {
            model->powerUp(chip->logicState);
            chip->logicPowered = true;
            std::copy(now.begin(), now.end(), chip->logicSeen.begin());
        }
        // Steps the model from the last seen levels to the current ones and stores them for the
        // next step.
        auto advance = [&] {
            seen(now);
            PinLevels before;
            std::copy(chip->logicSeen.begin(), chip->logicSeen.end(), before.begin());
            model->step(before, now, chip->logicState);
            std::copy(now.begin(), now.end(), chip->logicSeen.begin());
        };
        advance();
        // 4: every clock contact high together, then low together.
        if (!clocks.empty()) {
            for (unsigned k : clocks) contacts_[k] = Contact::High;
            advance();
            for (unsigned k : clocks) contacts_[k] = Contact::Low;
            advance();
        }
        // Outputs come from the final levels; stuck outputs then force a level, and dead outputs
        // stop driving.
        model->drive(now, chip->logicState, drives);
        for (auto [pin, level] : chip->stuckOutputs)
            if (pin <= kLogicMaxPins) drives[pin] = int8_t(level ? 1 : 0);
        for (uint8_t pin : chip->deadOutputs)
            if (pin <= kLogicMaxPins) drives[pin] = kNoDrive;
    } else if (chip) {
        // Losing power means the next powered vector starts from powerUp.
        chip->logicPowered = false;
    }

    // 5: read every contact of the item.
    std::array<int8_t, kContacts + 1> chipOn;
    chipOn.fill(kNoDrive);
    if (model)
        for (unsigned q = 1; q <= model->pins; ++q)
            if (const int k = contactOf(q)) chipOn[size_t(k)] = drives[q];
    // A driven contact reads its own level; a released contact reads the chip's output if it
    // drives one, else the pull level.
    for (unsigned pin = 1; pin <= pins; ++pin) {
        const int k = zifContactOfPin(pins, pin);
        uint8_t level = pull;
        if (k) {
            const Contact c = contacts_[size_t(k)];
            if (c == Contact::Low || c == Contact::Ground) level = 0;
            else if (c == Contact::High || c == Contact::Supply) level = 1;
            else if (chipOn[size_t(k)] != kNoDrive) level = uint8_t(chipOn[size_t(k)]);
        }
        uint8_t& b = r[logicvec::Levels + (pin - 1) / 2];
        // Same nibble packing as the request line.
        b = uint8_t(pin % 2 ? (b & 0xF0) | level : (b & 0x0F) | (level << 4));
    }
    reply(std::move(r));
}

}  // namespace brenvo::vprog
