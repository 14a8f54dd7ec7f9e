/*
 * Simulates an eMMC or SD card. Its memory areas live as sparse files in a folder, next to a text
 * file holding the registers, password, RPMB key and counter, and any write protection other than
 * power-on groups. AreaFile maps one area onto one file and stores each byte XORed with the erased
 * value, so erased stretches become zero and can stay holes. create builds fresh registers and
 * empty areas; open rebuilds the registers from the saved configuration and then lays the saved
 * ones over them; both open the area files afterwards. Commands, reads, writes and erases act on
 * the area access() names and report errors through status bits that takeStatus returns and
 * clears. Most changes to persistent state call saveState at once, while powerCycle applies
 * pending partitioning and drops whatever does not survive power.
 */
#include "vprog/emmc_device.h"

#include "vprog/card_bits.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

#include <openssl/hmac.h>

namespace brenvo::vprog {

namespace fs = std::filesystem;

namespace {

using cardbits::crc7;
using cardbits::put;

constexpr uint64_t KiB = 1024;
// Writes are split into 64 KiB pieces aligned to the area, and each piece is either written or
// punched as a hole.
constexpr size_t kChunk = 64 * 1024;
// File name per area index: 0 user, 1 and 2 boot, 3 RPMB, 4 to 7 the general-purpose areas, the
// same numbering areaSize uses.
const char* const kAreaFiles[8] = {"user.img", "boot1.img", "boot2.img", "rpmb.img",
                                   "gpp1.img", "gpp2.img",  "gpp3.img",  "gpp4.img"};
// Key=value text file written by saveState and read back by open.
constexpr const char* kStateFile = "emmc-device.txt";


// Registers are kept with byte 0 holding bits 7..0, and the wire sends the most significant byte
// first, so the order is reversed.
std::array<uint8_t, 16> wire(const std::array<uint8_t, 16>& r) {
    std::array<uint8_t, 16> w{};
    for (size_t i = 0; i < 16; ++i) w[i] = r[15 - i];
    return w;
}

// Computes CRC7 over the 15 wire bytes that hold bits 127..8 and stores it in bits 7..1 of byte 0
// with the end bit 1; any change to a register must be followed by seal.
void seal(std::array<uint8_t, 16>& r) {
    const auto w = wire(r);
    r[0] = uint8_t(crc7(w.data(), 15) << 1 | 1);
}

std::string hexOf(const uint8_t* p, size_t n) {
    static const char* hx = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += hx[p[i] >> 4];
        s += hx[p[i] & 15];
    }
    return s;
}

// Reads pairs of hex digits. An odd last digit is dropped, and a non-hex pair makes std::stoul
// throw, which open catches as a damaged file.
std::vector<uint8_t> bytesOf(const std::string& hex) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return v;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void putBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Gives each call its own temporary folder by joining the process id with a counter; a creation
// error is ignored here and shows up when the area files cannot be opened.
fs::path privateFolder() {
    static std::atomic<unsigned> counter{0};
    fs::path p = fs::temp_directory_path() /
                 ("brenvo-emmc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::error_code ec;
    fs::create_directories(p, ec);
    return p;
}

}  // namespace

// --- AreaFile ----------------------------------------------------------------------------

AreaFile::AreaFile(const fs::path& path, uint64_t size, uint8_t erased) : size_(size), erased_(erased) {
    // The file is created if needed and set to the area's size with ftruncate, so a new file is
    // one hole and an existing one keeps its contents up to the new size; on failure fd_ becomes
    // -1.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && ::ftruncate(fd_, off_t(size)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

AreaFile::~AreaFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool AreaFile::read(uint64_t at, std::span<uint8_t> out) const {
    // Compared this way so at + size cannot overflow: the access must end at or before the area's
    // end.
    if (at > size_ || out.size() > size_ - at) return false;
    size_t done = 0;
    while (done < out.size()) {
        // pread may return fewer bytes, so it loops; zero (end of file) or an error fails the
        // read.
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(at + done));
        if (n <= 0) return false;
        done += size_t(n);
    }
    // Stored bytes are XORed with the erased value, so a hole, which reads as zero, comes back
    // erased: with erased 0xFF the host sees 0xFF.
    if (erased_)
        for (auto& b : out) b ^= erased_;
    return true;
}

bool AreaFile::write(uint64_t at, std::span<const uint8_t> in) {
    if (at > size_ || in.size() > size_ - at) return false;
    std::vector<uint8_t> stored;
    const uint8_t* p = in.data();
    if (erased_) {
        stored.assign(in.begin(), in.end());
        for (auto& b : stored) b ^= erased_;
        p = stored.data();
    }
    // Erased stretches stay holes: a device written with blank data costs nothing.
    for (size_t off = 0; off < in.size();) {
        // Pieces end on 64 KiB boundaries: at = 0x1F000 with 0x3000 bytes gives 0x1000 bytes up to
        // 0x20000, then 0x2000.
        const size_t n = std::min(kChunk - size_t((at + off) % kChunk), in.size() - off);
        // All zero after the XOR means the host wrote only erased values.
        const bool zero = std::all_of(p + off, p + off + n, [](uint8_t b) { return b == 0; });
        if (zero) {
            if (!erase(at + off, n)) return false;
        } else {
            size_t done = 0;
            while (done < n) {
                const ssize_t w = ::pwrite(fd_, p + off + done, n - done, off_t(at + off + done));
                if (w <= 0) return false;
                done += size_t(w);
            }
        }
        off += n;
    }
    return true;
}

bool AreaFile::erase(uint64_t at, uint64_t length) {
    if (at > size_ || length > size_ - at) return false;
    // Punch the whole 4 KiB blocks, write zeros at the ragged edges.
    constexpr uint64_t kBlock = 4096;
    // first is at rounded up to a 4 KiB block, last is the end rounded down. At 1000 with length
    // 10000 they are 4096 and 8192, so [4096, 8192) is punched and [1000, 4096) and [8192, 11000)
    // are written as zeros.
    const uint64_t first = (at + kBlock - 1) / kBlock * kBlock, last = (at + length) / kBlock * kBlock;
    auto zero = [&](uint64_t from, uint64_t to) {
        static const std::vector<uint8_t> zeros(kBlock, 0);
        while (from < to) {
            const size_t n = size_t(std::min<uint64_t>(kBlock, to - from));
            if (::pwrite(fd_, zeros.data(), n, off_t(from)) != ssize_t(n)) return false;
            from += n;
        }
        return true;
    };
    // No whole block lies inside the range, so only zeros are written.
    if (first >= last) return zero(at, at + length);
    // KEEP_SIZE leaves the file length alone; when punching fails, zeros are written over those
    // blocks instead.
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(first), off_t(last - first)) != 0)
        if (!zero(first, last)) return false;
    return zero(at, first) && zero(last, at + length);
}

uint64_t AreaFile::allocated() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return 0;
    // st_blocks counts 512-byte units actually allocated, so holes add nothing.
    return uint64_t(st.st_blocks) * 512;
}

// --- EmmcDevice --------------------------------------------------------------------------

EmmcDevice::EmmcDevice(const EmmcConfig& cfg, fs::path folder, bool owned)
    : cfg_(cfg), folder_(std::move(folder)), owned_(owned) {}

EmmcDevice::~EmmcDevice() {
    // The files are closed before a private folder is removed with them; a folder the caller gave
    // is left in place.
    for (auto& a : areas_) a.reset();
    if (owned_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

std::shared_ptr<EmmcDevice> EmmcDevice::create(const EmmcConfig& cfg, const fs::path& folder, std::string& error) {
    if (cfg.userBytes == 0 || cfg.userBytes % 512 != 0) {
        error = "eMMC user area size must be a non-zero multiple of 512 bytes";
        return nullptr;
    }
    // An empty folder means a private temporary one, which the destructor deletes.
    const bool owned = folder.empty();
    fs::path where = owned ? privateFolder() : folder;
    std::error_code ec;
    fs::create_directories(where, ec);
    // A fresh device: whatever an earlier one left in the folder goes.
    for (const char* f : kAreaFiles) fs::remove(where / f, ec);
    std::shared_ptr<EmmcDevice> d(new EmmcDevice(cfg, where, owned));
    // Registers come first because saveState writes EXT_CSD and CSD; openAreas sizes the files
    // from the configuration.
    d->buildRegisters();
    if (!d->openAreas(error) || !d->saveState()) {
        // openAreas names the file it failed on; a failed saveState leaves error empty, so this
        // message fills it.
        if (error.empty()) error = "Cannot write the eMMC device folder " + where.string();
        return nullptr;
    }
    return d;
}

std::shared_ptr<EmmcDevice> EmmcDevice::open(const fs::path& folder, std::string& error) {
    std::ifstream in(folder / kStateFile);
    if (!in) {
        error = "No eMMC device in " + folder.string();
        return nullptr;
    }
    EmmcConfig cfg;
    std::string key, extHex;
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // Lines without '=' are skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    try {
        // kv.at throws for a missing key and stoul for a non-number; both land in the catch as a
        // damaged file. Only sd and sd_locked may be absent.
        cfg.userBytes = std::stoull(kv.at("user"));
        cfg.bootMult = uint8_t(std::stoul(kv.at("boot")));
        cfg.rpmbMult = uint8_t(std::stoul(kv.at("rpmb")));
        for (int n = 0; n < 4; ++n) cfg.gppMult[n] = uint32_t(std::stoul(kv.at("gpp" + std::to_string(n + 1))));
        cfg.erasedOnes = kv.at("erased") == "ff";
        cfg.pnm = kv.at("pnm");
        if (kv.count("sd")) cfg.sd = SdKind(std::stoul(kv.at("sd")));
        cfg.sdLocked = kv.count("sd_locked") && kv.at("sd_locked") == "1";
        extHex = kv.at("ext_csd");
    } catch (...) {
        error = "Damaged eMMC device file in " + folder.string();
        return nullptr;
    }
    std::shared_ptr<EmmcDevice> d(new EmmcDevice(cfg, folder, false));
    // Registers are built from the configuration first, then overwritten by the saved EXT_CSD,
    // CSD, password, key, counter and protection groups.
    d->buildRegisters();
    try {
        // Only a full 512-byte EXT_CSD (1024 hex digits) replaces the built one; any other length
        // is ignored.
        if (extHex.size() == 1024)
            for (size_t i = 0; i < 512; ++i) d->ext_[i] = uint8_t(std::stoul(extHex.substr(2 * i, 2), nullptr, 16));
        // The device's own secrets and settings, kept as its non-volatile memory.
        if (auto it = kv.find("csd"); it != kv.end() && it->second.size() == 32) {
            const auto b = bytesOf(it->second);
            std::copy(b.begin(), b.end(), d->csd_.begin());
        }
        if (auto it = kv.find("password"); it != kv.end()) d->password_ = bytesOf(it->second);
        // The RPMB key must be 32 bytes (64 hex digits), or the device stays without a key.
        if (auto it = kv.find("rpmb_key"); it != kv.end() && it->second.size() == 64) {
            const auto b = bytesOf(it->second);
            d->rpmbKey_.emplace();
            std::copy(b.begin(), b.end(), d->rpmbKey_->begin());
        }
        if (auto it = kv.find("rpmb_counter"); it != kv.end()) d->rpmbCounter_ = uint32_t(std::stoul(it->second));
        if (auto it = kv.find("wp"); it != kv.end()) {
            std::istringstream groups(it->second);
            for (std::string item; groups >> item;) {
                unsigned area = 0, type = 0;
                unsigned long long group = 0;
                // Each item is area:group:type; malformed items and areas past 7 are skipped.
                if (std::sscanf(item.c_str(), "%u:%llu:%u", &area, &group, &type) == 3 && area < 8)
                    d->wp_[area][group] = uint8_t(type);
            }
        }
    } catch (...) {
        error = "Damaged eMMC device file in " + folder.string();
        return nullptr;
    }
    // A device with a saved password always opens locked, as after power-up.
    d->locked_ = !d->password_.empty();
    if (!d->openAreas(error)) return nullptr;
    return d;
}

bool EmmcDevice::saveState() const {
    std::ostringstream s;
    s << "user=" << cfg_.userBytes << "\nboot=" << int(cfg_.bootMult) << "\nrpmb=" << int(cfg_.rpmbMult) << "\n";
    for (int n = 0; n < 4; ++n) s << "gpp" << n + 1 << "=" << cfg_.gppMult[n] << "\n";
    s << "erased=" << (cfg_.erasedOnes ? "ff" : "00") << "\npnm=" << cfg_.pnm << "\n";
    if (isSd()) s << "sd=" << int(cfg_.sd) << "\nsd_locked=" << (cfg_.sdLocked ? 1 : 0) << "\n";
    s << "ext_csd=" << hexOf(ext_.data(), ext_.size()) << "\ncsd=" << hexOf(csd_.data(), csd_.size()) << "\n";
    if (!password_.empty()) s << "password=" << hexOf(password_.data(), password_.size()) << "\n";
    if (rpmbKey_) s << "rpmb_key=" << hexOf(rpmbKey_->data(), rpmbKey_->size()) << "\n";
    s << "rpmb_counter=" << rpmbCounter_ << "\nwp=";
    // Power-on protection is not saved because it lasts only until powerCycle.
    for (unsigned a = 0; a < 8; ++a)
        for (const auto& [g, type] : wp_[a])
            if (type != kWpPowerOn) s << a << ':' << g << ':' << int(type) << ' ';
    s << "\n";
    // The text goes to a temporary file that is renamed over the old one; a write that fails
    // returns before the rename, leaving the previous state file in place.
    const fs::path tmp = folder_ / (std::string(kStateFile) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << s.str();
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, folder_ / kStateFile, ec);
    return !ec;
}

void EmmcDevice::buildRegisters() {
    if (isSd()) return buildSdRegisters();
    // CID: maker, product name, serial and date.
    cid_.fill(0);
    // Fields are placed by their highest and lowest bit number, counted from 127 down.
    put(cid_, 127, 120, cfg_.mid);
    put(cid_, 113, 112, 1);  // BGA
    // The product name takes six characters, the first at bits 103..96; a shorter name is padded
    // with spaces and a longer one cut.
    for (unsigned i = 0; i < 6; ++i)
        put(cid_, 103 - 8 * i, 96 - 8 * i, uint8_t(i < cfg_.pnm.size() ? cfg_.pnm[i] : ' '));
    put(cid_, 55, 48, 0x10);
    put(cid_, 47, 16, cfg_.serial);
    put(cid_, 15, 8, cfg_.mdt);
    seal(cid_);
    buildCsd();
    buildExtCsd();
}

void EmmcDevice::buildCsd() {
    // CSD: a sector-addressed device says C_SIZE = 0xFFF; a small one its real size.
    csd_.fill(0);
    put(csd_, 127, 126, 3);
    put(csd_, 125, 122, 4);
    put(csd_, 119, 112, 0x27);
    put(csd_, 111, 104, 1);
    put(csd_, 103, 96, 0x32);
    put(csd_, 95, 84, 0x8F5);
    put(csd_, 83, 80, 9);
    uint64_t cSize = 0xFFF;
    unsigned mult = 7;
    // Byte addressing needs the real size, so C_SIZE and the multiplier come from the 512-byte
    // block count.
    if (!sectorAddressed()) {
        // The smallest multiplier whose C_SIZE fits in 12 bits.
        const uint64_t blocks = cfg_.userBytes / 512;
        mult = 0;
        while (mult < 7 && blocks / (uint64_t(1) << (mult + 2)) > 4096) ++mult;
        cSize = blocks / (uint64_t(1) << (mult + 2)) - 1;
    }
    put(csd_, 73, 62, cSize);
    put(csd_, 49, 47, mult);
    put(csd_, 46, 42, 31);
    put(csd_, 41, 37, 31);
    put(csd_, 36, 32, 15);
    put(csd_, 31, 31, 1);
    put(csd_, 28, 26, 2);
    put(csd_, 25, 22, 9);
    seal(csd_);
}

void EmmcDevice::buildExtCsd() {
    ext_.fill(0);
    const uint64_t sectors = cfg_.userBytes / 512;
    // The user area's sector count goes into bytes 212..215, low byte first.
    for (int i = 0; i < 4; ++i) ext_[212 + i] = uint8_t(sectors >> (8 * i));
    ext_[226] = cfg_.bootMult;
    ext_[168] = cfg_.rpmbMult;
    for (int n = 0; n < 4; ++n)
        for (int b = 0; b < 3; ++b) ext_[143 + 3 * n + b] = uint8_t(cfg_.gppMult[n] >> (8 * b));
    ext_[221] = cfg_.hcWpGrpSize;
    ext_[224] = cfg_.hcEraseGrpSize;
    ext_[181] = cfg_.erasedOnes ? 1 : 0;
    ext_[192] = cfg_.extCsdRev;
    ext_[196] = cfg_.deviceType;
    ext_[184] = 1;
    ext_[160] = 7;
    // Bit 0 of byte 155 is the completion flag that doSwitch and powerCycle test; a configuration
    // that already has GP areas starts completed.
    ext_[155] = std::any_of(cfg_.gppMult.begin(), cfg_.gppMult.end(), [](uint32_t m) { return m != 0; }) ? 1 : 0;
    ext_[199] = 1;
    ext_[223] = 1;
    ext_[230] = 1;
    ext_[241] = 10;
    ext_[267] = 1;
    ext_[268] = 1;
    ext_[269] = 1;
    ext_[228] = 1;  // boot information
    const char fw[] = "VPROG001";
    // The firmware string is stored reversed, so byte 254 holds its last character.
    for (int i = 0; i < 8; ++i) ext_[254 + i] = uint8_t(fw[7 - i]);
}

bool EmmcDevice::openAreas(std::string& error) {
    const uint8_t erased = cfg_.erasedOnes ? 0xFF : 0x00;
    for (unsigned a = 0; a < 8; ++a) {
        const uint64_t size = areaSize(a);
        // Areas of size zero get no file, and area() returns null for them.
        if (size == 0) continue;
        areas_[a] = std::make_unique<AreaFile>(folder_ / kAreaFiles[a], size, erased);
        if (!areas_[a]->ok()) {
            error = "Cannot open " + (folder_ / kAreaFiles[a]).string();
            return false;
        }
    }
    return true;
}

std::array<uint8_t, 16> EmmcDevice::cidWire() const { return wire(cid_); }
std::array<uint8_t, 16> EmmcDevice::csdWire() const { return wire(csd_); }

uint32_t EmmcDevice::ocr() const {
    // Within each kind the two answers differ only in bit 30, which follows sectorAddressed; the
    // SD and eMMC answers differ in bit 7.
    if (isSd()) return sectorAddressed() ? 0xC0FF8000u : 0x80FF8000u;
    return sectorAddressed() ? 0xC0FF8080u : 0x80FF8080u;
}

bool EmmcDevice::sectorAddressed() const {
    if (isSd()) return cfg_.sd == SdKind::V2High;
    uint64_t total = cfg_.userBytes;
    // Boot and RPMB areas do not count. User plus GP above 2 GiB makes the device sector
    // addressed, so 2 GiB of user plus a 4 MiB GP area does.
    for (unsigned a = 4; a < 8; ++a) total += areaSize(a);
    return total > (2ull << 30);
}

void EmmcDevice::powerCycle() {
    // Partitioning completed before this power cycle takes effect now; a refused one leaves the
    // sizes as they were.
    if (ext_[155] & 1) (void)applyPartitioning();
    ext_[179] &= 0xF8;  // back to the User area
    ext_[175] = 0;      // ERASE_GROUP_DEF does not survive power
    ext_[171] &= 0xD2;  // the enables of power-on and permanent protection (bits 0, 2, 3) last one power-up
    // Power-on groups are dropped here; temporary and permanent groups stay.
    for (auto& groups : wp_)
        std::erase_if(groups, [](const auto& g) { return g.second == kWpPowerOn; });
    // Pending errors, lock state, block length, a pending RPMB answer and the SD setup flags
    // return to their power-up values.
    status_ = 0;
    locked_ = !password_.empty();
    blockLength_ = 512;
    rpmbPending_.reset();
    sdAcmd41_ = 0;
    sdAppCommand_ = false;
}

// The partition fields written before PARTITION_SETTING_COMPLETED take
// effect now: the GP areas get their sizes and the User area gives them up.
bool EmmcDevice::applyPartitioning() {
    std::array<uint32_t, 4> mult{};
    for (int n = 0; n < 4; ++n)
        mult[n] = uint32_t(ext_[143 + 3 * n]) | uint32_t(ext_[144 + 3 * n]) << 8 | uint32_t(ext_[145 + 3 * n]) << 16;
    // Nothing to do when the host wrote the sizes the device already has.
    if (mult == cfg_.gppMult) return true;
    // One GP unit is hcWpGrpSize × hcEraseGrpSize × 512 KiB. With both at 1 that is 512 KiB, so 8
    // MiB of user and a new GP1 multiplier of 4 leave 6 MiB of user.
    const uint64_t unit = uint64_t(cfg_.hcWpGrpSize) * cfg_.hcEraseGrpSize * 512 * KiB;
    uint64_t before = 0, after = 0;
    for (int n = 0; n < 4; ++n) {
        before += cfg_.gppMult[n] * unit;
        after += mult[n] * unit;
    }
    // The space to share is the current user area plus the current GP areas.
    const uint64_t total = cfg_.userBytes + before;
    if (after >= total) return false;  // refused when [155] was written; kept safe here
    cfg_.gppMult = mult;
    cfg_.userBytes = total - after;
    // CSD is rebuilt for the new user size but keeps byte 1, the host-writable bits. EXT_CSD stays
    // as written except for the refreshed sector count.
    const uint8_t csdSettings = csd_[1];
    const auto keepExt = ext_;
    buildCsd();
    csd_[1] = csdSettings;
    seal(csd_);
    ext_ = keepExt;
    const uint64_t sectors = cfg_.userBytes / 512;
    for (int i = 0; i < 4; ++i) ext_[212 + i] = uint8_t(sectors >> (8 * i));
    std::string error;
    // Only the user and GP files are reopened; boot and RPMB keep their size, and ftruncate keeps
    // each file's start while cutting or extending its end.
    for (unsigned a = 0; a < 8; ++a)
        if (a == 0 || a >= 4) areas_[a].reset();
    const uint8_t erased = cfg_.erasedOnes ? 0xFF : 0x00;
    for (unsigned a = 0; a < 8; ++a) {
        if (!(a == 0 || a >= 4) || areaSize(a) == 0) continue;
        areas_[a] = std::make_unique<AreaFile>(folder_ / kAreaFiles[a], areaSize(a), erased);
    }
    return saveState();
}

uint64_t EmmcDevice::areaSize(unsigned a) const {
    // An SD card has only the user area.
    if (isSd()) return a == 0 ? cfg_.userBytes : 0;
    switch (a) {
        case 0: return cfg_.userBytes;
        case 1:
        // Boot and RPMB sizes are multiples of 128 KiB, and both boot areas get the same size.
        case 2: return uint64_t(cfg_.bootMult) * 128 * KiB;
        case 3: return uint64_t(cfg_.rpmbMult) * 128 * KiB;
        default:
            return a < 8 ? uint64_t(cfg_.gppMult[a - 4]) * cfg_.hcWpGrpSize * cfg_.hcEraseGrpSize * 512 * KiB : 0;
    }
}

AreaFile* EmmcDevice::area(unsigned a) { return a < 8 ? areas_[a].get() : nullptr; }

uint32_t EmmcDevice::takeStatus() {
    const uint32_t s = status();
    status_ = 0;  // error bits clear once reported
    return s;
}

// SWITCH: access mode in bits 25..24 (1 set bits, 2 clear bits, 3 write
// byte), index in 23..16, value in 15..8. Only the bytes a host may change
// change; anything else, or a partition the device does not have, is a
// SWITCH_ERROR the next status shows.
uint32_t EmmcDevice::doSwitch(uint32_t arg) {
    // The R1 answer is the status from before the switch; a failure shows only in the next status.
    const uint32_t before = status();
    // Example: arg 0x03B30100 is mode 3, index 0xB3 = 179, value 1, a plain write that selects
    // area 1.
    const unsigned mode = (arg >> 24) & 3, index = (arg >> 16) & 0xFF, value = (arg >> 8) & 0xFF;
    static constexpr unsigned kWritable[] = {175, 179, 177, 162, 171, 173};
    // The partition fields, writable only until the setting is completed.
    const bool partitionField = (index >= 136 && index <= 156) || index == 52 || index == 53 || index == 167;
    // Byte 155 is itself a partition field, so once its bit 0 is set it can no longer be written
    // and completion cannot be undone.
    const bool writable = std::find(std::begin(kWritable), std::end(kWritable), index) != std::end(kWritable) ||
                          (partitionField && !(ext_[155] & 1));
    if (mode == 0 || locked_ || !writable) {
        status_ |= r1::SwitchError;
        return before;
    }
    if (index == 155 && (value & 1)) {
        // Completing needs ERASE_GROUP_DEF and GP sizes the User area can give.
        const uint64_t unit = uint64_t(cfg_.hcWpGrpSize) * cfg_.hcEraseGrpSize * 512 * KiB;
        uint64_t want = 0, have = cfg_.userBytes;
        for (int n = 0; n < 4; ++n) {
            want += (uint64_t(ext_[143 + 3 * n]) | uint64_t(ext_[144 + 3 * n]) << 8 |
                     uint64_t(ext_[145 + 3 * n]) << 16) * unit;
            have += cfg_.gppMult[n] * unit;
        }
        // Example: with ERASE_GROUP_DEF set, 8 MiB of user, no GP and a 512 KiB unit allow GP
        // multipliers totalling at most 15; 16 would leave no user area and is refused.
        if (!(ext_[175] & 1) || want >= have) {
            status_ |= r1::SwitchError;
            return before;
        }
    }
    uint8_t next = ext_[index];
    if (mode == 1) next |= uint8_t(value);
    if (mode == 2) next &= uint8_t(~value);
    if (mode == 3) next = uint8_t(value);
    // Selecting an area the device lacks is refused, such as value 1 on a device with boot
    // multiplier 0.
    if (index == 179 && areaSize(next & 7) == 0) {
        status_ |= r1::SwitchError;
        return before;
    }
    ext_[index] = next;
    // Bytes 179 and 175 are not saved because powerCycle resets them; everything else, pending
    // partition fields included, is kept for open.
    if (index != 179 && index != 175) (void)saveState();
    return before;
}

uint32_t EmmcDevice::command(unsigned index, uint32_t arg) {
    switch (index) {
        case 6: return doSwitch(arg);
        case 13: return takeStatus();
        case 16: {
            const uint32_t s = status();
            // Block lengths outside 1..512 raise OUT_OF_RANGE and leave the old length.
            if (arg == 0 || arg > 512) status_ |= r1::OutOfRange;
            else blockLength_ = arg;
            return s;
        }
        case 23: return status();
        case 28:
        case 29: {
            const uint32_t s = status();
            const unsigned a = access();
            // The argument is a byte address on small devices and a 512-byte sector number on
            // sector-addressed ones.
            const uint64_t at = uint64_t(arg) * (sectorAddressed() ? 512 : 1);
            // Only user and GP areas carry group protection; a locked device answers
            // ILLEGAL_COMMAND instead.
            if (locked_ || !(a == 0 || a >= 4) || at >= areaSize(a)) {
                status_ |= locked_ ? r1::IllegalCommand : r1::OutOfRange;
                return s;
            }
            const uint64_t g = at / wpGroupBytes();
            const uint8_t now = groupProtection(a, g);
            if (index == 29) {
                // CMD29 lifts only temporary protection; power-on and permanent groups stay.
                if (now == kWpTemporary) wp_[a].erase(g);
            } else {
                const uint8_t userWp = ext_[171];
                // USER_WP bit 2 asks for permanent protection, bit 0 for power-on, neither for
                // temporary; bits 4 and 3 then forbid those two kinds.
                const uint8_t type = (userWp & 0x04) ? kWpPermanent : (userWp & 0x01) ? kWpPowerOn : kWpTemporary;
                if ((type == kWpPermanent && (userWp & 0x10)) || (type == kWpPowerOn && (userWp & 0x08))) {
                    status_ |= r1::WpViolation;
                    return s;
                }
                if (now < type) wp_[a][g] = type;  // protection only ever tightens
            }
            (void)saveState();
            return s;
        }
        // Any other command raises ILLEGAL_COMMAND, and the returned status already shows it.
        default: status_ |= r1::IllegalCommand; return status();
    }
}

// Write-protect groups are the same size as a GP unit.
uint64_t EmmcDevice::wpGroupBytes() const { return uint64_t(cfg_.hcWpGrpSize) * cfg_.hcEraseGrpSize * 512 * KiB; }

uint8_t EmmcDevice::groupProtection(unsigned a, uint64_t group) const {
    // Zero means unprotected, also for a group with no entry.
    if (a >= 8) return 0;
    const auto it = wp_[a].find(group);
    return it == wp_[a].end() ? 0 : it->second;
}

uint64_t EmmcDevice::writeProtectBits(unsigned index, uint32_t arg) {
    const unsigned a = access();
    // Reporting starts at the group holding the address; groups past the area's end read as 0.
    const uint64_t first = uint64_t(arg) * (sectorAddressed() ? 512 : 1) / wpGroupBytes();
    const uint64_t groups = areaSize(a) / wpGroupBytes();
    if (!(a == 0 || a >= 4) || first >= groups) {
        status_ |= r1::OutOfRange;
        return 0;
    }
    uint64_t v = 0;
    for (uint64_t k = 0; k < 32 && first + k < groups; ++k) {
        const uint8_t p = groupProtection(a, first + k);
        // CMD30 gives one bit per group, and any other index two bits holding the protection type:
        // out of 32 groups, protected groups 0 and 2 give 0b101 for CMD30.
        if (index == 30)
            v |= uint64_t(p != 0) << k;
        else
            v |= uint64_t(p) << (2 * k);
    }
    return v;
}

bool EmmcDevice::writeProtected(uint64_t at, uint64_t length) const {
    // TMP_WRITE_PROTECT (bit 12) and PERM_WRITE_PROTECT (bit 13) protect the whole device.
    if (csd_[1] & 0x30) return true;
    const unsigned a = access();
    if (a >= 8 || wp_[a].empty() || length == 0) return false;
    // A zero length touches no group. The groups checked run from the one holding at to the one
    // holding the last byte: with 2 MiB groups, 2 MiB at 3 MiB covers groups 1 and 2.
    const uint64_t group = wpGroupBytes();
    for (uint64_t g = at / group; g <= (at + length - 1) / group; ++g)
        if (groupProtection(a, g)) return true;
    return false;
}

bool EmmcDevice::read(uint64_t at, std::span<uint8_t> out) {
    if (locked_) {
        status_ |= r1::Locked | r1::IllegalCommand;
        return false;
    }
    AreaFile* a = area(access());
    // The range must lie inside the selected area, checked without overflow.
    if (!a || at > a->size() || out.size() > a->size() - at) {
        status_ |= r1::OutOfRange;
        return false;
    }
    return a->read(at, out);
}

bool EmmcDevice::write(uint64_t at, std::span<const uint8_t> in) {
    if (locked_) {
        status_ |= r1::Locked | r1::IllegalCommand;
        return false;
    }
    AreaFile* a = area(access());
    if (!a || at > a->size() || in.size() > a->size() - at) {
        status_ |= r1::OutOfRange;
        return false;
    }
    // Any protected group in the range refuses the whole write, and nothing is written.
    if (writeProtected(at, in.size())) {
        status_ |= r1::WpViolation;
        return false;
    }
    return a->write(at, in);
}

uint64_t EmmcDevice::eraseGroupBytes() const {
    if (ext_[175] & 1) return uint64_t(cfg_.hcEraseGrpSize) * 512 * KiB;
    // Without ERASE_GROUP_DEF the group is 32 × 32 × 512 bytes, which is 512 KiB.
    return 32ull * 32 * 512;  // ERASE_GRP_SIZE and ERASE_GRP_MULT of the CSD
}

bool EmmcDevice::erase(uint64_t start, uint64_t end) {
    if (locked_) {
        status_ |= r1::Locked | r1::IllegalCommand;
        return false;
    }
    AreaFile* a = area(access());
    // end is inclusive, the last byte to erase, so it must lie inside the area.
    if (!a || end < start || end >= a->size()) {
        status_ |= r1::OutOfRange;
        return false;
    }
    // Erase works on whole groups; protected groups are left as they are.
    const uint64_t g = eraseGroupBytes();
    // The range grows out to whole groups: with 512 KiB groups, start 100 KiB and end 600 KiB
    // erase from 0 to 1 MiB, cut at the area's end.
    const uint64_t from = start / g * g, to = std::min(a->size(), (end / g + 1) * g);
    // Any protected group in the grown range refuses the whole erase.
    if (writeProtected(from, to - from)) {
        status_ |= r1::WpViolation;
        return false;
    }
    return a->erase(from, to - from);
}

// CMD27: only the writable bits 15..8 may change, the CRC must match, and
// the one-time bits (15, 14, 13, 11, 10) never go back to 0.
bool EmmcDevice::programCsd(std::span<const uint8_t, 16> w) {
    std::array<uint8_t, 16> next{};
    // The host's block arrives in wire order; reversing it gives the storage order csd_ uses.
    for (size_t i = 0; i < 16; ++i) next[i] = w[15 - i];
    const auto wireNext = wire(next);
    constexpr uint8_t kOtp = 0xEC;
    // Only byte 1 (bits 15..8) may differ. The CRC is checked against the new content, and seal
    // recomputes it afterwards.
    const bool sameElsewhere = std::equal(next.begin() + 2, next.end(), csd_.begin() + 2);
    const bool crcOk = (crc7(wireNext.data(), 15) << 1 | 1) == next[0];
    // Every one-time bit set now must stay set in the new value.
    const bool otpKept = (csd_[1] & kOtp & ~next[1]) == 0;
    // CD_PERM_WP_DIS (USER_WP bit 6) stops PERM_WRITE_PROTECT from being set.
    const bool permAllowed = !((next[1] & 0x20) && !(csd_[1] & 0x20) && (ext_[171] & 0x40));
    if (locked_ || !sameElsewhere || !crcOk || !otpKept || !permAllowed) {
        status_ |= r1::CsdOverwrite;
        return false;
    }
    csd_[1] = next[1];
    seal(csd_);
    return saveState();
}

void EmmcDevice::wipeAll() {
    for (unsigned a = 0; a < 8; ++a)
        if (areas_[a]) (void)areas_[a]->erase(0, areas_[a]->size());
    for (unsigned a = 0; a < 8; ++a)
        std::erase_if(wp_[a], [](const auto& g) { return g.second != kWpPermanent; });
}

// CMD42: flags in byte 0 (bit 0 set, bit 1 clear, bit 2 lock, bit 3 erase),
// PWD_LEN in byte 1, the password bytes after it.
void EmmcDevice::lockCommand(std::span<const uint8_t> block) {
    auto failed = [&] { status_ |= r1::LockUnlockFailed; };
    if (block.empty()) return failed();
    const uint8_t flags = block[0];
    if (flags & 0x08) {
        // Forced erase: only while locked, never past permanent protection.
        bool permanent = (csd_[1] & 0x20) != 0;
        for (const auto& groups : wp_)
            for (const auto& g : groups) permanent = permanent || g.second == kWpPermanent;
        // A forced erase must carry only the flag byte.
        if (!locked_ || permanent || block.size() != 1) return failed();
        wipeAll();
        password_.clear();
        locked_ = false;
        (void)saveState();
        return;
    }
    if (block.size() < 2) return failed();
    const size_t len = block[1];
    // Setting takes the current password followed by the new one, so the field can reach 32 bytes;
    // a length beyond the block fails.
    if (len > 32 || block.size() < 2 + len) return failed();
    const std::vector<uint8_t> given(block.begin() + 2, block.begin() + 2 + long(len));
    const auto startsWithCurrent = [&] {
        // With no current password, every given value starts with it.
        return given.size() >= password_.size() && std::equal(password_.begin(), password_.end(), given.begin());
    };
    if (flags & 0x01) {
        // Set: the current password (none when unset) followed by the new one.
        if ((ext_[171] & 0x80) || !startsWithCurrent()) return failed();
        // Example: current ab and given abxyz make xyz the new password; the new part must be 1 to
        // 16 bytes.
        std::vector<uint8_t> next(given.begin() + long(password_.size()), given.end());
        if (next.empty() || next.size() > 16) return failed();
        password_ = std::move(next);
        // Setting with the lock flag locks at once; otherwise the lock state stays as it was.
        if (flags & 0x04) locked_ = true;
        (void)saveState();
        return;
    }
    // Clear, lock and unlock need the exact password, so a device without one cannot be locked
    // here.
    if (password_.empty() || given != password_) return failed();
    if (flags & 0x02) {
        password_.clear();
        locked_ = false;
        (void)saveState();
        return;
    }
    // With the right password the lock flag alone decides: set locks, clear unlocks.
    locked_ = (flags & 0x04) != 0;
}

// --- RPMB --------------------------------------------------------------------------------

namespace {
namespace rpmb {
// Byte offsets within an RPMB frame; the MAC covers everything from Data to the frame's end.
constexpr size_t Mac = 196, Data = 228, Nonce = 484, Counter = 500, Address = 504, Count = 506, Result = 508,
                 Request = 510;
constexpr uint16_t KeyProgram = 1, CounterRead = 2, Write = 3, Read = 4, ResultRead = 5;
constexpr uint16_t OkResult = 0, General = 1, AuthFailure = 2, CounterFailure = 3, AddressFailure = 4, NoKey = 7,
                   Expired = 0x80;
}  // namespace rpmb

// HMAC-SHA256 with the device key over the frame from the data field onward.
std::array<uint8_t, 32> frameMac(const std::array<uint8_t, 32>& key, const uint8_t* frame) {
    std::array<uint8_t, 32> mac{};
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), frame + rpmb::Data, EmmcDevice::kFrame - rpmb::Data, mac.data(),
         &len);
    return mac;
}
}  // namespace

void EmmcDevice::rpmbRequest(std::span<const uint8_t, kFrame> f) {
    // The whole answer frame is built now, and rpmbResponse hands it out later.
    std::array<uint8_t, kFrame> r{};
    const uint16_t request = be16(&f[rpmb::Request]);
    // An answer's type is 0x0100 plus the request type; the nonce is copied back unchanged.
    putBe16(&r[rpmb::Request], uint16_t(0x0100 + request));
    std::copy_n(&f[rpmb::Nonce], 16, &r[rpmb::Nonce]);
    uint16_t result = rpmb::OkResult;
    // RPMB is addressed in 256-byte blocks.
    const uint64_t blocks = areaSize(3) / 256;
    auto sign = [&] {
        if (rpmbKey_) {
            const auto mac = frameMac(*rpmbKey_, r.data());
            std::copy(mac.begin(), mac.end(), &r[rpmb::Mac]);
        }
    };
    switch (request) {
        case rpmb::KeyProgram:
            // Only a device without a key accepts one; the key is taken from the frame's MAC
            // field.
            if (rpmbKey_) {
                result = rpmb::General;
            } else {
                rpmbKey_.emplace();
                std::copy_n(&f[rpmb::Mac], 32, rpmbKey_->begin());
                (void)saveState();
            }
            break;
        case rpmb::CounterRead:
            if (!rpmbKey_) result = rpmb::NoKey;
            break;
        case rpmb::Write: {
            const uint16_t address = be16(&f[rpmb::Address]), count = be16(&f[rpmb::Count]);
            putBe16(&r[rpmb::Address], address);
            // Checks run in this order: key present, counter not exhausted, MAC, counter equal to
            // the device's, a single block inside the area, then the write itself; only full
            // success advances the counter.
            if (!rpmbKey_) {
                result = rpmb::NoKey;
            } else if (rpmbCounter_ == 0xFFFFFFFFu) {
                result = rpmb::General | rpmb::Expired;
            } else if (!std::equal(&f[rpmb::Mac], &f[rpmb::Mac] + 32, frameMac(*rpmbKey_, f.data()).begin())) {
                result = rpmb::AuthFailure;
            } else if (be32(&f[rpmb::Counter]) != rpmbCounter_) {
                result = rpmb::CounterFailure;
            } else if (count != 1 || address >= blocks) {
                result = rpmb::AddressFailure;
            } else if (!areas_[3] || !areas_[3]->write(uint64_t(address) * 256, f.subspan(rpmb::Data, 256))) {
                result = 5;
            } else {
                ++rpmbCounter_;
                (void)saveState();
            }
            break;
        }
        case rpmb::Read: {
            const uint16_t address = be16(&f[rpmb::Address]);
            putBe16(&r[rpmb::Address], address);
            putBe16(&r[rpmb::Count], 1);
            // A read needs a key but no MAC from the host.
            if (!rpmbKey_)
                result = rpmb::NoKey;
            else if (address >= blocks)
                result = rpmb::AddressFailure;
            else if (!areas_[3] || !areas_[3]->read(uint64_t(address) * 256, std::span<uint8_t>(&r[rpmb::Data], 256)))
                result = 6;
            break;
        }
        case rpmb::ResultRead:
            // The answer to the write before it, which is kept as it was.
            if (rpmbPending_ && be16(&(*rpmbPending_)[rpmb::Request]) != 0x0100 + rpmb::Read &&
                be16(&(*rpmbPending_)[rpmb::Request]) != 0x0100 + rpmb::CounterRead)
                return;
            // Without a write or key-programming answer pending, a result read itself fails with a
            // general result.
            result = rpmb::General;
            break;
        default: result = rpmb::General; break;
    }
    // Once the counter reaches 0xFFFFFFFF, every answer carries the expired flag.
    if (rpmbKey_ && rpmbCounter_ == 0xFFFFFFFFu) result |= rpmb::Expired;
    putBe32(&r[rpmb::Counter], rpmbKey_ ? rpmbCounter_ : 0);
    putBe16(&r[rpmb::Result], result);
    // The key-programming answer is never signed; the others are signed only when a key exists.
    if (request != rpmb::KeyProgram) sign();
    // The answer waits for rpmbResponse and is replaced by the next request.
    rpmbPending_ = r;
}

std::array<uint8_t, EmmcDevice::kFrame> EmmcDevice::rpmbResponse() {
    // Fetching the answer consumes it; a second fetch, or one with no request before it, gets a
    // general-failure frame.
    if (rpmbPending_) {
        auto r = *rpmbPending_;
        rpmbPending_.reset();
        return r;
    }
    std::array<uint8_t, kFrame> r{};
    putBe16(&r[rpmb::Result], rpmb::General);
    return r;
}

uint64_t EmmcDevice::bytesOnDisk() const {
    uint64_t n = 0;
    for (const auto& a : areas_)
        if (a) n += a->allocated();
    return n;
}

}  // namespace brenvo::vprog
