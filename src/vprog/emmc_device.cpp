#include "vprog/emmc_device.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <sstream>

namespace brenvo::vprog {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t KiB = 1024;
constexpr size_t kChunk = 64 * 1024;
const char* const kAreaFiles[8] = {"user.img", "boot1.img", "boot2.img", "rpmb.img",
                                   "gpp1.img", "gpp2.img",  "gpp3.img",  "gpp4.img"};
constexpr const char* kStateFile = "emmc-device.txt";

uint8_t crc7(const uint8_t* p, size_t n) {
    uint8_t crc = 0;
    for (size_t k = 0; k < n; ++k)
        for (int i = 7; i >= 0; --i) {
            const bool top = ((crc >> 6) & 1u) ^ ((p[k] >> i) & 1u);
            crc = uint8_t((crc << 1) & 0x7F);
            if (top) crc ^= 0x09;
        }
    return crc;
}

void put(std::array<uint8_t, 16>& r, unsigned hi, unsigned lo, uint64_t v) {
    for (unsigned b = lo; b <= hi; ++b) {
        const uint8_t m = uint8_t(1u << (b % 8));
        if ((v >> (b - lo)) & 1u)
            r[b / 8] |= m;
        else
            r[b / 8] &= uint8_t(~m);
    }
}

std::array<uint8_t, 16> wire(const std::array<uint8_t, 16>& r) {
    std::array<uint8_t, 16> w{};
    for (size_t i = 0; i < 16; ++i) w[i] = r[15 - i];
    return w;
}

void seal(std::array<uint8_t, 16>& r) {
    const auto w = wire(r);
    r[0] = uint8_t(crc7(w.data(), 15) << 1 | 1);
}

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
    if (at > size_ || out.size() > size_ - at) return false;
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(at + done));
        if (n <= 0) return false;
        done += size_t(n);
    }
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
        const size_t n = std::min(kChunk - size_t((at + off) % kChunk), in.size() - off);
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
    if (first >= last) return zero(at, at + length);
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(first), off_t(last - first)) != 0)
        if (!zero(first, last)) return false;
    return zero(at, first) && zero(last, at + length);
}

uint64_t AreaFile::allocated() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return 0;
    return uint64_t(st.st_blocks) * 512;
}

// --- EmmcDevice --------------------------------------------------------------------------

EmmcDevice::EmmcDevice(const EmmcConfig& cfg, fs::path folder, bool owned)
    : cfg_(cfg), folder_(std::move(folder)), owned_(owned) {}

EmmcDevice::~EmmcDevice() {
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
    const bool owned = folder.empty();
    fs::path where = owned ? privateFolder() : folder;
    std::error_code ec;
    fs::create_directories(where, ec);
    // A fresh device: whatever an earlier one left in the folder goes.
    for (const char* f : kAreaFiles) fs::remove(where / f, ec);
    std::shared_ptr<EmmcDevice> d(new EmmcDevice(cfg, where, owned));
    d->buildRegisters();
    if (!d->openAreas(error) || !d->saveState()) {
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
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    try {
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
    d->buildRegisters();
    if (extHex.size() == 1024)
        for (size_t i = 0; i < 512; ++i) d->ext_[i] = uint8_t(std::stoul(extHex.substr(2 * i, 2), nullptr, 16));
    if (!d->openAreas(error)) return nullptr;
    return d;
}

bool EmmcDevice::saveState() const {
    std::ostringstream s;
    s << "user=" << cfg_.userBytes << "\nboot=" << int(cfg_.bootMult) << "\nrpmb=" << int(cfg_.rpmbMult) << "\n";
    for (int n = 0; n < 4; ++n) s << "gpp" << n + 1 << "=" << cfg_.gppMult[n] << "\n";
    s << "erased=" << (cfg_.erasedOnes ? "ff" : "00") << "\npnm=" << cfg_.pnm << "\n";
    if (isSd()) s << "sd=" << int(cfg_.sd) << "\nsd_locked=" << (cfg_.sdLocked ? 1 : 0) << "\n";
    s << "ext_csd=";
    static const char* hx = "0123456789abcdef";
    for (uint8_t b : ext_) s << hx[b >> 4] << hx[b & 15];
    s << "\n";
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
    put(cid_, 127, 120, cfg_.mid);
    put(cid_, 113, 112, 1);  // BGA
    for (unsigned i = 0; i < 6; ++i)
        put(cid_, 103 - 8 * i, 96 - 8 * i, uint8_t(i < cfg_.pnm.size() ? cfg_.pnm[i] : ' '));
    put(cid_, 55, 48, 0x10);
    put(cid_, 47, 16, cfg_.serial);
    put(cid_, 15, 8, cfg_.mdt);
    seal(cid_);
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
    // EXT_CSD.
    ext_.fill(0);
    const uint64_t sectors = cfg_.userBytes / 512;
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
    for (int i = 0; i < 8; ++i) ext_[254 + i] = uint8_t(fw[7 - i]);
}

bool EmmcDevice::openAreas(std::string& error) {
    const uint8_t erased = cfg_.erasedOnes ? 0xFF : 0x00;
    for (unsigned a = 0; a < 8; ++a) {
        const uint64_t size = areaSize(a);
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
    if (isSd()) return sectorAddressed() ? 0xC0FF8000u : 0x80FF8000u;
    return sectorAddressed() ? 0xC0FF8080u : 0x80FF8080u;
}

void EmmcDevice::powerCycle() {
    ext_[179] &= 0xF8;  // back to the User area
    ext_[175] = 0;      // ERASE_GROUP_DEF does not survive power
    status_ = 0;
    sdAcmd41_ = 0;
    sdAppCommand_ = false;
}

uint64_t EmmcDevice::areaSize(unsigned a) const {
    if (isSd()) return a == 0 ? cfg_.userBytes : 0;
    switch (a) {
        case 0: return cfg_.userBytes;
        case 1:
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
    const uint32_t before = status();
    const unsigned mode = (arg >> 24) & 3, index = (arg >> 16) & 0xFF, value = (arg >> 8) & 0xFF;
    static constexpr unsigned kWritable[] = {175, 179, 177, 162, 167, 171, 173};
    if (mode == 0 || std::find(std::begin(kWritable), std::end(kWritable), index) == std::end(kWritable)) {
        status_ |= r1::SwitchError;
        return before;
    }
    uint8_t next = ext_[index];
    if (mode == 1) next |= uint8_t(value);
    if (mode == 2) next &= uint8_t(~value);
    if (mode == 3) next = uint8_t(value);
    if (index == 179 && areaSize(next & 7) == 0) {
        status_ |= r1::SwitchError;
        return before;
    }
    ext_[index] = next;
    if (index != 179 && index != 175) (void)saveState();
    return before;
}

uint32_t EmmcDevice::command(unsigned index, uint32_t arg) {
    switch (index) {
        case 6: return doSwitch(arg);
        case 13: return takeStatus();
        case 16:
        case 23: return status();
        default: status_ |= r1::IllegalCommand; return status();
    }
}

bool EmmcDevice::writeProtected(uint64_t at, uint64_t length) const {
    if (access() != 0 || protectedGroups_.empty()) return false;
    const uint64_t group = uint64_t(cfg_.hcWpGrpSize) * cfg_.hcEraseGrpSize * 512 * KiB;
    for (uint64_t g : protectedGroups_)
        if (at < (g + 1) * group && at + length > g * group) return true;
    return false;
}

bool EmmcDevice::read(uint64_t at, std::span<uint8_t> out) {
    AreaFile* a = area(access());
    if (!a || at > a->size() || out.size() > a->size() - at) {
        status_ |= r1::OutOfRange;
        return false;
    }
    return a->read(at, out);
}

bool EmmcDevice::write(uint64_t at, std::span<const uint8_t> in) {
    AreaFile* a = area(access());
    if (!a || at > a->size() || in.size() > a->size() - at) {
        status_ |= r1::OutOfRange;
        return false;
    }
    if (writeProtected(at, in.size())) {
        status_ |= r1::WpViolation;
        return false;
    }
    return a->write(at, in);
}

uint64_t EmmcDevice::eraseGroupBytes() const {
    if (ext_[175] & 1) return uint64_t(cfg_.hcEraseGrpSize) * 512 * KiB;
    return 32ull * 32 * 512;  // ERASE_GRP_SIZE and ERASE_GRP_MULT of the CSD
}

bool EmmcDevice::erase(uint64_t start, uint64_t end) {
    AreaFile* a = area(access());
    if (!a || end < start || end >= a->size()) {
        status_ |= r1::OutOfRange;
        return false;
    }
    // Erase works on whole groups; protected groups are left as they are.
    const uint64_t g = eraseGroupBytes();
    const uint64_t from = start / g * g, to = std::min(a->size(), (end / g + 1) * g);
    if (writeProtected(from, to - from)) {
        status_ |= r1::WpViolation;
        return false;
    }
    return a->erase(from, to - from);
}

uint64_t EmmcDevice::bytesOnDisk() const {
    uint64_t n = 0;
    for (const auto& a : areas_)
        if (a) n += a->allocated();
    return n;
}

}  // namespace brenvo::vprog
