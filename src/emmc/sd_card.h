#pragma once
// SD cards: the card types, the CSD by card type, the 40-byte identification
// reply, the SD initialisation (with the MMC test behind it) and the SD
// analysis. An SD card has one area, the User area, and no EXT_CSD.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/status.h"
#include "emmc/registers.h"
#include "emmc/report.h"
#include "emmc/session.h"

namespace brenvo::emmc {

// Card types 0..7 of the identification reply, as the SD report names them.
inline constexpr unsigned kCardTypeCount = 8;
inline constexpr unsigned kCardMmc = 3;
std::string cardTypeText(unsigned type);
// Layout 1.0 (types 0, 1, 3), 2.0 (type 2); types 4..7 give no capacity.
SdCsd decodeSdCsdAs(const Reg16& csd, unsigned cardType);

// The reply to 0x21 from the SD algorithm.
struct SdIdentity {
    unsigned cardType = 0;
    bool erasedOnes = false;
    uint8_t code = 0;  // 0 ready, 14 password-protected, other values an error
    uint16_t rca = 0;  // also the status class of an error
    uint32_t ocr = 0;
    Reg16 cid{}, csd{};
};
inline constexpr size_t kSdIdentitySize = 40;
inline constexpr uint8_t kSdLockedCode = 14;
SdIdentity parseSdIdentity(std::span<const uint8_t, kSdIdentitySize> reply);

// Attempts of the start-up loops, named so tests can see them.
inline constexpr unsigned kAcmd41Attempts = 10000, kCmd1Attempts = 1000;
inline constexpr uint32_t kAcmd41Arg = 0xC0100000, kCmd8Arg = 0x1AA;

// What a successful SD initialisation leaves: the registers and the values
// the runs use, and the card's address for status requests.
struct SdCard {
    Registers regs;
    Derived derived;
    unsigned type = 0;  // 0 SD 1.x, 1 SD 2.0 standard capacity, 2 high capacity
    uint16_t rca = 0;
    uint64_t capacity = 0;
};

// The SD initialisation on an open transaction with the SD algorithm
// loaded. On success the session has adopted the card's registers.
Status sdInitialise(link::Link& link, Session& session, RunSink& sink, uint8_t clock, const Timeouts& to,
                    SdCard& card);
// CMD13 with the card's address: the status word.
Status sdStatus(Session& session, const SdCard& card, uint32_t& status);

// The SD analysis after the begin transaction: identification, registers
// and the SD report (or, for a MultiMediaCard, EXT_CSD and the eMMC report).
struct SdAnalysis {
    Status status;
    std::optional<Registers> registers;
    unsigned cardType = 0;
};
SdAnalysis analyseSd(link::Link& link, Session& session, RunSink& sink, const Timeouts& to);

}  // namespace brenvo::emmc
