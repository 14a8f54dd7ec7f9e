/*
 * Tests two rules applied when a chip is selected. settledAlgorithm keeps a stored non-zero
 * algorithm, treats 4 as 0, and for 0 derives a number from the protocol with the organisation,
 * family flags or code size. adjustForSelection adds options and may set the package's second
 * byte, depending on the protocol, those fields and a caller-given predicate.
 */
#include <gtest/gtest.h>

#include "catalog/selection.h"

using namespace brenvo::catalog;

TEST(Selection, AlgorithmNumber) {
    struct {
        uint32_t protocol;
        uint8_t algorithm;
        uint8_t org;
        uint32_t flags;
        uint32_t code;
        // Protocol 13 derives from code size: 32 KiB gives 5, 64 KiB gives 7, and each doubling
        // adds 2, up to 13 at 512 KiB.
        uint8_t expected;
    } const cases[] = {
        {7, 12, 0, 0, 0, 12},            // a non-zero number stays
        {7, 4, 0, 0, 0, 0},              // 4 becomes 0, and protocol 7 has no rule
        {1, 0, 0, 0, 0, 107},
        {1, 4, 0, 0, 0, 107},            // 4 becomes 0, then is derived
        {2, 0, 0, 0x01, 0, 110},
        {2, 0, 0, 0x12, 0, 109},
        {2, 0, 0, 0x03, 0, 108},
        {3, 0, 0x20, 0, 0, 3},
        {3, 0, 0x13, 0, 0, 2},
        {3, 0, 0x00, 0, 0, 1},
        {15, 0, 0x2F, 0, 0, 3},
        {4, 0, 0, 0, 0, 113},
        {9, 0, 0, 0, 0, 24},
        {9, 0, 1, 0, 0, 25},
        {11, 0, 0, 0, 0, 23},
        {13, 0, 0, 0, 64 * 1024, 7},
        {13, 0, 0, 0, 128 * 1024, 9},
        {13, 0, 0, 0, 256 * 1024, 11},
        {13, 0, 0, 0, 512 * 1024, 13},
        {13, 0, 0, 0, 32 * 1024, 5},
        {45, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ChipRecord r;
        r.protocol = c.protocol;
        r.algorithm = c.algorithm;
        r.organisation = c.org;
        r.familyFlags = c.flags;
        r.codeSize = c.code;
        // Only the listed fields are set, so each case depends on just the inputs in its row.
        EXPECT_EQ(settledAlgorithm(r), c.expected) << "protocol " << c.protocol << " algo " << int(c.algorithm);
    }
}

TEST(Selection, ProtocolAdjustments) {
    // SkipBlank and StartEditable are added for protocols 3, 4 and 15 in every such case, marked
    // or not.
    constexpr uint32_t kSpiOpts = opt::SkipBlank | opt::StartEditable;
    struct {
        const char* what;
        uint32_t protocol;
        uint8_t org;
        uint32_t flags;
        uint32_t package;
        bool marked;
        uint32_t addedOptions;
        // When Icsp is added, the package's second byte becomes 0x09 for protocols 3 and 4, 0x0A
        // for 2 and 0x0B for 1. The protocol 15 case already has 0x05 there and keeps it.
        uint32_t expectedPackage;
    } const cases[] = {
        {"p4", 4, 0, 0, 0x88000000, false, kSpiOpts | opt::Icsp, 0x88000900},
        {"p15 second byte 5", 15, 0, 0, 0x88000500, false, kSpiOpts | opt::Icsp, 0x88000500},
        {"p3 unmarked", 3, 0, 0, 0x88000000, false, kSpiOpts | opt::Icsp, 0x88000900},
        {"p3 marked", 3, 0, 0, 0x88000000, true, kSpiOpts, 0x88000000},
        {"p2 org bit 5 clear", 2, 0x80, 0, 0x88000000, false, opt::Icsp, 0x88000A00},
        {"p2 org bit 5 set", 2, 0xA0, 0, 0x88000000, false, 0, 0x88000000},
        {"p1 flags 0", 1, 0, 0, 0x88000000, false, opt::Icsp, 0x88000B00},
        {"p1 flags set", 1, 0, 0x100, 0x88000000, false, opt::Icsp, 0x88000B00},
        {"p1 flag byte set", 1, 0, 0x01, 0x88000000, false, 0, 0x88000000},
        {"p7", 7, 0, 0, 0x1C000000, false, 0, 0x1C000000},
    };
    for (const auto& c : cases) {
        ChipRecord r;
        r.protocol = c.protocol;
        r.organisation = c.org;
        r.familyFlags = c.flags;
        r.package = c.package;
        // Options start as Erasable, so each case checks both what is added and that Erasable is
        // kept.
        r.options = opt::Erasable;
        bool marked = c.marked;
        // The predicate is handed the record; when it returns true for protocol 3, Icsp and the
        // package change are left out.
        ChipRecord a = adjustForSelection(r, [&](const ChipRecord&) { return marked; });
        EXPECT_EQ(a.options, opt::Erasable | c.addedOptions) << c.what;
        EXPECT_EQ(a.package, c.expectedPackage) << c.what;
    }
}
