#pragma once
// The replay-protected memory block: authentication key, write counter, and
// data written and read in authenticated frames (HMAC-SHA256 over frame
// bytes 228..511). The key is a secret: it travels only inside the key
// programming frame, which no trace shows, and is never logged.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/status.h"
#include "emmc/device_settings.h"
#include "emmc/session.h"

namespace brenvo::emmc {

inline constexpr size_t kRpmbFrame = 512, kRpmbBlock = 256;
using RpmbFrame = std::array<uint8_t, kRpmbFrame>;

namespace rpmb {
inline constexpr size_t Mac = 196, Data = 228, Nonce = 484, Counter = 500, Address = 504, Count = 506, Result = 508,
                        Request = 510;
inline constexpr uint16_t KeyProgram = 1, CounterRead = 2, Write = 3, Read = 4, ResultRead = 5;
inline constexpr uint16_t Ok = 0, AuthFailure = 2, CounterFailure = 3, NoKey = 7, Expired = 0x80;
}  // namespace rpmb

// The text of a result code (its low three bits; an expired counter adds its note).
std::string rpmbResultText(uint16_t result, int language);
// HMAC-SHA256 under `key` over bytes 228..511 of `frame`.
std::array<uint8_t, 32> rpmbMac(const RpmbKey& key, std::span<const uint8_t, kRpmbFrame> frame);
// A key file's bytes as a key: exactly 32 bytes, else the reason.
std::optional<RpmbKey> rpmbKeyOf(std::span<const uint8_t> bytes, std::string& why);
// The first four bytes of the key's SHA-256, to tell keys apart without showing one.
std::string rpmbKeyFingerprint(const RpmbKey& key);

// The write counter. `keyProgrammed` false: the device has no key yet (not
// a failure). With a key given, the answer's MAC must match it.
Status rpmbReadCounter(Session& s, const RpmbKey* key, uint32_t& counter, bool& keyProgrammed);
// Programs the key once. A device that already has a key is checked against
// it (a matching key is nothing to do; another key fails). Named to the
// user before the key is sent; an all-0xFF key is asked about first.
Status rpmbProgramKey(Session& s, const RpmbKey& key);
// Writes `data` from block `firstBlock` (256 bytes each; the last one padded
// with the erased value); the counter goes up by one per block.
Status rpmbWriteData(Session& s, const RpmbKey& key, std::span<const uint8_t> data, uint16_t firstBlock = 0);
// Reads `blocks` blocks from `firstBlock` and hands each one over.
using RpmbBlockSink = std::function<bool(uint16_t block, std::span<const uint8_t, kRpmbBlock> data)>;
Status rpmbReadData(Session& s, const RpmbKey& key, uint16_t firstBlock, uint32_t blocks, const RpmbBlockSink& sink);
// Reads and compares with `data` (at most 32 differences are listed).
Status rpmbVerifyData(Session& s, const RpmbKey& key, std::span<const uint8_t> data);

}  // namespace brenvo::emmc
