/*
 * Runs the checks one after another and returns at the first that fails, so a record with several
 * problems reports only the earliest; name, protocol and sizes come before the table indices and
 * the die split.
 */
#include "catalog/record_check.h"

#include <cstring>

#include "catalog/timing_table.h"

namespace brenvo::catalog {

std::optional<std::string> checkRecord(const ChipRecord& r) {
    // memchr must find a 0 byte inside the fixed name field, or the name has no end within the
    // record.
    if (std::memchr(r.name.data(), 0, r.name.size()) == nullptr) return "name is not terminated";
    if (r.nameText().empty()) return "empty name";
    if (r.protocol >= protocol::Count) return "protocol code " + std::to_string(r.protocol) + " is above 63";
    if (r.pageSize == 0) return "page size is 0";
    bool hasArea = r.codeSize > 0 || r.dataSize > 0;
    if (hasArea && r.packetSize == 0) return "packet size is 0";
    if (r.deviceClass() == DeviceClass::Pld && r.organisation >= kPldTableRows)
        return "logic-device row " + std::to_string(r.organisation) + " is past the table";
    if (!isWholeVppByte(r.voltages) && !vccVolts(r.vccCode()))
        return "VCC code " + std::to_string(r.vccCode()) + " is undefined";
    // Voltage-panel chips keep two VCC codes in the low byte of familyFlags, one per nibble; both
    // must be defined.
    if (r.variant == kVoltagePanelVariant) {
        uint8_t f = uint8_t(r.familyFlags);
        if (!vccVolts(f >> 4) || !vccVolts(f & 0x0F)) return "voltage-panel VDD/VCC code is undefined";
    }
    if (r.dieCount() > kMaxDies) return "more than " + std::to_string(kMaxDies) + " dies";
    if (r.codeSize % r.dieCount() != 0) return "code size does not divide into the dies";
    if (r.thirdSize > kMaxThirdSize) return "third area larger than 64 KiB";
    if (r.timingIndex >= timingTable().size())
        return "timing entry " + std::to_string(r.timingIndex) + " is past the table";
    // NAND IDs may run to 8 bytes, every other protocol to 4.
    uint32_t maxId = r.protocol == protocol::Nand ? 8 : 4;
    if (r.idLength > maxId) return "ID length " + std::to_string(r.idLength) + " is too long";
    // Leaves room to add 65536 to the code size without wrapping a 32-bit value.
    if (r.codeSize > 0xFFFFFFFFu - 65536u) return "code size too large";
    return std::nullopt;
}

}  // namespace brenvo::catalog
