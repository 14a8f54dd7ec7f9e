/*
 * Builds the byte packets the programmer takes for eMMC commands and reads the fields shared by
 * its replies. Multi-byte fields are written and read little-endian through le::put32/get32. Each
 * builder starts from a value-initialised array, so any byte it does not set is 0.
 */
#include "emmc/wire.h"

#include "common/le.h"

namespace brenvo::emmc::wire {

std::array<uint8_t, 8> init(uint8_t clock) { return {Init, clock, 0, 0, 0, 0, 0, 0}; }
std::array<uint8_t, 8> readCid() { return {ReadCid, 0, 1, 0, 0, 0, 0, 0}; }
std::array<uint8_t, 8> readCsd() { return {ReadCsd, 0, 1, 0, 0, 0, 0, 0}; }
std::array<uint8_t, 8> readExtCsd() {
    std::array<uint8_t, 8> p{ReadExtCsd, 0x48};
    le::put32(p, 4, 512);
    return p;
}
std::array<uint8_t, 8> cardCommand(unsigned index, uint32_t arg) {
    // The second byte is 0x40 plus the MMC command index, as in the first byte of a command token;
    // index 13 gives 0x4D.
    std::array<uint8_t, 8> p{CardCommand, uint8_t(0x40 + index)};
    le::put32(p, 4, arg);
    return p;
}
std::array<uint8_t, kRequestSize> dataRequest(uint8_t code, bool sectors, uint32_t start, uint32_t units) {
    std::array<uint8_t, kRequestSize> p{};
    p[0] = code;
    p[1] = sectors ? 1 : 0;
    le::put32(p, 4, start);
    le::put32(p, 8, 512);
    le::put32(p, 12, 16 * 1024 / 512);
    le::put32(p, 16, units);
    le::put32(p, 20, sectors ? 0x80 : 0x10000);
    le::put32(p, 24, sectors ? 0x20 : 0x4000);
    le::put32(p, 28, 4);
    le::put32(p, 32, 1);
    return p;
}
std::array<uint8_t, 16> erase(uint32_t start, uint32_t end) {
    std::array<uint8_t, 16> p{EraseRange};
    le::put32(p, 4, start);
    le::put32(p, 8, end);
    return p;
}

// A reply shorter than 8 bytes gives an Answer with every field zero.
Answer answer(std::span<const uint8_t> r) {
    Answer a;
    if (r.size() < 8) return a;
    a.error = r[1];
    a.cls = r[2];
    a.word = le::get32(r, 4);
    return a;
}

unsigned accessOf(unsigned area) {
    // Area order: BOOT1, BOOT2, RPMB, GPP1..GPP4, User.
    static constexpr unsigned kAccess[] = {1, 2, 3, 4, 5, 6, 7, 0};
    // Any area index from 8 up maps to 0, the same value as User.
    return area < 8 ? kAccess[area] : 0;
}
// CMD6 argument layout: the access mode sits in bits 24-25 (1 set bits, 2 clear bits, 3 write
// byte), the EXT_CSD index in bits 16-23 and the value in bits 8-15. Writing 1 to byte 179 gives
// 0x03B30100.
uint32_t switchWriteByte(unsigned index, uint8_t value) { return 0x03000000u | index << 16 | unsigned(value) << 8; }
uint32_t switchSetBits(unsigned index, uint8_t bits) { return 0x01000000u | index << 16 | unsigned(bits) << 8; }
uint32_t switchClearBits(unsigned index, uint8_t bits) { return 0x02000000u | index << 16 | unsigned(bits) << 8; }

}  // namespace brenvo::emmc::wire
