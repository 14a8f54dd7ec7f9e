/*
 * Reads and checks an ONFI parameter page and turns it into identification results.
 * parseParameterPage splits the page into 256-byte copies and takes the first one that is signed
 * and passes onfiCrc16. It reads the fields with fieldsOf and checks them with usable against the
 * limits a geometry can hold. The result then feeds onfiErrorLines or onfiLines for the log.
 * applyParameters copies the fields into a NandGeometry and finishes with recompute, so derived
 * sizes follow the new values.
 */
#include "nand/onfi.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "common/le.h"
#include "nand/texts.h"

namespace brenvo::nand {

namespace {

// CRC parameters used by onfiCrc16; the CRC covers bytes 0..253 of a copy and is stored
// little-endian at kCrcOffset.
constexpr uint16_t kPoly = 0x8005, kInit = 0x4F4E;
constexpr size_t kCrcOffset = 254;
// Byte offsets and lengths of the fields fieldsOf reads within one 256-byte copy.
constexpr size_t kManufacturer = 32, kManufacturerLen = 12, kModel = 44, kModelLen = 20;
constexpr size_t kJedec = 64, kRevision = 4, kFeatures = 6, kPageBytes = 80, kSpareBytes = 84,
                 kPagesPerBlock = 92, kBlocksPerLun = 96, kLunCount = 100, kBitsPerCell = 102, kEccBits = 112;
constexpr uint8_t kMicronJedec = 0x2C;

// Revision bits from the newest down.
struct Version {
    unsigned bit;
    const char* name;
};
// Listed from the highest bit down, so onfiLines logs the newest supported version first; bit 0 of
// the revision word is never reported.
constexpr Version kVersions[] = {{11, "4.2"}, {10, "4.1"}, {9, "4.0"}, {8, "3.2"}, {7, "3.1"}, {6, "3.0"},
                                 {5, "2.3"},  {4, "2.2"},  {3, "2.1"}, {2, "2.0"}, {1, "1.0"}};

// Limits a geometry can hold and a run can use.
constexpr uint32_t kMinPage = 512, kMaxPage = 16384, kMaxPagesPerBlock = 4096, kMaxLuns = 8;

// Cuts the field at its first NUL, then strips trailing and leading spaces; a field of only spaces
// or NULs gives an empty string.
std::string trimmed(std::span<const uint8_t> p, size_t at, size_t len) {
    std::string s(reinterpret_cast<const char*>(p.data() + at), len);
    s = s.substr(0, s.find('\0'));
    const auto last = s.find_last_not_of(' ');
    s.erase(last == std::string::npos ? 0 : last + 1);
    const auto first = s.find_first_not_of(' ');
    s.erase(0, first == std::string::npos ? s.size() : first);
    return s;
}

// Needs at least four bytes in `c`; every caller passes a 256-byte copy or a page already known to
// hold one.
bool signed_(std::span<const uint8_t> c) { return std::memcmp(c.data(), "ONFI", 4) == 0; }

// `bigEndianToo` also accepts the stored word with its two bytes swapped, e.g. a computed 0x1234
// matches a stored little-endian 0x3412.
bool crcGood(std::span<const uint8_t> c, bool bigEndianToo) {
    const uint16_t crc = onfiCrc16(c.first(kCrcOffset));
    const uint16_t stored = le::get16(c, kCrcOffset);
    if (crc == stored) return true;
    return bigEndianToo && crc == uint16_t(stored >> 8 | stored << 8);
}

OnfiParameters fieldsOf(std::span<const uint8_t> c) {
    OnfiParameters p;
    p.manufacturer = trimmed(c, kManufacturer, kManufacturerLen);
    p.model = trimmed(c, kModel, kModelLen);
    p.jedecId = c[kJedec];
    p.revisions = le::get16(c, kRevision);
    p.features = le::get16(c, kFeatures);
    p.pageSize = le::get32(c, kPageBytes);
    p.spareSize = le::get16(c, kSpareBytes);
    p.pagesPerBlock = le::get32(c, kPagesPerBlock);
    p.blocksPerLun = le::get32(c, kBlocksPerLun);
    p.lunCount = c[kLunCount];
    p.bitsPerCell = c[kBitsPerCell];
    p.eccBits = c[kEccBits];
    return p;
}

bool usable(const OnfiParameters& p) {
    // The page size must be a power of two from 512 to 16384; `x & (x - 1)` is zero only for
    // powers of two, e.g. 2048 & 2047 == 0.
    const bool pagePow2 = p.pageSize >= kMinPage && p.pageSize <= kMaxPage && (p.pageSize & (p.pageSize - 1)) == 0;
    // Multiplied in 64 bits so a huge blocksPerLun times lunCount cannot wrap; the total must fit
    // the 16-bit blocksPerCe, e.g. 1024 blocks × 2 LUNs = 2048 passes.
    const uint64_t blocks = uint64_t(p.blocksPerLun) * p.lunCount;
    return pagePow2 && p.spareSize <= p.pageSize && p.pagesPerBlock >= 1 && p.pagesPerBlock <= kMaxPagesPerBlock &&
           p.lunCount >= 1 && p.lunCount <= kMaxLuns && blocks >= 1 && blocks <= 0xFFFF;
}

}  // namespace

uint16_t onfiCrc16(std::span<const uint8_t> bytes) {
    uint16_t crc = kInit;
    for (uint8_t b : bytes) {
        crc ^= uint16_t(b) << 8;
        // MSB-first shift: each byte enters the top of the register, and a set top bit feeds kPoly
        // back in after the shift. There is no reflection and no final XOR.
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ kPoly) : uint16_t(crc << 1);
    }
    return crc;
}

OnfiResult parseParameterPage(std::span<const uint8_t> page, bool bigEndianCrcToo) {
    OnfiResult r;
    // A 512-byte read gives two copies; fewer than 256 bytes gives none and is reported as
    // NoSignature.
    const size_t copies = page.size() / kParameterCopyBytes;
    // Only the first copy's signature decides NoSignature; an unsigned first copy is refused even
    // if a later one is signed.
    if (copies == 0 || !signed_(page)) {
        r.error = OnfiError::NoSignature;
        return r;
    }
    // Starts as Crc, so when no copy passes the loop, Crc is what comes back.
    r.error = OnfiError::Crc;
    for (size_t k = 0; k < copies; ++k) {
        const auto c = page.subspan(k * kParameterCopyBytes, kParameterCopyBytes);
        if (!signed_(c) || !crcGood(c, bigEndianCrcToo)) continue;
        r.params = fieldsOf(c);
        r.params.copy = k;
        // The first copy that passes ends the search; a structure error here is final and no later
        // copy is tried.
        r.error = usable(r.params) ? OnfiError::None : OnfiError::Structure;
        return r;
    }
    return r;
}

std::vector<std::string> onfiErrorLines(OnfiError e, int language) {
    switch (e) {
        case OnfiError::NoSignature:
            return {txt::NoOnfi1.pick(language), txt::NoOnfi2.pick(language), txt::NoOnfi3.pick(language)};
        case OnfiError::Crc: return {txt::OnfiCrcError.pick(language)};
        case OnfiError::Structure: return {txt::OnfiStructureError.pick(language)};
        // OnfiError::None gives no lines.
        default: return {};
    }
}

std::vector<std::string> onfiLines(const OnfiParameters& p) {
    std::vector<std::string> out;
    out.push_back(fmt::format("    Device MFC : {}({:02X})", p.manufacturer, p.jedecId));
    out.push_back("  Device model : " + p.model);
    for (const auto& v : kVersions)
        if (p.revisions & (1u << v.bit)) out.push_back(fmt::format("    supports ONFI version {}", v.name));
    out.push_back(fmt::format("  {} {} bits/512B", "  ECC correction : ", p.eccBits));
    static constexpr const char* kCells[] = {"SLC", "MLC", "TLC", "QLC"};
    // bitsPerCell outside 1..4 selects the fallback text.
    const char* cell = p.bitsPerCell >= 1 && p.bitsPerCell <= 4 ? kCells[p.bitsPerCell - 1] : "Unkown";
    out.push_back(std::string("   CELL type : ") + cell);
    return out;
}

void applyParameters(NandGeometry& g, const OnfiParameters& p, std::span<const uint8_t> idBytes) {
    // The narrowings to 16 bits hold whenever `p` passed usable: page ≤ 16384, spare ≤ page, pages
    // ≤ 4096 and blocks ≤ 65535.
    g.pageSize = uint16_t(p.pageSize);
    g.spareSize = uint16_t(p.spareSize);
    g.pagesPerBlock = uint16_t(p.pagesPerBlock);
    g.blocksPerCe = uint16_t(p.blocksPerLun * p.lunCount);
    g.bus16 = p.bus16() ? 1 : 0;
    g.deviceId = 0;
    // Packs up to four ID bytes little-endian, the first byte in the low 8 bits; idCount is set to
    // 4 even when fewer bytes were given.
    for (size_t i = 0; i < std::min<size_t>(4, idBytes.size()); ++i) g.deviceId |= uint64_t(idBytes[i]) << (8 * i);
    g.idCount = 4;
    g.onfiPins = 1;
    if (p.jedecId == kMicronJedec) g.driveStrengthStep = 1;
    g.name = p.model + packageSuffix(g.package);
    // Must come last, so every derived size reflects the fields set above.
    recompute(g);
}

}  // namespace brenvo::nand
