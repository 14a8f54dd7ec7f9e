/*
 * Serialises NandOptions and NandGeometry to the fixed project blocks and reads them back. Each
 * field sits at a fixed little-endian offset in a zero-filled block, with text in fixed-width
 * fields written by putFixedField. The decoders first require a full-size block. They check the
 * numeric ranges before building enums, rebuild the derived geometry values with recompute, and
 * pass the result to geometryRefusal. optionPaths collects every path a decoded options block
 * names.
 */
#include "nand/project_blocks.h"

#include "common/le.h"
#include "common/text.h"

namespace brenvo::nand {

namespace {

namespace off {
// Offsets in the 32768-byte options block. The per-row arrays are Enabled (1 byte × 31), Start,
// End and Count (4 bytes × 31 each) and Files (256 bytes × 31, ending at 9568).
constexpr size_t Ecc = 8, BitFlip = 12, SingleFile = 16, Buffer = 17, Custom = 273, Spare = 274, Mode = 276,
                 Replace = 280, Bbt = 284, BbtPos = 288, Dll = 292, InternalEcc = 293, DllIndex = 296, DllName = 300,
                 ProgramOtp = 428, LockOtp = 429, OtpFile = 430, HexBlock = 688, Source = 696, PartsInFile = 952,
                 Enabled = 960, Start = 992, End = 1120, Count = 1248, Files = 1632, MemoryMap = 9824, VccTrim = 9828,
                 VioTrim = 9832;
}  // namespace off
constexpr size_t kPath = 256, kDllName = 100, kName = 40;
// Upper bounds checked by decodeOptions: bit-flip and ECC levels up to 6, trims up to 6, and
// bad-block modes up to Replace (2).
constexpr uint32_t kMaxLevel = 6, kMaxTrim = 6, kMaxMode = 2;

// Wraps the shared fixed-width text helpers for a byte buffer; `at + size` must lie inside `b`.
void putText(std::vector<uint8_t>& b, size_t at, size_t size, const std::string& t) {
    putFixedField(reinterpret_cast<char*>(b.data() + at), size, t);
}
std::string getText(std::span<const uint8_t> b, size_t at, size_t size) {
    return fixedField(reinterpret_cast<const char*>(b.data() + at), size);
}

}  // namespace

std::vector<uint8_t> encodeOptions(const NandOptions& o) {
    // Zero-filled, so every byte no field claims reads back as 0.
    std::vector<uint8_t> b(kOptionsBlockBytes, 0);
    const bool flags[8] = {o.eraseBefore, o.keepBadBlockMarks, o.skipBlank,           o.autoVerify,
                           o.blankCheckFirst, o.readUid,       o.erasePartitionsOnly, o.reserved};
    // The eight operation flags take bytes 0..7 in NandOptions' stored order; decodeOptions reads
    // them in the same order.
    for (size_t i = 0; i < 8; ++i) b[i] = flags[i];
    le::put32(b, off::Ecc, o.eccRequirement);
    le::put32(b, off::BitFlip, o.bitFlipLevel);
    b[off::SingleFile] = o.singleFileMode;
    putText(b, off::Buffer, kPath, o.bufferFilePath);
    b[off::Custom] = o.customSetting;
    b[off::Spare] = o.spareInFile;
    le::put32(b, off::Mode, uint32_t(o.badBlockMode));
    le::put32(b, off::Replace, o.replaceStart);
    b[off::Bbt] = o.bbtProgramming;
    le::put32(b, off::BbtPos, o.bbtPosition);
    b[off::Dll] = o.userDllEnabled;
    b[off::InternalEcc] = o.internalEcc;
    le::put32(b, off::DllIndex, o.userDllIndex);
    putText(b, off::DllName, kDllName, o.userAlgorithmDll);
    b[off::ProgramOtp] = o.programOtp;
    b[off::LockOtp] = o.lockOtp;
    putText(b, off::OtpFile, kPath, o.otpFilePath);
    le::put32(b, off::HexBlock, o.hexViewBlock);
    putText(b, off::Source, kPath, o.sourceImagePath);
    b[off::PartsInFile] = o.partitionsInSingleFile;
    for (size_t i = 0; i < kPartitionRows; ++i) {
        const auto& p = o.partitions[i];
        b[off::Enabled + i] = p.enabled;
        le::put32(b, off::Start + 4 * i, p.start);
        le::put32(b, off::End + 4 * i, p.end);
        le::put32(b, off::Count + 4 * i, p.count);
        putText(b, off::Files + kPath * i, kPath, p.file);
    }
    b[off::MemoryMap] = o.memoryMapFile;
    le::put32(b, off::VccTrim, o.vccTrim);
    le::put32(b, off::VioTrim, o.vioTrim);
    return b;
}

std::optional<NandOptions> decodeOptions(std::span<const uint8_t> b, std::string& error) {
    // Requires the full block, since every offset below is read without its own bounds check.
    if (b.size() < kOptionsBlockBytes) {
        error = "NAND options block cut short";
        return std::nullopt;
    }
    NandOptions o;
    bool* flags[8] = {&o.eraseBefore,     &o.keepBadBlockMarks, &o.skipBlank,           &o.autoVerify,
                      &o.blankCheckFirst, &o.readUid,           &o.erasePartitionsOnly, &o.reserved};
    // Any non-zero byte reads as true.
    for (size_t i = 0; i < 8; ++i) *flags[i] = b[i] != 0;
    o.eccRequirement = le::get32(b, off::Ecc);
    o.bitFlipLevel = le::get32(b, off::BitFlip);
    const uint32_t mode = le::get32(b, off::Mode);
    o.vccTrim = le::get32(b, off::VccTrim);
    o.vioTrim = le::get32(b, off::VioTrim);
    // Checked before the enum cast, so badBlockMode never holds a value outside Skip, HardCopy and
    // Replace. A bit-flip level of 0 is refused, while an ECC requirement of 0 is accepted.
    if (o.bitFlipLevel < 1 || o.bitFlipLevel > kMaxLevel || o.eccRequirement > kMaxLevel || mode > kMaxMode ||
        o.vccTrim > kMaxTrim || o.vioTrim > kMaxTrim) {
        error = "NAND options hold a value out of its range";
        return std::nullopt;
    }
    o.badBlockMode = BadBlockMode(mode);
    o.singleFileMode = b[off::SingleFile] != 0;
    o.bufferFilePath = getText(b, off::Buffer, kPath);
    o.customSetting = b[off::Custom] != 0;
    o.spareInFile = b[off::Spare] != 0;
    o.replaceStart = le::get32(b, off::Replace);
    o.bbtProgramming = b[off::Bbt] != 0;
    o.bbtPosition = le::get32(b, off::BbtPos);
    o.userDllEnabled = b[off::Dll] != 0;
    o.internalEcc = b[off::InternalEcc] != 0;
    o.userDllIndex = le::get32(b, off::DllIndex);
    o.userAlgorithmDll = getText(b, off::DllName, kDllName);
    o.programOtp = b[off::ProgramOtp] != 0;
    o.lockOtp = b[off::LockOtp] != 0;
    o.otpFilePath = getText(b, off::OtpFile, kPath);
    o.hexViewBlock = le::get32(b, off::HexBlock);
    o.sourceImagePath = getText(b, off::Source, kPath);
    o.partitionsInSingleFile = b[off::PartsInFile] != 0;
    // All 31 rows are read, including disabled ones, so their stored start, end, count and file
    // survive a round trip.
    for (size_t i = 0; i < kPartitionRows; ++i) {
        auto& p = o.partitions[i];
        p.enabled = b[off::Enabled + i] != 0;
        p.start = le::get32(b, off::Start + 4 * i);
        p.end = le::get32(b, off::End + 4 * i);
        p.count = le::get32(b, off::Count + 4 * i);
        p.file = getText(b, off::Files + kPath * i, kPath);
    }
    o.memoryMapFile = b[off::MemoryMap] != 0;
    return o;
}

std::vector<uint8_t> encodeGeometry(const NandGeometry& g) {
    // Fields sit at fixed offsets from 0 to 105 in a 512-byte block; the rest stays zero.
    std::vector<uint8_t> b(kGeometryBlockBytes, 0);
    le::put16(b, 0, g.spareSize);
    le::put16(b, 2, g.pageSize);
    le::put16(b, 4, g.blocksPerCe);
    le::put16(b, 6, g.pagesPerBlock);
    le::put16(b, 8, g.ceCount);
    le::put16(b, 10, g.rbPins);
    le::put32(b, 12, g.addressMode);
    le::put32(b, 16, g.otpPages);
    // flags, speed, spiLines and programmerFlag each take a single byte here.
    b[20] = g.flags, b[21] = g.speed, b[22] = g.spiLines, b[23] = g.programmerFlag;
    le::put32(b, 24, g.vccIndex);
    b[28] = g.bus16;
    b[29] = g.onfiPins;
    le::put64(b, 32, g.deviceId);
    le::put64(b, 40, g.deviceBytes);
    le::put32(b, 48, g.blockBytes);
    putText(b, 52, kName, g.name);
    le::put32(b, 92, g.package);
    b[96] = g.eccCapable;
    le::put32(b, 100, uint32_t(g.otpFirstPage));
    b[104] = g.eccViaFeature90;
    b[105] = g.driveStrengthStep;
    return b;
}

std::optional<NandGeometry> decodeGeometry(std::span<const uint8_t> b, std::string& error) {
    // The full 512 bytes are required before any field is read.
    if (b.size() < kGeometryBlockBytes) {
        error = "NAND geometry block cut short";
        return std::nullopt;
    }
    NandGeometry g;
    g.spareSize = le::get16(b, 0);
    g.pageSize = le::get16(b, 2);
    g.blocksPerCe = le::get16(b, 4);
    g.pagesPerBlock = le::get16(b, 6);
    g.ceCount = le::get16(b, 8);
    g.rbPins = le::get16(b, 10);
    g.otpPages = le::get32(b, 16);
    g.flags = b[20], g.speed = b[21], g.spiLines = b[22], g.programmerFlag = b[23];
    g.vccIndex = le::get32(b, 24);
    g.bus16 = b[28] ? 1 : 0;
    g.onfiPins = b[29] ? 1 : 0;
    g.deviceId = le::get64(b, 32);
    g.name = getText(b, 52, kName);
    g.package = le::get32(b, 92);
    g.eccCapable = b[96] ? 1 : 0;
    g.otpFirstPage = int32_t(le::get32(b, 100));
    g.eccViaFeature90 = b[104] ? 1 : 0;
    g.driveStrengthStep = b[105] ? 1 : 0;
    // idCount is the number of deviceId bytes up to its highest non-zero one; if only the low four
    // bytes are non-zero it is 4, and an all-zero ID gives 0.
    g.idCount = 8;
    while (g.idCount > 0 && uint8_t(g.deviceId >> (8 * (g.idCount - 1))) == 0) --g.idCount;
    // Derived from the flags rather than stored: 2 for SPI NAND, otherwise 0.
    g.serialInterface = g.spiNand() ? 2 : 0;
    // Sizes are worked out again, never taken from the file.
    recompute(g);
    // Checked after recompute, so the checks and geometryRefusal see the rebuilt sizes; the
    // language argument only selects the text of a refusal, and an empty text means accepted.
    const bool pagePow2 = g.pageSize >= 512 && (g.pageSize & (g.pageSize - 1)) == 0;
    if (!pagePow2 || g.spareSize > g.pageSize || g.vccIndex > 3 || g.speed > 2 || g.otpPages > 4096 ||
        !geometryRefusal(g, 1).empty()) {
        error = "NAND geometry holds a value out of its range";
        return std::nullopt;
    }
    return g;
}

std::vector<std::string> optionPaths(const NandOptions& o) {
    // The buffer and OTP paths are always listed, even when empty; the source image only when set;
    // partition files only for enabled rows.
    std::vector<std::string> paths{o.bufferFilePath, o.otpFilePath};
    if (!o.sourceImagePath.empty()) paths.push_back(o.sourceImagePath);
    for (const auto& p : o.partitions)
        if (p.enabled) paths.push_back(p.file);
    return paths;
}

}  // namespace brenvo::nand
