/*
 * Lays out the user chip record and the user_ic.UDC and .ULI files that hold these records, and
 * carries out the dialog's file operations. Each operation reads the whole file through
 * readUserChipFile, changes the record list in memory and writes it all back with
 * writeUserChipFile. Nothing is written when the read or a check fails. A record is the source
 * ChipRecord's bytes, overlaid with fixed text fields, the ID bytes and a CRC over everything
 * before it.
 */
#include "catalog/user_chips.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "common/crc32.h"
#include "common/le.h"
#include "common/replace_file.h"

namespace brenvo::catalog {

namespace {

namespace at {
// These are the byte offsets of the fields laid over the chip bytes. Each field's width is the gap
// to the next offset: Model at 252 and Maker at 292 give 40.
constexpr size_t Reference = 116, Package = 156, Size = 188, Supported = 220, Model = 252, Maker = 292, Id = 324,
                 TypedId = 328, Count = 336, User = 340, Note = 372, Crc = 508;
}  // namespace at

// 32 + 500 × 512 + 1 = 256033, so a full file of 256032 bytes passes, and one byte more is refused
// before anything is read.
constexpr uint64_t kTooLarge = kUserChipHeaderSize + uint64_t(kUserChipMax) * kUserChipRecordSize + 1;  // 256033

std::string textAt(std::span<const uint8_t> b, size_t offset, size_t size) {
    return fixedField(reinterpret_cast<const char*>(b.data() + offset), size);
}
void putText(std::span<uint8_t> b, size_t offset, size_t size, std::string_view text) {
    putFixedField(reinterpret_cast<char*>(b.data() + offset), size, text);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The detail starts with a space and the path, followed by any extra text.
UserChipError error(const Msg& m, const std::filesystem::path& file, std::string more = {}) {
    return {m, fmt::format(" {}{}", file.string(), more)};
}

}  // namespace

uint32_t userChipCrc(std::span<const uint8_t> record) { return crc32(record.first(at::Crc), 0); }
bool crcMatches(std::span<const uint8_t> record) { return userChipCrc(record) == le::get32(record, at::Crc); }

// The chip's own encoding is copied to the front, then each field is written over it at its
// offset. The CRC comes last because it sums every byte written before it.
UserChipBytes UserChipRecord::encode() const {
    UserChipBytes b{};
    const auto c = chip.encode();
    std::copy(c.begin(), c.end(), b.begin());
    putText(b, at::Reference, 40, reference);
    putText(b, at::Package, 32, package);
    putText(b, at::Size, 32, memorySize);
    putText(b, at::Supported, 32, supportedBy);
    putText(b, at::Model, 40, model);
    putText(b, at::Maker, 32, maker);
    std::copy(id.begin(), id.end(), b.begin() + at::Id);
    std::copy(typedId.begin(), typedId.end(), b.begin() + at::TypedId);
    le::put32(b, at::Count, idCount);
    putText(b, at::User, 32, userName);
    putText(b, at::Note, 136, note);
    le::put32(b, at::Crc, userChipCrc(b));
    return b;
}

// The stored CRC is kept as read and not checked here; importUserChips checks it through
// crcMatches.
UserChipRecord UserChipRecord::decode(std::span<const uint8_t> b) {
    UserChipRecord r;
    r.chip = ChipRecord::decode(b);
    r.reference = textAt(b, at::Reference, 40);
    r.package = textAt(b, at::Package, 32);
    r.memorySize = textAt(b, at::Size, 32);
    r.supportedBy = textAt(b, at::Supported, 32);
    r.model = textAt(b, at::Model, 40);
    r.maker = textAt(b, at::Maker, 32);
    std::copy_n(b.begin() + at::Id, 4, r.id.begin());
    std::copy_n(b.begin() + at::TypedId, 8, r.typedId.begin());
    r.idCount = le::get32(b, at::Count);
    r.userName = textAt(b, at::User, 32);
    r.note = textAt(b, at::Note, 136);
    r.crc = le::get32(b, at::Crc);
    return r;
}

std::string UserChipRecord::line() const { return withoutSpaces(model) + " @" + withoutSpaces(package); }

// 8388608 is above 0xFFFFF and shows " 8 MB"; 4096 shows " 4 KB"; 1023 shows " 1023 B". The
// division truncates, so 1572864 shows " 1 MB".
std::string memorySizeText(const ChipRecord& c) {
    if (c.protocol == protocol::EmmcSd) return " AUTO";
    const uint64_t s = c.codeSize;
    if (s <= 1023) return fmt::format(" {} B", s);
    if (s > 0xFFFFF) return fmt::format(" {} MB", s / 1048576);
    return fmt::format(" {} KB", s / 1024);
}

// A zero mask names every model. With 0x80 alone, the 0x80-and-0x10 entry is skipped, t is still
// one space long so no separator is added, and only the 0x80 name is appended.
std::string supportedByText(uint8_t m) {
    if (m == 0) return " Ostrel VexloC/VexloB/VexloD/VexloA";
    std::string t = " ";
    if (m & 0x20) t = "VexloA";
    if ((m & 0x80) && (m & 0x10)) t += " VexloC";
    if (m & 0x40) {
        if (t.size() > 1) t += " / ";
        t += " VexloB";
    }
    if (m & 0x80) {
        if (t.size() > 1) t += " / ";
        t += "Ostrel VexloD";
    }
    return t;
}

// "EF 40 17" becomes EF4017, giving three bytes in typedId, idCount 3 and id EF 40 17 00. An odd
// digit count drops the last digit, and bytes past 8 are ignored. The digits are checked before
// anything is cleared, so a bad entry leaves the record as it was.
bool setTypedId(UserChipRecord& r, std::string_view typed) {
    const std::string digits = withoutSpaces(typed);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return hexDigit(c) >= 0; })) return false;
    r.typedId.fill(0);
    r.id.fill(0);
    const size_t n = std::min<size_t>(digits.size() / 2, r.typedId.size());
    for (size_t i = 0; i < n; ++i) r.typedId[i] = uint8_t(hexDigit(digits[2 * i]) << 4 | hexDigit(digits[2 * i + 1]));
    r.idCount = uint32_t(std::min<size_t>(n, 4));
    std::copy_n(r.typedId.begin(), 4, r.id.begin());
    return true;
}

UserChipRecord makeUserChip(const ChipRecord& current, const UserChipInput& in) {
    UserChipRecord r;
    // The whole record is kept: every byte the programmer is sent stays as
    // the chip it came from had it.
    r.chip = current;
    r.reference = fmt::format(" {}", current.model());
    r.package = in.icsp ? " ISP" : current.packageText();
    r.memorySize = memorySizeText(current);
    r.supportedBy = supportedByText(current.models);
    // The typed fields are cut by utf8Prefix to 30, 10, 16 and 128.
    r.model = std::string(utf8Prefix(in.model, 30));
    r.maker = std::string(utf8Prefix(in.maker, 10));
    r.userName = std::string(utf8Prefix(in.userName, 16));
    r.note = std::string(utf8Prefix(in.note, 128));
    // The ID starts as the chip's expected ID bytes, at most four. A typed ID replaces it;
    // setTypedId's result is ignored, so an invalid typed ID keeps these bytes.
    const auto expected = current.idBytes();
    for (size_t i = 0; i < expected.size() && i < 4; ++i) r.id[i] = expected[i];
    r.idCount = uint32_t(std::min<size_t>(expected.size(), 4));
    if (!in.id.empty()) setTypedId(r, in.id);
    // Name, device ID and ID length follow the user's fields. With id EF 40 17 00, deviceId reads
    // little-endian as 0x001740EF.
    r.chip.setName(std::string(utf8Prefix(r.model + "@" + r.package, kChipNameSize - 1)));
    r.chip.deviceId = le::get32(r.id, 0);
    r.chip.idLength = r.idCount;
    r.chip.reserved96 = 0;
    if (current.protocol == protocol::EmmcSd) {
        r.chip.param84 = 1;
        r.chip.idLength = 0;
    }
    return r;
}

// Checks run in this order: existence, size, size limit, read, mark, and count against size. The
// first failure is reported with the path, and the extension decides whether the message names a
// ULI or the UDC file. The size limit is checked before the buffer is allocated.
UserChipFileRead readUserChipFile(const std::filesystem::path& file, bool missingIsEmpty) {
    UserChipFileRead out;
    const bool uli = file.extension() != ".UDC" && file.extension() != ".udc";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        if (!missingIsEmpty) out.error = error(uli ? usertxt::UliOpen : kUdcOpenError, file);
        return out;
    }
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        out.error = error(uli ? usertxt::UliOpen : kUdcOpenError, file, ": " + ec.message());
        return out;
    }
    if (size >= kTooLarge) {
        out.error = error(usertxt::TooLarge, file);
        return out;
    }
    std::vector<uint8_t> all(size);
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(all.data()), std::streamsize(size))) {
        out.error = error(uli ? usertxt::UliOpen : kUdcOpenError, file);
        return out;
    }
    if (size < kUserChipHeaderSize || le::get32(all, 0) != kUserChipFileMark) {
        out.error = error(uli ? usertxt::UliFormat : usertxt::UdcFormat, file);
        return out;
    }
    const uint32_t count = le::get32(all, 4);
    // A count of 3 needs exactly 32 + 3 × 512 = 1568 bytes; one byte more or less refuses the
    // whole file.
    if (count > kUserChipMax || size != kUserChipHeaderSize + uint64_t(count) * kUserChipRecordSize) {
        out.error = error(usertxt::CountMismatch, file, fmt::format(" ({} chips, {} bytes)", count, size));
        return out;
    }
    out.records.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        std::copy_n(all.begin() + long(kUserChipHeaderSize + i * kUserChipRecordSize), kUserChipRecordSize,
                    out.records[i].begin());
    return out;
}

// The header holds the mark and the record count. A failed open or write reports out.error(), a
// failed commit reports its own reason, and an empty reason means the file was replaced.
UserChipError writeUserChipFile(const std::filesystem::path& file, std::span<const UserChipBytes> records) {
    const bool uli = file.extension() != ".UDC" && file.extension() != ".udc";
    std::array<uint8_t, kUserChipHeaderSize> header{};
    le::put32(header, 0, kUserChipFileMark);
    le::put32(header, 4, uint32_t(records.size()));
    FileReplacement out(file);
    bool ok = out.fd() >= 0 && out.write(header.data(), header.size());
    for (const auto& r : records) ok = ok && out.write(r.data(), r.size());
    std::string why = ok ? out.commit(true) : out.error();
    if (!why.empty()) return error(uli ? usertxt::UliCreate : usertxt::CreateError, file, ": " + why);
    return {};
}

// The name checks come before the file is read. A missing UDC counts as empty, so the first add
// creates the file. Lengths are counted without spaces: "AB C" counts 3.
UserChipError addUserChip(const std::filesystem::path& udc, const UserChipRecord& r) {
    if (withoutSpaces(r.maker).size() < 3) return {usertxt::MakerShort, {}};
    if (withoutSpaces(r.model).size() < 5) return {usertxt::ModelShort, {}};
    auto f = readUserChipFile(udc, true);
    if (f.error) return f.error;
    if (f.records.size() >= kUserChipMax) return {usertxt::Limited, {}};
    f.records.push_back(r.encode());
    return writeUserChipFile(udc, f.records);
}

// Unlike add, a missing file is refused here. Name, device ID and ID length are derived again, so
// edits to the model or ID reach the chip name.
UserChipError modifyUserChip(const std::filesystem::path& udc, size_t index, UserChipRecord r) {
    auto f = readUserChipFile(udc, false);
    if (f.error) return f.error;
    if (index >= f.records.size()) return error(usertxt::NoIndex, udc);
    r.chip.setName(std::string(utf8Prefix(r.model + "@" + r.package, kChipNameSize - 1)));
    r.chip.deviceId = le::get32(r.id, 0);
    r.chip.idLength = r.idCount;
    r.chip.reserved96 = 0;
    f.records[index] = r.encode();
    return writeUserChipFile(udc, f.records);
}

// Indices past the end are ignored; an empty set rewrites the file unchanged.
UserChipError deleteUserChips(const std::filesystem::path& udc, const std::set<size_t>& indices) {
    auto f = readUserChipFile(udc, false);
    if (f.error) return f.error;
    std::vector<UserChipBytes> kept;
    for (size_t i = 0; i < f.records.size(); ++i)
        if (!indices.count(i)) kept.push_back(f.records[i]);
    return writeUserChipFile(udc, kept);
}

// Indices come from a std::set, so records are written in file order whatever the selection order.
// Any index past the end refuses the export before the ULI is written.
UserChipError exportUserChips(const std::filesystem::path& udc, const std::set<size_t>& indices,
                              const std::filesystem::path& uli, size_t* written) {
    if (indices.empty()) return {usertxt::NoSelection, {}};
    auto f = readUserChipFile(udc, false);
    if (f.error) return f.error;
    std::vector<UserChipBytes> chosen;
    for (size_t i : indices) {
        if (i >= f.records.size()) return error(usertxt::NoIndex, udc, fmt::format(" ({})", i));
        chosen.push_back(f.records[i]);
    }
    if (auto e = writeUserChipFile(uli, chosen)) return e;
    if (written) *written = chosen.size();
    return {};
}

// Records are appended after the existing ones. A record whose CRC fails is skipped with a note
// that numbers records from 1. Once the UDC is full, the rest count as skipped: 498 held plus 5
// sound records imports 2 and skips 3. The UDC is written only if something was imported; if that
// write fails, the imported count moves into skipped.
ImportReport importUserChips(const std::filesystem::path& udc, const std::filesystem::path& uli) {
    ImportReport rep;
    auto from = readUserChipFile(uli, false);
    if (from.error) {
        rep.error = from.error;
        return rep;
    }
    auto into = readUserChipFile(udc, true);
    if (into.error) {
        rep.error = into.error;
        return rep;
    }
    for (size_t i = 0; i < from.records.size(); ++i) {
        if (!crcMatches(from.records[i])) {
            ++rep.skipped;
            rep.notes.push_back(fmt::format("{} {}: record {}", usertxt::UliCrc.en, uli.string(), i + 1));
            continue;
        }
        if (into.records.size() >= kUserChipMax) {
            rep.skipped += from.records.size() - i;
            rep.notes.push_back(usertxt::Limited.en);
            break;
        }
        into.records.push_back(from.records[i]);
        ++rep.imported;
    }
    if (rep.imported)
        if (auto e = writeUserChipFile(udc, into.records)) {
            rep.error = e;
            rep.skipped += rep.imported;
            rep.imported = 0;
        }
    return rep;
}

}  // namespace brenvo::catalog
