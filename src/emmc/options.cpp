/*
 * Holds the program options: area names, the bilingual check-box texts, the defaults, the range
 * tables, and the byte block the options are saved in. Boxes are one byte each, addressed by box::
 * indexes. The erase and blank-check groups are reached through eraseBoxOffset, which maps an area
 * to its place in those groups. encodeOptions and decodeOptions share one layout: the boxes, then
 * nine setting bytes, a layout mark at 56, the RPMB counter at 60, and 17-byte part entries from
 * 64. layOutParts derives the part bounds from partSize.
 */
#include "emmc/options.h"

#include <algorithm>
#include <cctype>

#include "common/le.h"

namespace brenvo::emmc {

namespace {
// Indexed by the Area value, so this order has to match the enum; areaName and areaFromName both
// rely on it.
constexpr const char* kAreaNames[] = {"BOOT1", "BOOT2", "RPMB", "GPP1", "GPP2", "GPP3", "GPP4", "USER"};

// Indexed by box:: number; the entries with two empty strings hold places that have no text.
constexpr Msg kBoxes[box::kCount] = {
    {"读取全部并保存为一键克隆工程", "Read all and Save to ONE_KEY_GHOST project"},
    {"读取成功后另存为工程文件", "Save As a Project File When Reading Successed"},
    {"编程或读取后校验", "Verify After Programming or Read."},
    {"最高速度选择", "MAX Speed Select"},
    {"设置 VCCQ 电压", "Set VCCQ voltage"},
    {"电压微调", "Fine adjust voltage"},
    {"读取时忽略数据总线 CRC 错误", "Ignore data bus CRC errors when reading"},
    {"编程时跳过空白数据", "Skip of blank data when programming"},
    {"读取时舍弃块末尾的空白数据", "Abandon last blank data of blocks, when read"},
    {"", ""},
    {"解除临时写保护（清除 TMP_WRITE_PROTECT 位）", "Unlock Temporary write protection ( Clear TMP_WRITE_PROTECT bit )"},
    {"解除所有临时保护组", "Unprotect All Temporary groups"},
    {"RPMB 认证密钥（32 字节）操作", "RPMB Authentication Key( 32 bytes ) Operation"},
    {"操作前输入密码", "Input Password before Operation "},
    {"BOOT 1", "BOOT 1"},
    {"BOOT 2", "BOOT 2"},
    {"RPMB", "RPMB"},
    {"通用分区 GPP1", "General Purpose Partition GPP1"},
    {"通用分区 GPP2", "General Purpose Partition GPP2"},
    {"通用分区 GPP3", "General Purpose Partition GPP3"},
    {"通用分区 GPP4", "General Purpose Partition GPP4"},
    {"用户区", "User Area"},
    {"为所选组设置临时保护", "Set Temporary Protect For Slected Groups"},
    {"为所选组设置永久保护", "Set Permanent Protect For Slected Groups"},
    {"编程后设置新密码（留空则清除密码）", "Set New Password After Programming (Reset Password when Blank Input)"},
    {"扩展 CSD（ECSD）编程", "Extented CSD (ECSD) programming"},
    {"CSD 编程", "CSD programming"},
    {"", ""},
    {"编程前擦除", "Erase Before Programming"},
    {"用户区", "User Area"},
    {"BOOT 1", "BOOT 1"},
    {"BOOT 2", "BOOT 2"},
    {"GPP1", "GPP1"},
    {"GPP2", "GPP2"},
    {"GPP3", "GPP3"},
    {"GPP4", "GPP4"},
    {"锁定时强制擦除 ", "Forced Erase when Locked "},
    {"编程前查空", "Check Blank Before Programming"},
    {"用户区", "User Area"},
    {"BOOT 1", "BOOT 1"},
    {"BOOT 2", "BOOT 2"},
    {"GPP1", "GPP1"},
    {"GPP2", "GPP2"},
    {"GPP3", "GPP3"},
    {"GPP4", "GPP4"},
};

// The erase and blank-check boxes list the User area first, then BOOT1,
// BOOT2 and the GPPs; RPMB has none.
int eraseBoxOffset(Area a) {
    switch (a) {
        case Area::User: return 0;
        case Area::Boot1: return 1;
        case Area::Boot2: return 2;
        case Area::Rpmb: return -1;
        // The GPP areas follow BOOT2 in these groups: Gpp1 gives 3 and Gpp4 gives 6, since the Gpp
        // areas are consecutive in Area.
        default: return 3 + int(a) - int(Area::Gpp1);
    }
}

constexpr size_t kPartsAt = 64;  // the part table inside the options block
constexpr uint32_t kOptionsMark = 0x454D4F31;  // "1OME": this program's layout
}  // namespace

const char* areaName(Area a) { return kAreaNames[size_t(a)]; }

bool areaFromName(const std::string& name, Area& out) {
    std::string up;
    // Compares in uppercase, so "gpp2" and "User" match; each byte goes through uint8_t so toupper
    // never sees a negative char.
    for (char c : name) up += char(std::toupper(uint8_t(c)));
    for (size_t i = 0; i < kAreaCount; ++i)
        if (up == kAreaNames[i]) {
            out = Area(i);
            return true;
        }
    return false;
}

const Msg& boxText(size_t i) { return kBoxes[i]; }

bool Options::eraseArea(Area a) const {
    const int off = eraseBoxOffset(a);
    // RPMB's offset of -1 makes the result false without reading any box.
    return off >= 0 && on(box::EraseFirst + size_t(off));
}
bool Options::blankArea(Area a) const {
    const int off = eraseBoxOffset(a);
    return off >= 0 && on(box::BlankFirst + size_t(off));
}

Options defaultOptions(bool sdCard) {
    Options o;
    for (size_t b : {box::OneKeyGhost, box::VerifyAfter, box::MaxSpeed, box::SetVccq, box::FineVoltage,
                     box::SkipBlank, box::DropTrailingBlank, box::UnlockTmpWp, box::UnprotectTempGroups,
                     box::ExtCsdProgramming, box::EraseBefore, box::ForcedErase})
        o.boxes[b] = 1;
    o.setDataArea(Area::Boot1, true);
    o.setDataArea(Area::Boot2, true);
    o.setDataArea(Area::User, true);
    // Each group has seven boxes (User, BOOT1, BOOT2, GPP1..GPP4), so both groups start all on.
    for (size_t i = 0; i < 7; ++i) o.boxes[box::EraseFirst + i] = o.boxes[box::BlankFirst + i] = 1;
    // An SD card has no ghost project, no VCCQ, no boot areas and no EXT_CSD.
    if (sdCard)
        for (size_t b : {box::SkipBlank, box::EraseBefore, box::OneKeyGhost, box::SetVccq, box::AreasFirst,
                         box::AreasFirst + 1, box::ExtCsdProgramming})
            o.boxes[b] = 0;
    // Parts are laid out last so that they follow the default partSize.
    layOutParts(o);
    return o;
}

// k = 0 means the whole area. Values 1..7 double from 16 MiB (1 << 24) to 1 GiB (1 << 30),
// matching eraseRangeNames, and any other value also gives 0.
uint64_t eraseRangeBytes(uint8_t k) { return k >= 1 && k <= 7 ? uint64_t(1) << (k + 23) : 0; }
// Values 1..8 run from 64 MiB (1 << 26) to 8 GiB (1 << 33), as readRangeNames lists; 0 means read
// all.
uint64_t readRangeBytes(uint8_t k) { return k >= 1 && k <= 8 ? uint64_t(1) << (k + 25) : 0; }
// k = 0 has a fixed size. Values 1..6 give 1 GiB (1 << 30) to 32 GiB (1 << 35), and a larger k is
// capped at 6.
uint64_t partSizeBytes(uint8_t k) { return k == 0 ? 0xF7800000ull : uint64_t(1) << (29 + std::min<uint8_t>(k, 6)); }

void layOutParts(Options& o) {
    const uint64_t size = partSizeBytes(o.partSize);
    // Parts sit back to back with inclusive ends: at 1 GiB each, part 1 is 0..0x3FFFFFFF and part
    // 2 starts at 0x40000000. The enabled flags are left as they are.
    for (size_t n = 0; n < kUserParts; ++n) {
        o.parts[n].start = n * size;
        o.parts[n].end = (n + 1) * size - 1;
    }
}

const std::vector<std::string>& eraseRangeNames() {
    static const std::vector<std::string> v{"ALL", "First 16M Bytes", "First 32M Bytes", "First 64M Bytes",
                                            "First 128M Bytes", "First 256M Bytes", "First 512M Bytes",
                                            "First 1G Bytes"};
    return v;
}
const std::vector<std::string>& readRangeNames() {
    static const std::vector<std::string> v{"Read ALL", "Read 64M", "Read 128M", "Read 256M", "Read 512M",
                                            "Read 1G",  "Read 2G",  "Read 4G",   "Read 8G"};
    return v;
}
const std::vector<std::string>& partSizeNames() {
    static const std::vector<std::string> v{"(809)0x0F7800000", " 1GB_0x040000000", " 2GB_0x080000000",
                                            " 4GB_0x100000000", " 8GB_0x200000000", "16GB_0x400000000",
                                            "32GB_0x800000000"};
    return v;
}
// The fast list adds three HS400 rates for eleven entries, matching decodeOptions' clock limit of
// 10.
std::vector<std::string> clockNames(bool fast) {
    std::vector<std::string> v{fast ? "AUTO MAX=160MB/s" : "AUTO MAX=50-80MB/s",
                               "10  MHZ",
                               "25  MHZ - HS",
                               "30  MHZ - HS",
                               "40  MHZ - HS",
                               "50  MHZ - HS",
                               "60  MHZ - HS200",
                               "80  MHZ - HS200"};
    if (fast)
        for (const char* s : {"100 MHZ - HS400", "120 MHZ - HS400", "160 MHZ - HS400"}) v.push_back(s);
    return v;
}

std::vector<uint8_t> encodeOptions(const Options& o) {
    std::vector<uint8_t> b(kOptionsBlockSize, 0);
    std::copy(o.boxes.begin(), o.boxes.end(), b.begin());
    size_t at = box::kCount;
    // The nine setting bytes follow the boxes in this order, and decodeOptions reads them back in
    // the same order.
    for (uint8_t v : {uint8_t(o.userMode), o.clock, o.supply, o.vccTrim, o.vccqTrim, o.blankRange, o.eraseRange,
                      o.readRange, o.partSize})
        b[at++] = v;
    le::put32(b, 56, kOptionsMark);
    le::put32(b, 60, o.lastRpmbCounter);
    for (size_t n = 0; n < kUserParts; ++n) {
        // Each part entry is 17 bytes: the enabled flag, then start and end as little-endian
        // 64-bit values.
        const size_t p = kPartsAt + n * 17;
        b[p] = o.parts[n].enabled;
        le::put64(b, p + 1, o.parts[n].start);
        le::put64(b, p + 9, o.parts[n].end);
    }
    return b;
}

bool decodeOptions(std::span<const uint8_t> b, Options& out) {
    // Every check comes before out is assigned, so a short block or an out-of-range setting
    // returns false and leaves out unchanged.
    if (b.size() < kOptionsBlockSize) return false;
    Options o;
    std::copy_n(b.begin(), box::kCount, o.boxes.begin());
    size_t at = box::kCount;
    const uint8_t mode = b[at++];
    o.clock = b[at++], o.supply = b[at++], o.vccTrim = b[at++], o.vccqTrim = b[at++];
    o.blankRange = b[at++], o.eraseRange = b[at++], o.readRange = b[at++], o.partSize = b[at++];
    // Each limit is the last index of its list: readRange up to 8 fits the nine read range names,
    // and partSize up to 6 fits the seven sizes.
    if (mode > 1 || o.clock > 10 || o.supply > 1 || o.vccTrim > 6 || o.vccqTrim > 6 || o.blankRange > 7 ||
        o.eraseRange > 7 || o.readRange > 8 || o.partSize > 6)
        return false;
    o.userMode = UserMode(mode);
    o.lastRpmbCounter = le::get32(b, 60);
    // A block written elsewhere holds its parts in its own layout: ours are laid out afresh.
    if (le::get32(b, 56) == kOptionsMark) {
        for (size_t n = 0; n < kUserParts; ++n) {
            const size_t p = kPartsAt + n * 17;
            o.parts[n].enabled = b[p] != 0;
            o.parts[n].start = le::get64(b, p + 1);
            o.parts[n].end = le::get64(b, p + 9);
        }
    } else {
        // Without the mark, the parts are rebuilt from partSize and the enabled flags keep their
        // defaults.
        layOutParts(o);
    }
    out = o;
    return true;
}

}  // namespace brenvo::emmc
