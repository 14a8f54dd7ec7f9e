#include "project/nand_project.h"

#include <algorithm>
#include <fstream>

#include "common/crc32.h"
#include "common/le.h"
#include "common/replace_file.h"
#include "nand/project_blocks.h"

namespace brenvo::project {

namespace {
namespace at {
constexpr size_t Serial = kHeaderSize, Options = Serial + serial::kSettingsSize,
                 Geometry = Options + nand::kOptionsBlockBytes, Uid = Geometry + nand::kGeometryBlockBytes,
                 Data = Uid + kNandUidSize;
}  // namespace at
static_assert(at::Data + kNandDataSize == kNandProjectSize);

uint32_t contentCrc(std::span<const uint8_t> file) {
    return crc32Of(file.subspan(at::Uid, kNandUidSize + kNandDataSize));
}
}  // namespace

bool isNandProject(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<uint8_t, 4> kind{};
    return in.read(reinterpret_cast<char*>(kind.data()), 4) && le::get32(kind, 0) == kKindNand;
}

Status writeNandProject(const std::filesystem::path& file, NandProject& p) {
    std::vector<uint8_t> b(kNandProjectSize, 0);
    p.header.kind = kKindNand;
    p.header.format = kFormatNumber;
    p.header.password.clear();
    p.header.protectedMode = false;
    std::copy(p.serial.begin(), p.serial.end(), b.begin() + at::Serial);
    const auto options = nand::encodeOptions(p.options);
    std::copy(options.begin(), options.end(), b.begin() + at::Options);
    const auto geometry = nand::encodeGeometry(p.geometry);
    std::copy(geometry.begin(), geometry.end(), b.begin() + at::Geometry);
    std::copy(p.uniqueId.begin(), p.uniqueId.end(), b.begin() + at::Uid);
    std::copy(p.data.begin(), p.data.end(), b.begin() + at::Data);
    p.header.bufferCrc = contentCrc(b);
    HeaderBytes header = encodeHeader(p.header);
    p.header.headerCrc = headerCrc(header);
    le::put32(header, 4, p.header.headerCrc);
    std::copy(header.begin(), header.end(), b.begin());

    FileReplacement out(file);
    if (out.fd() < 0 || !out.write(b.data(), b.size())) return Status::failure(out.error());
    if (std::string why = out.commit(true); !why.empty()) return Status::failure(why);
    return Status::ok();
}

std::optional<NandProject> readNandProject(const std::filesystem::path& file, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "Open Nand Project File Error!";
        return std::nullopt;
    }
    std::vector<uint8_t> b(kNandProjectSize + 1);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    if (size_t(in.gcount()) != kNandProjectSize) {
        why = "not a NAND project (size)";
        return std::nullopt;
    }
    b.pop_back();
    const std::span<const uint8_t> bytes(b);
    NandProject p;
    p.header = decodeHeader(bytes.first(kHeaderSize));
    if (p.header.kind != kKindNand) {
        why = "not a NAND project (kind)";
        return std::nullopt;
    }
    if (headerCrc(bytes.first(kHeaderSize)) != p.header.headerCrc) {
        why = "the project's header CRC does not match";
        return std::nullopt;
    }
    if (contentCrc(bytes) != p.header.bufferCrc) {
        why = "Check CRC Error! Please select correct IC type ";
        return std::nullopt;
    }
    std::copy_n(bytes.begin() + at::Serial, p.serial.size(), p.serial.begin());
    auto options = nand::decodeOptions(bytes.subspan(at::Options, nand::kOptionsBlockBytes), why);
    if (!options) return std::nullopt;
    auto geometry = nand::decodeGeometry(bytes.subspan(at::Geometry, nand::kGeometryBlockBytes), why);
    if (!geometry) return std::nullopt;
    p.options = std::move(*options);
    p.geometry = std::move(*geometry);
    std::copy_n(bytes.begin() + at::Uid, kNandUidSize, p.uniqueId.begin());
    std::copy_n(bytes.begin() + at::Data, kNandDataSize, p.data.begin());
    return p;
}

}  // namespace brenvo::project
