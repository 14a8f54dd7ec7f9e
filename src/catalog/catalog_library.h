#pragma once
// The program's side of the catalogue library: loads infoICD.so, checks it,
// and answers catalogue queries. A program without a usable library keeps
// running: every query then finds nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_abi.h"
#include "catalog/chip_record.h"

namespace brenvo::catalog {

// Results of loading, numbered as the start-up message shows them.
enum class LoadStatus { Loaded = 0, BadSignature = 1, EntryPointMissing = 2, Missing = 3 };

inline constexpr const char* kLibraryFileName = "infoICD.so";
inline constexpr int kMaxSearchText = 100;

struct Maker {
    int32_t index = 0;
    std::string shortName;
    std::string fullName;
    uint16_t logo = 0;
    int32_t chipCount = 0;
};

struct ChipRef {
    int32_t maker = 0;
    int32_t chip = 0;
    bool operator==(const ChipRef&) const = default;
};

struct RejectedRecord {
    ChipRef ref;
    std::string name;
    std::string reason;
};

class CatalogLibrary {
public:
    CatalogLibrary() = default;
    ~CatalogLibrary();
    CatalogLibrary(const CatalogLibrary&) = delete;
    CatalogLibrary& operator=(const CatalogLibrary&) = delete;

    // Loads the library file, resolves the five entry points and checks the
    // signature (asked with mask 0). On failure the library is unloaded.
    LoadStatus load(const std::filesystem::path& file);
    // Loads infoICD.so from the library folder.
    LoadStatus loadDefault();
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    LoadStatus status() const { return status_; }
    // "IC List Dll file error! N", empty when loaded.
    std::string errorText() const;

    // Records that failed the load-time check: never listed, never applied.
    const std::vector<RejectedRecord>& rejected() const { return rejected_; }

    // Total chips for the mask; 0 without a library.
    int32_t totalChips(uint32_t mask, int32_t* makerCount = nullptr) const;
    int32_t makerCount() const;
    // Makers with matching chips, the user-defined pseudo-maker (0) first.
    std::vector<int32_t> makers(std::string_view text, int category, uint32_t mask, bool exact) const;
    // A maker's matching chips, as indexes into its record array.
    std::vector<int32_t> chips(std::string_view text, int32_t maker, int category, uint32_t mask, bool exact) const;
    std::optional<Maker> maker(int32_t index) const;
    // The record of a catalogue chip; nullopt for a stale pair or a rejected record.
    std::optional<ChipRecord> chip(ChipRef ref) const;

    // Every (maker, chip) pair that matches, makers in catalogue order.
    std::vector<ChipRef> search(std::string_view text, int category, uint32_t mask, bool exact) const;
    // Chips whose full name ("W25Q64JV@SOIC8") or model ("W25Q64JV") equals the
    // text, ignoring case and spaces.
    std::vector<ChipRef> findByName(std::string_view name, uint32_t mask) const;

private:
    void checkRecords();
    bool isRejected(ChipRef ref) const;

    void* handle_ = nullptr;
    LoadStatus status_ = LoadStatus::Missing;
    GetDllInfoFn getDllInfo_ = nullptr;
    GetIcMFCFn getIcMfc_ = nullptr;
    GetIcListFn getIcList_ = nullptr;
    GetMfcStruFn getMfcStru_ = nullptr;
    GetIcStruFn getIcStru_ = nullptr;
    int32_t makerCount_ = 0;
    std::vector<RejectedRecord> rejected_;
};

// Whether a file is a whole ELF shared library: its header, its program
// headers and the segments they map all lie inside the file.
bool isCompleteLibrary(const std::filesystem::path& file);

// The search text as the catalogue receives it: spaces removed, at most 100 characters.
std::string searchText(std::string_view typed);

}  // namespace brenvo::catalog
