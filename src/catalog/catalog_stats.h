#pragma once
// Counts of what the catalogue offers: entries, distinct parts (the packages
// of one part count once), makers, per family and per maker. Shared by
// `brenvo-cli chips stats` and the README's generated support table.
#include <string>
#include <vector>

#include "catalog/chip_record.h"

namespace brenvo::catalog {

struct StatsMaker {
    std::string shortName;
    std::string fullName;
    std::vector<ChipRecord> chips;  // the chips a programmer model may be offered
};

struct StatsRow {
    std::string name;   // family label, or the maker's short name
    std::string title;  // the maker's full name; empty for families
    int entries = 0;
    int parts = 0;
};

struct CatalogStats {
    int entries = 0;
    int parts = 0;
    int makers = 0;
    std::vector<StatsRow> families;  // in the order of the family table
    std::vector<StatsRow> makerRows;  // in catalogue order, makers without chips left out
};

// The family a record belongs to, as the support table names it.
std::string familyLabel(const ChipRecord& r);

CatalogStats catalogStats(const std::vector<StatsMaker>& makers);

// The README's support table (Markdown).
std::string supportTableMarkdown(const CatalogStats& s);

}  // namespace brenvo::catalog
