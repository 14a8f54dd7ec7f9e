#pragma once
// Checks of the catalogue's content against what the makers' datasheets fix:
// JEDEC maker codes, the capacity byte of serial flash IDs, page sizes,
// supply voltages and packages per family. Run by the generator after the
// source has been read; every finding names the file and line of the entry.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/catalog_source.h"

namespace brenvo::catalog {

// One JEDEC manufacturer code: `bank` 1 is the first bank; a code in bank n is
// announced by n - 1 continuation bytes (0x7F) when a part sends them.
struct JedecCode {
    uint8_t bank = 1;
    uint8_t code = 0;
};

struct MakerCodes {
    std::vector<JedecCode> codes;
    bool capacityByte = true;  // the third byte of its 25-series IDs is a capacity code
    std::string file;
    int line = 0;
};

// maker-codes.txt: `SHORT [bank:]code ... [nocap]`, keyed by short maker name
// in upper case.
using MakerCodeTable = std::map<std::string, MakerCodes>;
MakerCodeTable readMakerCodes(const std::filesystem::path& file, std::vector<SourceError>& errors);

// "0xEF" or "bank 2 0x1C" (continuation 7F).
std::string jedecCodeText(const JedecCode& c);

// The size in bytes a 25-series capacity byte stands for, 0 when it is no
// capacity code.
uint32_t capacityOfIdByte(uint8_t c);

// Pin count of a package code, 0 when the code names no package we know.
int packagePins(uint32_t package);

// Adds an error to `cat.errors` for every entry that breaks a rule.
void checkContent(SourceCatalog& cat, const MakerCodeTable& codes);

}  // namespace brenvo::catalog
