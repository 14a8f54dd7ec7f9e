/*
 * Loads the catalogue shared library with dlopen, binds its five C entry points and answers maker
 * and chip queries through them. load first makes sure the file exists and is a complete ELF file,
 * then checks the signature from GetDllInfo. It then decodes every chip record once and keeps
 * those that fail checkRecord in rejected_, which chips() and chip() leave out. Each query checks
 * handle_ first and filters the library's counts and indexes to the valid maker and chip ranges.
 * unload clears every pointer and the rejection list; it runs before each load and on destruction.
 */
#include "catalog/catalog_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "catalog/record_check.h"
#include "common/paths.h"
#include "common/text.h"

namespace brenvo::catalog {

std::string searchText(std::string_view typed) {
    std::string s = withoutSpaces(typed);
    // Cuts after the spaces are removed, so up to 100 characters of the text itself reach the
    // library.
    if (s.size() > size_t(kMaxSearchText)) s.resize(size_t(kMaxSearchText));
    return s;
}

CatalogLibrary::~CatalogLibrary() { unload(); }

// Can be called with nothing loaded. status_ and makerCount_ are kept, but makerCount() reads 0
// through the null handle.
void CatalogLibrary::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    getDllInfo_ = nullptr;
    getIcMfc_ = nullptr;
    getIcList_ = nullptr;
    getMfcStru_ = nullptr;
    getIcStru_ = nullptr;
    rejected_.clear();
}

namespace {

// Reads the ELF header and each program header with pread. It requires a sane header size, entry
// size and count, and a program header table inside the file. Each subtraction from fileSize comes
// after the offset is known not to exceed it, so the comparisons cannot wrap.
template <class Ehdr, class Phdr>
bool headersFit(int fd, uint64_t fileSize) {
    Ehdr eh{};
    if (fileSize < sizeof eh || ::pread(fd, &eh, sizeof eh, 0) != ssize_t(sizeof eh)) return false;
    if (eh.e_ehsize < sizeof eh || eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0) return false;
    const uint64_t table = uint64_t(eh.e_phnum) * eh.e_phentsize;
    if (eh.e_phoff > fileSize || table > fileSize - eh.e_phoff) return false;
    // Every segment the loader maps must lie in the file: a mapping past the
    // end of a file faults when it is touched.
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        if (::pread(fd, &ph, sizeof ph, off_t(eh.e_phoff + uint64_t(i) * sizeof ph)) != ssize_t(sizeof ph)) return false;
        // Other program header types are not checked.
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC && ph.p_type != PT_INTERP) continue;
        if (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset) return false;
    }
    return true;
}

}  // namespace

// O_CLOEXEC keeps the descriptor out of child processes. The file must be regular and start with
// the ELF magic, and its class picks the 32- or 64-bit layouts. After a successful open, the
// descriptor is closed on every path.
bool isCompleteLibrary(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char ident[EI_NIDENT] = {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, ident, sizeof ident, 0) == ssize_t(sizeof ident) &&
              std::equal(ident, ident + SELFMAG, ELFMAG);
    if (ok) {
        const uint64_t size = uint64_t(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64) ok = headersFit<Elf64_Ehdr, Elf64_Phdr>(fd, size);
        else if (ident[EI_CLASS] == ELFCLASS32) ok = headersFit<Elf32_Ehdr, Elf32_Phdr>(fd, size);
        else ok = false;
    }
    ::close(fd);
    return ok;
}

LoadStatus CatalogLibrary::loadDefault() { return load(libraryFolder() / kLibraryFileName); }

LoadStatus CatalogLibrary::load(const std::filesystem::path& file) {
    unload();
    // A half-copied library would fault inside dlopen, where nothing can
    // catch it: a file that is there but incomplete counts as damaged.
    std::error_code ec;
    // The error_code overload reports a failed lookup as missing instead of throwing.
    if (!std::filesystem::exists(file, ec)) return status_ = LoadStatus::Missing;
    if (!isCompleteLibrary(file)) return status_ = LoadStatus::BadSignature;
    // RTLD_NOW resolves all symbols here, so an unresolved dependency fails now instead of on a
    // later call. RTLD_LOCAL keeps the library's symbols out of later lookups.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return status_ = LoadStatus::Missing;

    auto sym = [&](const char* name) { return dlsym(handle_, name); };
    getDllInfo_ = reinterpret_cast<GetDllInfoFn>(sym("GetDllInfo"));
    getIcMfc_ = reinterpret_cast<GetIcMFCFn>(sym("GetIcMFC"));
    getIcList_ = reinterpret_cast<GetIcListFn>(sym("GetIcList"));
    getMfcStru_ = reinterpret_cast<GetMfcStruFn>(sym("GetMfcStru"));
    getIcStru_ = reinterpret_cast<GetIcStruFn>(sym("GetIcStru"));
    if (!getDllInfo_ || !getIcMfc_ || !getIcList_ || !getMfcStru_ || !getIcStru_) {
        unload();
        return status_ = LoadStatus::EntryPointMissing;
    }
    int32_t signature = 0, makers = 0;
    // Mask 0 asks about the whole catalogue; a negative maker count is kept as 0.
    getDllInfo_(&signature, &makers, 0);
    if (signature != BRENVO_CATALOGUE_SIGNATURE) {
        unload();
        return status_ = LoadStatus::BadSignature;
    }
    status_ = LoadStatus::Loaded;
    makerCount_ = std::max(makers, 0);
    // makerCount_ must be set first, because checkRecords reads it through makerCount().
    checkRecords();
    return status_;
}

std::string CatalogLibrary::errorText() const {
    if (status_ == LoadStatus::Loaded) return {};
    // The number is the LoadStatus value: a missing entry point gives "IC List Dll file error! 2".
    return "IC List Dll file error! " + std::to_string(int(status_));
}

// The program indexes tables and divides by record fields: a record that
// would make it step outside a table is set aside here, once, by name.
void CatalogLibrary::checkRecords() {
    int32_t count = makerCount();
    // Maker 0 is skipped, as chip() and chips() never serve it. A record without a chip array
    // contributes nothing.
    for (int32_t m = 1; m < count; ++m) {
        ManufacturerRecord rec{};
        getMfcStru_(m, &rec);
        for (int32_t c = 0; c < std::max(rec.chipCount, 0); ++c) {
            if (!rec.chips) break;
            auto r = ChipRecord::decode({rec.chips + size_t(c) * kChipRecordSize, kChipRecordSize});
            if (auto why = checkRecord(r)) rejected_.push_back({{m, c}, fixedField(r.name.data(), r.name.size()), *why});
        }
    }
}

bool CatalogLibrary::isRejected(ChipRef ref) const {
    // A linear scan of the rejected list on every call.
    return std::any_of(rejected_.begin(), rejected_.end(), [&](const RejectedRecord& r) { return r.ref == ref; });
}

int32_t CatalogLibrary::totalChips(uint32_t mask, int32_t* makerCount) const {
    if (makerCount) *makerCount = 0;
    if (!handle_) return 0;
    int32_t sig = 0, makers = 0;
    // GetDllInfo's return value is the total for the mask; the maker count is written only when a
    // pointer is given.
    int32_t total = getDllInfo_(&sig, &makers, mask);
    if (makerCount) *makerCount = makers;
    return total;
}

int32_t CatalogLibrary::makerCount() const { return handle_ ? makerCount_ : 0; }

std::vector<int32_t> CatalogLibrary::makers(std::string_view text, int category, uint32_t mask, bool exact) const {
    if (!handle_) return {};
    std::string q = searchText(text);
    // No more makers can match than there are; a library that claims more is
    // cut at what fits.
    const int32_t count = makerCount();
    std::vector<int32_t> out(static_cast<size_t>(count));
    // Only the low byte of the category is passed to the library.
    int32_t n = getIcMfc_(q.c_str(), out.data(), count, category & 0xFF, mask, exact);
    out.resize(std::min(out.size(), size_t(std::max(n, 0))));
    // Indexes the library returns outside 0..count-1 are dropped.
    std::erase_if(out, [&](int32_t m) { return m < 0 || m >= count; });
    return out;
}

std::vector<int32_t> CatalogLibrary::chips(std::string_view text, int32_t maker, int category, uint32_t mask,
                                           bool exact) const {
    // Maker 0 and unknown makers give nothing.
    if (!handle_ || maker <= 0) return {};
    auto m = this->maker(maker);
    if (!m) return {};
    std::string q = searchText(text);
    // maker() has already made chipCount 0 when the record has no chip array, so the buffer is
    // then empty.
    std::vector<int32_t> out(size_t(m->chipCount));
    int32_t n = getIcList_(q.c_str(), out.data(), m->chipCount, maker, category & 0xFF, mask, exact);
    out.resize(std::min(out.size(), size_t(std::max(n, 0))));
    // Out-of-range and rejected indexes are dropped.
    std::erase_if(out, [&](int32_t c) { return c < 0 || c >= m->chipCount || isRejected({maker, c}); });
    return out;
}

std::optional<Maker> CatalogLibrary::maker(int32_t index) const {
    // Index 0 is served here, although chip() refuses it.
    if (!handle_ || index < 0 || index >= makerCount()) return std::nullopt;
    ManufacturerRecord rec{};
    getMfcStru_(index, &rec);
    return Maker{index, fixedField(rec.shortName, sizeof rec.shortName), fixedField(rec.fullName, sizeof rec.fullName),
                 rec.logoId, rec.chips ? std::max(rec.chipCount, 0) : 0};
}

std::optional<ChipRecord> CatalogLibrary::chip(ChipRef ref) const {
    // The maker record is read again on every call, so a ref kept from an earlier search is
    // checked against the current chip count.
    if (!handle_ || ref.maker <= 0 || ref.maker >= makerCount()) return std::nullopt;
    ManufacturerRecord rec{};
    getMfcStru_(ref.maker, &rec);
    if (!rec.chips || ref.chip < 0 || ref.chip >= rec.chipCount || isRejected(ref)) return std::nullopt;
    return ChipRecord::decode({rec.chips + size_t(ref.chip) * kChipRecordSize, kChipRecordSize});
}

std::vector<ChipRef> CatalogLibrary::search(std::string_view text, int category, uint32_t mask, bool exact) const {
    std::vector<ChipRef> out;
    // The same text goes to both the maker query and the chip query, so each maker's chips are
    // filtered again.
    for (int32_t m : makers(text, category, mask, exact))
        for (int32_t c : chips(text, m, category, mask, exact)) out.push_back({m, c});
    return out;
}

std::vector<ChipRef> CatalogLibrary::findByName(std::string_view name, uint32_t mask) const {
    std::string want = toUpper(withoutSpaces(name));
    std::vector<ChipRef> out;
    // Runs an exact search with category 0, then keeps only hits whose full name or model equals
    // the text once case and spaces are ignored. A typed model therefore matches an entry whose
    // full name also carries a package.
    for (const ChipRef& ref : search(want, 0, mask, true)) {
        auto r = chip(ref);
        if (r && (toUpper(withoutSpaces(r->nameText())) == want || toUpper(withoutSpaces(r->model())) == want))
            out.push_back(ref);
    }
    return out;
}

}  // namespace brenvo::catalog
