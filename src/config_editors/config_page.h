#pragma once
// One page of the configuration panel, built from the family tables: group
// boxes of bit boxes and hexadecimal edits, each control addressed by its
// identifier. The page holds no values of its own: it is built from the
// configuration buffer and the protection state, and every change goes back
// into them at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalog/chip_record.h"
#include "engine/config_area.h"

namespace brenvo::config_editors {

// Control identifiers (the ranges the panel has always used).
namespace id {
inline constexpr int FuseBits = 7074;        // fuse, configuration and status bits: + field × 16 + bit from the top
inline constexpr int SectorGroups = 35025;   // + group of 16 sectors
inline constexpr int SectorGroupCount = 128;
inline constexpr int Passwords = 35174;      // + password word
inline constexpr int PasswordPresent = 35183;
inline constexpr int LockBoxes = 35185;      // password, persistent, secured-sector lock
inline constexpr int FactoryLocked = 35188;  // read only
inline constexpr int PrUnlocked = 35184;     // protection-register lock: unlocked (mode word 1)
inline constexpr int PrLocked = 35189;       // ... locked, or to be locked by the next program
inline constexpr int PrWords = 35224;        // + protection-register word (0x81 + word)
inline constexpr int LockWord = 35274;       // register 0x89
inline constexpr int PolarityLists = 35824;  // reset polarity, internal oscillator
inline constexpr int AvrLockRadios = 7244;   // no lock, LB1, LB2 LB1
inline constexpr int Mcs51LockRadios = 7225; // no lock, LB1, LB1 LB2, LB1 LB2 LB3
// The calibration group.
inline constexpr int CalDisable = 1078, CalToFlash = 1079, CalToEeprom = 1080;
inline constexpr int CalUserValue = 1408, CalSourceIndex = 1409, CalAddress = 1418, CalInDevice = 1419;
inline constexpr int CalByUser = 1490, CalFromSource = 1492;
}  // namespace id

struct PageControl {
    enum class Kind { Box, HexEdit, Radio, List, ReadOnly };
    int id = 0;
    Kind kind = Kind::Box;
    std::string caption;
    bool enabled = true;
    bool checked = false;   // boxes
    std::string text;       // edits: the value in hexadecimal
    int maxChars = 0;       // edits
    int radioSet = 0;       // radios of one set in a group exclude each other
    std::vector<std::string> items;  // lists; `checked` radios, `selected` lists
    int selected = -1;
    bool newRow = false;    // starts a new row of its group
    int cell = -1;          // bit boxes: their bit's place in the group's grid
};

struct PageGroup {
    std::string title;
    std::string value;      // the byte or word as a whole, "0xD9"
    int columns = 8;
    std::vector<PageControl> controls;
};

struct ConfigPage {
    std::vector<PageGroup> groups;
    std::vector<std::string> notes;  // lines under the groups
    std::string note;       // "Note: Bits CHECKED is Programmed as ' 0 '"
    bool empty() const { return groups.empty(); }
};

ConfigPage buildPage(const catalog::ChipRecord& chip, std::span<const uint8_t> config,
                     const engine::ProtectionState& protection, int language);

// A box ticked or cleared, a radio chosen (`checked` true), a list entry
// chosen (`text` its index) or an edit left with `text`. Valid changes are
// stored at once; an edit whose text is not a complete valid value changes
// nothing and returns why.
std::optional<std::string> applyControl(const catalog::ChipRecord& chip, std::span<uint8_t> config,
                                        engine::ProtectionState& protection, int controlId, bool checked,
                                        const std::string& text, int language);

}  // namespace brenvo::config_editors
