/*
 * Saves the chip in a socket to a text file and loads it back. The file is a magic line, then
 * key=value lines for the chip's non-memory state ending with "pages=N", then, for each held page,
 * a head line "page code|data <hex address> <length>", that many raw bytes and a newline, and last
 * an end line carrying a CRC-32. The CRC covers every line except the page bytes. Saving renders
 * the header and the list of pages without copying memory, and skips writing when a stamp or the
 * file's own bytes show it already holds the part; otherwise it writes a temporary file and
 * renames it over the path. Loading maps the file read-only, checks the end line and CRC before
 * parsing anything, copies each page into the chip and drops the mapped pages it has passed.
 */
#include "vprog/socket_file.h"

#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/crc32.h"
#include "vprog/chip_nand.h"

namespace brenvo::vprog {

namespace {

// Must be the file's first line; parse refuses a file whose first line differs.
constexpr const char* kMagic = "BRENVO-SOCKET 1";
// Bounds a file must keep; anything beyond is a damaged or foreign file.
constexpr uint64_t kMaxMemory = uint64_t(1) << 40;  // 1 TiB per memory
// Used by readable and by MappedText, so a larger file is refused before it is mapped.
constexpr uintmax_t kMaxFile = uintmax_t(2) << 30;  // 2 GiB of file
constexpr size_t kMaxText = 256;
// Counts hex characters, two per byte. Reader::line also uses it to cap the length of any header
// line, with 64 characters of room for the key.
constexpr size_t kMaxHex = 2 * 65536;               // third area up to 64 KiB
// Most protected-sector addresses parse accepts from the "protected" line.
constexpr size_t kMaxProtected = 4096;
// After each step of this many bytes read, checkBody drops the mapped pages it has passed.
constexpr size_t kReleaseStep = size_t(4) << 20;  // mapped file let go behind the reader

// Two uppercase digits per byte, high nibble first; for example {0x0A, 0xF3} gives "0AF3", and an
// empty span gives an empty string.
std::string hex(std::span<const uint8_t> b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

// Refuses an odd length or more than kMaxHex characters. Each pair must parse wholly as base-16,
// which the r.ptr check enforces, so a single stray character fails the whole string.
std::optional<std::vector<uint8_t>> unhex(const std::string& s) {
    if (s.size() % 2 || s.size() > kMaxHex) return std::nullopt;
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned v = 0;
        auto r = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, v, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + 2 * i + 2) return std::nullopt;
        out[i] = uint8_t(v);
    }
    return out;
}

// Refuses an empty string, trailing characters, and values beyond uint64_t, for which from_chars
// reports an error.
std::optional<uint64_t> number(const std::string& s, int base = 10) {
    uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The file as pieces in order: the header text, then for each page its head
// line, its bytes (pointing into the chip) and a newline. Nothing of the
// memory is copied.
struct Rendered {
    // Ends with the "pages" line because parse stops collecting keys at that key.
    std::string header;  // up to and including "pages=N\n"
    struct Page {
        std::string head;
        // The bytes are read only when the file is written or compared, so the chip must outlive
        // this Rendered.
        const SparseMemory* memory;  // the bytes stay in the chip until written
        uint64_t address;
        size_t length;
    };
    std::vector<Page> pages;
};

// The chip's text lines: everything of the file but its pages.
std::string renderState(const SocketChip* c) {
    // This text is also the state that SocketFileStamp::holds compares, so a change to any field
    // written here makes the next save go past the stamp.
    std::string out = std::string(kMagic) + "\n";
    if (!c) {
        // An empty socket is just the magic line and "empty", with no pages and no "pages" line;
        // parse accepts nothing after it.
        out += "empty\n";
        return out;
    }
    auto line = [&](const char* key, const std::string& v) { out += std::string(key) + "=" + v + "\n"; };
    auto num = [&](const char* key, uint64_t v) { line(key, std::to_string(v)); };
    line("name", c->name);
    line("family", c->family);
    line("kind", kindName(c->kind));
    num("code", c->code.size());
    num("data", c->data.size());
    line("id", hex(c->id));
    line("third", hex(c->third));
    line("userid", hex(c->userId));
    line("lock", hex(c->lock));
    line("calibration", hex(c->calibration));
    // Booleans are written through num as 0 or 1, the only values parse accepts for them.
    num("wordbus", c->wordBus);
    num("sector", c->sectorSize);
    num("bootsize", c->bootSectorSize);
    num("boot", c->bootSectors);
    num("dies", c->dies);
    num("slave", c->slaveAddress);
    num("status", c->statusRegister);
    num("sdp", c->dataProtection);
    std::string prot;
    // Each start address is written as 16 hex digits, big-endian, comma-separated, and read back
    // with base 16; for example 0x10000 becomes "0000000000010000".
    for (uint64_t a : c->protectedSectors) {
        if (!prot.empty()) prot += ',';
        prot += hex(std::vector<uint8_t>{uint8_t(a >> 56), uint8_t(a >> 48), uint8_t(a >> 40), uint8_t(a >> 32),
                                         uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
    }
    line("protected", prot);
    num("protectlocked", c->protectionLocked);
    num("otplocked", c->otpLocked);
    num("reversed", c->reversed);
    num("badlyseated", c->badlySeated);
    num("footprint", c->footprint);
    line("deadpins", hex(c->deadPins));
    num("seat", uint8_t(c->seat));
    num("seatrows", c->seatRows);
    line("dirty", hex(std::vector<uint8_t>(c->dirtyContacts.begin(), c->dirtyContacts.end())));
    num("adapter", c->adapterType);
    num("shielded", c->shielded);
    num("revision", c->revision);
    {
        // Layout: config, configMask and configFixed (32 bytes each), nvConfig (8),
        // statusRegister2 (1), lockRegister little-endian (2), four password words little-endian
        // (8) and factoryLocked (1). That is 116 bytes, the kConfigLine that parse requires.
        std::vector<uint8_t> cfg;
        for (auto* a : {&c->config, &c->configMask, &c->configFixed}) cfg.insert(cfg.end(), a->begin(), a->end());
        cfg.insert(cfg.end(), c->nvConfig.begin(), c->nvConfig.end());
        cfg.push_back(c->statusRegister2);
        cfg.push_back(uint8_t(c->lockRegister));
        cfg.push_back(uint8_t(c->lockRegister >> 8));
        for (uint16_t w : c->password) cfg.push_back(uint8_t(w)), cfg.push_back(uint8_t(w >> 8));
        cfg.push_back(c->factoryLocked);
        line("config", hex(cfg));
    }
    // Microcontroller lock counting and code protection, where not the AVR default.
    if (c->lockRule != LockRule::Avr || c->configWords32 || c->codeProtect != decltype(c->codeProtect){} ||
        c->dataProtect != decltype(c->dataProtect){}) {
        // Layout: the lock rule, the configWords32 flag, then 32 codeProtect and 32 dataProtect
        // bytes, 66 in all. When the line is absent, parse leaves the AVR defaults.
        std::vector<uint8_t> rules{uint8_t(c->lockRule), c->configWords32};
        rules.insert(rules.end(), c->codeProtect.begin(), c->codeProtect.end());
        rules.insert(rules.end(), c->dataProtect.begin(), c->dataProtect.end());
        line("mcurules", hex(rules));
    }
    if (c->protectionScheme != ProtectionScheme::None) {
        // Layout: scheme, protection byte, then each register as a little-endian 16-bit word.
        std::vector<uint8_t> regs{uint8_t(c->protectionScheme), c->protectionByte};
        for (uint16_t w : c->protectionRegisters) regs.push_back(uint8_t(w)), regs.push_back(uint8_t(w >> 8));
        line("protregs", hex(regs));
        // Five bytes per special register: the 32-bit address big-endian, then its value.
        std::vector<uint8_t> special;
        for (auto [a, v] : c->specialRegisters)
            special.insert(special.end(), {uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), v});
        line("special", hex(special));
    }
    if (c->kind == ChipKind::Pld) {
        const PldLayout& l = c->pld;
        // Nine decimal numbers separated by commas, in PldLayout's field order, as parsePld reads
        // them back.
        line("pld", std::to_string(l.rows) + "," + std::to_string(l.bitsPerRow) + "," + std::to_string(l.signatureRow) +
                        "," + std::to_string(l.signatureBits) + "," + std::to_string(l.firstConfigRow) + "," +
                        std::to_string(l.configRows) + "," + std::to_string(l.bitsPerConfigRow) + "," +
                        std::to_string(l.specialRow) + "," + std::to_string(int(l.lastFuse)));
        num("secured", c->secured);
        num("idtype", c->idType);
        // The ID text is hex-encoded so that a newline or '=' inside it cannot break the line
        // format.
        line("idtext", hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c->idText.data()), c->idText.size())));
    }
    if (c->nand)
        for (const auto& [key, value] : nandcell::fileLines(*c)) line(key.c_str(), value);
    return out;
}

// The header also gets the "pages" count, and the list of pages comes from forEachPage. Only each
// page's address and length are kept, because the bytes handed to the callback are valid only
// during it.
Rendered render(const SocketChip* c) {
    Rendered r;
    r.header = renderState(c);
    if (!c) return r;
    auto num = [&](const char* key, uint64_t v) { r.header += std::string(key) + "=" + std::to_string(v) + "\n"; };
    auto add = [&](const char* which, const SparseMemory& m) {
        m.forEachPage([&](uint64_t address, std::span<const uint8_t> page) {
            char head[64];
            // For example "page code 1a0000 65536\n": a lowercase hex address and a decimal
            // length.
            std::snprintf(head, sizeof head, "page %s %llx %zu\n", which, static_cast<unsigned long long>(address),
                          page.size());
            r.pages.push_back({head, &m, address, page.size()});
        });
    };
    // An SRAM chip's code area is not saved, so after a load it reads as the erased value 0xFF
    // that parse's fresh SparseMemory has.
    if (c->kind != ChipKind::Sram) add("code", c->code);
    add("data", c->data);
    // Appended after both areas are walked, so N is the total page count of code and data.
    num("pages", r.pages.size());
    return r;
}

// A whole file mapped read-only; empty when it cannot be.
class MappedText {
public:
    // Leaves the text empty when open or fstat fails, the path is not a regular file, the file is
    // empty or larger than kMaxFile, or mmap fails.
    explicit MappedText(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && uintmax_t(st.st_size) <= kMaxFile) {
            // The descriptor is closed right after mapping; the mapping stays valid until munmap.
            void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = static_cast<const char*>(p);
                size_ = size_t(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedText() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    std::string_view text() const { return {data_, size_}; }
    // Lets go of the pages wholly inside `part` (a piece of text()): they are
    // read from the file again if touched.
    void release(std::string_view part) const {
        // Rounds the start up and the end down to whole system pages. With 4096-byte pages, a part
        // at 0x1010 of length 0x3000 releases 0x2000..0x4000 and leaves the partial pages at both
        // ends mapped.
        static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
        const uintptr_t first = (reinterpret_cast<uintptr_t>(part.data()) + page - 1) & ~(page - 1);
        const uintptr_t last = reinterpret_cast<uintptr_t>(part.data() + part.size()) & ~(page - 1);
        // Does nothing for a part outside the mapping or one that covers no whole page. For a
        // private read-only mapping, MADV_DONTNEED drops the pages, and they are read from the
        // file again if touched.
        if (data_ && part.data() >= data_ && part.data() + part.size() <= data_ + size_ && first < last)
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }

private:
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// Checks that `path` can be read whole, refusing anything larger than a
// socket file can be.
bool readable(const std::string& path, std::string& error) {
    // Gives a specific message for a missing file or one over kMaxFile before any mapping is
    // tried.
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot read socket file " + path + ": " + ec.message();
        return false;
    }
    if (size > kMaxFile) {
        error = "socket file " + path + " is larger than any socket file can be";
        return false;
    }
    return true;
}

// A cursor over the checked body of the file.
struct Reader {
    std::string_view s;
    size_t pos = 0;
    // Returns a copy of the next line without its newline and moves past it. Returns nullopt when
    // no newline is left or the line exceeds kMaxHex + 64 characters.
    std::optional<std::string> line() {
        size_t end = s.find('\n', pos);
        if (end == std::string_view::npos || end - pos > kMaxHex + 64) return std::nullopt;
        std::string l(s.substr(pos, end - pos));
        pos = end + 1;
        return l;
    }
};

// "rows,bits,sigrow,sigbits,cfgrow,cfgrows,cfgbits,special,lastfuse", the
// security fuse and the ID of a programmable-logic device.
std::string parsePld(std::map<std::string, std::string>& kv, SocketChip& c) {
    // Splits the value at commas into decimal numbers, each at most 0xFFFFFF. It stops after 10
    // values, so the size check below catches extra values without reading them all.
    std::vector<uint64_t> v;
    const std::string& t = kv["pld"];
    for (size_t pos = 0; pos <= t.size() && v.size() < 10;) {
        size_t comma = std::min(t.find(',', pos), t.size());
        auto n = number(t.substr(pos, comma - pos));
        if (!n || *n > 0xFFFFFF) return "bad programmable-logic row layout";
        v.push_back(*n);
        pos = comma + 1;
    }
    // An empty value, an empty piece or a trailing comma fails in number; a count other than nine,
    // or a last field other than 0 or 1, fails here.
    if (v.size() != 9 || v[8] > 1) return "bad programmable-logic row layout";
    c.pld = PldLayout{uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]), uint32_t(v[4]),
                      uint32_t(v[5]), uint32_t(v[6]), uint32_t(v[7]), v[8] == 1};
    // The three other keys are known to exist, because parse checks that the programmable-logic
    // keys come all together or not at all.
    auto secured = number(kv["secured"]), idType = number(kv["idtype"]);
    auto idText = unhex(kv["idtext"]);
    if (!secured || *secured > 1 || !idType || *idType > 255 || !idText || idText->size() > kMaxText)
        return "bad programmable-logic security fuse or ID";
    c.secured = *secured == 1;
    c.idType = uint8_t(*idType);
    c.idText.assign(idText->begin(), idText->end());
    return {};
}

// The check value of a body (see socketFileCheck); with the mapped file it
// comes from, the pages behind are let go as the check moves on.
std::optional<uint32_t> checkBody(std::string_view body, const MappedText* file) {
    // Chains the CRC-32 over every line including its newline, then skips each page's bytes and
    // the byte after them without hashing them. Returns nullopt when a line has no newline or a
    // page length runs past the body.
    uint32_t crc = 0xFFFFFFFFu;
    size_t released = 0;
    size_t pos = 0;
    while (pos < body.size()) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) return std::nullopt;
        auto line = body.substr(pos, end + 1 - pos);
        crc = crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()), crc);
        pos = end + 1;
        if (line.substr(0, 5) == "page ") {
            auto lastSpace = line.rfind(' ');
            // The length is the last field of the head, without its newline; for example "page
            // data 0 4096\n" gives 4096.
            auto length = number(std::string(line.substr(lastSpace + 1, line.size() - lastSpace - 2)));
            // The page's bytes plus one more byte, its newline, must fit in what remains of the
            // body.
            if (!length || *length > body.size() - pos || body.size() - pos - *length < 1) return std::nullopt;
            pos += *length + 1;
        }
        // Only the heads are read here, but the system maps the pages around
        // each head it touches: let go of what lies behind.
        if (file && pos - released >= kReleaseStep) {
            file->release(body.substr(released, pos - released));
            released = pos;
        }
    }
    // Together with the 0xFFFFFFFF start this is the usual CRC-32 final step, matching what
    // saveSocketFile computes.
    return crc ^ 0xFFFFFFFFu;
}

// Runs only after loadSocketFile has checked the CRC. It builds the chip in a local and moves it
// into result only when every check passes; the mapped file is released as the pages are copied.
std::string parse(std::string_view body, std::optional<SocketChip>& result, const MappedText& file) {
    Reader r{body};
    // A nullopt line, when the body has no newline, also compares unequal and is refused.
    if (r.line() != kMagic) return "not a socket file (first line)";
    auto first = r.line();
    if (!first) return "truncated header";
    if (*first == "empty") {
        if (r.pos != body.size()) return "bytes after the empty-socket line";
        result.reset();
        return {};
    }
    std::map<std::string, std::string> kv;
    // Collects key=value lines up to and including "pages". The value is everything after the
    // first '=', so a value may itself contain '='.
    for (auto l = first; l; l = r.line()) {
        size_t eq = l->find('=');
        if (eq == std::string::npos) return "header line without '=': " + l->substr(0, 40);
        std::string key = l->substr(0, eq);
        // A repeated key is refused rather than letting one value override the other.
        if (!kv.emplace(key, l->substr(eq + 1)).second) return "header key given twice: " + key;
        if (key == "pages") break;
    }
    static const char* kKeys[] = {"name",     "family", "kind",   "code",    "data",          "id",
                                  "third",    "userid", "lock",   "calibration", "wordbus",   "sector",
                                  "bootsize", "boot",   "dies",   "slave",   "status",        "sdp",
                                  "protected", "protectlocked", "otplocked", "reversed", "badlyseated", "pages"};
    // How the chip sits came later: files without these keys hold a chip
    // seated well, with no contacts of its own.
    static const char* kOptional[] = {"footprint", "deadpins", "seat",     "seatrows",
                                      "dirty",     "adapter",  "shielded", "revision", "mcurules"};
    for (const char* k : kKeys)
        if (!kv.count(k)) return std::string("header key missing: ") + k;
    // Counted so that the total below is exact: required keys plus the optional keys present, plus
    // each group that is present, plus "config". Any key outside these lists raises kv.size() past
    // that total, so the file is refused.
    size_t optional = 0;
    for (const char* k : kOptional) optional += kv.count(k);
    // Programmable logic adds its row layout, security fuse and ID.
    static const char* kPldKeys[] = {"pld", "secured", "idtype", "idtext"};
    // The programmable-logic keys must come all together or not at all; a partial set is refused
    // here.
    const bool pldKeys = kv.count("pld") != 0;
    for (const char* k : kPldKeys)
        if (pldKeys != (kv.count(k) != 0)) return std::string("programmable-logic key missing: ") + k;
    // NAND parts add their geometry, failing blocks and programmed pages.
    static const char* kNandKeys[] = {"nand", "nandfail", "nandprog"};
    const bool nandKeys = kv.count("nand") != 0;
    for (const char* k : kNandKeys)
        if (nandKeys != (kv.count(k) != 0)) return std::string("NAND key missing: ") + k;
    // Files written before the configuration area came have no "config" line.
    if (kv.size() != std::size(kKeys) + optional + (pldKeys ? std::size(kPldKeys) : 0) +
                         (nandKeys ? std::size(kNandKeys) : 0) + kv.count("config"))
        return "unknown header key";

    SocketChip c;
    // Limits the text fields to kMaxText characters each.
    if (kv["name"].size() > kMaxText || kv["family"].size() > kMaxText) return "name too long";
    c.name = kv["name"];
    c.family = kv["family"];
    auto kind = kindFromName(kv["kind"]);
    if (!kind) return "unknown chip kind: " + kv["kind"];
    c.kind = *kind;
    auto code = number(kv["code"]), data = number(kv["data"]);
    if (!code || !data || *code > kMaxMemory || *data > kMaxMemory) return "bad memory size";
    // Both memories start fully erased; only the pages listed after the header are filled in.
    c.code = SparseMemory(*code);
    c.data = SparseMemory(*data);
    auto id = unhex(kv["id"]), third = unhex(kv["third"]), uid = unhex(kv["userid"]), lock = unhex(kv["lock"]),
         cal = unhex(kv["calibration"]);
    // The ID may be at most 16 bytes. The third area has no fixed size, only unhex's kMaxHex
    // bound.
    if (!id || id->size() > 16 || !third) return "bad id or third area";
    if (!uid || uid->size() != c.userId.size() || !lock || lock->size() != c.lock.size() || !cal ||
        cal->size() != c.calibration.size())
        return "bad user ID, lock or calibration bytes";
    c.id = *id;
    c.third = *third;
    std::copy(uid->begin(), uid->end(), c.userId.begin());
    std::copy(lock->begin(), lock->end(), c.lock.begin());
    std::copy(cal->begin(), cal->end(), c.calibration.begin());

    struct Field {
        const char* key;
        uint64_t max;
        uint64_t value = 0;
    };
    // Each entry holds a key and its largest allowed value; all of them are required keys, so
    // kv[x.key] finds a value.
    Field f[] = {{"wordbus", 1},  {"sector", 1u << 30}, {"bootsize", 1u << 30}, {"boot", 3},
                 {"dies", 255},   {"slave", 255},       {"status", 255},        {"sdp", 1},
                 {"protectlocked", 1}, {"otplocked", 1}, {"reversed", 1},        {"badlyseated", 1}};
    for (auto& x : f) {
        auto v = number(kv[x.key]);
        if (!v || *v > x.max) return std::string("bad value of ") + x.key;
        x.value = *v;
    }
    c.wordBus = f[0].value;
    c.sectorSize = uint32_t(f[1].value);
    c.bootSectorSize = uint32_t(f[2].value);
    c.bootSectors = uint8_t(f[3].value);
    // A stored die count of 0 is taken as one die.
    c.dies = uint8_t(std::max<uint64_t>(f[4].value, 1));
    c.slaveAddress = uint8_t(f[5].value);
    c.statusRegister = uint8_t(f[6].value);
    c.dataProtection = f[7].value;
    c.protectionLocked = f[8].value;
    c.otpLocked = f[9].value;
    c.reversed = f[10].value;
    c.badlySeated = f[11].value;
    // These keys may be missing; a missing key keeps value 0, which gives Seat::Good, no
    // footprint, no adapter, unshielded and revision 0.
    Field seating[] = {{"footprint", 48}, {"seat", 2},   {"seatrows", 48},
                       {"adapter", 255},  {"shielded", 1}, {"revision", 31}};
    for (auto& x : seating) {
        if (!kv.count(x.key)) continue;
        auto v = number(kv[x.key]);
        if (!v || *v > x.max) return std::string("bad value of ") + x.key;
        x.value = *v;
    }
    c.footprint = uint8_t(seating[0].value);
    c.seat = Seat(seating[1].value);
    c.seatRows = uint8_t(seating[2].value);
    c.adapterType = uint8_t(seating[3].value);
    c.shielded = seating[4].value;
    c.revision = uint8_t(seating[5].value);
    // A missing list is read as an empty string, which unhex turns into an empty list.
    auto dead = unhex(kv.count("deadpins") ? kv["deadpins"] : std::string());
    auto dirty = unhex(kv.count("dirty") ? kv["dirty"] : std::string());
    if (!dead || !dirty || dead->size() > 48 || dirty->size() > 48) return "bad pin lists";
    c.deadPins = *dead;
    c.dirtyContacts.insert(dirty->begin(), dirty->end());
    if (kv.count("config")) {
        auto cfg = unhex(kv["config"]);
        // Must equal the 116 bytes renderState writes; the order of the copies below mirrors that
        // layout.
        constexpr size_t kConfigLine = 3 * 32 + 8 + 1 + 2 + 8 + 1;
        if (!cfg || cfg->size() != kConfigLine) return "bad configuration bytes";
        auto at = cfg->begin();
        for (auto* a : {&c.config, &c.configMask, &c.configFixed}) {
            std::copy_n(at, a->size(), a->begin());
            at += std::ptrdiff_t(a->size());
        }
        std::copy_n(at, c.nvConfig.size(), c.nvConfig.begin());
        at += std::ptrdiff_t(c.nvConfig.size());
        c.statusRegister2 = *at++;
        // The lock register and the password words are stored low byte first.
        c.lockRegister = uint16_t(at[0] | at[1] << 8);
        at += 2;
        for (auto& w : c.password) w = uint16_t(at[0] | at[1] << 8), at += 2;
        c.factoryLocked = *at != 0;
    }
    if (kv.count("mcurules")) {
        auto rules = unhex(kv["mcurules"]);
        // Must be exactly 66 bytes, with a lock rule no higher than the last LockRule value.
        if (!rules || rules->size() != 2 + 2 * c.codeProtect.size() || (*rules)[0] > uint8_t(LockRule::Mcs51Small))
            return "bad microcontroller rules";
        c.lockRule = LockRule((*rules)[0]);
        c.configWords32 = (*rules)[1] != 0;
        std::copy_n(rules->begin() + 2, c.codeProtect.size(), c.codeProtect.begin());
        std::copy_n(rules->begin() + 2 + std::ptrdiff_t(c.codeProtect.size()), c.dataProtect.size(), c.dataProtect.begin());
    }
    if (kv.count("protregs")) {
        auto regs = unhex(kv["protregs"]);
        auto special = unhex(kv.count("special") ? kv["special"] : std::string());
        // Accepts only the bare scheme and byte, or those plus all 138 registers (0x10A - 0x80).
        // The special list must come in whole 5-byte records.
        if (!regs || !special || regs->size() < 2 || regs->front() > uint8_t(ProtectionScheme::ProtectionByte) ||
            (regs->size() != 2 && regs->size() != 2 + 2 * kProtectionRegisterCount) || special->size() % 5 != 0)
            return "bad protection registers";
        c.protectionScheme = ProtectionScheme((*regs)[0]);
        c.protectionByte = (*regs)[1];
        // Rebuilds each little-endian 16-bit register from a pair of bytes.
        for (size_t i = 2; i + 1 < regs->size(); i += 2)
            c.protectionRegisters.push_back(uint16_t((*regs)[i] | (*regs)[i + 1] << 8));
        for (size_t i = 0; i < special->size(); i += 5) {
            const auto* b = special->data() + i;
            c.specialRegisters[uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]] = b[4];
        }
    }
    // An empty list gives no protected sectors. Each entry is hex, must lie inside the code area,
    // and at most kMaxProtected are taken.
    const std::string& prot = kv["protected"];
    for (size_t pos = 0; pos < prot.size();) {
        size_t comma = std::min(prot.find(',', pos), prot.size());
        auto a = number(prot.substr(pos, comma - pos), 16);
        if (!a || *a >= c.code.size() || c.protectedSectors.size() >= kMaxProtected) return "bad protected sector list";
        c.protectedSectors.insert(*a);
        pos = comma + 1;
    }

    // Parsed only after the kind is known, so a row layout on a chip of another kind is refused.
    if (pldKeys) {
        if (c.kind != ChipKind::Pld) return "row layout for a chip that is no programmable-logic device";
        if (auto e = parsePld(kv, c); !e.empty()) return e;
    }
    // A NAND part must bring its geometry lines, and no other kind may carry them.
    if (nandKeys) {
        if (c.kind != ChipKind::Nand) return "NAND geometry for a chip that is no NAND part";
        if (auto e = nandcell::readFileLines(c, kv["nand"], kv["nandfail"], kv["nandprog"]); !e.empty()) return e;
    } else if (c.kind == ChipKind::Nand) {
        return "NAND part without its geometry";
    }

    auto pages = number(kv["pages"]);
    if (!pages) return "bad page count";
    size_t released = 0;
    // The pages follow the header directly, one head line each, and the count must match the
    // "pages" value exactly.
    for (uint64_t i = 0; i < *pages; ++i) {
        auto head = r.line();
        if (!head) return "truncated page list";
        char which[8] = {};
        unsigned long long address = 0;
        size_t length = 0;
        int used = 0;
        // %n records how many characters were used, so the head must be consumed to its end with
        // nothing left over; %4s fits "code" or "data" in which.
        if (std::sscanf(head->c_str(), "page %4s %llx %zu%n", which, &address, &length, &used) != 3 ||
            size_t(used) != head->size())
            return "bad page line: " + head->substr(0, 40);
        SparseMemory* m = std::strcmp(which, "code") == 0 ? &c.code : std::strcmp(which, "data") == 0 ? &c.data : nullptr;
        // The length must fit in the body and be followed by a newline at exactly its end.
        if (!m || length > body.size() - r.pos || body.size() - r.pos - length < 1 || body[r.pos + length] != '\n')
            return "bad or truncated page";
        auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data() + r.pos), length);
        if (!m->loadPage(address, bytes)) return "page outside its memory";
        // Once loadPage has copied the bytes into the chip, the mapped text up to the page's end
        // is no longer needed.
        file.release(body.substr(released, r.pos + length - released));  // the page is in the chip now
        released = r.pos + length;
        // The bytes are skipped by moving pos, not through Reader::line, because page bytes may
        // contain newlines.
        r.pos += length + 1;
    }
    // Nothing may follow the last page; the end line was cut off before parse was called.
    if (r.pos != body.size()) return "bytes after the last page";
    result = std::move(c);
    return {};
}

}  // namespace

// The check value covers the text of the file and the head of every page,
// not the page contents: a socket file is the part's memory, and changing
// a byte of it (as a test of a verify does) must give a part whose memory
// differs, not a damaged file. nullopt when the page heads do not add up.
std::optional<uint32_t> socketFileCheck(std::string_view body) { return checkBody(body, nullptr); }

namespace {

// Views text as bytes for crc32 and the writers, without copying.
std::span<const uint8_t> asBytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Hands the whole file to `f` a piece at a time, the end line last. Page
// bytes are read from the chip into `buf` as they come, so the file is never
// held whole in memory.
template <typename F>
bool eachPiece(const Rendered& r, const std::string& endLine, std::vector<uint8_t>& buf, F f) {
    // The order is header, then each page's head, then its bytes with a newline appended, and last
    // the end line. It stops and returns false as soon as f does.
    if (!f(asBytes(r.header))) return false;
    for (const auto& p : r.pages) {
        if (!f(asBytes(p.head))) return false;
        // One page plus its newline is held at a time, so memory use stays at about a page
        // whatever the chip's size.
        buf.resize(p.length + 1);
        p.memory->read(p.address, std::span<uint8_t>(buf.data(), p.length));
        buf[p.length] = '\n';
        if (!f(std::span<const uint8_t>(buf))) return false;
    }
    return f(asBytes(endLine));
}

// Retries reads interrupted by a signal. Returns false on an error or on end of file before out is
// full.
bool readWhole(int fd, uint64_t at, std::span<uint8_t> out) {
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Retries writes interrupted by a signal, continues after short writes, and returns false on an
// error or a zero-byte write.
bool writeWhole(int fd, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Whether the file at `path` already holds exactly this part.
bool holds(const std::string& path, const Rendered& r, const std::string& endLine) {
    // A file that cannot be opened does not hold the part, so the caller writes a new one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    uint64_t total = r.header.size() + endLine.size();
    for (const auto& p : r.pages) total += p.head.size() + p.length + 1;
    // Comparing the size first rejects most differing files without reading them.
    bool same = ::fstat(fd, &st) == 0 && uint64_t(st.st_size) == total;
    std::vector<uint8_t> buf, old;
    uint64_t at = 0;
    if (same)
        same = eachPiece(r, endLine, buf, [&](std::span<const uint8_t> piece) {
            old.resize(piece.size());
            // Each piece is compared at its own offset in the file, and the first difference stops
            // the walk.
            if (!readWhole(fd, at, old) || std::memcmp(old.data(), piece.data(), piece.size()) != 0) return false;
            at += piece.size();
            return true;
        });
    ::close(fd);
    return same;
}

// Writes the whole file through a block buffer: one system call per block.
bool writeAll(int fd, const Rendered& r, const std::string& endLine) {
    // Pieces are gathered into blocks of about 1 MiB, and a block is written once it reaches that
    // size.
    constexpr size_t kBlock = size_t(1) << 20;
    std::vector<uint8_t> buf, block;
    // A block is flushed only after a piece pushes it to kBlock or past it, and a piece is at most
    // a page and its newline or a short line, so the reserve avoids regrowth.
    block.reserve(kBlock + SparseMemory::kPage + 64);
    const bool ok = eachPiece(r, endLine, buf, [&](std::span<const uint8_t> piece) {
        block.insert(block.end(), piece.begin(), piece.end());
        if (block.size() < kBlock) return true;
        const bool written = writeWhole(fd, block);
        block.clear();
        return written;
    });
    // Writes whatever remains under a block; with nothing left, writeWhole writes nothing and
    // returns true.
    return ok && writeWhole(fd, block);
}

// The same device, inode, size and nanosecond modification time are taken to mean that the file
// has not been touched since the stamp.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Records the file's stat, the chip's state text and, when a chip is present, its memories' change
// stamps; returns nullopt when the file cannot be stat'ed.
std::optional<SocketFileStamp> stampOf(const std::string& path, const SocketChip* chip) {
    SocketFileStamp st;
    if (::stat(path.c_str(), &st.file) != 0) return std::nullopt;
    st.path = path;
    st.state = renderState(chip);
    if (chip) {
        st.code = chip->code.changeStamp();
        st.data = chip->data.changeStamp();
    }
    return st;
}

}  // namespace

// True only for the same path, a file unchanged on disk, equal memory change stamps and the same
// state text. An empty socket skips the memory stamps but still needs the "empty" text to match.
bool SocketFileStamp::holds(const std::string& where, const SocketChip* chip) const {
    struct stat now {};
    if (where != path || ::stat(where.c_str(), &now) != 0 || !sameFile(now, file)) return false;
    if (chip && (chip->code.changeStamp() != code || chip->data.changeStamp() != data)) return false;
    return renderState(chip) == state;
}

// Returns an empty string on success or a message on failure. On success it refreshes *stamp when
// stamp is given.
std::string saveSocketFile(const std::string& path, const SocketChip* chip, std::optional<SocketFileStamp>* stamp) {
    // Nothing changed since the file was loaded or written (a read, a
    // verify): the file is left alone without looking at its pages.
    if (stamp && *stamp && (*stamp)->holds(path, chip)) return {};
    auto done = [&] {
        if (stamp) *stamp = stampOf(path, chip);
        return std::string();
    };
    const Rendered rendered = render(chip);
    // The check value of the body: its text and the page heads, as
    // socketFileCheck reads them.
    uint32_t crc = crc32(asBytes(rendered.header), 0xFFFFFFFFu);
    // This covers the same bytes that checkBody hashes: the header text and each page head, but no
    // page bytes.
    for (const auto& p : rendered.pages) crc = crc32(asBytes(p.head), crc);
    char tail[32];
    // Thirteen characters: "end ", eight uppercase hex digits and a newline. With the newline
    // before it this makes the 14 bytes loadSocketFile expects.
    std::snprintf(tail, sizeof tail, "end %08X\n", crc ^ 0xFFFFFFFFu);
    const std::string endLine = tail;
    // A part that ends as it began (the same image programmed again) leaves
    // its file alone.
    if (holds(path, rendered, endLine)) return done();

    // The process ID in the name keeps two processes saving to the same path from sharing a
    // temporary file.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write socket file " + tmp + ": " + std::strerror(errno);
    // No fsync: the rename makes the new file appear whole or not at all to
    // every later run, which is what a socket file is for; waiting for the
    // disk as well doubled the cost of a run with --socket.
    bool ok = writeAll(fd, rendered, endLine);
    // Saved before close, which may itself change errno.
    int err = errno;
    // A failed close counts as a failed write.
    ok = (::close(fd) == 0) && ok;
    std::error_code ec;
    // The rename replaces any existing file at path in one step. On any failure the temporary file
    // is removed and the old file is left as it was.
    if (ok) std::filesystem::rename(tmp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(tmp, ec);
        return "cannot write socket file " + path + ": " + (ok ? ec.message() : std::string(std::strerror(err)));
    }
    return done();
}

// Returns the chip, or none for an empty socket, with a stamp for the next save. On any error it
// returns a message and no chip.
SocketFileLoad loadSocketFile(const std::string& path) {
    SocketFileLoad out;
    if (!readable(path, out.error)) return out;
    const MappedText file(path);
    const std::string_view all = file.text();
    std::error_code ec;
    // An empty mapping of a non-empty file means the mapping failed; a truly empty file goes on
    // and fails the end-line check.
    if (all.empty() && std::filesystem::file_size(path, ec) > 0) {
        out.error = "cannot read socket file " + path;
        return out;
    }
    // The end line and its check come first: nothing is parsed from a file
    // that was cut short or changed.
    size_t endAt = all.rfind("\nend ");
    // "\nend " must start exactly 14 bytes before the end: the newline, "end ", eight hex digits
    // and a final newline.
    if (endAt == std::string_view::npos || all.size() - endAt != 14 || all.back() != '\n') {
        out.error = "socket file " + path + " is damaged: no end line";
        return out;
    }
    // number requires all eight characters to be hex digits.
    auto stored = number(std::string(all.substr(endAt + 5, 8)), 16);
    // The body ends with the newline before "end", which is the last newline that checkBody and
    // parse expect.
    const std::string_view body = all.substr(0, endAt + 1);
    auto computed = checkBody(body, &file);
    if (!stored || !computed || *stored != *computed) {
        out.error = "socket file " + path + " is damaged: check value does not match";
        return out;
    }
    // A parse error drops any chip partly built, so the caller gets either a whole chip or an
    // error.
    if (auto e = parse(body, out.chip, file); !e.empty()) {
        out.chip.reset();
        out.error = "socket file " + path + " refused: " + e;
        return out;
    }
    // The stamp lets a later save with nothing changed skip writing the file.
    out.stamp = stampOf(path, out.chip ? &*out.chip : nullptr);
    return out;
}

}  // namespace brenvo::vprog
