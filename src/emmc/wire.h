#pragma once
// The eMMC packets of the programmer: their layouts on the command pipe and
// the replies, built and read field by field.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace brenvo::emmc::wire {

inline constexpr uint8_t Init = 0x21, ReadCid = 0x05, ReadCsd = 0x06, ReadExtCsd = 0x08, CardCommand = 0x27,
                         ReadArea = 0x0D, WriteArea = 0x1F, EraseRange = 0x0E, StatusQuery = 0x39;
inline constexpr size_t kUnit = 64 * 1024;
inline constexpr size_t kRequestSize = 40;
inline constexpr size_t kExtCsdReply = 520;
inline constexpr uint32_t kCmd13Arg = 0x10000;

std::array<uint8_t, 8> init(uint8_t clock);
std::array<uint8_t, 8> readCid();
std::array<uint8_t, 8> readCsd();
std::array<uint8_t, 8> readExtCsd();
std::array<uint8_t, 8> cardCommand(unsigned index, uint32_t arg);
// The 40-byte data request for `units` 64 KiB units from `start` (a sector
// number when sector-addressed, else a byte address).
std::array<uint8_t, kRequestSize> dataRequest(uint8_t code, bool sectors, uint32_t start, uint32_t units);
std::array<uint8_t, 16> erase(uint32_t start, uint32_t end);

// Reply fields shared by every eMMC reply.
struct Answer {
    uint8_t error = 0, cls = 0;
    uint32_t word = 0;  // OCR of 0x21, R1 status of the others
};
Answer answer(std::span<const uint8_t> reply);

// The PARTITION_CONFIG access value of each area (User 0, BOOT 1/2, RPMB 3, GPPn 3 + n).
unsigned accessOf(unsigned area);
// SWITCH arguments: select an area (write byte 179, keeping the boot bits the
// host read) and the standard's set-bits / clear-bits forms.
uint32_t switchWriteByte(unsigned index, uint8_t value);
uint32_t switchSetBits(unsigned index, uint8_t bits);
uint32_t switchClearBits(unsigned index, uint8_t bits);

}  // namespace brenvo::emmc::wire
