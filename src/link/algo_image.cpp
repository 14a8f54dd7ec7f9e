/*
 * Reads, checks, packs and unpacks algorithm image files, each a fixed kAlgoHeaderSize header
 * followed by a word-packed image. loadAlgorithmFile bounds the file size and copies the header.
 * It accepts only format words in the allowed range, then compares the header's check value with a
 * CRC of the packed bytes. Finally it unpacks to exactly the header's length into a new AlgoImage.
 * makeAlgorithmFile writes the same layout using packImage, and readHeaderForSelection reads only
 * the header.
 */
#include "link/algo_image.h"

#include <algorithm>
#include <fstream>

#include "common/crc32.h"
#include "common/le.h"

namespace brenvo::link {

namespace {
constexpr uint16_t kMaxRun = 0xFFFF;

// The size is checked against the limit before anything is allocated. The result is true when the
// stream is still good or the whole size was read.
bool readWhole(const std::filesystem::path& file, std::vector<uint8_t>& out, uintmax_t limit) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec || size > limit) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    out.resize(size_t(size));
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    return bool(in) || in.gcount() == std::streamsize(size);
}
}  // namespace

uint32_t algoCheckValue(std::span<const uint8_t> bytes, uint32_t reg) {
    return crc32(bytes, reg);
}

std::vector<uint8_t> packImage(std::span<const uint8_t> image) {
    std::vector<uint8_t> out;
    out.reserve(image.size());
    // Bytes pair into little-endian words, and an odd last byte becomes a word with a zero high
    // byte.
    size_t words = (image.size() + 1) / 2;
    auto word = [&](size_t i) {
        uint16_t lo = image[2 * i];
        uint16_t hi = 2 * i + 1 < image.size() ? image[2 * i + 1] : 0;
        return uint16_t(lo | hi << 8);
    };
    auto put = [&](uint16_t w) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    };
    // Non-zero words are copied as they are. Each run of zero words becomes a zero word followed
    // by its length, split every kMaxRun words. Example: bytes 01 00 00 00 00 00 02 00 form words
    // 0001, 0000, 0000, 0002 and pack to 01 00 00 00 02 00 02 00.
    for (size_t i = 0; i < words;) {
        uint16_t w = word(i);
        if (w != 0) {
            put(w);
            ++i;
            continue;
        }
        uint16_t run = 0;
        while (i < words && run < kMaxRun && word(i) == 0) {
            ++run;
            ++i;
        }
        put(0);
        put(run);
    }
    return out;
}

UnpackResult unpackImage(std::span<const uint8_t> packed, size_t expected) {
    UnpackResult r;
    // An odd packed length, or an expected size above kAlgoMaxUnpacked, fails at once with ok
    // false. This means a header's length never reserves more than that bound.
    if (packed.size() % 2 != 0 || expected > kAlgoMaxUnpacked) return r;
    r.image.reserve(expected);
    for (size_t i = 0; i < packed.size(); i += 2) {
        uint16_t w = le::get16(packed, i);
        if (w != 0) {
            // Example: with expected 3 and packed words 0201 then 0003, the first word adds 01 02.
            // The second passes this check (4 > 4 is false) and adds only 03, so the result is ok.
            if (r.image.size() + 2 > expected + 1) return r;  // an odd length may end in half a word
            r.image.push_back(uint8_t(w));
            if (r.image.size() < expected) r.image.push_back(uint8_t(w >> 8));
            continue;
        }
        if (i + 2 >= packed.size()) return r;  // a zero word without its count
        size_t count = le::get16(packed, i + 2);
        i += 2;
        if (r.image.size() + 2 * count > expected + 1) return r;
        // The run is zero-filled but never past expected, and a count of 0 adds nothing.
        r.image.resize(std::min(expected, r.image.size() + 2 * count), 0);
    }
    // Output that stops short of expected fails here.
    r.ok = r.image.size() == expected;
    return r;
}

uint32_t AlgoHeader::format() const { return le::get32(bytes, algohdr::Format); }
uint32_t AlgoHeader::length() const { return le::get32(bytes, algohdr::Length); }
uint32_t AlgoHeader::check() const { return le::get32(bytes, algohdr::Check); }

// The kPinMaskWords masks are read little-endian from consecutive 4-byte slots starting at
// PinMasks.
std::array<uint32_t, algohdr::kPinMaskWords> AlgoHeader::pinMasks() const {
    std::array<uint32_t, algohdr::kPinMaskWords> m{};
    for (size_t i = 0; i < m.size(); ++i) m[i] = le::get32(bytes, algohdr::PinMasks + 4 * i);
    return m;
}

std::array<uint8_t, algohdr::kAddressPins> AlgoHeader::addressPins() const {
    std::array<uint8_t, algohdr::kAddressPins> p{};
    for (size_t i = 0; i < p.size(); ++i) p[i] = bytes[algohdr::AddressPins + i];
    return p;
}

std::string AlgoHeader::title() const {
    // kTitleMax runs to the end of the header, so the read stays inside bytes.
    return fixedField(reinterpret_cast<const char*>(bytes.data() + algohdr::Title), algohdr::kTitleMax);
}

AlgoLoadResult loadAlgorithmFile(const std::filesystem::path& file, int language) {
    AlgoLoadResult r;
    // Step 1: a missing file fails silently; the caller says the chip is not supported yet.
    std::error_code ec;
    // A missing file keeps the default Missing status and an empty message.
    if (!std::filesystem::is_regular_file(file, ec)) return r;
    // Step 2: size.
    auto size = std::filesystem::file_size(file, ec);
    // A size that cannot be read is also reported as TooBig.
    if (ec || size > kAlgoHeaderSize + kAlgoMaxPacked) {
        r.status = AlgoLoadStatus::TooBig;
        r.message = kAlgoTooBig.pick(language);
        return r;
    }
    std::vector<uint8_t> bytes;
    auto bad = [&](AlgoLoadStatus s, const Msg& m) {
        r.status = s;
        r.message = m.pick(language);
        return r;
    };
    // Step 3: the header and its format word.
    if (!readWhole(file, bytes, kAlgoHeaderSize + kAlgoMaxPacked) || bytes.size() < kAlgoHeaderSize)
        return bad(AlgoLoadStatus::BadFormat, kAlgoFileError);
    // Each load builds a fresh image, which is handed out as shared const.
    auto img = std::make_shared<AlgoImage>();
    std::copy_n(bytes.begin(), kAlgoHeaderSize, img->header.bytes.begin());
    if (!img->header.formatAccepted()) return bad(AlgoLoadStatus::BadFormat, kAlgoFileError);
    // Step 4: the check value over the packed image.
    std::span<const uint8_t> packed(bytes.data() + kAlgoHeaderSize, bytes.size() - kAlgoHeaderSize);
    if (algoCheckValue(packed) != img->header.check()) return bad(AlgoLoadStatus::BadCheck, kAlgoCrcError);
    // Step 5: unpack into this load's own buffer, to exactly the header's length.
    auto u = unpackImage(packed, img->header.length());
    if (!u.ok) return bad(AlgoLoadStatus::BadFormat, kAlgoFileError);
    img->image = std::move(u.image);
    r.status = AlgoLoadStatus::Ok;
    r.image = std::move(img);
    return r;
}

SelectionHeader readHeaderForSelection(const std::filesystem::path& file) {
    SelectionHeader s;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        s.title = kBuildingTitle;
        return s;
    }
    in.read(reinterpret_cast<char*>(s.header.bytes.data()), kAlgoHeaderSize);
    // A short or unaccepted header is zeroed again, leaving present false and the title empty. A
    // file that could not be opened gets kBuildingTitle instead.
    if (in.gcount() != std::streamsize(kAlgoHeaderSize) || !s.header.formatAccepted()) {
        s.header.bytes.fill(0);
        return s;
    }
    s.present = true;
    s.title = s.header.title();
    return s;
}

std::vector<uint8_t> makeAlgorithmFile(std::span<const uint8_t> image, const std::string& title, uint32_t format) {
    // The header starts as all zeros, so every field not written here reads as 0 when loaded. The
    // check value is computed over the same packed bytes that are appended, with the same default
    // register that loadAlgorithmFile uses, so a file made with an accepted format passes that
    // check.
    std::vector<uint8_t> file(kAlgoHeaderSize, 0);
    auto packed = packImage(image);
    le::put32(file, algohdr::Format, format);
    le::put32(file, algohdr::Length, uint32_t(image.size()));
    le::put32(file, algohdr::Check, algoCheckValue(packed));
    putFixedField(reinterpret_cast<char*>(file.data() + algohdr::Title), algohdr::kTitleMax, title);
    file.insert(file.end(), packed.begin(), packed.end());
    return file;
}

}  // namespace brenvo::link
