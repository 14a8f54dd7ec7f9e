#pragma once
// Reads the human-readable catalogue source (data/catalog) into chip records.
// Used by the build-time generator of the catalogue library and by tests.
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

struct SourceError {
    std::string file;
    int line = 0;
    std::string message;
    std::string text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

struct SourceChip {
    ChipRecord record;
    bool withdrawn = false;
    std::string file;
    int line = 0;
    // Commented exceptions to the content checks: the ID carries another
    // maker's code (`idmaker=SHORT`), or its third byte is no capacity code
    // (`idcap=no`).
    std::string idMaker;
    bool capacityChecked = true;
};

struct SourceMaker {
    std::string shortName;
    std::string fullName;
    uint16_t logo = 0;
    std::string file;
    std::vector<SourceChip> chips;
};

struct SourceCatalog {
    std::vector<SourceMaker> makers;  // in file-name order; see orderMakers()
    std::vector<SourceError> errors;
};

// Parses families.txt and makers/*.txt under `dir`. Errors are collected, not thrown.
SourceCatalog readSource(const std::filesystem::path& dir);

// The checked-in order list: makers with the names of their chips, in order.
struct OrderEntry {
    std::string maker;
    std::vector<std::string> chips;
};
std::vector<OrderEntry> readOrder(const std::filesystem::path& file, std::vector<SourceError>& errors);
std::string formatOrder(const std::vector<OrderEntry>& order);

// Puts the makers in the list's order and checks that every listed maker and
// chip is still there at its place. With `allowNew` false, makers and chips
// not yet in the list are errors too; with it true they are kept at the end.
void orderMakers(SourceCatalog& cat, const std::vector<OrderEntry>& order, bool allowNew,
                 const std::string& orderFile);
std::vector<OrderEntry> orderOf(const SourceCatalog& cat);

}  // namespace brenvo::catalog
