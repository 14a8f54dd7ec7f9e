/*
 * Collects the auto-serial command-line options in one struct. add() binds each field to a CLI11
 * option or flag on a subcommand, so it must run before parsing. apply() runs after parsing and
 * turns the parsed text into a serial::SerialSettings. It checks the area name, the algorithm name
 * and the start address itself, copies the fields across, and leaves the final check to
 * serial::validate against the area sizes.
 */
#pragma once
// The auto-serial options that `project new` and `program` share.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <CLI/CLI.hpp>

#include "catalog/catalog_library.h"
#include "serial/generate.h"
#include "serial/serial_settings.h"

namespace brenvo::cli {

struct SerialArgs {
    bool enable = false;
    std::string area = "code";
    std::string start = "0";
    // Zero means the option was not given, and apply() then keeps the length already in the
    // settings.
    uint32_t length = 0;
    // Empty means not given, and apply() then keeps the value already in the settings.
    std::string value;
    int32_t step = 1;
    bool ascii = false;
    bool decimal = false;
    bool fromHigh = false;
    std::string record;
    std::string algorithm = "increment";
    int timeFormat = 0;

    void add(CLI::App* sub) {
        sub->add_flag("--serial", enable, "Number each programmed chip");
        sub->add_option("--serial-area", area, "code, data, third or userid")->capture_default_str();
        sub->add_option("--serial-start", start, "Start address in the area (hex)")->capture_default_str();
        sub->add_option("--serial-length", length, "Bytes per serial (1..32)");
        sub->add_option("--serial-value", value, "The first value (\"0001\")");
        sub->add_option("--serial-step", step, "Step (may be negative)")->capture_default_str();
        sub->add_flag("--serial-ascii", ascii, "Write characters (default: hex digit pairs as bytes)");
        sub->add_flag("--serial-decimal", decimal, "Count in decimal (default: hexadecimal)");
        sub->add_flag("--serial-from-high", fromHigh, "Right-align the value (last digit at the highest address)");
        sub->add_option("--serial-record", record, "Append a line per chip to this text file");
        sub->add_option("--serial-algorithm", algorithm, "increment, time, random")->capture_default_str();
        sub->add_option("--serial-time-format", timeFormat, "Time algorithm: 0..3");
    }

    // Empty on success, else the message.
    std::string apply(serial::SerialSettings& s, const serial::AreaSizes& sizes, catalog::ChipRef ref) const {
        // A name's index in these arrays is the number apply() stores, so "third" is stored as
        // area 2 and "time" as algorithm 1. Reordering an array changes the stored numbers.
        static const char* kAreas[] = {"code", "data", "third", "userid"};
        static const char* kAlgorithms[] = {"increment", "time", "random"};
        // Exact, case-sensitive linear search that returns -1 when no entry matches, so "Code" is
        // rejected.
        auto find = [](const auto& names, const std::string& v) {
            for (size_t i = 0; i < std::size(names); ++i)
                if (v == names[i]) return int(i);
            return -1;
        };
        const int ar = find(kAreas, area), al = find(kAlgorithms, algorithm);
        if (ar < 0) return "--serial-area: one of code, data, third, userid";
        if (al < 0) return "--serial-algorithm: one of increment, time, random";
        char* end = nullptr;
        // Base 16 accepts an optional 0x prefix, so "1F0" and "0x1F0" both give 0x1F0. end is left
        // at the first character that was not consumed.
        const unsigned long st = std::strtoul(start.c_str(), &end, 16);
        // Text left after the number, such as the 'g' in "12g", is rejected, and so is a value
        // that does not fit in 32 bits.
        if (!end || *end || st > UINT32_MAX) return "--serial-start: a hexadecimal address";
        // A bad name or address returns before this point and leaves s as it was, but a validate
        // failure further down comes after s has been changed.
        s.enabled = enable;
        s.algorithm = uint8_t(al);
        s.timeFormat = uint8_t(timeFormat);
        s.area = uint8_t(ar);
        s.start = uint32_t(st);
        if (length) s.length = length;
        if (!value.empty()) s.value = value;
        s.step = step;
        s.ascii = ascii;
        s.decimal = decimal;
        s.fromHigh = fromHigh;
        // The record path is made absolute now so a later change of working directory does not
        // move the record file. An empty path stays empty, meaning no record.
        s.recordPath = record.empty() ? "" : std::filesystem::absolute(record).string();
        s.maker = ref.maker;
        s.chip = ref.chip;
        // validate returns a message only on failure, and its English text becomes the error.
        // Otherwise an empty string signals success.
        if (auto bad = serial::validate(s, sizes)) return bad->en;
        return {};
    }
};

}  // namespace brenvo::cli
