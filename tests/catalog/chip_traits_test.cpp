// The traits of a row of catalogue chips, one of each family: what the
// program makes of their protocol, variant and family numbers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog_library.h"
#include "catalog/chip_traits.h"

using namespace brenvo;

namespace {

// The names of the traits that hold, in declaration order.
std::string held(const catalog::ChipTraits& t) {
    // Each pair ties one ChipTraits flag to its name. held() joins the names of the true flags in
    // this array's order, so the expected strings in the rows below must list traits in this same
    // order. blankWord is not in this list; it is compared on its own.
    const std::pair<const char*, bool> all[] = {
        {"serialFlash", t.serialFlash},
        {"spiClockChoice", t.spiClockChoice},
        {"fastSpiClock", t.fastSpiClock},
        {"spiClockDefaultMid", t.spiClockDefaultMid},
        {"i2cEeprom", t.i2cEeprom},
        {"microwire", t.microwire},
        {"parallelEeprom", t.parallelEeprom},
        {"nand", t.nand},
        {"emmcSd", t.emmcSd},
        {"ownImageFiles", t.ownImageFiles},
        {"staticRamTest", t.staticRamTest},
        {"noMemoryAccess", t.noMemoryAccess},
        {"programmableLogic", t.programmableLogic},
        {"mcu", t.mcu},
        {"protectionRegisters", t.protectionRegisters},
        {"otpEraseOffered", t.otpEraseOffered},
        {"skipBlankKeepsChoice", t.skipBlankKeepsChoice},
        {"skipBlankWhenNotErasable", t.skipBlankWhenNotErasable},
        {"protectAfterTicked", t.protectAfterTicked},
        {"writeProtectionFixed", t.writeProtectionFixed},
        {"voltagePanel", t.voltagePanel},
        {"emmcAnalyse", t.emmcAnalyse},
        {"rcCalibrationCaption", t.rcCalibrationCaption},
        {"dataAreaTicked", t.dataAreaTicked},
        {"thirdAreaTicked", t.thirdAreaTicked},
        {"configTicked", t.configTicked},
        {"dataBlocksFromFamilyFlags", t.dataBlocksFromFamilyFlags},
        {"loadAddressesFromFile", t.loadAddressesFromFile},
        {"calibrationProgramming", t.calibrationProgramming},
        {"clipWarning", t.clipWarning},
        {"sectorErase", t.sectorErase},
        {"unprotectNotSent", t.unprotectNotSent},
        {"eraseUnprotectsFirst", t.eraseUnprotectsFirst},
        {"restartKeepsIoMode", t.restartKeepsIoMode},
        {"writeFailureSilent", t.writeFailureSilent},
    };
    std::string s;
    // A space goes before every name except the first. A chip with one trait gives just that name,
    // for example "i2cEeprom", and a chip with no traits gives "".
    for (const auto& [name, on] : all)
        if (on) s += std::string(s.empty() ? "" : " ") + name;
    return s;
}

// Each row names one chip by its full MODEL@PACKAGE name. The chip is looked up in the default
// catalogue under the VexloD mask, its traits are derived, and both the joined trait names and the
// blank word must equal the row.
TEST(ChipTraits, PinnedForOneChipOfEachFamily) {
    catalog::CatalogLibrary lib;
    // Every lookup below depends on the default catalogue, so a failed load ends the test at once
    // rather than failing once per row.
    ASSERT_EQ(lib.loadDefault(), catalog::LoadStatus::Loaded);
    struct Row {
        const char* chip;
        const char* traits;
        // Every row expects 0xFFFF except PIC12F683, which expects 0x3FFF.
        uint16_t blankWord;
    };
    const Row rows[] = {
        {"W25Q80DV@SOIC8",
         "serialFlash spiClockChoice fastSpiClock configTicked dataBlocksFromFamilyFlags clipWarning restartKeepsIoMode",
         0xFFFF},
        {"AT45DB041D@SOIC8", "spiClockChoice fastSpiClock spiClockDefaultMid skipBlankKeepsChoice clipWarning", 0xFFFF},
        {"AT24C02@DIP8", "i2cEeprom", 0xFFFF},
        {"AT93C46(x16)@DIP8", "microwire", 0xFFFF},
        {"AT28C64B@DIP28", "parallelEeprom skipBlankWhenNotErasable", 0xFFFF},
        {"AM27C256@DIP28", "skipBlankWhenNotErasable voltagePanel", 0xFFFF},
        {"AM29LV040B@PLCC32", "sectorErase eraseUnprotectsFirst", 0xFFFF},
        {"ATmega8@DIP28", "mcu dataAreaTicked configTicked calibrationProgramming", 0xFFFF},
        {"PIC12F683@DIP8", "mcu dataAreaTicked configTicked loadAddressesFromFile", 0x3FFF},
        {"HM6264@DIP28", "staticRamTest", 0xFFFF},
        {"H27U1G8F2B@TSOP48", "nand ownImageFiles writeFailureSilent", 0xFFFF},
        {"H26M31001HPR@BGA153", "emmcSd ownImageFiles emmcAnalyse dataAreaTicked thirdAreaTicked", 0xFFFF},
        {"GAL16V8@DIP20", "programmableLogic", 0xFFFF},
    };
    for (const Row& r : rows) {
        // findByName may return several refs; only the first one is checked.
        auto refs = lib.findByName(r.chip, catalog::mask::VexloD);
        ASSERT_FALSE(refs.empty()) << r.chip;
        auto chip = lib.chip(refs[0]);
        ASSERT_TRUE(chip) << r.chip;
        const auto t = catalog::traitsOf(*chip);
        // The whole joined string is compared, so a trait that is gained or lost both fail with
        // the chip's name in the message.
        EXPECT_EQ(held(t), r.traits) << r.chip;
        EXPECT_EQ(t.blankWord, r.blankWord) << r.chip;
    }
}

}  // namespace
