/*
 * Turns a catalogue chip record into the facts a virtual programmer simulates, and inserts, seats
 * and keeps that part in the programmer's socket. virtualChipFacts fills the common fields first
 * and then runs these steps in order: pin footprint, logic-device layout, configuration and
 * protection defaults, and NAND geometry. A later step may override the kind or other fields that
 * an earlier step set. insertVirtualChip chooses between an eMMC folder, a kept socket file, a
 * logic-function model and a fresh part. seatChip then changes how the part sits, and
 * saveVirtualChip writes it back, except for eMMC devices.
 */
#include "app/virtual_chip.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "catalog/chip_traits.h"
#include "catalog/emmc_traits.h"
#include "engine/socket_maps.h"
#include "engine/config_area.h"
#include "catalog/logic_devices.h"
#include "link/algo_payload.h"
#include "link/packets.h"
#include "vprog/chip_logic.h"
#include "vprog/emmc_device.h"

namespace brenvo::app {

namespace {
// The MCU and EEPROM traits are tested in this order, so a record carrying several of them takes
// the first. Any other record takes its kind from the payload family of its protocol.
vprog::ChipKind kindOf(const catalog::ChipRecord& chip) {
    const auto t = catalog::traitsOf(chip);
    if (t.mcu) return vprog::ChipKind::Mcu;
    if (t.i2cEeprom) return vprog::ChipKind::I2cEeprom;
    if (t.microwire) return vprog::ChipKind::Microwire;
    if (t.parallelEeprom) return vprog::ChipKind::Eeprom;
    return vprog::kindForFamily(link::payloadFamily(chip.protocol));
}
// The protection a part keeps beyond sectors, as it leaves the factory.
void protectionFacts(const catalog::ChipRecord& chip, vprog::ChipFacts& f) {
    using K = catalog::ConfigKind;
    using S = vprog::ProtectionScheme;
    const auto kind = catalog::traitsOf(chip).configKind;
    if (kind == K::BlockProtection) f.protectionScheme = S::Blocks;
    if (kind == K::ProtectionRegisterLock) f.protectionScheme = S::RegisterLock;
    // For both schemes, the boot bits of param84 equal to BootTop mark top boot sectors.
    if ((kind == K::BlockProtection || kind == K::ProtectionRegisterLock) &&
        (chip.param84 & engine::sector84::BootMask) == engine::sector84::BootTop)
        f.bootSectors = vprog::kBootTop;
    // Only parts with special registers go on past this point.
    if (kind != K::SpecialRegisters) return;
    engine::ProtectionState p;
    // A nonzero result from buildSectorLayout leaves the facts as they are, with no scheme set.
    if (engine::buildSectorLayout(chip, p, 1)) return;
    // The subkind in param69 chooses the scheme.
    switch (chip.param69) {
        case engine::subkind::Regions:
            f.protectionScheme = S::Regions;
            f.bootSectorSize = p.smallSector;
            // Boot sectors of the layout's small-sector size sit at both ends.
            f.bootSectors = vprog::kBootBottom | vprog::kBootTop;
            break;
        case engine::subkind::Registers:
            f.protectionScheme = S::SpecialRegisters;
            // Every special register starts at its default value, at its own address.
            for (const auto& r : engine::kSpecialRegisters) f.specialRegisters[r.address] = r.defaultValue;
            break;
        case engine::subkind::Polarity: {
            f.protectionScheme = S::Polarity;
            constexpr uint32_t kSmall = 0x8000, kShifted = 0x10000, kShiftedBase = 0x20000, kOscillator = 0x380000;
            // Polarity example: codeSize 0x8000 or less sets only register 0x3FFF to 0. codeSize
            // 0x10000 sets four bytes at 0x20000 to 0x20003 to 0xFF. codeSize 0x40000 sets 0x40000
            // to 0x40003 to 0xFF. codeSize 0xC000 sets 0xC000 to 0xC003 to 0x00.
            if (chip.codeSize <= kSmall) {
                f.specialRegisters[0x3FFF] = 0;
                break;
            }
            const uint32_t base = chip.codeSize == kShifted ? kShiftedBase : chip.codeSize;
            for (uint32_t i = 0; i < 4; ++i) f.specialRegisters[base + i] = chip.codeSize >= kShifted ? 0xFF : 0x00;
            // When the low 7 bits of organisation equal 1, the kOscillator address is also set to
            // 0xFF.
            if ((chip.organisation & 0x7F) == 1) f.specialRegisters[kOscillator] = 0xFF;
            break;
        }
        case engine::subkind::ProtectionByte: f.protectionScheme = S::ProtectionByte; break;
        default: break;
    }
}

// How the part's lock bits count, and the configuration bits that protect
// its code and data (PIC CP, CP0.., CPB, and CPD) while 0.
void mcuRules(const catalog::ChipRecord& chip, vprog::ChipFacts& f) {
    using K = catalog::ConfigKind;
    const auto t = catalog::traitsOf(chip);
    // Mcs51Lock parts choose the small or full rule from their traits. ClockDouble and LockedBit
    // parts always count as full Mcs51.
    if (t.configKind == K::Mcs51Lock)
        f.lockRule = t.mcs51SmallOrg ? vprog::LockRule::Mcs51Small : vprog::LockRule::Mcs51;
    if (t.configKind == K::ClockDouble || t.configKind == K::LockedBit) f.lockRule = vprog::LockRule::Mcs51;
    f.configWords32 = t.configKind == K::Pic32Words;
    // Only 12- and 14-bit PIC words and PIC18 bytes get protect masks, and only when their family
    // table exists.
    if (t.configKind != K::Pic12Words && t.configKind != K::Pic14Words && t.configKind != K::Pic18Bytes) return;
    const auto* fam = engine::configFamily(t.configKind, t.configRow);
    if (!fam) return;
    constexpr size_t kBytes = 32;
    f.codeProtect.assign(kBytes, 0);
    f.dataProtect.assign(kBytes, 0);
    for (const auto& field : fam->fields)
        for (unsigned b = 0; field.bits && b < field.width * 8u; ++b) {
            const std::string name = field.bitName(b);
            if (name.rfind("CP", 0) != 0 || field.offset + b / 8 >= kBytes) continue;
            auto& to = name == "CPD" ? f.dataProtect : f.codeProtect;
            to[field.offset + b / 8] |= uint8_t(1u << (b % 8));
        }
}

// A new part's configuration bytes as its family table gives them, and the
// sector layout of the NOR families with sector groups.
void configFacts(const catalog::ChipRecord& chip, vprog::ChipFacts& f) {
    const auto t = catalog::traitsOf(chip);
    constexpr size_t kBytes = 32;
    // Config and mask start as 32 bytes of 0xFF. Each field then writes its bytes low byte first:
    // width 2, offset 4, default 0x3FF1 gives config[4] = 0xF1 and config[5] = 0x3F.
    if (const auto* fam = engine::configFamily(t.configKind, t.configRow)) {
        f.config.assign(kBytes, 0xFF);
        f.configMask.assign(kBytes, 0xFF);
        for (const auto& field : fam->fields) {
            for (size_t b = 0; b < field.width && field.offset + b < kBytes; ++b) {
                f.config[field.offset + b] = uint8_t(field.defaultValue >> (8 * b));
                f.configMask[field.offset + b] = uint8_t(field.mask >> (8 * b));
            }
        }
        // Bits a part does not have read as its erased value gives them: 1 on
        // AVR fuses and in 12- and 14-bit PIC words, 0 in PIC18 bytes.
        f.configFixed = f.config;
        // An SPI flash's second status register starts as config byte 1, or 0 when there is none.
        if (f.kind == vprog::ChipKind::SpiFlash) f.statusRegister2 = f.config.size() > 1 ? f.config[1] : 0;
    }
    // These run even when the part has no family table.
    mcuRules(chip, f);
    protectionFacts(chip, f);
    // The sector size is the layout's big sector. With bottom or top boot bits, the boot sectors
    // are an eighth of it: a 64 KiB big sector gives 8 KiB boot sectors. This may replace the boot
    // side set by protectionFacts.
    if (t.configKind == catalog::ConfigKind::SectorGroups || t.configKind == catalog::ConfigKind::BlockProtection) {
        engine::ProtectionState p;
        if (engine::buildSectorLayout(chip, p, 1)) return;
        f.sectorSize = p.bigSector;
        const uint32_t boot = p.bootBits;
        if (boot == engine::sector84::BootBottom || boot == engine::sector84::BootTop) {
            f.bootSectorSize = p.bigSector / 8;
            f.bootSectors = boot == engine::sector84::BootBottom ? vprog::kBootBottom : vprog::kBootTop;
        }
    }
}
// A NAND part with the geometry the catalogue gives it (the NAND reading of
// the record's words from offset 52 on). Parts on the ONFI pin configuration
// answer the ONFI signature and parameter page.
void nandFacts(const catalog::ChipRecord& chip, vprog::ChipFacts& f) {
    constexpr std::array<uint8_t, 4> kOldPins{0x66, 0x86, 0xBB, 0xCB};
    constexpr uint32_t kUnlockVariant = 1u << 27;
    vprog::NandPart n;
    n.pageSize = uint16_t(chip.familyFlags & 0xFFFF);
    n.spareSize = uint16_t(chip.param88 & 0xFFFF);
    // Each factor has a floor of 1, so a zero count never gives zero pages per block.
    n.pagesPerBlock = std::max<uint32_t>(1, chip.param104 & 0xFFFF);
    // The block count is the low 16 bits of param84 times bits 16 to 23 of param88. A zero
    // multiplier counts as 1, and a zero product becomes 1. Example: 0x400 and 2 give 2048 blocks.
    n.blocks = std::max<uint32_t>(1, (chip.param84 & 0xFFFF) * std::max<uint32_t>(1, (chip.param88 >> 16) & 0xFF));
    // Serial when any of bits 4 to 6 of organisation is set.
    n.serial = ((chip.organisation >> 4) & 7) != 0;
    n.bus16 = chip.bus16();
    // ONFI unless param53 is one of the four listed pin configurations.
    n.onfi = std::find(kOldPins.begin(), kOldPins.end(), chip.param53) == kOldPins.end();
    n.unlockVariant = chip.param104 & kUnlockVariant;
    // The low half of thirdSize is the OTP page count; the high half is the first OTP page.
    n.otpPages = chip.thirdSize & 0xFFFF;
    n.otpFirstPage = uint16_t(chip.thirdSize >> 16);
    // This overrides the kind and family set earlier.
    f.kind = vprog::ChipKind::Nand;
    f.family = "nand";
    f.nand = n;
}
}  // namespace

// The order of the steps below matters, because a later step may override the kind or the ID type
// set before it.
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
    // The part's pins as its package has them: the socket map of the chip's
    // pin-map index (a chip without one shows no contacts).
    if (const engine::SocketMap* m = engine::socketMap(chip.pinMap)) {
        f.footprint = uint8_t(m->width);
        for (unsigned p : m->notConnected) f.deadPins.push_back(uint8_t(p));
        const auto maps = engine::contactMaps(chip);
        // Every pin whose contact bit is clear in zifExpected, and which is not already listed as
        // not connected, is added as dead. For pin p, bit k - 1 of the mask is checked, where k is
        // the pin's contact.
        for (unsigned p = 1; p <= m->width; ++p) {
            const unsigned k = engine::contactOfPin(m->width, p);
            const bool expected = (maps.zifExpected >> (k - 1)) & 1;
            const bool listed = std::find(f.deadPins.begin(), f.deadPins.end(), uint8_t(p)) != f.deadPins.end();
            if (!expected && !listed) f.deadPins.push_back(uint8_t(p));  // an address line the part does not have
        }
    }
    // Our algorithms read 14-bit-word microcontrollers' IDs with their revision.
    if (catalog::traitsOf(chip).idWordBits) f.idType = link::chipid::kTypeRevision;
    // Logic devices override the kind with Pld.
    if (const auto* d = catalog::logicDeviceOf(chip)) {
        f.kind = vprog::ChipKind::Pld;
        const auto flags = catalog::logicFlags(chip);
        // The config rows are at least configBits / bitsPerConfigRow. Example: 100 bits at 20 per
        // row with 3 rows listed gives 5. A zero bits-per-row gives 0 rows, which also avoids
        // dividing by zero.
        const uint32_t configRows =
            d->bitsPerConfigRow ? std::max(d->configRows, d->configBits / d->bitsPerConfigRow) : 0;
        f.pld = vprog::PldLayout{d->rows,           d->bitsPerRow, d->signatureRow, d->signatureBits(),
                                 d->firstConfigRow, configRows,    d->bitsPerConfigRow, d->specialRow,
                                 flags.lastFuseRow || flags.lastFuseAlways};
        // The parts that answer an ID say who they are in text; a part with
        // ID bytes in its entry answers them as a value.
        if (!d->idText.empty()) {
            f.idType = link::fuserow::kIdText;
            f.idText = "ATMEL " + std::string(d->idText);
        } else if (f.id.size() >= 4) {
            f.idType = link::fuserow::kIdValue;
        }
    }
    // Runs after the logic-device step, so that step's Pld kind is already set when the kind is
    // tested for SPI flash.
    configFacts(chip, f);
    // NAND runs last and overrides the kind and family.
    if (catalog::traitsOf(chip).nand) nandFacts(chip, f);
    return f;
}

// Every entry is parsed and checked before the socket is touched, so a bad entry leaves the socket
// unchanged.
std::string seatChip(vprog::VirtualProgrammer& programmer, const std::vector<std::string>& seats, int adapterType,
                     bool shielded) {
    struct Parsed {
        vprog::Seat seat = vprog::Seat::Good;
        uint8_t rows = 0;
        bool reversed = false;
        std::set<uint8_t> dirty;
    } p;
    for (const auto& s : seats) {
        const auto colon = s.find(':');
        const std::string kind = s.substr(0, colon);
        int value = -1;
        if (colon != std::string::npos) {
            try {
                size_t used = 0;
                // The value must use all the text after the colon: "low:3x" becomes -1 and is
                // refused.
                value = std::stoi(s.substr(colon + 1), &used);
                if (used != s.size() - colon - 1) value = -1;
            } catch (...) {
                value = -1;
            }
        }
        // A bare "good" changes nothing. "good:1" and a bare "low" fall through to the error.
        if (kind == "good" && colon == std::string::npos) continue;
        if (kind == "reversed" && colon == std::string::npos) {
            p.reversed = true;
        } else if ((kind == "low" || kind == "shifted") && value >= 1 && value <= 24) {
            p.seat = kind == "low" ? vprog::Seat::Low : vprog::Seat::Shifted;
            p.rows = uint8_t(value);
        } else if (kind == "dirty" && value >= 1 && value <= 48) {
            p.dirty.insert(uint8_t(value));
        } else {
            return "bad seating " + s + " (good, low:ROWS, shifted:ROWS, reversed, dirty:CONTACT)";
        }
    }
    // Checked before the socket is opened, like the seat entries.
    if (adapterType < 0 || adapterType > 255) return "bad adapter type " + std::to_string(adapterType);
    return programmer.withSocket([&](vprog::Socket& socket) -> std::string {
        vprog::SocketChip* c = socket.chip();
        if (!c) return "the virtual socket is empty";
        // Seat and rows are always overwritten, so a list without low or shifted puts the part
        // back to Good. The reversed flag and the dirty contacts are only ever added.
        c->seat = p.seat;
        c->seatRows = p.rows;
        if (p.reversed) c->reversed = true;
        c->dirtyContacts.insert(p.dirty.begin(), p.dirty.end());
        c->adapterType = uint8_t(adapterType);
        c->shielded = shielded;
        return {};
    });
}

bool insertVirtualEmmc(vprog::VirtualProgrammer& programmer, const catalog::ChipRecord& chip,
                       const std::string& folder, std::string& error, uint64_t userBytes) {
    std::error_code ec;
    std::shared_ptr<vprog::EmmcDevice> device;
    // The error_code overload makes a filesystem error count as no kept device instead of
    // throwing.
    if (!folder.empty() && std::filesystem::exists(std::filesystem::path(folder) / "emmc-device.txt", ec)) {
        device = vprog::EmmcDevice::open(folder, error);
    } else {
        vprog::EmmcConfig cfg;
        const catalog::EmmcTraits traits = catalog::emmcTraitsOf(chip);
        const uint64_t mib = traits.deviceMiB;
        // Size precedence: the caller's userBytes, then the catalogue's MiB shifted by 20, then
        // the config default. Example: 4096 MiB gives 4 GiB, which is above 2 GiB and so makes a
        // high-capacity SD card.
        cfg.userBytes = userBytes ? userBytes : (mib ? mib << 20 : cfg.userBytes);
        if (traits.sdCard) {
            // Up to 2 GB a standard-capacity card, beyond that a high-capacity one.
            cfg.sd = cfg.userBytes > (2ull << 30) ? vprog::SdKind::V2High : vprog::SdKind::V2Standard;
            // SD cards get no boot or RPMB areas.
            cfg.bootMult = cfg.rpmbMult = 0;
        }
        device = vprog::EmmcDevice::create(cfg, folder, error);
    }
    if (!device) return false;
    // The facts come from the catalogue, but the kind is forced to Emmc.
    vprog::SocketChip c = vprog::makeChip(virtualChipFacts(chip));
    c.kind = vprog::ChipKind::Emmc;
    c.emmc = std::move(device);
    programmer.insertChip(std::move(c));
    return true;
}

bool insertVirtualChip(vprog::VirtualProgrammer& programmer, const catalog::ChipRecord& chip,
                       const std::string& socketFile, std::string& error) {
    std::error_code ec;
    // An eMMC keeps its areas in a folder of sparse files, not a socket file.
    if (catalog::emmcTraitsOf(chip).family()) return insertVirtualEmmc(programmer, chip, socketFile, error);
    // A kept socket file replaces the fresh part. Success depends only on loadSocket returning an
    // empty error text.
    if (!socketFile.empty() && std::filesystem::exists(socketFile, ec)) {
        error = programmer.loadSocket(socketFile);
        return error.empty();
    }
    // A 74/4000-series part is simulated by its logic function, not as a memory.
    if (catalog::traitsOf(chip).logicIc)
        if (auto logic = vprog::makeLogicChip(chip.nameText())) {
            programmer.insertChip(std::move(*logic));
            return true;
        }
    programmer.insertChip(vprog::makeChip(virtualChipFacts(chip)));
    return true;
}

// The const_cast is needed only because withSocket is called on a const programmer. The lambda
// checks whether the socket holds an eMMC.
bool saveVirtualChip(const vprog::VirtualProgrammer& programmer, const std::string& socketFile, std::string& error) {
    // An eMMC's folder is written as the device changes.
    if (const_cast<vprog::VirtualProgrammer&>(programmer).withSocket(
            [](vprog::Socket& s) { return s.chip() && s.chip()->kind == vprog::ChipKind::Emmc; })) {
        error.clear();
        return true;
    }
    // Any other part, or an empty socket, is written by saveSocket; an empty error text means
    // success.
    error = programmer.saveSocket(socketFile);
    return error.empty();
}

}  // namespace brenvo::app
