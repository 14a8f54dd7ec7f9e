// Catalogue data with one record the program must refuse (page size 0) between
// two good ones, and a signature-breaking twin selected at compile time.
#include "catalog/chip_record.h"
#include "catalog/library/catalog_data.h"

namespace brenvo::catalog::data {
namespace {
ChipRecordBytes make(const char* name, uint16_t page) {
    ChipRecord r;
    r.protocol = 3;
    r.classWord = 1;
    r.setName(name);
    r.codeSize = 1024;
    r.pageSize = page;
    r.packetSize = 256;
    return r.encode();
}
const auto kA = make("GOOD1@SOIC8", 256);
const auto kB = make("BROKEN@SOIC8", 0);
const auto kC = make("GOOD2@SOIC8", 256);
uint8_t kChips[3 * kChipRecordSize];
const bool kFilled = [] {
    std::copy(kA.begin(), kA.end(), kChips);
    std::copy(kB.begin(), kB.end(), kChips + kChipRecordSize);
    std::copy(kC.begin(), kC.end(), kChips + 2 * kChipRecordSize);
    return true;
}();
}  // namespace

const MakerData kMakers[] = {{"USER-DEFINED", "User-defined chips", 0, nullptr, 0},
                             {"TEST", "Test maker", 0, kChips, 3}};
const int32_t kMakerCount = 2;

}  // namespace brenvo::catalog::data
