#include "app/virtual_chip.h"

#include <filesystem>

#include "catalog/chip_traits.h"
#include "link/algo_payload.h"

namespace brenvo::app {

namespace {
vprog::ChipKind kindOf(const catalog::ChipRecord& chip) {
    const auto t = catalog::traitsOf(chip);
    if (t.mcu) return vprog::ChipKind::Mcu;
    if (t.i2cEeprom) return vprog::ChipKind::I2cEeprom;
    if (t.microwire) return vprog::ChipKind::Microwire;
    if (t.parallelEeprom) return vprog::ChipKind::Eeprom;
    return vprog::kindForFamily(link::payloadFamily(chip.protocol));
}
}  // namespace

vprog::ChipFacts virtualChipFacts(const catalog::ChipRecord& chip) {
    vprog::ChipFacts f;
    f.name = chip.nameText();
    f.kind = kindOf(chip);
    f.family = link::payloadFamily(chip.protocol);
    f.codeSize = chip.codeSize;
    f.dataSize = chip.dataSize;
    f.thirdSize = chip.thirdSize;
    f.id = chip.idBytes();
    f.wordBus = chip.bufferOrganisation() == catalog::BufferOrganisation::Words16;
    f.dies = uint8_t(chip.dieCount());
    return f;
}

bool insertVirtualChip(vprog::VirtualProgrammer& programmer, const catalog::ChipRecord& chip,
                       const std::string& socketFile, std::string& error) {
    std::error_code ec;
    if (!socketFile.empty() && std::filesystem::exists(socketFile, ec)) {
        error = programmer.loadSocket(socketFile);
        return error.empty();
    }
    programmer.insertChip(vprog::makeChip(virtualChipFacts(chip)));
    return true;
}

bool saveVirtualChip(const vprog::VirtualProgrammer& programmer, const std::string& socketFile, std::string& error) {
    error = programmer.saveSocket(socketFile);
    return error.empty();
}

}  // namespace brenvo::app
