// algo_gen CATALOG_DIR OUT_DIR
// Writes an algorithm image for every (protocol, suffix) the catalogue uses
// and for the images loaded by fixed name. The payload names the chip family
// so the virtual programmer knows what it drives after a download.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "catalog/catalog_source.h"
#include "catalog/selection.h"
#include "link/algo_image.h"
#include "link/algo_name.h"
#include "link/algo_payload.h"

using namespace brenvo;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFixedProtocol = 255;
constexpr size_t kBaseImageSize = 1536;

struct FixedImage {
    const char* name;
    const char* family;
};
constexpr FixedImage kFixed[] = {
    {link::fixedalgo::SerialFlashDetect21, "spi-flash"}, {link::fixedalgo::SerialFlashDetect11, "spi-flash"},
    {link::fixedalgo::LogicPullUp, "logic"},             {link::fixedalgo::LogicPullDown, "logic"},
    {link::fixedalgo::SelfTestVcc, "self-test"},         {link::fixedalgo::SelfTestGnd, "self-test"},
};

// Every file name a chip can ask for: its plain name, the in-circuit variants
// of protocols 29 and 33, and the three eMMC supplies.
std::set<std::string> namesFor(const catalog::ChipRecord& chip) {
    std::set<std::string> names;
    const uint8_t interfaces[] = {0x00, 0x80};
    const link::EmmcSupply supplies[] = {link::EmmcSupply::V33, link::EmmcSupply::V18, link::EmmcSupply::V12};
    for (uint8_t i : interfaces)
        for (auto s : supplies)
            if (auto n = link::algorithmFileName(chip, i, s)) names.insert(*n);
    return names;
}

bool writeIfChanged(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (old == bytes) return true;
    }
    fs::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    return !ec;
}

std::vector<uint8_t> imageFile(const std::string& name, const std::string& family, uint32_t protocol) {
    // Sizes differ by protocol so downloads of different families differ on the wire too.
    size_t size = kBaseImageSize + (protocol % 64) * 24;
    auto payload = link::makePayload({family, protocol, name}, size);
    return link::makeAlgorithmFile(payload, family + " algorithm (" + name + ")");
}

// The SD variant of the eMMC algorithm drives SD cards: a family of its own.
std::string familyOf(const std::string& name, uint32_t protocol) {
    if (protocol == catalog::protocol::EmmcSd && name.find("_SD.") != std::string::npos) return "sd";
    return link::payloadFamily(protocol);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: algo_gen CATALOG_DIR OUT_DIR\n");
        return 2;
    }
    fs::path out = argv[2];
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "algo_gen: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    auto cat = catalog::readSource(argv[1]);
    for (const auto& e : cat.errors) std::fprintf(stderr, "algo_gen: %s\n", e.text().c_str());

    std::map<std::string, uint32_t> wanted;  // file name -> protocol
    for (const auto& m : cat.makers)
        for (const auto& c : m.chips)
            for (const auto& n : namesFor(catalog::adjustForSelection(c.record))) wanted.emplace(n, c.record.protocol);

    int failures = 0;
    for (const auto& [name, protocol] : wanted)
        failures += !writeIfChanged(out / name, imageFile(name, familyOf(name, protocol), protocol));
    for (const auto& f : kFixed) failures += !writeIfChanged(out / f.name, imageFile(f.name, f.family, kFixedProtocol));
    if (failures) {
        std::fprintf(stderr, "algo_gen: %d files could not be written\n", failures);
        return 1;
    }
    std::printf("algo_gen: %zu catalogue images, %zu fixed images in %s\n", wanted.size(), std::size(kFixed),
                out.c_str());
    return 0;
}
