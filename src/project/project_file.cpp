/*
 * Handles the ordinary project file and the helpers shared by the eMMC and NAND projects. An
 * ordinary project is a fixed part (header, serial settings, key block and chip state) followed by
 * the code, data, third, config and family areas, whose first three sizes come from the chip
 * state. Header bytes from offset 12 and the first kScrambledCode bytes of code are XORed with a
 * random key stored in the file. writeProject seals the file with buffer and header CRCs, and
 * readProjectHeader and readProject undo the scramble and check both CRCs. Writers go through
 * FileReplacement and commit only after every byte is written.
 */
#include "project/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "common/crc32.h"
#include "common/le.h"
#include "common/replace_file.h"
#include "project/texts.h"

namespace brenvo::project {

namespace {

namespace at {
// Header offsets; each text field is a 64-byte slot.
constexpr size_t Kind = 0, HeaderCrc = 4, BufferCrc = 8, Format = 12, Name = 16, Description = 80, Created = 144,
                 Modified = 208, ChipName = 272, Maker = 336, Chip = 340, Protection = 344, Password = 345,
                 Options = 409, RangeStart = 416, RangeEnd = 420, Interface = 424, Unprotect = 425,
                 ProtectAfter = 426, Spare = 427;
constexpr size_t TextSize = 64;
constexpr size_t Scrambled = 12;  // the header from here on is scrambled and covered by its CRC
}  // namespace at

std::string textAt(std::span<const uint8_t> b, size_t offset) {
    // Reads a text field as a fixed 64-byte slot.
    return fixedField(reinterpret_cast<const char*>(b.data() + offset), at::TextSize);
}
void putText(std::span<uint8_t> b, size_t offset, std::string_view text, size_t maxBytes) {
    // The field width is maxBytes + 1, capped at the 64-byte slot; with maxBytes 20, putFixedField
    // is given 21 bytes.
    putFixedField(reinterpret_cast<char*>(b.data() + offset), std::min(at::TextSize, maxBytes + 1), text);
}

// An open file read by position; closes itself.
class Reader {
public:
    explicit Reader(const std::filesystem::path& file) : fd_(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        // A directory or other non-regular file is closed and reported with EISDIR's text, so ok()
        // is false for anything that is not a regular file.
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = uint64_t(st.st_size);
        else if (fd_ >= 0) close(fd_), fd_ = -1, errno = EISDIR;
        if (fd_ < 0) why_ = std::strerror(errno);
    }
    ~Reader() {
        if (fd_ >= 0) close(fd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool ok() const { return fd_ >= 0; }
    const std::string& why() const { return why_; }
    uint64_t size() const { return size_; }
    // pread may return fewer bytes than asked, so the loop continues; EINTR is retried, while end
    // of file (0) or an error returns false.
    bool read(uint64_t offset, std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string why_;
};

// An empty ProjectError means an ordinary kind that can be read on; eMMC and NAND kinds get their
// own text so the user sees which project it is, and any other kind shows its value in hex, such
// as " (kind 0x12345678)".
ProjectError kindError(uint32_t kind) {
    if (kind == kKindOrdinary || kind == kKindOlder) return {};
    if (kind == kKindEmmc) return {txt::EmmcProject, {}};
    if (kind == kKindNand) return {txt::NandProject, {}};
    const uint32_t top = kind >> 16;
    if (top == 0xFEAC || top == 0xEFAC) return {txt::OldVersion, {}};
    return {txt::FormatError, fmt::format(" (kind 0x{:08X})", kind)};
}

// The part of a project's chip name that the current chip's name must hold.
std::string modelPart(const std::string& name) {
    // An '@' at position 0 or 1 keeps the whole name: "AB@X" gives "AB", while "A@X" stays "A@X".
    const auto a = name.find('@');
    return a != std::string::npos && a >= 2 ? name.substr(0, a) : name;
}

}  // namespace

std::string ProjectError::message(const std::filesystem::path& file, int language) const {
    return file.string() + ": " + text.pick(language) + detail;
}

HeaderBytes encodeHeader(const ProjectHeader& h) {
    HeaderBytes b{};
    le::put32(b, at::Kind, h.kind);
    le::put32(b, at::HeaderCrc, h.headerCrc);
    le::put32(b, at::BufferCrc, h.bufferCrc);
    le::put32(b, at::Format, h.format);
    putText(b, at::Name, h.name, kNameMax);
    putText(b, at::Description, h.description, kDescriptionMax);
    // Date and chip fields may fill 63 bytes of their slot.
    putText(b, at::Created, h.created, at::TextSize - 1);
    putText(b, at::Modified, h.modified, at::TextSize - 1);
    putText(b, at::ChipName, h.chipName, at::TextSize - 1);
    le::put32(b, at::Maker, uint32_t(h.maker));
    le::put32(b, at::Chip, uint32_t(h.chip));
    b[at::Protection] = h.protectedMode ? 1 : 0;
    putText(b, at::Password, h.password, kPasswordMax);
    std::copy(h.options.begin(), h.options.end(), b.begin() + at::Options);
    le::put32(b, at::RangeStart, h.rangeStart);
    le::put32(b, at::RangeEnd, h.rangeEnd);
    b[at::Interface] = h.interface;
    b[at::Unprotect] = h.unprotect;
    b[at::ProtectAfter] = h.protectAfter;
    b[at::Spare] = h.spare;
    return b;
}

ProjectHeader decodeHeader(std::span<const uint8_t> b) {
    ProjectHeader h;
    h.kind = le::get32(b, at::Kind);
    h.headerCrc = le::get32(b, at::HeaderCrc);
    h.bufferCrc = le::get32(b, at::BufferCrc);
    h.format = le::get32(b, at::Format);
    h.name = textAt(b, at::Name);
    h.description = textAt(b, at::Description);
    h.created = textAt(b, at::Created);
    h.modified = textAt(b, at::Modified);
    h.chipName = textAt(b, at::ChipName);
    h.maker = int32_t(le::get32(b, at::Maker));
    h.chip = int32_t(le::get32(b, at::Chip));
    // Only the byte value 1 counts as protected.
    h.protectedMode = b[at::Protection] == 1;
    h.password = textAt(b, at::Password);
    std::copy_n(b.begin() + at::Options, h.options.size(), h.options.begin());
    h.rangeStart = le::get32(b, at::RangeStart);
    h.rangeEnd = le::get32(b, at::RangeEnd);
    h.interface = b[at::Interface];
    h.unprotect = b[at::Unprotect];
    h.protectAfter = b[at::ProtectAfter];
    h.spare = b[at::Spare];
    return h;
}

// Covers bytes 12 to the header's end, so kind, header CRC and buffer CRC lie outside it and the
// CRC never covers its own slot.
uint32_t headerCrc(std::span<const uint8_t> header) { return crc32Of(header.subspan(at::Scrambled, kHeaderSize - at::Scrambled)); }

uint32_t bufferCrc(std::span<const uint8_t> code, std::span<const uint8_t> data, std::span<const uint8_t> third,
                   std::span<const uint8_t> config) {
    uint32_t r = 0xFFFFFFFFu;
    // One running register, started at all ones and inverted once at the end, takes the four parts
    // in order.
    for (auto part : {code, data, third, config}) r = crc32(part, r);
    return ~r;
}

// Packs fields of the chip's encoded catalog record into fixed slots; chipStateFacts reads back
// only the protocol byte at 0, the name at 8 and the three sizes at 4, 52 and 56.
ChipStateBytes chipState(const catalog::ChipRecord& chip) {
    const auto r = chip.encode();
    ChipStateBytes s{};
    s[0] = uint8_t(chip.protocol);
    s[1] = r[78];
    s[2] = r[5];
    s[3] = r[4];
    le::put32(s, 4, chip.codeSize);
    std::copy_n(r.begin() + 12, catalog::kChipNameSize, s.begin() + 8);
    s[48] = r[52];
    s[49] = r[53];
    s[50] = r[78], s[51] = r[79];
    le::put32(s, 52, chip.dataSize);
    le::put32(s, 56, chip.thirdSize);
    s[60] = chip.variant;
    s[61] = r[7];
    s[62] = r[72], s[63] = r[73];
    le::put32(s, 64, le::get16(r, 74));
    s[68] = r[76];
    s[69] = r[80];
    s[70] = r[69];
    size_t o = 72;
    // Seven 4-byte groups of the record fill bytes 72 to 99.
    for (size_t from : {84, 88, 92, 100, 104, 108, 112}) {
        std::copy_n(r.begin() + long(from), 4, s.begin() + long(o));
        o += 4;
    }
    s[100] = uint8_t(chip.deviceClass());
    return s;
}

ChipStateFacts chipStateFacts(std::span<const uint8_t> s) {
    return {s[0], fixedField(reinterpret_cast<const char*>(s.data() + 8), catalog::kChipNameSize), le::get32(s, 4),
            le::get32(s, 52), le::get32(s, 56)};
}

std::string nowText() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min);
}

ScrambleKey freshKey() {
    std::random_device rd;
    std::mt19937 g(rd());
    ScrambleKey k;
    // The offset stays below 32768; the mask is one random byte.
    k.offset = g() % 32768;
    k.mask = uint8_t(g());
    for (auto& b : k.key) b = uint8_t(g());
    return k;
}

std::array<uint8_t, kKeyBlockSize> encodeKey(const ScrambleKey& k) {
    std::array<uint8_t, kKeyBlockSize> b{};
    le::put32(b, 0, k.offset);
    b[4] = k.mask;
    // The key is stored XORed with the mask, and decodeKey XORs it back.
    for (size_t i = 0; i < kKeySize; ++i) b[5 + i] = uint8_t(k.key[i] ^ k.mask);
    return b;
}

ScrambleKey decodeKey(std::span<const uint8_t> b) {
    ScrambleKey k;
    k.offset = le::get32(b, 0);
    k.mask = b[4];
    for (size_t i = 0; i < kKeySize; ++i) k.key[i] = uint8_t(b[5 + i] ^ k.mask);
    return k;
}

void scramble(std::span<uint8_t> bytes, const ScrambleKey& k) {
    // XOR is its own inverse, so one call scrambles and a second with the same key restores; with
    // offset 5, byte 0 uses key[5 % kKeySize].
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= k.key[(i + k.offset) % kKeySize];
}

HeaderResult readProjectHeader(const std::filesystem::path& file) {
    HeaderResult r;
    Reader in(file);
    if (!in.ok()) {
        r.error = {txt::NotFound, " (" + in.why() + ")"};
        return r;
    }
    std::array<uint8_t, kFixedPart> fixed{};
    std::array<uint8_t, 4> kind{};
    // The kind is read before the fixed part, so eMMC, NAND and older files are named even when
    // they are shorter than an ordinary project.
    if (!in.read(0, kind)) {
        r.error = {txt::CutShort, {}};
        return r;
    }
    if (auto e = kindError(le::get32(kind, 0))) {
        r.error = e;
        return r;
    }
    if (in.size() < kFixedPart || !in.read(0, fixed)) {
        r.error = {txt::CutShort, {}};
        return r;
    }
    std::span<uint8_t> header(fixed.data(), kHeaderSize);
    const ScrambleKey key = decodeKey(std::span(fixed).subspan(kHeaderSize + serial::kSettingsSize, kKeyBlockSize));
    // The header is unscrambled in place before it is decoded and its CRC checked.
    scramble(header.subspan(at::Scrambled), key);
    ProjectHeader h = decodeHeader(header);
    // A wrong key block shows up here too, since the decoded bytes no longer match the CRC.
    if (headerCrc(header) != h.headerCrc) {
        r.error = {txt::HeaderCrc, {}};
        return r;
    }
    r.header = h;
    serial::SettingsBytes s{};
    std::copy_n(fixed.begin() + kSerialOffset, s.size(), s.begin());
    r.serial = s;
    // The chip state fills the last kChipStateSize bytes of the fixed part.
    r.chip = chipStateFacts(std::span(fixed).subspan(kFixedPart - kChipStateSize));
    return r;
}

ReadResult readProject(const std::filesystem::path& file, const catalog::ChipRecord* current) {
    ReadResult r;
    HeaderResult h = readProjectHeader(file);
    if (!h.header) {
        r.error = h.error;
        return r;
    }
    const ChipStateFacts& facts = *h.chip;
    // Code, data and third sizes come from the chip state; config and family are fixed, so the
    // file must be exactly this long.
    const uint64_t expected = uint64_t(kFixedPart) + facts.codeSize + facts.dataSize + facts.thirdSize + kConfigSize +
                              kFamilyAreaSize;
    Reader in(file);
    if (!in.ok()) {
        r.error = {txt::NotFound, " (" + in.why() + ")"};
        return r;
    }
    if (in.size() < expected) {
        r.error = {txt::CutShort, fmt::format(" ({} bytes, {} expected)", in.size(), expected)};
        return r;
    }
    if (in.size() > expected) {
        r.error = {txt::TooLong, fmt::format(" ({} bytes, {} expected)", in.size(), expected)};
        return r;
    }
    if (current) {
        // With no current chip the match is skipped; otherwise the name's model part and all three
        // sizes must match.
        const std::string model = modelPart(h.header->chipName);
        if (current->nameText().find(model) == std::string::npos || current->codeSize != facts.codeSize ||
            current->dataSize != facts.dataSize || current->thirdSize != facts.thirdSize) {
            r.error = {txt::SelectCorrectIc, model};
            return r;
        }
    }
    ProjectImage img;
    img.header = *h.header;
    img.serial = *h.serial;
    std::array<uint8_t, kFixedPart> fixed{};
    // The fixed part is read again, because readProjectHeader keeps only the decoded values and
    // the key is needed for the code.
    if (!in.read(0, fixed)) {
        r.error = {txt::CutShort, {}};
        return r;
    }
    const ScrambleKey key = decodeKey(std::span(fixed).subspan(kHeaderSize + serial::kSettingsSize, kKeyBlockSize));
    std::copy_n(fixed.begin() + (kFixedPart - kChipStateSize), kChipStateSize, img.chip.begin());
    // The sizes come from the file and can be large, so a failed allocation is reported as an
    // error instead of thrown.
    try {
        img.code.resize(facts.codeSize);
        img.data.resize(facts.dataSize);
        img.third.resize(facts.thirdSize);
        img.family.resize(kFamilyAreaSize);
    } catch (const std::bad_alloc&) {
        r.error = {txt::FormatError, " (not enough memory for its buffers)"};
        return r;
    }
    uint64_t at = kFixedPart;
    // The areas lie back to back in this order after the fixed part.
    for (std::span<uint8_t> part : {std::span<uint8_t>(img.code), std::span<uint8_t>(img.data),
                                    std::span<uint8_t>(img.third), std::span<uint8_t>(img.config),
                                    std::span<uint8_t>(img.family)}) {
        if (!in.read(at, part)) {
            r.error = {txt::CutShort, {}};
            return r;
        }
        at += part.size();
    }
    // Only the first kScrambledCode bytes were scrambled, or the whole code when it is shorter.
    scramble(std::span(img.code).first(std::min(img.code.size(), kScrambledCode)), key);
    // The CRC is taken over the unscrambled code, as writeProject computed it.
    if (bufferCrc(img.code, img.data, img.third, img.config) != img.header.bufferCrc) {
        r.error = {txt::BufferCrc, {}};
        return r;
    }
    r.image = std::move(img);
    return r;
}

Status writeProject(const std::filesystem::path& file, ProjectHeader& h, const ProjectContent& c) {
    h.format = kFormatNumber;
    // Order matters: the buffer CRC goes into the header before the header CRC is taken, and both
    // are taken before anything is scrambled, so the CRCs cover plain bytes.
    h.bufferCrc = bufferCrc(c.code, c.data, c.third, c.config);
    HeaderBytes header = encodeHeader(h);
    h.headerCrc = headerCrc(header);
    // The header CRC is patched into the encoded bytes, which encodeHeader filled with the old
    // value.
    le::put32(header, at::HeaderCrc, h.headerCrc);
    const ScrambleKey key = freshKey();
    scramble(std::span(header).subspan(at::Scrambled), key);
    const auto keyBlock = encodeKey(key);
    // Only the scrambled head of the code is copied; the rest is written straight from the
    // content.
    std::vector<uint8_t> head(c.code.begin(), c.code.begin() + long(std::min(c.code.size(), kScrambledCode)));
    scramble(head, key);
    std::array<uint8_t, kConfigSize> config{};
    // Config and family are padded with zeros or cut to their fixed sizes, so the file length
    // always matches what readProject expects.
    std::copy_n(c.config.begin(), std::min(c.config.size(), kConfigSize), config.begin());
    std::vector<uint8_t> family(kFamilyAreaSize, 0);
    std::copy_n(c.family.begin(), std::min(c.family.size(), kFamilyAreaSize), family.begin());

    FileReplacement out(file);
    bool ok = out.fd() >= 0;
    // After the first failed write the remaining puts do nothing; empty spans are skipped.
    auto put = [&](std::span<const uint8_t> b) { ok = ok && (b.empty() || out.write(b.data(), b.size())); };
    put(header);
    put(c.serial);
    put(keyBlock);
    put(c.chip);
    put(head);
    put(c.code.subspan(head.size()));
    put(c.data);
    put(c.third);
    put(config);
    put(family);
    // A failed write returns before commit is reached.
    if (!ok) return Status::failure(out.error());
    std::string why = out.commit(true);
    return why.empty() ? Status::ok() : Status::failure(why);
}

Status writeSerialBlock(const std::filesystem::path& file, std::span<const uint8_t> block) {
    Reader in(file);
    if (!in.ok()) return Status::failure(file.string() + ": " + in.why());
    std::array<uint8_t, 4> kind{};
    // The fixed part must be present, so the serial slot lies wholly inside the file.
    if (in.size() < kFixedPart || !in.read(0, kind)) return Status::failure(file.string() + ": not a project file (too short)");
    const uint32_t k = le::get32(kind, 0);
    if (k != kKindOrdinary && k != kKindOlder && k != kKindNand && k != kKindEmmc)
        return Status::failure(file.string() + ": not a project file");
    FileReplacement out(file);
    if (out.fd() < 0) return Status::failure(out.error());
    // The file is copied in 1 MiB chunks and the serial bytes are replaced by file position, so a
    // slot that crosses a chunk boundary is still replaced in full; block must hold at least
    // kSettingsSize bytes.
    std::vector<uint8_t> chunk(1 << 20);
    for (uint64_t at = 0; at < in.size();) {
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), in.size() - at));
        std::span<uint8_t> part(chunk.data(), n);
        if (!in.read(at, part)) return Status::failure(file.string() + ": cannot be read");
        for (size_t i = 0; i < n; ++i) {
            const uint64_t pos = at + i;
            if (pos >= kSerialOffset && pos < kSerialOffset + serial::kSettingsSize) part[i] = block[pos - kSerialOffset];
        }
        if (!out.write(part.data(), n)) return Status::failure(out.error());
        at += n;
    }
    std::string why = out.commit(true);
    return why.empty() ? Status::ok() : Status::failure(why);
}

bool passwordMatches(const std::string& stored, const std::string& entered) {
    // The lengths are folded into diff, and the loop runs over all kPasswordMax bytes whatever the
    // inputs, padding the shorter text with zeros.
    unsigned diff = unsigned(stored.size() ^ entered.size());
    for (size_t i = 0; i < kPasswordMax; ++i) {
        const unsigned a = i < stored.size() ? uint8_t(stored[i]) : 0, b = i < entered.size() ? uint8_t(entered[i]) : 0;
        diff |= a ^ b;
    }
    // A stored password longer than kPasswordMax never matches.
    return diff == 0 && stored.size() <= kPasswordMax;
}

Status writeSealedFile(const std::filesystem::path& file, ProjectHeader& header, std::vector<uint8_t>& bytes) {
    HeaderBytes head = encodeHeader(header);
    header.headerCrc = headerCrc(head);
    // Offset 4 is the header CRC slot; it lies outside the bytes the CRC covers.
    le::put32(head, 4, header.headerCrc);
    std::copy(head.begin(), head.end(), bytes.begin());
    FileReplacement out(file);
    if (out.fd() < 0 || !out.write(bytes.data(), bytes.size())) return Status::failure(out.error());
    if (std::string why = out.commit(true); !why.empty()) return Status::failure(why);
    return Status::ok();
}

std::optional<std::vector<uint8_t>> readExactFile(const std::filesystem::path& file, size_t size, std::string& why,
                                                  const char* cannotOpen, const char* wrongSize) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = cannotOpen;
        return std::nullopt;
    }
    std::vector<uint8_t> b(size + 1);  // one more: a longer file reads past `size`
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    // For a 100-byte size, a 99-byte file gives 99 and a 101-byte file gives 101, so only an exact
    // size passes.
    if (size_t(in.gcount()) != size) {
        why = wrongSize;
        return std::nullopt;
    }
    // Drops the extra byte that only served the length check.
    b.pop_back();
    return b;
}

}  // namespace brenvo::project
