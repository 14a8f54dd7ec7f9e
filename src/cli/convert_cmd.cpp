// brenvo-cli convert IN OUT: between BIN, Intel HEX, S-record and JEDEC files
// with the readers and writers the buffers use.
#include <algorithm>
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
#include "catalog/chip_record.h"
#include "cli/cli_context.h"

namespace brenvo::cli {
using namespace brenvo::buffers;

namespace {

// Language index passed to every message() call, so all messages print in English.
constexpr int kEnglish = 1;

// size is signed so that a negative --size can be reported; sizeGiven tells an absent --size from
// one of zero. base is 32 bits wide.
struct ConvertArgs {
    std::string in, out, from, to;
    int64_t size = 0;
    bool sizeGiven = false;
    uint32_t base = 0;
    bool force = false;
};

// Moves record addresses down by the base address; bytes below it are left out.
class BaseSink final : public ByteSink {
public:
    // Holds a reference to the sink it forwards to, which must outlive it.
    BaseSink(ByteSink& to, uint64_t base) : to_(to), base_(base) {}
    // Trims the part of each record below the base and shifts the rest down. With base 0x1000, 32
    // bytes at 0x0FF0 skip 16 and store 16 at 0x0000; a record wholly below the base is counted
    // and nothing is forwarded.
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
    // Bytes left out for lying below the base; convert adds it to the dropped count.
    uint64_t below = 0;

private:
    ByteSink& to_;
    uint64_t base_;
};

// The largest fuse map a file may ask for: the largest programmable-logic
// device of the catalogue (or of the device table when no catalogue loads).
uint64_t largestFuseMap(CliContext& ctx) {
    // Walks the device table from type 0 until the first type with no device, keeping the most
    // fuses.
    uint64_t most = 0;
    for (uint8_t t = 0;; ++t) {
        auto d = jedec::logicDevice(t);
        if (!d) break;
        most = std::max<uint64_t>(most, d->fuses);
    }
    auto& cat = ctx.cat();
    uint64_t inCatalogue = 0;
    // Each search result is checked again for the Pld class before its code size counts.
    for (const auto& ref : cat.search("", int(catalog::DeviceClass::Pld), catalog::mask::VexloD, false))
        if (auto r = cat.chip(ref); r && r->deviceClass() == catalog::DeviceClass::Pld)
            inCatalogue = std::max<uint64_t>(inCatalogue, r->codeSize);
    // The catalogue's largest wins whenever it found any device; the table's value is used only
    // when it found none.
    return inCatalogue ? inCatalogue : most;
}

// Prints the text and gives the failure exit code, so callers can return it in one expression.
int fail(const std::string& text) {
    std::cerr << text << "\n";
    return ExitCode::Failed;
}

// What a text file reader passed over, with the file and line; a file that
// was cut short stops the conversion unless --force.
bool reportNotes(const std::string& path, const TextNotes& notes, bool force) {
    // Every note is printed with the path, then the count of notes not listed; only a file cut
    // short can stop the conversion.
    for (const TextNote& n : notes.notes) std::cerr << path << ": " << n.message(kEnglish) << "\n";
    if (notes.more) std::cerr << path << ": " << withNumbers(msg::MoreNotes.en, {notes.more}) << "\n";
    if (!notes.cutShort() || force) return true;
    std::cerr << path << ": " << msg::CutShort.en << " (give --force to use it anyway)\n";
    return false;
}

// After choosing formats and opening the input, either keeps records as sparse segments (text to
// text) or flattens the input into one image and writes that; all files are read and written
// before the summary is printed.
int convert(CliContext& ctx, const ConvertArgs& a, bool json) {
    // An explicit word wins over the file name; the error names --from or --to to suggest the
    // missing option.
    auto pick = [](const std::string& word, const std::string& path, const char* what) -> std::optional<FileFormat> {
        auto f = word.empty() ? formatFromPath(path) : formatFromName(word);
        if (!f)
            std::cerr << (word.empty() ? fmt::format("Cannot tell the {} format from the name {}; give --{}", what, path,
                                                     std::strcmp(what, "input") == 0 ? "from" : "to")
                                       : fmt::format("Unknown {} format {} (bin, hex, srec, s19, s28, s37, jed)", what, word))
                      << "\n";
        return f;
    };
    // An unknown --from word is reported through pick and ends as a usage error; a valid one is
    // decoded again below.
    if (!a.from.empty() && !formatFromName(a.from)) return (void)pick(a.from, a.in, "input"), ExitCode::Usage;
    const auto to = pick(a.to, a.out, "output");
    if (!to) return ExitCode::Usage;
    // A --size of zero or below is refused before any file is opened.
    if (a.sizeGiven && a.size <= 0)
        return std::cerr << "--size: give a number of bytes above 0 (not " << a.size << ")\n", ExitCode::Usage;
    // The extension without its dot, so "out.s28" gives "s28"; it chooses the S-record address
    // width only when --to is not given.
    std::string outExtension = std::filesystem::path(a.out).extension().string();
    if (!outExtension.empty()) outExtension.erase(0, 1);
    const int srecBytes = srecAddressBytesFromName(a.to.empty() ? outExtension : a.to);

    MappedFile file;
    if (FileFailure f = file.open(a.in)) return fail(f->message(kEnglish));
    // The input format: as given, from the extension, or from the content.
    FileFormat fromFormat;
    if (!a.from.empty()) {
        fromFormat = *formatFromName(a.from);
    } else {
        const ChosenFormat chosen = chooseFormat(a.in, file.bytes());
        fromFormat = chosen.format;
        // When the format came from the content, stderr says so, since the name did not decide it.
        if (chosen.byContent) std::cerr << fmt::format("{}: read as {} (by its content)\n", a.in, formatTitle(fromFormat));
    }
    const std::optional<FileFormat> from = fromFormat;
    // Zero when --size is absent; every use below also tests sizeGiven.
    const uint64_t size = a.sizeGiven ? uint64_t(a.size) : 0;
    const bool textIn = *from == FileFormat::Hex || *from == FileFormat::Srec;
    const bool textOut = *to == FileFormat::Hex || *to == FileFormat::Srec;

    // Text to text: every record keeps its address and gaps stay gaps.
    if (textIn && textOut) {
        SparseImage sparse;
        uint64_t dropped = 0;
        class Window final : public ByteSink {
        public:
            Window(ByteSink& to, uint64_t low, uint64_t high) : to_(to), low_(low), high_(high) {}
            void store(uint64_t address, const uint8_t* bytes, size_t count) override {
                // Clips each record to the window and keeps its address unshifted. With base 0x100
                // and size 0x100 the window is 0x100 to 0x200: 32 bytes at 0x1F0 store 16 and
                // count 16 as left; a record fully outside counts all its bytes.
                const uint64_t b = std::max(address, low_), e = std::min(address + count, high_);
                if (b >= e) {
                    left += count;
                    return;
                }
                left += count - (e - b);
                to_.store(b, bytes + (b - address), size_t(e - b));
            }
            uint64_t left = 0;

        private:
            ByteSink& to_;
            uint64_t low_, high_;
        } window(sparse, a.base, a.sizeGiven ? uint64_t(a.base) + size : UINT64_MAX);
        ReleasingSink released(window, file);
        TextNotes notes;
        FileFailure f;
        if (*from == FileFormat::Hex) {
            hex::ReadStats st;
            f = hex::read(file.text(), released, &st);
            notes = st.notes;
        } else {
            srec::ReadStats st;
            f = srec::read(file.text(), released, &st);
            notes = st.notes;
        }
        // A read failure is reported before any note; notes are reported only for a file that was
        // read.
        if (f) return fail(fmt::format("{}: {}", a.in, f->message(kEnglish)));
        if (!reportNotes(a.in, notes, a.force)) return ExitCode::Failed;
        dropped = window.left;
        FileOutput out(a.out);
        // When the output cannot be opened, the reason comes from finish() or, failing that, the
        // path.
        if (!out.opened()) return fail(FileError{msg::SaveFile, 0, 0, out.finish().value_or(a.out)}.message(kEnglish));
        writeSegments(out, *to, sparse, srecBytes);
        if (auto why = out.finish()) return fail(FileError{msg::SaveFile, 0, 0, *why}.message(kEnglish));
        // Bytes outside the window are a warning, not a failure.
        if (dropped) std::cerr << fmt::format("{} bytes below --base or beyond --size were left out\n", dropped);
        const uint64_t bytes = sparse.size();
        if (json) {
            std::cout << nlohmann::json{{"in", a.in},           {"out", a.out},     {"from", formatName(*from)},
                                        {"to", formatName(*to)}, {"bytes", bytes},   {"segments", sparse.segments().size()},
                                        {"dropped", dropped}}
                             .dump(2)
                      << "\n";
        } else {
            std::cout << fmt::format("{} ({}) -> {} ({}): {} bytes in {} segment{}\n", a.in, formatName(*from), a.out,
                                     formatName(*to), bytes, sparse.segments().size(),
                                     sparse.segments().size() == 1 ? "" : "s");
        }
        return ExitCode::Ok;
    }

    // The image, either the input file itself (BIN) or what the records hold.
    std::span<const uint8_t> image;
    // Capped at --size when given; otherwise it has no upper bound.
    GrowingImage grown(a.sizeGiven ? size : UINT64_MAX);
    jedec::WriteHeader jedecHeader;
    std::unique_ptr<uint8_t[]> fuses;
    uint64_t dropped = 0;
    switch (*from) {
    case FileFormat::Bin:
        image = file.bytes();
        // The mapped file is used as it is unless --size differs. A 10-byte file with --size 16
        // copies 10 and pads to 16; a 20-byte file copies 16 and reports 4 dropped.
        if (a.sizeGiven && size != image.size()) {
            dropped = image.size() > size ? image.size() - size : 0;
            grown.store(0, image.data(), size_t(std::min<uint64_t>(size, image.size())));
            grown.padTo(size_t(size));
            image = grown.bytes();
        }
        break;
    case FileFormat::Hex:
    case FileFormat::Srec: {
        // Only a reservation ahead of reading: an estimate from the text size plus 64, never above
        // --size when given.
        grown.reserve(size_t(std::min<uint64_t>(file.bytes().size() * 16 / 40 + 64, a.sizeGiven ? size : UINT64_MAX)));
        BaseSink sink(grown, a.base);
        ReleasingSink released(sink, file);
        TextNotes notes;
        FileFailure f;
        if (*from == FileFormat::Hex) {
            hex::ReadStats st;
            f = hex::read(file.text(), released, &st);
            notes = st.notes;
        } else {
            srec::ReadStats st;
            f = srec::read(file.text(), released, &st);
            notes = st.notes;
        }
        if (f) return fail(fmt::format("{}: {}", a.in, f->message(kEnglish)));
        if (!reportNotes(a.in, notes, a.force)) return ExitCode::Failed;
        // Pads only with --size; otherwise the image ends at the highest byte stored.
        if (a.sizeGiven) grown.padTo(size_t(size));
        // Bytes past --size (counted by the image) plus bytes below --base (counted by the sink).
        dropped = grown.dropped() + sink.below;
        image = grown.bytes();
        break;
    }
    case FileFormat::Jedec: {
        // --size overrides the file's QF field; neither present, or a count of zero, stops the
        // conversion.
        const auto count = a.sizeGiven ? std::optional<uint64_t>(size) : jedec::fuseCountField(file.text());
        if (!count || *count == 0) return fail(fmt::format("{}: the file gives no fuse count (QF); give --size", a.in));
        // A fuse count is not trusted to size memory: no device has more
        // fuses than the largest one the catalogue holds.
        const uint64_t most = largestFuseMap(ctx);
        if (*count > most)
            return fail(fmt::format("{}: {} fuses{} is more than the largest programmable-logic device in the "
                                    "catalogue has ({})",
                                    a.in, *count, a.sizeGiven ? " (--size)" : " (QF)", most));
        // Value-initialized, so fuses the file does not set start at 0.
        fuses.reset(new uint8_t[size_t(*count)]());
        jedec::ReadInfo info;
        if (FileFailure f = jedec::read(file.text(), std::span<uint8_t>(fuses.get(), size_t(*count)), &info))
            return fail(fmt::format("{}: {}", a.in, f->message(kEnglish)));
        image = std::span<const uint8_t>(fuses.get(), size_t(*count));
        // Everything the writer knows of the file goes to a JEDEC output.
        jedecHeader.device = info.device;
        jedecHeader.security = info.security;
        // A file without a pin count gives 0 in the header.
        jedecHeader.pins = info.pinCount.value_or(0);
        jedecHeader.fuses = uint32_t(*count);
        break;
    }
    }

    FileOutput out(a.out);
    if (!out.opened()) return fail(FileError{msg::SaveFile, 0, 0, out.finish().value_or(a.out)}.message(kEnglish));
    const bool binIn = *from == FileFormat::Bin;
    // Only BIN input is placed at --base; the sum is taken in 64 bits, so base 0xFFFFFF00 with 512
    // bytes reaches 0x100000100 and is refused.
    if (binIn && uint64_t(a.base) + image.size() > 0x100000000ull && (*to == FileFormat::Hex || *to == FileFormat::Srec))
        return fail(fmt::format("{} bytes at 0x{:X} run past the 4 GiB a HEX or S-record file can address", image.size(), a.base));
    // HEX and S-record input were already shifted down by BaseSink, so only BIN input passes the
    // base on.
    writeImage(out, *to, image, binIn ? a.base : 0, srecBytes, jedecHeader);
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

// One ConvertArgs shared by the options and the callback; the shared_ptr keeps it alive after this
// function returns.
void addConvertCommand(CLI::App& app, CliContext& ctx, int& exitCode) {
    auto args = std::make_shared<ConvertArgs>();
    auto* c = app.add_subcommand("convert", "Convert a data file between BIN, Intel HEX, S-record and JEDEC");
    c->add_option("in", args->in, "Input file")->required();
    c->add_option("out", args->out, "Output file (replaced only when written whole)")->required();
    c->add_option("--from", args->from,
                  "Input format: bin, hex, srec, jed (default: from the extension, else from the content)");
    c->add_option("--to", args->to, "Output format: bin, hex, srec, s19, s28, s37, jed (default: from the extension)");
    // The option is kept so the callback can ask whether --size was given; AsSizeValue(false)
    // makes K and M count 1024s.
    auto* size = c->add_option("--size", args->size,
                               "Image size in bytes (fuses for JEDEC): pads BIN output with 0xFF, leaves out what "
                               "lies beyond; K/M suffixes count 1024s")
                     ->transform(CLI::AsSizeValue(false));
    c->add_option("--base", args->base,
                   "Address of the first byte of a BIN file: BIN input goes to this address, HEX and S-record "
                   "input below it is left out");
    c->add_flag("--force", args->force, "Convert a HEX or S-record file that looks cut short");
    c->add_flag("--json", ctx.json, "Print JSON");
    // sizeGiven is set from the option count before convert runs, and an allocation failure
    // anywhere in convert becomes an ordinary failure exit.
    c->callback([&ctx, &exitCode, args, size] {
        args->sizeGiven = size->count() > 0;
        try {
            exitCode = convert(ctx, *args, ctx.json);
        } catch (const std::bad_alloc&) {
            std::cerr << "Not enough memory for the image\n";
            exitCode = ExitCode::Failed;
        }
    });
}

// Registers addConvertCommand under the name "convert" through a namespace-scope object.
const CommandRegistration registered{"convert", &addConvertCommand};

}  // namespace

}  // namespace brenvo::cli
