// Each simulated chip family, driven through the programmer's USB side.
#include <gtest/gtest.h>

#include "vprog/chip_facts.h"
#include "vprog_host.h"

using namespace brenvo;
using namespace brenvo::vprog;
using namespace brenvo::vprog::testing;

namespace {

Host hostWith(const ChipFacts& f, uint8_t slave = 0xA0) {
    Host h;
    h.vp->insertChip(makeChip(f));
    h.begin(slave);
    return h;
}

ChipFacts facts(ChipKind kind, uint64_t code = 128 * 1024, uint64_t data = 0) {
    ChipFacts f;
    f.kind = kind;
    f.codeSize = code;
    f.dataSize = data;
    return f;
}

bool allFF(const std::vector<uint8_t>& v) {
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0xFF; });
}

// Writing 0x0F over 0xF0 tells the families apart: cells that only clear bits
// end at 0x00 and report the refused bits; cells written in place take 0x0F.
TEST(ChipFamilies, ProgrammingOverProgrammedCells) {
    struct Case {
        ChipKind kind;
        uint8_t after;
        uint8_t status;
    };
    const Case cases[] = {
        {ChipKind::Memory, 0x0F, 0},    {ChipKind::Eprom, 0x00, 1},     {ChipKind::Eeprom, 0x0F, 0},
        {ChipKind::NorFlash, 0x00, 1},  {ChipKind::SpiFlash, 0x00, 1},  {ChipKind::I2cEeprom, 0x0F, 0},
        {ChipKind::Microwire, 0x0F, 0}, {ChipKind::Mcu, 0x00, 1},       {ChipKind::Sram, 0x0F, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        Host h = hostWith(facts(c.kind));
        std::vector<uint8_t> first(512, 0xF0), second(512, 0x0F);
        h.program(0x400, first, 256);
        EXPECT_EQ(h.status()[0], 0);
        h.program(0x400, second, 256);
        auto s = h.status();
        EXPECT_EQ(s[0], c.status);
        if (c.status) {
            EXPECT_EQ(le::get32(s, 8), 0x400u);
            EXPECT_EQ(le::get16(s, 4), 0x0F);
            EXPECT_EQ(le::get16(s, 2), 0x00);
        }
        auto back = h.read(0x400, 512);
        EXPECT_TRUE(std::all_of(back.begin(), back.end(), [&](uint8_t b) { return b == c.after; }));
    }
}

TEST(ChipFamilies, ChipErase) {
    struct Case {
        ChipKind kind;
        uint8_t status;
        bool erased;
    };
    const Case cases[] = {
        {ChipKind::Memory, 0, true},    {ChipKind::Eprom, 3, false},    {ChipKind::Eeprom, 0, true},
        {ChipKind::NorFlash, 0, true},  {ChipKind::SpiFlash, 0, true},  {ChipKind::I2cEeprom, 0, true},
        {ChipKind::Microwire, 0, true}, {ChipKind::Mcu, 0, true},       {ChipKind::Sram, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kindName(c.kind));
        Host h = hostWith(facts(c.kind));
        auto img = pattern(4096);
        h.program(0, img, 1024);
        EXPECT_EQ(h.erase(), c.status);
        auto back = h.read(0, 4096);
        if (c.erased)
            EXPECT_TRUE(allFF(back));
        else
            EXPECT_EQ(back, img);
    }
}

TEST(ChipFamilies, EraseFaults) {
    Host h = hostWith(facts(ChipKind::SpiFlash));
    auto img = pattern(1024);
    h.program(0, img, 256);
    Faults f;
    f.eraseFails = 4;
    h.vp->setFaults(f);
    EXPECT_EQ(h.erase(), 4);
    EXPECT_EQ(h.eraseSector(0), 4);
    EXPECT_EQ(h.read(0, 1024), img);
    f = {};
    f.eraseStatus = 1;  // erases, but says otherwise
    h.vp->setFaults(f);
    EXPECT_EQ(h.erase(), 1);
    EXPECT_TRUE(allFF(h.read(0, 1024)));
}

TEST(ChipFamilies, NorFlashSectorsAndProtection) {
    // 1 MiB, 64 KiB sectors with 8 KiB boot sectors at both ends; the second
    // boot sector and the sector at 0x20000 are protected.
    ChipFacts f = facts(ChipKind::NorFlash, 1 << 20);
    f.bootSectorSize = 8192;
    f.bootSectors = kBootBottom | kBootTop;
    f.protectedSectors = {0x2000, 0x20000};
    Host h = hostWith(f);
    auto img = pattern(1 << 20);
    h.program(0, img, 4096);
    auto s = h.status();
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(le::get32(s, 8), 0x2000u);  // first byte of the first protected sector
    auto back = h.read(0, 1 << 20, 4096);
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 0x2000, back.begin()));
    EXPECT_TRUE(allFF({back.begin() + 0x2000, back.begin() + 0x4000}));
    EXPECT_TRUE(std::equal(img.begin() + 0x4000, img.begin() + 0x20000, back.begin() + 0x4000));
    EXPECT_TRUE(allFF({back.begin() + 0x20000, back.begin() + 0x30000}));

    // Sector erase follows the layout: 0x4000 clears one boot sector only.
    EXPECT_EQ(h.eraseSector(0x4000), 0);
    EXPECT_TRUE(allFF(h.read(0x4000, 0x2000)));
    EXPECT_EQ(h.read(0x6000, 1)[0], img[0x6000]);
    EXPECT_EQ(h.eraseSector(0x20010), 2);
    EXPECT_EQ(h.eraseSector(0xFE000), 0);
    EXPECT_EQ(h.read(0xFC000, 1)[0], img[0xFC000]);

    // Chip erase clears what it may and says it could not unprotect.
    h.program(0x20000, std::vector<uint8_t>(16, 0x00), 16);  // refused again
    EXPECT_EQ(h.status()[0], 1);
    EXPECT_EQ(h.erase(), 2);
    EXPECT_TRUE(allFF(h.read(0x30000, 0x1000)));
    // Unprotecting one sector by its address, then all of them.
    h.unprotect(0x20000);
    EXPECT_EQ(h.eraseSector(0x20000), 0);
    EXPECT_EQ(h.erase(), 2);  // 0x2000 still protected
    h.unprotect(0);
    EXPECT_EQ(h.erase(), 0);
    h.program(0x2000, std::vector<uint8_t>(16, 0x00), 16);
    EXPECT_EQ(h.status()[0], 0);
}

TEST(ChipFamilies, ProtectionThatCannotBeLifted) {
    struct Case {
        const char* what;
        ChipKind kind;
        bool lockedChip;
        bool stuckFault;
    };
    const Case cases[] = {
        {"NOR, locked protection", ChipKind::NorFlash, true, false},
        {"NOR, stuck protection fault", ChipKind::NorFlash, false, true},
        {"SPI, locked status register", ChipKind::SpiFlash, true, false},
        {"SPI, stuck protection fault", ChipKind::SpiFlash, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChipFacts f = facts(c.kind);
        f.protectedChip = true;
        f.protectionLocked = c.lockedChip;
        Host h = hostWith(f);
        Faults faults;
        faults.protectionStuck = c.stuckFault;
        h.vp->setFaults(faults);
        h.unprotect();
        EXPECT_EQ(h.erase(), 2);
        h.program(0, std::vector<uint8_t>(256, 0x55), 256);
        EXPECT_EQ(h.status()[0], 1);
        EXPECT_TRUE(allFF(h.read(0, 256)));
    }
}

TEST(ChipFamilies, SpiFlashBlockProtectAndOtp) {
    ChipFacts f = facts(ChipKind::SpiFlash, 1 << 20, 256);
    f.id = {0xEF, 0x40, 0x14};
    f.protectedChip = true;
    Host h = hostWith(f);
    auto id = h.ask(Host::packet(0x05, 8));
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id[0], 1);  // the bytes as they come, counted in byte 1
    EXPECT_EQ(id[1], 3);
    EXPECT_EQ(std::vector<uint8_t>(id.begin() + 2, id.begin() + 5), f.id);

    h.program(0, pattern(4096), 4096);
    EXPECT_EQ(h.status()[0], 1);
    // An erase writes the status register first: the BP bits go, unless the
    // register is locked.
    h.vp->withSocket([](Socket& s) { s.chip()->protectionLocked = true; });
    EXPECT_EQ(h.erase(), 2);
    EXPECT_EQ(h.eraseSector(0), 2);
    h.unprotect();
    h.program(0, pattern(4096), 4096);
    EXPECT_EQ(h.status()[0], 1);
    h.vp->withSocket([](Socket& s) { s.chip()->protectionLocked = false; });
    EXPECT_EQ(h.erase(), 0);
    h.program(0, pattern(8192), 4096);
    EXPECT_EQ(h.status()[0], 0);
    EXPECT_EQ(h.eraseSector(0x1000), 0);  // 4 KiB sectors
    EXPECT_TRUE(allFF(h.read(0x1000, 0x1000)));
    EXPECT_EQ(h.read(0, 16), std::vector<uint8_t>(pattern(16)));

    // Security rows through the data commands: AND, erased with the OTP bit.
    h.writeData(0x10, std::vector<uint8_t>{0x12, 0x34});
    auto r = h.readData(0x10, 2);
    ASSERT_EQ(r.size(), 18u);
    EXPECT_EQ(r[0], 0x10);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[16], 0x12);
    EXPECT_EQ(r[17], 0x34);
    h.writeData(0x10, std::vector<uint8_t>{0xFF, 0x30});
    EXPECT_EQ(h.status()[0], 1);
    EXPECT_EQ(h.erase(false), 0);
    EXPECT_EQ(h.readData(0x10, 1)[16], 0x12);
    EXPECT_EQ(h.erase(true), 0);
    EXPECT_EQ(h.readData(0x10, 1)[16], 0xFF);
    // Locked OTP: the chip erases, the OTP stays and the reply says so.
    h.changeChip([](SocketChip& c) { c.otpLocked = true; });
    h.writeData(0, std::vector<uint8_t>{0x00});
    EXPECT_EQ(h.status()[0], 1);
    EXPECT_EQ(h.erase(true), 1);

    // The generic serial-flash command always succeeds.
    auto g = h.ask(Host::packet(0x27, 16, 1));
    ASSERT_EQ(g.size(), 16u);
    EXPECT_EQ(g[0], 0x27);
    EXPECT_EQ(g[1], 0);
}

TEST(ChipFamilies, I2cEepromAnswersOnlyItsAddress) {
    struct Case {
        const char* what;
        uint64_t size;
        uint8_t chipAddress;
        uint8_t hostAddress;
        bool answers;
    };
    const Case cases[] = {
        {"default addresses", 256, 0xA0, 0xA0, true},
        {"address pins differ", 256, 0xA2, 0xA0, false},
        {"address pins match", 256, 0xA6, 0xA6, true},
        {"24C16: block bits are not compared", 2048, 0xA0, 0xAE, true},
        {"24C16: the device code must match", 2048, 0xA0, 0xB0, false},
        {"24C04: only bit 1 selects a block", 512, 0xA0, 0xA4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChipFacts f = facts(ChipKind::I2cEeprom, c.size);
        f.slaveAddress = c.chipAddress;
        // Something already in the chip, put there by another programmer.
        SocketChip chip = makeChip(f);
        chip.code.write(0, pattern(16));
        Host h;
        h.vp->insertChip(std::move(chip));
        h.begin(c.hostAddress);
        auto id = h.ask(Host::packet(0x05, 8));
        EXPECT_EQ(id[0], 10);
        EXPECT_EQ(id[2], c.answers ? c.chipAddress : 0xFF);
        EXPECT_EQ(h.read(0, 16), c.answers ? pattern(16) : std::vector<uint8_t>(16, 0xFF));
        h.program(0, pattern(16, 9), 16);
        auto s = h.status();
        EXPECT_EQ(s[0], c.answers ? 0 : 1);
        if (!c.answers) {
            EXPECT_EQ(le::get16(s, 2), 0xFF);
        }
        EXPECT_EQ(h.erase(), c.answers ? 0 : 3);
    }
}

TEST(ChipFamilies, SixteenBitChipsReportWords) {
    // A 16-bit EPROM: the buffer holds little-endian words; the failure names
    // the word's byte address and both words.
    ChipFacts f = facts(ChipKind::Eprom, 4096);
    f.wordBus = true;
    Host h = hostWith(f);
    h.program(0, std::vector<uint8_t>{0x34, 0x12, 0x00, 0x00}, 4);
    h.program(0, std::vector<uint8_t>{0x34, 0x12, 0x00, 0x80}, 4);
    auto s = h.status();
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(le::get32(s, 8), 2u);
    EXPECT_EQ(le::get16(s, 4), 0x8000);
    EXPECT_EQ(le::get16(s, 2), 0x0000);
    // A 16-bit Microwire part writes words in place, stored in buffer order.
    ChipFacts m = facts(ChipKind::Microwire, 256);
    m.wordBus = true;
    Host w = hostWith(m);
    w.program(0, std::vector<uint8_t>{0xCD, 0xAB, 0x00, 0x00}, 4);
    w.program(2, std::vector<uint8_t>{0x34, 0x12}, 2);
    EXPECT_EQ(w.read(0, 4), (std::vector<uint8_t>{0xCD, 0xAB, 0x34, 0x12}));
    EXPECT_EQ(w.status()[0], 0);
}

TEST(ChipFamilies, MicrocontrollerAreas) {
    ChipFacts f = facts(ChipKind::Mcu, 8192, 512);
    f.calibration = {0x9C, 0x9D, 0x9E};
    Host h = hostWith(f);
    h.program(0, pattern(1024), 256);
    h.writeData(0x20, std::vector<uint8_t>{1, 2, 3, 4});
    h.writeData(0x21, std::vector<uint8_t>{0xFE});  // EEPROM: replaced, not ANDed
    EXPECT_EQ(h.status()[0], 0);
    auto d = h.readData(0x20, 4);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 16, d.end()), (std::vector<uint8_t>{1, 0xFE, 3, 4}));

    auto uid = Host::packet(0x07, 64);
    for (int i = 0; i < 32; ++i) uid[8 + size_t(i)] = uint8_t(0x40 + i);
    h.send(uid);
    auto ru = h.ask(Host::packet(0x06, 8));
    ASSERT_EQ(ru.size(), 64u);
    EXPECT_TRUE(std::equal(uid.begin() + 8, uid.begin() + 40, ru.begin() + 8));

    auto cal = h.ask(Host::packet(0x22, 8));
    ASSERT_EQ(cal.size(), 64u);
    EXPECT_EQ(cal[0], 0x9C);
    EXPECT_EQ(cal[2], 0x9E);
    EXPECT_EQ(cal[3], 0xFF);

    // Lock bytes only clear; the read lock hides the code.
    auto lock = Host::packet(0x14, 40);
    std::fill(lock.begin() + 8, lock.end(), 0xFF);
    lock[9] = 0xF0;
    h.send(lock);
    lock[9] = 0x0F;
    lock[8] = 0xFE;  // read lock
    h.send(lock);
    auto rl = h.ask(Host::packet(0x15, 8));
    ASSERT_EQ(rl.size(), 64u);
    EXPECT_EQ(rl[8], 0xFE);
    EXPECT_EQ(rl[9], 0x00);
    EXPECT_NE(h.read(0, 1024), pattern(1024));

    // The erase clears code, data, user ID and locks; calibration stays.
    EXPECT_EQ(h.erase(), 0);
    EXPECT_TRUE(allFF(h.read(0, 1024)));
    EXPECT_EQ(h.readData(0x20, 1)[16], 0xFF);
    EXPECT_EQ(h.ask(Host::packet(0x06, 8))[8], 0xFF);
    EXPECT_EQ(h.ask(Host::packet(0x15, 8))[8], 0xFF);
    EXPECT_EQ(h.ask(Host::packet(0x22, 8))[0], 0x9C);
}

TEST(ChipFamilies, ThirdArea) {
    ChipFacts f = facts(ChipKind::SpiFlash, 4096);
    f.thirdSize = 16;
    Host h = hostWith(f);
    auto w = Host::packet(0x0A, 272);
    le::put16(w, 2, 16);
    for (int i = 0; i < 16; ++i) w[16 + size_t(i)] = uint8_t(i + 1);
    h.send(w);
    EXPECT_TRUE(h.reply().empty());
    auto r = Host::packet(0x0B, 16);
    le::put16(r, 2, 16);
    auto got = h.ask(r);
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(got[0], 0x0B);
    EXPECT_TRUE(std::equal(w.begin() + 16, w.begin() + 32, got.begin() + 16));
}

TEST(ChipFamilies, EepromDataProtectionIsLiftedBy0x18) {
    ChipFacts f = facts(ChipKind::Eeprom, 8192);
    f.protectedChip = true;
    Host h = hostWith(f);
    // The algorithm writes through the protection, as the real one does.
    h.program(0, pattern(256), 256);
    EXPECT_EQ(h.status()[0], 0);
    EXPECT_TRUE(h.chip().dataProtection);
    h.unprotect();
    EXPECT_FALSE(h.chip().dataProtection);
}

TEST(ChipFamilies, SramMemoryTest) {
    struct Case {
        const char* what;
        Faults faults;
        std::array<uint8_t, 4> ticks;  // data bus, address bus, increase, unit
        uint8_t verdict;
        uint8_t code;
        uint32_t value;
        int progress;
    };
    auto with = [](auto set) {
        Faults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"sound part", {}, {1, 1, 1, 1}, 16, 0, 0, 4},
        {"stuck data bit 5", with([](Faults& f) { f.sramStuckDataBit = 5; }), {1, 1, 1, 1}, 32, 1, 5, 1},
        {"open address line 12", with([](Faults& f) { f.sramOpenAddressLine = 12; }), {1, 1, 0, 1}, 32, 2, 12, 2},
        {"address lines 3 and 9 shorted", with([](Faults& f) { f.sramShortedAddressLines = Faults::Lines{9, 3}; }),
         {0, 1, 0, 0}, 32, 3, 3, 1},
        {"bad cell, increase test", with([](Faults& f) { f.sramBadCell = 0x1234; }), {1, 1, 1, 1}, 32, 5, 0x1234, 3},
        {"bad cell, unit test only", with([](Faults& f) { f.sramBadCell = 0x1234; }), {0, 0, 0, 1}, 32, 4, 0x1234, 1},
        {"line beyond the part is no fault", with([](Faults& f) { f.sramOpenAddressLine = 20; }), {1, 1, 0, 0}, 16, 0, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host h = hostWith(facts(ChipKind::Sram, 32 * 1024));
        h.vp->setFaults(c.faults);
        auto p = Host::packet(0x0F, 18);
        le::put16(p, 2, 4);
        std::copy(c.ticks.begin(), c.ticks.end(), p.begin() + 8);
        h.send(p);
        int progress = 0;
        std::vector<uint8_t> r;
        for (;;) {
            r = h.reply(64);
            ASSERT_EQ(r.size(), 64u);
            if (r[0] != 1) break;
            ++progress;
        }
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(r[0], c.verdict);
        EXPECT_EQ(r[1], c.code);
        EXPECT_EQ(le::get32(r, 8), c.value);
    }
}

TEST(ChipFamilies, EmptySocketAndMissingFamilyBehaveLikeFloatingLines) {
    Host h;
    h.begin();
    EXPECT_EQ(h.erase(), 3);
    h.program(0, std::vector<uint8_t>(16, 0x5A), 16);
    auto s = h.status();
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(le::get16(s, 2), 0xFF);
    auto id = h.ask(Host::packet(0x05, 8));
    EXPECT_EQ(id[2], 0xFF);
}

}  // namespace

// MCS-51 lock bits: LB1 refuses programming, LB2 scrambles the read-out;
// only the chip erase clears them. The 40-pin parts count their bits at 1,
// the 20-pin parts down from 7.
TEST(ChipFamilies, Mcs51LockBitsBlockAsTheFamilyDoes) {
    struct Case {
        LockRule rule;
        uint8_t lb1, lb1lb2, erased;
    };
    for (const Case c : {Case{LockRule::Mcs51, 0x01, 0x03, 0x00}, Case{LockRule::Mcs51Small, 0x03, 0x01, 0xFF}}) {
        ChipFacts f = facts(ChipKind::Mcu, 4096);
        f.lockRule = c.rule;
        Host h = hostWith(f);
        EXPECT_EQ(h.ask(Host::packet(0x15, 8))[8], c.erased);
        h.program(0, pattern(512), 256);
        auto lock = Host::packet(0x14, 40);
        lock[8] = c.lb1;
        h.send(lock);
        EXPECT_EQ(h.read(0, 512), pattern(512)) << "LB1 still reads";
        h.program(0, std::vector<uint8_t>(256, 0x00), 256);
        EXPECT_EQ(h.status()[0], 1) << "LB1 refuses programming";
        EXPECT_EQ(h.read(0, 512), pattern(512));
        lock[8] = c.lb1lb2;
        h.send(lock);
        EXPECT_NE(h.read(0, 512), pattern(512)) << "LB2 blocks the read-out";
        lock[8] = c.erased;  // asking for no lock changes nothing
        h.send(lock);
        EXPECT_EQ(h.ask(Host::packet(0x15, 8))[8], c.lb1lb2);
        EXPECT_EQ(h.erase(), 0);
        EXPECT_EQ(h.ask(Host::packet(0x15, 8))[8], c.erased);
        EXPECT_TRUE(allFF(h.read(0, 512)));
    }
}

// PIC code protection: CP at 0 reads the code as 0, CPD the data; writing
// CP back to 1 does nothing, the bulk erase lifts it.
TEST(ChipFamilies, PicCodeProtectionLastsUntilTheBulkErase) {
    ChipFacts f = facts(ChipKind::Mcu, 2048, 128);
    f.wordBus = true;  // 14-bit words
    f.config = {0xFF, 0x3F};
    f.configMask = {0xFF, 0x3F};
    f.configFixed = f.config;
    f.codeProtect = {0x00, 0x20};  // CP: bit 13 of the word
    f.dataProtect = {0x00, 0x01};  // CPD: bit 8
    Host h = hostWith(f);
    h.program(0, pattern(256), 256);
    h.writeData(0, std::vector<uint8_t>{1, 2});
    auto config = [&](uint8_t lo, uint8_t hi) {
        auto w = Host::packet(0x09, 64);
        w[2] = 1;  // one word
        w[8] = lo, w[9] = hi;
        h.send(w);
    };
    auto readConfig = [&] {
        auto r = Host::packet(0x08, 44);
        r[2] = 1;
        auto reply = h.ask(r);
        return uint16_t(reply[8] | reply[9] << 8);
    };
    config(0xFF, 0x1E);  // CP and CPD programmed
    EXPECT_EQ(readConfig(), 0x1EFF);
    EXPECT_EQ(h.read(0, 256), std::vector<uint8_t>(256, 0x00));
    EXPECT_EQ(h.readData(0, 2)[16], 0x00);
    config(0xFF, 0x3F);  // asking to unprotect
    EXPECT_EQ(readConfig(), 0x1EFF);
    EXPECT_EQ(h.erase(), 0);
    EXPECT_EQ(readConfig(), 0x3FFF);
    EXPECT_TRUE(allFF(h.read(0, 256)));
}

// PIC32 configuration words are flash: bits only go to 0, and a word asked
// to go back to 1 fails with result 238 naming it.
TEST(ChipFamilies, Pic32ConfigWordsReportTheWordThatDidNotTake) {
    ChipFacts f = facts(ChipKind::Mcu, 4096);
    f.configWords32 = true;
    f.calibration = {0x11, 0x22, 0x33, 0x44};
    Host h = hostWith(f);
    auto write = [&](uint32_t devcfg0) {
        auto w = Host::packet(0x09, 64);
        w[2] = 24;
        std::fill(w.begin() + 8, w.begin() + 32, 0xFF);
        for (int b = 0; b < 4; ++b) w[8 + 12 + size_t(b)] = uint8_t(devcfg0 >> (8 * b));
        h.send(w);
    };
    write(0xFFFFFF7A);
    EXPECT_EQ(h.status()[0], 0);
    write(0xFFFFFFFF);
    auto s = h.status();
    EXPECT_EQ(s[0], 238);
    EXPECT_EQ(s[8], 3);      // DEVCFG0 is word 3
    EXPECT_EQ(s[20], 0x7A);  // held
    EXPECT_EQ(s[24], 0xFF);  // asked
    auto r = Host::packet(0x08, 68);
    r[2] = 60;
    auto reply = h.ask(r);
    EXPECT_EQ(reply[8 + 12], 0x7A);
    EXPECT_EQ(reply[8 + 32], 0x11);  // the first ADC calibration word, from the factory
    EXPECT_EQ(h.erase(), 0);
    EXPECT_EQ(h.ask(r)[8 + 12], 0xFF);
}
