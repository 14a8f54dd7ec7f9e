// The socket commands of the virtual programmer: the contact check (0x3E),
// the adapter's identification chip (0x24) and the serial-flash detection
// (0x37). None of them needs a transaction: the programmer powers what it
// measures itself.
#include "common/le.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {
using namespace brenvo::link;

namespace {
constexpr uint8_t kNoDetectionImage = 2;
constexpr const char* kSerialFlashFamily = "spi-flash";
constexpr uint8_t kEightPins = 8, kSixteenPins = 16;
}  // namespace

void VirtualProgrammer::onPinContact(std::span<const uint8_t> p) {
    if (p.size() < pins::kRequestSize) return;
    std::vector<uint8_t> r(pins::kReplySize, 0);
    r[0] = cmd::PinContact;
    const SocketChip* chip = socket_.chip();
    le::put64(r, pins::Zif, chip ? zifContactsSeen(*chip) : 0);
    le::put64(r, pins::Isp, chip ? ispContactsSeen(*chip) : pins::kShieldSense);
    reply(std::move(r));
}

void VirtualProgrammer::onAdapter(std::span<const uint8_t> p) {
    if (p.size() < 2 || p[1] != adapter::Read || p.size() < adapter::kReadSize) return;
    std::vector<uint8_t> r(adapter::kReadReply, 0);
    r[0] = cmd::Adapter;
    const SocketChip* chip = socket_.chip();
    r[adapter::Identification] = chip ? chip->adapterType : 0;
    reply(std::move(r));
}

void VirtualProgrammer::onFlashDetect(std::span<const uint8_t> p) {
    const bool threeBytes = p.size() >= detect::kThreeByteSize;
    if (p.size() != detect::kTwoByteSize && !threeBytes) return;
    std::vector<uint8_t> r(detect::kReplySize, 0);
    r[0] = cmd::FlashDetect;
    if (st_.family != kSerialFlashFamily) {
        r[1] = kNoDetectionImage;
        return reply(std::move(r));
    }
    const SocketChip* chip = socket_.chip();
    const uint8_t want = threeBytes && p[detect::SixteenPins] ? kSixteenPins : kEightPins;
    // The two-byte form reads the footprint the last three-byte request named.
    const bool sits = chip && chip->footprint == (threeBytes ? want : detectPins_) && seatedWell(*chip);
    if (threeBytes) detectPins_ = want;
    if (sits && threeBytes && chip->id.size() >= 3)
        for (size_t i = 0; i < 3; ++i) r[detect::Id + i] = chip->id[i];
    if (sits && !threeBytes && chip->id.size() == 2)
        for (size_t i = 0; i < 2; ++i) r[detect::Id + i] = chip->id[i];
    reply(std::move(r));
}

}  // namespace brenvo::vprog
