/*
 * Converts the 116-byte catalogue record to and from ChipRecord one field at a time, at fixed
 * little-endian offsets, and turns its packed fields into text. The voltage byte is read as two
 * table indexes: a VPP nibble into kVpp and a VCC nibble into kVcc. The three whole-byte codes in
 * kWholeVpp are an exception; they are checked first and override both nibbles. Package text is
 * chosen from the package type's DIP and SOIC ranges, then from the adapter index, then from a
 * second table. The name field splits at its first '@' into model and package.
 */
#include "catalog/chip_record.h"

#include <cstdio>
#include <cstring>

#include "catalog/record_check.h"
#include "common/le.h"
#include "common/text.h"

namespace brenvo::catalog {

namespace {
constexpr OptionName kOptionNames[] = {
    {opt::UnprotectTicked, "unprotect-ticked", "write-protection removal ticked by default"},
    {opt::AlgorithmSuffixR, "algo-suffix-r", "algorithm file with the R suffix"},
    {opt::SkipBlank, "skip-blank", "blank (0xFF) data may be skipped"},
    {opt::Erasable, "erasable", "can be erased"},
    {opt::ReadId, "read-id", "Read ID available"},
    {opt::StartEditable, "start-editable", "start address of a partial range may be edited"},
    {opt::NoProgram, "no-program", "programming not allowed"},
    {opt::UserId, "user-id", "user-ID area"},
    {opt::ConfigBits, "config", "configuration bits"},
    {opt::LockBits, "lock", "lock bits"},
    {opt::ThirdArea, "third-area", "third memory area"},
    {opt::DataStartFrom84, "data-start", "data area starts at the family address"},
    {opt::UnprotectOffered, "unprotect", "remove write protection before programming"},
    {opt::ProtectOffered, "protect", "write-protect after programming"},
    {opt::ConfigUnreadable, "config-unreadable", "configuration cannot be read back"},
    {opt::ThirdUnreadable, "third-unreadable", "third area cannot be read back"},
    {opt::LockUnreadable, "lock-unreadable", "lock bits cannot be read back"},
    {opt::CalibrationFirst, "calibration", "read calibration bytes or unique ID first"},
    {opt::Icsp, "icsp", "in-circuit (ICSP) interface offered"},
    {opt::IcspOnly, "icsp-only", "in-circuit only"},
    {opt::DecimalAddress, "decimal-address", "addresses shown in decimal"},
};

// Indexed by the high nibble of the voltage byte. The order follows the code, not the voltage, so
// code 0 gives 12.00 V and code 7 gives 13.00 V.
constexpr double kVpp[16] = {12.00, 9.00, 9.50, 10.00, 11.00, 11.50, 12.50, 13.00,
                             13.50, 14.00, 14.50, 15.50, 16.00, 16.50, 17.00, 18.00};
// Indexed by the low nibble, but it has only 15 entries, so code 15 has no value.
constexpr double kVcc[15] = {5.00, 3.30, 4.00, 4.50, 5.50, 6.50, 1.80, 2.50,
                             3.00, 1.20, 4.75, 5.25, 5.75, 6.00, 6.25};

constexpr const char* kPackageTableA[16] = {
    " unkown", " TSOP48", " SOP44",  " TSOP40", " TSOP40", " TSOP32", " SSOP56", " TQFP64",
    " TSOP48", " TQF100", " TSOP56", " unkown", " unkown", " unkown", " unkown", " unkown"};
// Indexed by the low five bits of a package type of 0xE0 or above, so type 0xF7 selects entry 23,
// " TSOP28".
constexpr const char* kPackageTableB[32] = {
    " unkown", " BGA48 ", " BGA63",  " BGA64",  " BGA64",  " BGA153", " BGA162", " BGA221",
    " BGA100", " unkown", " unkown", " unkown", " unkown", " unkown", " unkown", " unkown",
    " unkown", " unkown", " unkown", " unkown", " unkown", " unkown", " unkown", " TSOP28",
    " PLCC20", " TQFP44", " QFN44 ", " QFN28 ", " QFP32 ", " PLCC44", " PLCC28", " PLCC32"};
}  // namespace

std::span<const OptionName> optionNames() { return kOptionNames; }

namespace {
constexpr WholeVpp kWholeVpp[] = {{kVpp1275Byte, 12.75}, {kVpp21Byte, 21.0}, {kVpp25Byte, 25.0}};

// Protocols whose chips are written at their supply voltage: 24/93/25-series
// serial memories and DataFlash, 28C EEPROMs, 29-series flash, SRAM and
// NVRAM, NAND, eMMC/SD, the video-port bridges and the logic tester.
constexpr uint32_t kNoProgrammingVoltage[] = {0,  1,  2,  3,  4,  5,  10, 11, 13, 15, 17, 18,
                                              20, 39, 40, 41, 45, 46, 47, 48, 49, 50, 51, 52};
}  // namespace

std::span<const WholeVpp> wholeVppBytes() { return kWholeVpp; }

bool isWholeVppByte(uint8_t voltages) {
    for (const auto& w : kWholeVpp)
        if (w.byte == voltages) return true;
    return false;
}

// Returns nullopt above 15. A high nibble can never exceed 15, so vppVolts(vppCode()) always has a
// value.
std::optional<double> vppVolts(uint8_t code) {
    if (code < 16) return kVpp[code];
    return std::nullopt;
}
std::optional<double> vccVolts(uint8_t code) {
    if (code < 15) return kVcc[code];
    return std::nullopt;
}
std::string voltsText(double v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2fV", v);
    return buf;
}

// Reads up to offset 115, so the span must hold at least 116 bytes. The 40 name bytes are copied
// raw, without stopping at a terminator.
ChipRecord ChipRecord::decode(std::span<const uint8_t> b) {
    ChipRecord r;
    r.protocol = le::get32(b, 0);
    r.algorithm = b[4];
    r.pinMap = b[5];
    r.reserved6 = b[6];
    r.models = b[7];
    r.classWord = le::get32(b, 8);
    std::memcpy(r.name.data(), &b[12], kChipNameSize);
    r.organisation = b[52];
    r.param53 = b[53];
    r.reserved54 = {b[54], b[55]};
    r.codeSize = le::get32(b, 56);
    r.dataSize = le::get32(b, 60);
    r.thirdSize = le::get32(b, 64);
    r.variant = b[68];
    r.param69 = b[69];
    r.reserved70 = {b[70], b[71]};
    r.pageSize = le::get16(b, 72);
    r.packetSize = le::get16(b, 74);
    r.voltages = b[76];
    r.reserved77 = b[77];
    r.dies = b[78];
    r.timingIndex = b[79];
    r.familyFlags = le::get32(b, 80);
    r.param84 = le::get32(b, 84);
    r.param88 = le::get32(b, 88);
    r.deviceId = le::get32(b, 92);
    r.reserved96 = le::get32(b, 96);
    r.idLength = le::get32(b, 100);
    r.param104 = le::get32(b, 104);
    r.package = le::get32(b, 108);
    r.options = le::get32(b, 112);
    return r;
}

// Writes every one of the 116 bytes. Encoding a record decoded from bytes b therefore gives back
// b's first 116 bytes unchanged, reserved fields included.
ChipRecordBytes ChipRecord::encode() const {
    ChipRecordBytes b{};
    le::put32(b, 0, protocol);
    b[4] = algorithm;
    b[5] = pinMap;
    b[6] = reserved6;
    b[7] = models;
    le::put32(b, 8, classWord);
    std::memcpy(&b[12], name.data(), kChipNameSize);
    b[52] = organisation;
    b[53] = param53;
    b[54] = reserved54[0];
    b[55] = reserved54[1];
    le::put32(b, 56, codeSize);
    le::put32(b, 60, dataSize);
    le::put32(b, 64, thirdSize);
    b[68] = variant;
    b[69] = param69;
    b[70] = reserved70[0];
    b[71] = reserved70[1];
    le::put16(b, 72, pageSize);
    le::put16(b, 74, packetSize);
    b[76] = voltages;
    b[77] = reserved77;
    b[78] = dies;
    b[79] = timingIndex;
    le::put32(b, 80, familyFlags);
    le::put32(b, 84, param84);
    le::put32(b, 88, param88);
    le::put32(b, 92, deviceId);
    le::put32(b, 96, reserved96);
    le::put32(b, 100, idLength);
    le::put32(b, 104, param104);
    le::put32(b, 108, package);
    le::put32(b, 112, options);
    return b;
}

std::string ChipRecord::nameText() const { return fixedField(name.data(), name.size()); }

// Without an '@', find returns npos and the whole name is the model. With several '@' signs, the
// model stops at the first.
std::string ChipRecord::model() const {
    std::string n = nameText();
    return n.substr(0, n.find('@'));
}

// Empty when the name has no '@'. Otherwise it is everything after the first '@', including any
// later '@' signs.
std::string ChipRecord::packageName() const {
    std::string n = nameText();
    auto at = n.find('@');
    return at == std::string::npos ? std::string() : n.substr(at + 1);
}

void ChipRecord::setName(std::string_view text) { putFixedField(name.data(), name.size(), text); }

// The voltage-panel variant and the whole-byte VPP codes count as using VPP whatever the protocol.
// Otherwise only protocols absent from kNoProgrammingVoltage do.
bool ChipRecord::usesProgrammingVoltage() const {
    if (variant == kVoltagePanelVariant || isWholeVppByte(voltages)) return true;
    for (uint32_t p : kNoProgrammingVoltage)
        if (p == protocol) return false;
    return true;
}

// Whole-byte codes are checked before usesProgrammingVoltage, so they always show their own
// voltage; 0xF3 gives "12.75V". A byte of 0xD1 on a protocol that uses VPP gives code 13,
// "16.50V".
std::string ChipRecord::vppText() const {
    for (const auto& w : kWholeVpp)
        if (w.byte == voltages) return voltsText(w.volts);
    if (!usesProgrammingVoltage()) return "none";
    return voltsText(*vppVolts(vppCode()));
}

std::string ChipRecord::vccText() const {
    // The whole-byte VPP codes belong to 5 V parts; their low nibble is not a VCC code.
    if (isWholeVppByte(voltages)) return voltsText(5.0);
    // Example: voltages 0x71 gives VCC code 1, "3.30V". Code 15 lies past the table and gives "?".
    auto v = vccVolts(vccCode());
    return v ? voltsText(*v) : std::string("?");
}

// Takes up to eight bytes, low byte first: bytes 0..3 come from deviceId and bytes 4..7 from
// reserved96. Example: idLength 5 with deviceId 0x44332211 gives 11 22 33 44 and then reserved96's
// low byte. An idLength of 0 gives an empty vector.
std::vector<uint8_t> ChipRecord::idBytes() const {
    std::vector<uint8_t> id;
    uint32_t n = std::min<uint32_t>(idLength, 8);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t word = i < 4 ? deviceId : reserved96;
        id.push_back(uint8_t(word >> (8 * (i % 4))));
    }
    return id;
}

// The DIP and SOIC ranges are tried before the adapter index, so a nonzero adapter index matters
// only for other types. Type 0x1C prints as " DIP28" because the type is the pin count. Type 0x88
// has bit 7 cleared and gives " SOIC8".
std::string ChipRecord::packageText() const {
    uint8_t t = packageType();
    uint8_t l = adapterIndex();
    char buf[16];
    if (t >= 0x08 && t <= 0x30) {
        std::snprintf(buf, sizeof buf, " DIP%d", t);
        return buf;
    }
    if (t >= 0x88 && t <= 0xB8) {
        std::snprintf(buf, sizeof buf, " SOIC%d", t & 0x7F);
        return buf;
    }
    // Only the low nibble of the adapter index selects an entry from the 16-entry table.
    if (l != 0) return kPackageTableA[l & 0x0F];
    if (t >= 0xE0) return kPackageTableB[t & 0x1F];
    return " unkown";
}

// Every bit of the mask's top byte must be set in models, unless models is 0. Example: VexloC's
// top byte 0x90 accepts models 0x90 or 0xB0 but not 0x80. VexloD's 0x80 does accept 0x80.
bool ChipRecord::supportsModel(uint32_t catalogueMask) const {
    // The model bits line up with the mask's top byte; VexloC's mask sets two.
    uint8_t m = uint8_t(catalogueMask >> 24);
    return models == 0 || (models & m) == m;
}

}  // namespace brenvo::catalog
