#pragma once
// The eMMC run options: forty-five boxes in four groups and the choices
// beside them. One record per selection, edited on the options page and
// saved in eMMC projects; a run takes a copy.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/text.h"

namespace brenvo::emmc {

// The areas of a device, in the order runs visit them.
enum class Area : uint8_t { Boot1, Boot2, Rpmb, Gpp1, Gpp2, Gpp3, Gpp4, User };
inline constexpr Area kAreas[] = {Area::Boot1, Area::Boot2, Area::Rpmb, Area::Gpp1,
                                  Area::Gpp2,  Area::Gpp3,  Area::Gpp4, Area::User};
inline constexpr size_t kAreaCount = 8;
const char* areaName(Area a);                 // "BOOT1", "GPP2", "USER"
bool areaFromName(const std::string& name, Area& out);  // boot1, boot2, rpmb, gpp1..gpp4, user

namespace box {
inline constexpr size_t OneKeyGhost = 0, SaveProject = 1, VerifyAfter = 2, MaxSpeed = 3, SetVccq = 4,
                        FineVoltage = 5, IgnoreBusCrc = 6, SkipBlank = 7, DropTrailingBlank = 8,
                        UnlockTmpWp = 10, UnprotectTempGroups = 11, RpmbKey = 12, PasswordFirst = 13,
                        AreasFirst = 14,  // 14..21: BOOT1, BOOT2, RPMB, GPP1..GPP4, User
                        SetTempGroups = 22, SetPermGroups = 23, NewPassword = 24, ExtCsdProgramming = 25,
                        CsdProgramming = 26, EraseBefore = 28,
                        EraseFirst = 29,  // 29..35: User, BOOT1, BOOT2, GPP1..GPP4
                        ForcedErase = 36, BlankBefore = 37,
                        BlankFirst = 38;  // 38..44: as the erase boxes
inline constexpr size_t kCount = 45;
}  // namespace box

// The texts of the boxes (reserved ones are empty).
const Msg& boxText(size_t index);

enum class UserMode : uint8_t { SingleFile = 0, MultiplePart = 1 };
inline constexpr size_t kUserParts = 16;

struct UserPart {
    bool enabled = false;
    uint64_t start = 0, end = 0;  // byte addresses, inclusive end
};

struct Options {
    std::array<uint8_t, box::kCount> boxes{};
    UserMode userMode = UserMode::SingleFile;
    uint8_t clock = 0;        // index of the clock list
    uint8_t supply = 0;       // 0 VCC=3.0V VCCQ=3.0V, 1 VCC=3.0V VCCQ=1.8V
    uint8_t vccTrim = 3, vccqTrim = 3;  // 0..6, 3 = as is
    uint8_t blankRange = 1;   // 0 ALL, k: the first 2^(k+23) bytes
    uint8_t eraseRange = 0;
    uint8_t readRange = 0;    // 0 Read ALL, k: the first 2^(k+25) bytes
    uint8_t partSize = 0;     // 0: 0xF7800000 bytes, k: 2^(29+k)
    std::array<UserPart, kUserParts> parts{};
    uint32_t lastRpmbCounter = 0;

    bool on(size_t b) const { return boxes[b] != 0; }
    // Areas ticked for reading, programming and verifying.
    bool dataArea(Area a) const { return on(box::AreasFirst + size_t(a)); }
    bool eraseArea(Area a) const;  // RPMB is never erased
    bool blankArea(Area a) const;
    void setDataArea(Area a, bool v) { boxes[box::AreasFirst + size_t(a)] = v; }
};

// The defaults of a fresh selection (SD cards start with skip-blank and erase off).
Options defaultOptions(bool sdCard);

// The byte limit a range choice puts on the User area (0 = none).
uint64_t eraseRangeBytes(uint8_t choice);   // also the blank-check range
uint64_t readRangeBytes(uint8_t choice);
uint64_t partSizeBytes(uint8_t choice);
// Lays the sixteen parts out back to back from address 0 (enables untouched).
void layOutParts(Options& o);

// The choice lists as the options page and the command line show them.
const std::vector<std::string>& eraseRangeNames();
const std::vector<std::string>& readRangeNames();
const std::vector<std::string>& partSizeNames();
std::vector<std::string> clockNames(bool fastClocks);

// The 4096-byte options block of an eMMC project (the 45 boxes first).
inline constexpr size_t kOptionsBlockSize = 4096;
std::vector<uint8_t> encodeOptions(const Options& o);
// Refuses a block whose choices are out of range; `o` is unchanged then.
bool decodeOptions(std::span<const uint8_t> block, Options& o);

}  // namespace brenvo::emmc
