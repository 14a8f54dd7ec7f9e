/*
 * Builds catalogue chip records for the NAND tests. RecordSpec holds a part's geometry, pins,
 * supply and ID, with defaults for a 1024-block part of 64 pages of 2048 + 64 bytes. nandRecord
 * packs these into the record's shared words.
 */
#pragma once
// Catalogue records of NAND parts as the catalogue lays them out.
#include "catalog/chip_record.h"

namespace brenvo::nand::test {

struct RecordSpec {
    uint16_t page = 2048, spare = 64, blocksPerCe = 1024, pagesPerBlock = 64;
    uint8_t ce = 1, rb = 1;
    uint8_t supply = 1;  // 3.3 V
    uint8_t organisation = 0;
    uint8_t algorithm = 0x15;
    uint32_t flags104 = 0;
    uint32_t package = 8;
    uint64_t id = 0x9515F1EC;
    uint32_t idLength = 4;
    uint8_t vccTrim = 0, vioTrim = 0;
};

inline catalog::ChipRecord nandRecord(const RecordSpec& s = {}, const char* name = "K9F1G08U0E@TSOP48") {
    catalog::ChipRecord r;
    r.protocol = catalog::protocol::Nand;
    r.classWord = uint32_t(catalog::DeviceClass::Nand);
    r.setName(name);
    r.organisation = s.organisation;
    r.param53 = s.algorithm;
    r.pinMap = 0xB2;
    r.voltages = s.supply;
    // Page size goes in the low 16 bits, VCC trim in bits 16-23 and VIO trim in bits 24-31, so the
    // defaults give 0x00000800.
    r.familyFlags = s.page | uint32_t(s.vccTrim) << 16 | uint32_t(s.vioTrim) << 24;
    r.param84 = s.blocksPerCe;
    // The defaults give 64 | 1 << 16 | 1 << 24 = 0x01010040.
    r.param88 = s.spare | uint32_t(s.ce) << 16 | uint32_t(s.rb) << 24;
    r.deviceId = uint32_t(s.id);
    // The high half of the 64-bit ID goes here, so the default ID leaves this field at 0.
    r.reserved96 = uint32_t(s.id >> 32);
    r.idLength = s.idLength;
    r.param104 = s.pagesPerBlock | s.flags104;
    r.package = s.package;
    return r;
}

}  // namespace brenvo::nand::test
