/*
 * Settles the algorithm number of a selected record from a per-protocol rule table, then adjusts a
 * copy of the record: the pin-map index is settled, and protocols 1, 2, 3, 4 and 15 may gain
 * options and an adapter code ORed into the package word.
 */
#include "catalog/selection.h"

#include "catalog/pin_map_index.h"

namespace brenvo::catalog {

namespace {

struct AlgorithmRule {
    uint32_t protocol;
    uint8_t (*derive)(const ChipRecord&);
};

// One row per protocol that derives its algorithm number from the record.
constexpr AlgorithmRule kAlgorithmRules[] = {
    {1, [](const ChipRecord&) -> uint8_t { return 107; }},
    {2,
     [](const ChipRecord& r) -> uint8_t {
         // The low nibble of familyFlags picks the algorithm: 1 gives 110, 2 gives 109, anything
         // else 108.
         switch (r.familyFlags & 0x0F) {
             case 1: return 110;
             case 2: return 109;
             default: return 108;
         }
     }},
    {3,
     [](const ChipRecord& r) -> uint8_t {
         // The high nibble of organisation picks it: 0x25 gives nibble 2 and algorithm 3, 0x1x
         // gives 2, any other value 1.
         switch (r.organisation >> 4) {
             case 2: return 3;
             case 1: return 2;
             default: return 1;
         }
     }},
    {4, [](const ChipRecord&) -> uint8_t { return 113; }},
    {9, [](const ChipRecord& r) -> uint8_t { return r.organisation == 0 ? 24 : 25; }},
    {11, [](const ChipRecord&) -> uint8_t { return 23; }},
    {13,
     [](const ChipRecord& r) -> uint8_t {
         // Only these four exact code sizes have their own numbers: 128 KiB gives 9, while 96 KiB
         // falls through to 5.
         switch (r.codeSize) {
             case 64 * 1024: return 7;
             case 128 * 1024: return 9;
             case 256 * 1024: return 11;
             case 512 * 1024: return 13;
             default: return 5;
         }
     }},
    {15, nullptr},  // same rule as 3, filled in below
};

}  // namespace

uint8_t settledAlgorithm(const ChipRecord& r) {
    // 4 is not kept: it is derived again like 0, and ends as 0 when no rule applies.
    if (r.algorithm != 0 && r.algorithm != 4) return r.algorithm;
    // Protocol 15 is looked up under the serial-flash code, so it derives the same numbers.
    uint32_t proto = r.protocol == protocol::SerialFlash15 ? protocol::SerialFlash : r.protocol;
    // A row whose derive is null is passed over and the search goes on to later rows.
    for (const auto& rule : kAlgorithmRules)
        if (rule.protocol == proto && rule.derive) return rule.derive(r);
    return 0;
}

// r is taken by value, so the caller's record is untouched and the adjusted copy is returned.
ChipRecord adjustForSelection(ChipRecord r, const SerialFlashFamilyMarked& marked) {
    r.algorithm = settledAlgorithm(r);
    r.pinMap = settledPinMapIndex(r);
    // ORs an adapter code into bits 8 to 15 of the package word, keeping any bits already there.
    auto addAdapter = [&](uint32_t code) { r.package |= code; };
    switch (r.protocol) {
        case 4:
        case 15:
            r.options |= opt::SkipBlank | opt::StartEditable | opt::Icsp;
            // The adapter code is added unless byte 1 of the package already reads 5.
            if (((r.package >> 8) & 0xFF) != 5) addAdapter(0x0900);
            break;
        case 3:
            r.options |= opt::SkipBlank | opt::StartEditable;
            // An empty marked function counts as unmarked, so every serial-flash chip then gets
            // ICSP and adapter 0x0900.
            if (!(marked && marked(r))) {
                r.options |= opt::Icsp;
                addAdapter(0x0900);
            }
            break;
        case 2:
            // Bit 0x20 of organisation set means no ICSP and no adapter code.
            if (!(r.organisation & 0x20)) {
                r.options |= opt::Icsp;
                addAdapter(0x0A00);
            }
            break;
        case 1:
            // Only a zero low byte of familyFlags gets ICSP and adapter 0x0B00.
            if ((r.familyFlags & 0xFF) == 0) {
                r.options |= opt::Icsp;
                addAdapter(0x0B00);
            }
            break;
        default:
            break;
    }
    return r;
}

}  // namespace brenvo::catalog
