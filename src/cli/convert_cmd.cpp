// brenvo-cli convert IN OUT: between BIN, Intel HEX, S-record and JEDEC files
// with the readers and writers the buffers use.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "buffers/data_io.h"
#include "buffers/file_format.h"
#include "buffers/file_save.h"
#include "buffers/hex_format.h"
#include "buffers/jedec_format.h"
#include "buffers/srec_format.h"
#include "cli/cli_context.h"

namespace brenvo::cli {
using namespace brenvo::buffers;

namespace {

constexpr int kEnglish = 1;

struct ConvertArgs {
    std::string in, out, from, to;
    uint64_t size = 0;
    bool sizeGiven = false;
    uint32_t base = 0;
};

// Moves record addresses down by the base address; bytes below it are left out.
class BaseSink final : public ByteSink {
public:
    BaseSink(ByteSink& to, uint64_t base) : to_(to), base_(base) {}
    void store(uint64_t address, const uint8_t* bytes, size_t count) override {
        if (address < base_) {
            const uint64_t skip = std::min<uint64_t>(count, base_ - address);
            below += skip;
            bytes += skip;
            count -= size_t(skip);
            address += skip;
        }
        if (count) to_.store(address - base_, bytes, count);
    }
    uint64_t below = 0;

private:
    ByteSink& to_;
    uint64_t base_;
};

// The fuse count a JEDEC file gives in its QF field.
std::optional<uint64_t> fuseCountField(std::string_view text) {
    for (size_t at = text.find("*QF"); at != std::string_view::npos; at = text.find("*QF", at + 1)) {
        uint64_t v = 0;
        const char* b = text.data() + at + 3;
        auto r = std::from_chars(b, text.data() + text.size(), v);
        if (r.ec == std::errc() && r.ptr != b) return v;
    }
    return std::nullopt;
}

int fail(const std::string& text) {
    std::cerr << text << "\n";
    return ExitCode::Failed;
}

int convert(const ConvertArgs& a, bool json) {
    auto pick = [](const std::string& word, const std::string& path, const char* what) -> std::optional<FileFormat> {
        auto f = word.empty() ? formatFromPath(path) : formatFromName(word);
        if (!f)
            std::cerr << (word.empty() ? fmt::format("Cannot tell the {} format from the name {}; give --{}", what, path,
                                                     std::strcmp(what, "input") == 0 ? "from" : "to")
                                       : fmt::format("Unknown {} format {} (bin, hex, srec, s19, s28, s37, jed)", what, word))
                      << "\n";
        return f;
    };
    const auto from = pick(a.from, a.in, "input");
    const auto to = pick(a.to, a.out, "output");
    if (!from || !to) return ExitCode::Usage;
    std::string outExtension = std::filesystem::path(a.out).extension().string();
    if (!outExtension.empty()) outExtension.erase(0, 1);
    const int srecBytes = srecAddressBytesFromName(a.to.empty() ? outExtension : a.to);

    MappedFile file;
    if (FileFailure f = file.open(a.in)) return fail(f->message(kEnglish));

    // The image, either the input file itself (BIN) or what the records hold.
    std::span<const uint8_t> image;
    GrowingImage grown(a.sizeGiven ? a.size : UINT64_MAX);
    std::unique_ptr<uint8_t[]> fuses;
    uint64_t dropped = 0;
    switch (*from) {
    case FileFormat::Bin:
        image = file.bytes();
        if (a.sizeGiven && a.size != image.size()) {
            dropped = image.size() > a.size ? image.size() - a.size : 0;
            grown.store(0, image.data(), size_t(std::min<uint64_t>(a.size, image.size())));
            grown.padTo(size_t(a.size));
            image = grown.bytes();
        }
        break;
    case FileFormat::Hex:
    case FileFormat::Srec: {
        grown.reserve(size_t(std::min<uint64_t>(file.bytes().size() * 16 / 40 + 64, a.sizeGiven ? a.size : UINT64_MAX)));
        BaseSink sink(grown, a.base);
        FileFailure f = *from == FileFormat::Hex ? hex::read(file.text(), sink) : srec::read(file.text(), sink);
        if (f) return fail(fmt::format("{}: {}", a.in, f->message(kEnglish)));
        if (a.sizeGiven) grown.padTo(size_t(a.size));
        dropped = grown.dropped() + sink.below;
        image = grown.bytes();
        break;
    }
    case FileFormat::Jedec: {
        const auto count = a.sizeGiven ? std::optional<uint64_t>(a.size) : fuseCountField(file.text());
        if (!count || *count == 0 || *count > (uint64_t(1) << 32))
            return fail(fmt::format("{}: the file gives no fuse count (QF); give --size", a.in));
        fuses.reset(new uint8_t[size_t(*count)]());
        jedec::ReadInfo info;
        if (FileFailure f = jedec::read(file.text(), std::span<uint8_t>(fuses.get(), size_t(*count)), &info))
            return fail(fmt::format("{}: {}", a.in, f->message(kEnglish)));
        image = std::span<const uint8_t>(fuses.get(), size_t(*count));
        break;
    }
    }

    FileOutput out(a.out);
    if (!out.opened()) return fail(FileError{msg::SaveFile, 0, 0, out.finish().value_or(a.out)}.message(kEnglish));
    const bool binIn = *from == FileFormat::Bin;
    if (binIn && uint64_t(a.base) + image.size() > 0x100000000ull && (*to == FileFormat::Hex || *to == FileFormat::Srec))
        return fail(fmt::format("{} bytes at 0x{:X} run past the 4 GiB a HEX or S-record file can address", image.size(), a.base));
    writeImage(out, *to, image, binIn ? a.base : 0, srecBytes);
    if (auto why = out.finish()) return fail(FileError{msg::SaveFile, 0, 0, *why}.message(kEnglish));

    if (dropped) std::cerr << fmt::format("{} bytes below --base or beyond --size were left out\n", dropped);
    if (json) {
        std::cout << nlohmann::json{{"in", a.in},          {"out", a.out},     {"from", formatName(*from)},
                                    {"to", formatName(*to)}, {"bytes", image.size()}, {"dropped", dropped}}
                         .dump(2)
                  << "\n";
    } else {
        std::cout << fmt::format("{} ({}) -> {} ({}): {} bytes\n", a.in, formatName(*from), a.out, formatName(*to),
                                 image.size());
    }
    return ExitCode::Ok;
}

void addConvertCommand(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto args = std::make_shared<ConvertArgs>();
    auto* c = app.add_subcommand("convert", "Convert a data file between BIN, Intel HEX, S-record and JEDEC");
    c->add_option("in", args->in, "Input file")->required();
    c->add_option("out", args->out, "Output file (replaced only when written whole)")->required();
    c->add_option("--from", args->from, "Input format: bin, hex, srec, jed (default: from the extension)");
    c->add_option("--to", args->to, "Output format: bin, hex, srec, s19, s28, s37, jed (default: from the extension)");
    auto* size = c->add_option("--size", args->size,
                               "Image size in bytes (fuses for JEDEC): pads with 0xFF, leaves out what lies beyond; "
                               "K/M suffixes count 1024s")
                     ->transform(CLI::AsSizeValue(false));
    c->add_option("--base", args->base,
                   "Address of the first byte of a BIN file: BIN input goes to this address, HEX and S-record "
                   "input below it is left out");
    c->add_flag("--json", ctx.json, "Print JSON");
    c->callback([&ctx, &exitCode, args, size] {
        args->sizeGiven = size->count() > 0;
        try {
            exitCode = convert(*args, ctx.json);
        } catch (const std::bad_alloc&) {
            std::cerr << "Not enough memory for the image\n";
            exitCode = ExitCode::Failed;
        }
    });
}

const CommandRegistration registered{"convert", &addConvertCommand};

}  // namespace

}  // namespace brenvo::cli
