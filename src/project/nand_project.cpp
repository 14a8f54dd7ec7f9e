/*
 * Reads and writes the fixed-size NAND project at the offsets in the at namespace. Unlike the eMMC
 * project, it stores a content CRC over the unique ID and data bytes as the buffer CRC and checks
 * it on read. The options and geometry go through the nand record encoders and decoders, and a
 * decoder that rejects a record supplies the reason. writeSealedFile then adds the header CRC and
 * replaces the file.
 */
#include "project/nand_project.h"

#include <algorithm>
#include <fstream>

#include "common/crc32.h"
#include "common/le.h"
#include "nand/project_blocks.h"

namespace brenvo::project {

namespace {
namespace at {
// Serial settings, options record, geometry record, unique ID and data follow the header in this
// order.
constexpr size_t Serial = kHeaderSize, Options = Serial + serial::kSettingsSize,
                 Geometry = Options + nand::kOptionsBlockBytes, Uid = Geometry + nand::kGeometryBlockBytes,
                 Data = Uid + kNandUidSize;
}  // namespace at
static_assert(at::Data + kNandDataSize == kNandProjectSize);

// Covers everything from the unique ID to the end of the file: 32 + 1024 = 1056 bytes.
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
    // Set before sealing, so the encoded header carries this CRC and the header CRC covers it.
    p.header.bufferCrc = contentCrc(b);
    return writeSealedFile(file, p.header, b);
}

std::optional<NandProject> readNandProject(const std::filesystem::path& file, std::string& why) {
    const auto read = readExactFile(file, kNandProjectSize, why, "Open Nand Project File Error!", "not a NAND project (size)");
    if (!read) return std::nullopt;
    const std::span<const uint8_t> bytes(*read);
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
    // Checked after the header CRC, so a damaged header is reported as such first.
    if (contentCrc(bytes) != p.header.bufferCrc) {
        why = "Check CRC Error! Please select correct IC type ";
        return std::nullopt;
    }
    std::copy_n(bytes.begin() + at::Serial, p.serial.size(), p.serial.begin());
    // The decoders set why themselves when they reject a value.
    auto options = nand::decodeOptions(bytes.subspan(at::Options, nand::kOptionsBlockBytes), why);
    if (!options) return std::nullopt;
    auto geometry = nand::decodeGeometry(bytes.subspan(at::Geometry, nand::kGeometryBlockBytes), why);
    if (!geometry) return std::nullopt;
    // Fields are moved into p only after both records decode, so a failed read returns nothing
    // partly filled.
    p.options = std::move(*options);
    p.geometry = std::move(*geometry);
    std::copy_n(bytes.begin() + at::Uid, kNandUidSize, p.uniqueId.begin());
    std::copy_n(bytes.begin() + at::Data, kNandDataSize, p.data.begin());
    return p;
}

}  // namespace brenvo::project
