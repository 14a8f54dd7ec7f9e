/*
 * Simulates NAND cells on a SocketChip whose `nand` part holds the geometry, the per-page bitmaps
 * and the failing-block sets. `code` holds every page with its spare bytes at row * pageBytes, and
 * `data` holds the OTP rows. programPage sets the row's `programmed` bit and ANDs the bytes into
 * `code`, and a second program fails until eraseBlock clears that block's bits. With the pattern
 * store, a page equal to patternPage is kept only as a `patterned` bit, and readPage regenerates
 * it. shape sizes the memories for the part, and fileLines and readFileLines turn the geometry,
 * the failing-block sets and the programmed ranges into text and back.
 */
#include "vprog/chip_nand.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "common/crc32.h"
#include "common/le.h"

namespace brenvo::vprog::nandcell {

namespace {
constexpr uint16_t kSmallPage = 512;
// The marker offset for 512-byte pages; every other page size uses the first spare byte, at offset
// pageSize.
constexpr uint32_t kSmallPageMarker = 517;
constexpr size_t kCopy = 256, kCopies = 3;
constexpr uint16_t kCrcPoly = 0x8005, kCrcInit = 0x4F4E;
// The upper bound readFileLines accepts for the block count.
constexpr uint32_t kMaxBlocks = 1u << 20;

// Bitwise CRC-16, most significant bit first, over the parameter page bytes.
uint16_t onfiCrc(std::span<const uint8_t> b) {
    uint16_t crc = kCrcInit;
    for (uint8_t x : b) {
        crc ^= uint16_t(x) << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ kCrcPoly) : uint16_t(crc << 1);
    }
    return crc;
}

struct Maker {
    uint8_t id;
    const char* name;
};
constexpr Maker kMakers[] = {{0x2C, "MICRON"},   {0xEC, "SAMSUNG"},  {0x98, "TOSHIBA"}, {0xAD, "HYNIX"},
                             {0xC2, "MACRONIX"}, {0xEF, "WINBOND"},  {0xC8, "GIGADEVICE"}, {0x01, "SPANSION"},
                             {0x45, "SANDISK"},  {0x89, "INTEL"},    {0x9B, "ATO"},     {0xCD, "FORESEE"}};

// Bits past the end of the map read 0, and setBit ignores them, so an empty map (for example,
// `patterned` without the pattern store) is harmless.
bool bit(const std::vector<uint8_t>& map, uint64_t i) { return i / 8 < map.size() && (map[i / 8] >> (i % 8)) & 1; }
void setBit(std::vector<uint8_t>& map, uint64_t i, bool v) {
    if (i / 8 >= map.size()) return;
    if (v)
        map[i / 8] |= uint8_t(1u << (i % 8));
    else
        map[i / 8] &= uint8_t(~(1u << (i % 8)));
}

// Without unlockVariant no block is ever locked; with it, only blocks in `unlocked` accept program
// and erase.
bool locked(const NandPart& n, uint32_t block) { return n.unlockVariant && !n.unlocked.count(block); }

// Empty items are skipped, so "" and "1,,2" are accepted; a non-number makes std::stoul throw,
// which readFileLines turns into an error text.
std::vector<uint32_t> numbers(const std::string& text) {
    std::vector<uint32_t> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        out.push_back(uint32_t(std::stoul(item)));
    }
    return out;
}
std::string joined(const std::set<uint32_t>& s) {
    std::string t;
    for (uint32_t v : s) {
        if (!t.empty()) t += ',';
        t += std::to_string(v);
    }
    return t;
}
}  // namespace

uint32_t markerOffset(const NandPart& n) { return n.pageSize == kSmallPage ? kSmallPageMarker : n.pageSize; }

// Records the block as factory bad and writes 0 at its marker byte, so markedBad reports it too;
// blocks past the end are ignored.
void markFactoryBad(SocketChip& c, uint32_t block) {
    const NandPart& n = *c.nand;
    if (block >= n.blocks) return;
    c.nand->factoryBad.insert(block);
    const uint8_t zero = 0;
    c.code.write(uint64_t(block) * n.blockBytes() + markerOffset(n), std::span<const uint8_t>(&zero, 1));
}

// Any marker value other than 0xFF counts as bad.
bool markedBad(const SocketChip& c, uint32_t block) {
    const auto& n = *c.nand;
    uint8_t b = 0xFF;
    c.code.read(uint64_t(block) * n.blockBytes() + markerOffset(n), std::span<uint8_t>(&b, 1));
    return b != 0xFF;
}

// Deterministic per row: the row seeds a 64-bit mixer whose state fills each 8-byte chunk, so
// readPage can rebuild the page from the row alone.
void patternPage(uint64_t row, uint32_t pageSize, std::span<uint8_t> out) {
    uint64_t x = row * 0x9E3779B97F4A7C15ull + 1;
    size_t i = 0;
    for (; i + 8 <= std::min<size_t>(pageSize, out.size()); i += 8) {
        x ^= x >> 31, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 27;
        std::memcpy(out.data() + i, &x, 8);
    }
    // A main area whose size is not a multiple of 8 ends in bytes made from row + i.
    for (; i < std::min<size_t>(pageSize, out.size()); ++i) out[i] = uint8_t(row + i);
    // Everything past pageSize, the spare area, is 0xFF.
    std::fill(out.begin() + long(std::min<size_t>(pageSize, out.size())), out.end(), 0xFF);
}

void usePatternStore(SocketChip& c) {
    c.nand->patternStore = true;
    // One cleared bit per page; pages already stored as bytes in `code` stay there.
    c.nand->patterned.assign(size_t((c.nand->pages() + 7) / 8), 0);
}

void readPage(const SocketChip& c, uint64_t row, std::span<uint8_t> out) {
    const auto& n = *c.nand;
    // A larger `out` is filled only for one page plus spare; the rest is left untouched.
    const auto page = out.first(std::min<size_t>(out.size(), n.pageBytes()));
    // A `patterned` bit takes precedence over whatever `code` holds for that row.
    if (n.patternStore && bit(n.patterned, row)) return patternPage(row, n.pageSize, page);
    c.code.read(row * n.pageBytes(), page);
}

bool programPage(SocketChip& c, uint64_t row, std::span<const uint8_t> data) {
    auto& n = *c.nand;
    if (row >= n.pages()) return false;
    const uint32_t block = uint32_t(row / n.pagesPerBlock);
    // The `programmed` bit enforces one program per erase cycle.
    if (n.factoryBad.count(block) || n.failProgram.count(block) || locked(n, block) || bit(n.programmed, row))
        return false;
    // The bit is set before the AND, so a page whose AND fails still counts as programmed until
    // its block is erased.
    setBit(n.programmed, row, true);
    const auto bytes = data.first(std::min<size_t>(data.size(), n.pageBytes()));
    // Only a full page plus spare equal to the pattern is kept as a bit; `code` keeps its erased
    // bytes for that row.
    if (n.patternStore && bytes.size() == n.pageBytes()) {
        thread_local std::vector<uint8_t> known;
        known.resize(n.pageBytes());
        patternPage(row, n.pageSize, known);
        if (std::equal(known.begin(), known.end(), bytes.begin())) {
            setBit(n.patterned, row, true);
            return true;
        }
    }
    // The AND fails when a 0 bit is asked to become 1 again.
    return !c.code.programAnd(row * n.pageBytes(), bytes).has_value();
}

bool eraseBlock(SocketChip& c, uint32_t block) {
    auto& n = *c.nand;
    // Bad, erase-failing and locked blocks keep their contents.
    if (block >= n.blocks || n.factoryBad.count(block) || n.failErase.count(block) || locked(n, block)) return false;
    c.code.erase(uint64_t(block) * n.blockBytes(), n.blockBytes());
    // Clears both bitmaps for every row of the block, so its pages can be programmed again and no
    // longer read as the pattern.
    for (uint64_t r = uint64_t(block) * n.pagesPerBlock; r < uint64_t(block + 1) * n.pagesPerBlock; ++r) {
        setBit(n.programmed, r, false);
        setBit(n.patterned, r, false);
    }
    return true;
}

std::optional<uint32_t> firstUsedPage(const SocketChip& c, uint32_t block) {
    const auto& n = *c.nand;
    std::vector<uint8_t> page(n.pageBytes());
    // Returns the page index within the block. Only pages with a `programmed` bit are read, so a
    // page programmed with all 0xFF is not counted.
    for (uint32_t p = 0; p < n.pagesPerBlock; ++p) {
        const uint64_t row = uint64_t(block) * n.pagesPerBlock + p;
        if (bit(n.programmed, row)) {
            readPage(c, row, page);
            if (std::any_of(page.begin(), page.end(), [](uint8_t b) { return b != 0xFF; })) return p;
        }
    }
    return std::nullopt;
}

void readOtp(const SocketChip& c, uint64_t row, std::span<uint8_t> out) {
    const auto& n = *c.nand;
    // Rows that nothing fills read 0xFF.
    std::fill(out.begin(), out.end(), 0xFF);
    // On serial parts rows 0 and 1 are made up from the part rather than read from `data`; the
    // three parameter copies (768 bytes) are cut to the size of `out`.
    if (n.serial && row == 0) {
        const auto uid = uniqueId(c);
        std::copy_n(uid.begin(), std::min(uid.size(), out.size()), out.begin());
        return;
    }
    if (n.serial && row == 1) {
        const auto p = parameterPages(c);
        std::copy_n(p.begin(), std::min(p.size(), out.size()), out.begin());
        return;
    }
    if (row * n.pageBytes() < c.data.size()) c.data.read(row * n.pageBytes(), out.first(std::min<size_t>(out.size(), n.pageBytes())));
}

bool writeOtp(SocketChip& c, uint64_t row, std::span<const uint8_t> data) {
    const auto& n = *c.nand;
    // Only rows from otpFirstPage through otpFirstPage + otpPages - 1 are writable, and none while
    // otpLocked; the write ANDs into `data`.
    if (c.otpLocked || row < n.otpFirstPage || row >= uint64_t(n.otpFirstPage) + n.otpPages) return false;
    return !c.data.programAnd(row * n.pageBytes(), data.first(std::min<size_t>(data.size(), n.pageBytes())))
                .has_value();
}

std::vector<uint8_t> uniqueId(const SocketChip& c) {
    std::vector<uint8_t> uid(32);
    // Made from the part's name and ID: the same part always answers the same.
    const uint32_t seed = crc32Of(reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size());
    for (size_t i = 0; i < 16; ++i) uid[i] = uint8_t((seed >> (8 * (i % 4))) + i * 37);
    for (size_t i = 0; i < 16; ++i) uid[16 + i] = uint8_t(~uid[i]);
    return uid;
}

std::vector<uint8_t> parameterPages(const SocketChip& c) {
    const auto& n = *c.nand;
    std::array<uint8_t, kCopy> p{};
    if (!n.noSignature) std::memcpy(p.data(), "ONFI", 4);
    // Fixed offsets in the 256-byte copy: signature 0, revision 4, features 6, maker name 32 (12
    // characters), model 44 (20 characters), maker ID 64, page size 80, spare size 84, pages per
    // block 92, blocks 96.
    le::put16(p, 4, 0x003E);  // ONFI 1.0 .. 2.3
    le::put16(p, 6, n.bus16 ? 1 : 0);
    const uint8_t maker = c.id.empty() ? 0 : c.id[0];
    std::string makerName = "UNKNOWN";
    for (const auto& m : kMakers)
        if (m.id == maker) makerName = m.name;
    // The model is the name up to '@', or the whole name when there is none.
    const std::string model = c.name.substr(0, c.name.find('@'));
    // Both text fields are padded with spaces, so shorter names are not followed by zeros.
    std::memset(&p[32], ' ', 32);
    std::memcpy(&p[32], makerName.data(), std::min<size_t>(12, makerName.size()));
    std::memcpy(&p[44], model.data(), std::min<size_t>(20, model.size()));
    p[64] = maker;
    le::put32(p, 80, n.pageSize);
    le::put16(p, 84, n.spareSize);
    le::put32(p, 92, n.pagesPerBlock);
    le::put32(p, 96, n.blocks);
    p[100] = 1;
    p[102] = 1;
    p[112] = n.pageSize >= 4096 ? 8 : 4;
    // The CRC covers bytes 0 to 253 and goes into 254 and 255: little-endian unless bigEndianCrc.
    const uint16_t crc = onfiCrc(std::span<const uint8_t>(p).first(254));
    if (n.bigEndianCrc) {
        p[254] = uint8_t(crc >> 8);
        p[255] = uint8_t(crc);
    } else {
        le::put16(p, 254, crc);
    }
    std::vector<uint8_t> out;
    for (size_t k = 0; k < kCopies; ++k) out.insert(out.end(), p.begin(), p.end());
    // Flips one bit in byte 100 of copy 0 after its CRC was computed, so that copy fails its check
    // while copies 1 and 2 stay intact.
    if (n.brokenFirstCopy) out[100] ^= 0x01;
    return out;
}

void shape(SocketChip& c) {
    auto& n = *c.nand;
    c.code = SparseMemory(n.bytes());
    // `data` spans rows 0 through the last OTP row, so an OTP row's address is row * pageBytes as
    // in `code`.
    c.data = SparseMemory((uint64_t(n.otpFirstPage) + n.otpPages) * n.pageBytes());
    n.programmed.assign(size_t((n.pages() + 7) / 8), 0);
}

std::vector<std::pair<std::string, std::string>> fileLines(const SocketChip& c) {
    const auto& n = *c.nand;
    std::string geometry;
    // Thirteen fields in a fixed order; readFileLines reads them back by index.
    for (uint64_t v : {uint64_t(n.pageSize), uint64_t(n.spareSize), uint64_t(n.pagesPerBlock), uint64_t(n.blocks),
                       uint64_t(n.serial), uint64_t(n.onfi), uint64_t(n.bus16), uint64_t(n.unlockVariant),
                       uint64_t(n.otpPages), uint64_t(n.otpFirstPage), uint64_t(n.brokenFirstCopy),
                       uint64_t(n.bigEndianCrc), uint64_t(n.noSignature)})
    {
        if (!geometry.empty()) geometry += ',';
        geometry += std::to_string(v);
    }
    // Programmed pages as ranges: a part written front to back stays one line.
    std::string prog;
    for (uint64_t r = 0; r < n.pages();) {
        if (!bit(n.programmed, r)) {
            ++r;
            continue;
        }
        // For example, rows 0 to 3 and row 7 programmed give "0-3,7-7".
        uint64_t e = r;
        while (e + 1 < n.pages() && bit(n.programmed, e + 1)) ++e;
        if (!prog.empty()) prog += ',';
        prog += std::to_string(r);
        prog += '-';
        prog += std::to_string(e);
        r = e + 1;
    }
    // The three block sets are joined in ascending order and separated by ';': failProgram,
    // failErase, factoryBad.
    return {{"nand", geometry}, {"nandfail", joined(n.failProgram) + ";" + joined(n.failErase) + ";" + joined(n.factoryBad)}, {"nandprog", prog}};
}

std::string readFileLines(SocketChip& c, const std::string& nand, const std::string& fail, const std::string& prog) {
    // Returns an error text, or "" on success; a number that does not parse throws and ends as
    // "bad NAND line".
    try {
        const auto g = numbers(nand);
        if (g.size() != 13) return "bad NAND geometry line";
        NandPart n;
        n.pageSize = uint16_t(g[0]);
        n.spareSize = uint16_t(g[1]);
        n.pagesPerBlock = g[2];
        n.blocks = g[3];
        n.serial = g[4], n.onfi = g[5], n.bus16 = g[6], n.unlockVariant = g[7];
        n.otpPages = g[8];
        n.otpFirstPage = g[9];
        n.brokenFirstCopy = g[10], n.bigEndianCrc = g[11], n.noSignature = g[12];
        // The bounds keep the uint16_t casts of page and spare size lossless and cap the geometry
        // before the bitmap is sized from it.
        if (g[0] == 0 || g[0] > 65535 || g[1] > 65535 || g[2] == 0 || g[2] > 4096 || g[3] == 0 || g[3] > kMaxBlocks ||
            g[8] > 4096 || g[9] > 4096)
            return "bad NAND geometry";
        const auto semi = fail.find(';'), semi2 = fail.find(';', semi == std::string::npos ? 0 : semi + 1);
        // Both semicolons are required, even when all three sets are empty.
        if (semi == std::string::npos || semi2 == std::string::npos) return "bad NAND failing-block line";
        for (uint32_t b : numbers(fail.substr(0, semi))) n.failProgram.insert(b);
        for (uint32_t b : numbers(fail.substr(semi + 1, semi2 - semi - 1))) n.failErase.insert(b);
        for (uint32_t b : numbers(fail.substr(semi2 + 1))) n.factoryBad.insert(b);
        const uint64_t codeSize = c.code.size(), dataSize = c.data.size();
        c.nand = n;
        n.programmed.assign(size_t((n.pages() + 7) / 8), 0);
        // The memories must already have the sizes shape would give this geometry.
        if (codeSize != n.bytes() || dataSize != (uint64_t(n.otpFirstPage) + n.otpPages) * n.pageBytes())
            return "NAND sizes do not match the memories";
        std::stringstream ss(prog);
        std::string range;
        while (std::getline(ss, range, ',')) {
            const auto dash = range.find('-');
            if (dash == std::string::npos) return "bad NAND programmed-page line";
            const uint64_t a = std::stoull(range.substr(0, dash)), b = std::stoull(range.substr(dash + 1));
            // A range must run forward and end inside the part; its rows are set in the bitmap one
            // by one.
            if (a > b || b >= n.pages()) return "bad NAND programmed-page range";
            for (uint64_t r = a; r <= b; ++r) setBit(n.programmed, r, true);
        }
        c.nand = std::move(n);
        return "";
    } catch (const std::exception&) {
        return "bad NAND line";
    }
}

}  // namespace brenvo::vprog::nandcell
