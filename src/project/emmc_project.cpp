/*
 * Reads and writes the fixed-size eMMC project at the offsets laid out in the at namespace.
 * Writing fills a zeroed buffer field by field and hands it to writeSealedFile, which encodes the
 * header, stores its CRC and replaces the file. Reading checks the size, kind, header CRC, option
 * ranges and file names before it fills an EmmcProject. saveProjectsAfterRead uses the writer for
 * the ghost project and the default project that option boxes ask for, and turns each outcome into
 * a log line.
 */
#include "project/emmc_project.h"

#include <fstream>

#include "common/le.h"
#include "common/text.h"

namespace brenvo::project {

namespace {
namespace at {
// After the header and serial settings come 512 bytes of EXT_CSD, a 64-byte register area with CID
// at +0 and CSD at +16, a 32-byte key area, the options block, a 4096-byte device area, 4352 bytes
// of EXT_CSD selection and 6 bytes of CSD selection.
constexpr size_t Serial = kHeaderSize, Ext = Serial + serial::kSettingsSize, Regs = Ext + 512, Key = Regs + 64,
                 Options = Key + 32, Device = Options + emmc::kOptionsBlockSize, ExtSelection = Device + 4096,
                 CsdSelection = ExtSelection + 4352;
// Inside the options block, after the option fields: the file names, 64 bytes each.
constexpr size_t Names = 1024;
}  // namespace at
// Changing the size of any region breaks the build here instead of shifting the later fields.
static_assert(at::CsdSelection + 6 == kEmmcProjectSize);

// Writes the name into its slot, limited to emmc::kNameLimit bytes.
void putName(std::span<uint8_t> b, size_t off, const std::string& name) {
    putFixedField(reinterpret_cast<char*>(b.data() + off), emmc::kNameLimit, name);
}
std::string nameAt(std::span<const uint8_t> b, size_t off) {
    return fixedField(reinterpret_cast<const char*>(b.data() + off), emmc::kNameLimit);
}
}  // namespace

bool isEmmcProject(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<uint8_t, 4> kind{};
    // Only the first four bytes are read; a file shorter than that reads as not eMMC, and the size
    // is not checked.
    return in.read(reinterpret_cast<char*>(kind.data()), 4) && le::get32(kind, 0) == kKindEmmc;
}

Status writeEmmcProject(const std::filesystem::path& file, EmmcProject& p) {
    std::vector<uint8_t> b(kEmmcProjectSize, 0);
    p.header.kind = kKindEmmc;
    p.header.format = kFormatNumber;
    // The caller's header is changed as well: the password is cleared and protection turned off on
    // every write.
    p.header.password.clear();
    p.header.protectedMode = false;
    std::copy(p.serial.begin(), p.serial.end(), b.begin() + at::Serial);
    std::copy(p.registers.ext.begin(), p.registers.ext.end(), b.begin() + at::Ext);
    // A missing CID or CSD leaves its 16 bytes zero, which the reader takes as absent.
    if (p.registers.cid) std::copy(p.registers.cid->begin(), p.registers.cid->end(), b.begin() + at::Regs);
    if (p.registers.csd) std::copy(p.registers.csd->begin(), p.registers.csd->end(), b.begin() + at::Regs + 16);
    const auto options = emmc::encodeOptions(p.options);
    std::copy(options.begin(), options.end(), b.begin() + at::Options);
    std::span<uint8_t> ob(b.data() + at::Options, emmc::kOptionsBlockSize);
    putName(ob, at::Names, p.files.registers);
    for (size_t i = 0; i < emmc::kAreaCount; ++i) putName(ob, at::Names + 64 * (i + 1), p.files.areas[i]);
    std::copy(p.chipId.begin(), p.chipId.end(), b.begin() + at::Device);
    // The eMMC project stores no buffer CRC; only the header CRC is checked when it is read.
    p.header.bufferCrc = 0;
    return writeSealedFile(file, p.header, b);
}

std::optional<EmmcProject> readEmmcProject(const std::filesystem::path& file, std::string& why) {
    const auto read = readExactFile(file, kEmmcProjectSize, why, "Open Emmc Project File Error!", "not an eMMC project (size)");
    if (!read) return std::nullopt;
    const std::span<const uint8_t> bytes(*read);
    EmmcProject p;
    // The header is decoded as it lies, with no key applied.
    p.header = decodeHeader(bytes.first(kHeaderSize));
    if (p.header.kind != kKindEmmc) {
        why = "not an eMMC project (kind)";
        return std::nullopt;
    }
    if (headerCrc(bytes.first(kHeaderSize)) != p.header.headerCrc) {
        why = "the project's header CRC does not match";
        return std::nullopt;
    }
    std::copy_n(bytes.begin() + at::Serial, p.serial.size(), p.serial.begin());
    std::copy_n(bytes.begin() + at::Ext, 512, p.registers.ext.begin());
    emmc::Reg16 cid{}, csd{};
    std::copy_n(bytes.begin() + at::Regs, 16, cid.begin());
    std::copy_n(bytes.begin() + at::Regs + 16, 16, csd.begin());
    // An all-zero register reads back as absent, matching the zero fill of the writer.
    auto blank = [](const emmc::Reg16& r) { return std::all_of(r.begin(), r.end(), [](uint8_t v) { return v == 0; }); };
    if (!blank(cid)) p.registers.cid = cid;
    if (!blank(csd)) p.registers.csd = csd;
    const auto ob = bytes.subspan(at::Options, emmc::kOptionsBlockSize);
    if (!emmc::decodeOptions(ob, p.options)) {
        why = "the project's eMMC options are out of range";
        return std::nullopt;
    }
    // Names from a file are untrusted: plain names inside the data folder only.
    auto take = [&](size_t off, std::string& into) {
        std::string n = nameAt(ob, off);
        if (n.empty()) return true;  // a project written without names keeps the defaults
        // An empty result from checkFileName means the name is accepted; any other result rejects
        // it.
        if (!emmc::checkFileName(n, 1).empty()) {
            why = "the project names a file outside its folder: " + n;
            return false;
        }
        into = n;
        return true;
    };
    // One rejected name fails the whole read, and take has already set why.
    if (!take(at::Names, p.files.registers)) return std::nullopt;
    for (size_t i = 0; i < emmc::kAreaCount; ++i)
        if (!take(at::Names + 64 * (i + 1), p.files.areas[i])) return std::nullopt;
    std::copy_n(bytes.begin() + at::Device, p.chipId.size(), p.chipId.begin());
    // The folder is not stored in the file; it is always the folder that holds the project.
    p.files.folder = file.parent_path();
    return p;
}

Status writeGhostProject(const std::filesystem::path& folder, const std::string& chipName,
                         const emmc::Registers& regs, const emmc::Options& options, const emmc::FileSet& files) {
    EmmcProject p;
    // The ghost project's name and description are fixed; the writer sets kind and format.
    p.header.name = kGhostProjectName;
    p.header.description = "EMMC auto ONE_KEY_GHOST Project";
    p.header.chipName = chipName;
    p.header.created = p.header.modified = nowText();
    p.registers = regs;
    p.options = options;
    p.files = files;
    return writeEmmcProject(folder / kGhostProjectName, p);
}

std::vector<SavedProject> saveProjectsAfterRead(const std::filesystem::path& folder, const std::string& chipName,
                                                const emmc::Registers& regs, const emmc::Options& options,
                                                const emmc::FileSet& files, int language) {
    static constexpr Msg kGhostSaved{"一键克隆工程已保存到文件:", "Saved ONE_KEY_GHOST project to file:"};
    static constexpr Msg kSaved{"工程已保存到文件:", "Saved project to file:"};
    static constexpr Msg kError{"打开 EMMC 工程文件错误! ", "Open Emmc Project File Error! "};
    std::vector<SavedProject> out;
    // On success the line is the saved caption plus the path; on failure it is the error caption
    // plus the status text.
    auto report = [&](const Status& st, const Msg& saved, const std::filesystem::path& file) {
        out.push_back(st ? SavedProject{true, saved.pick(language) + file.string()}
                         : SavedProject{false, kError.pick(language) + st.text()});
    };
    // The two boxes are checked independently, so a read may save none, one or both projects, the
    // ghost project first.
    if (options.on(emmc::box::OneKeyGhost))
        report(writeGhostProject(folder, chipName, regs, options, files), kGhostSaved, folder / kGhostProjectName);
    if (options.on(emmc::box::SaveProject)) {
        EmmcProject p;
        p.header.name = kEmmcProjectName;
        p.header.chipName = chipName;
        p.header.created = p.header.modified = nowText();
        p.registers = regs;
        p.options = options;
        p.files = files;
        report(writeEmmcProject(folder / kEmmcProjectName, p), kSaved, folder / kEmmcProjectName);
    }
    return out;
}

}  // namespace brenvo::project
