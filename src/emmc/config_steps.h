#pragma once
// The settings steps a program run may take on a device: EXT_CSD bytes and
// the partition layout, the native sector size, the CSD's writable bits.
// Each step says what it did in the run's log and returns a failure with
// the text the run ends with.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "emmc/password.h"
#include "emmc/registers.h"
#include "emmc/session.h"

namespace brenvo::emmc {

// What a step that may have nothing to do did.
enum class StepOutcome : uint8_t { Done, Skipped, NothingToDo };

// One selectable EXT_CSD field: its index and 1 to 4 value bytes (index,
// index + 1, ...).
struct ExtCsdField {
    bool enabled = false;
    uint16_t index = 0;
    uint8_t size = 1;
    std::array<uint8_t, 4> value{};
};

// The partition layout to reproduce, in bytes so that a target whose group
// units differ from the source's gets the same sizes.
struct PartitionPlan {
    bool present = false;    // the source has partition fields at all
    bool completed = false;  // the source's PARTITION_SETTING_COMPLETED
    std::array<uint64_t, 4> gpBytes{};
    uint32_t enhStart = 0;   // ENH_START_ADDR as the source holds it
    uint64_t enhBytes = 0;
    uint8_t attributes = 0;  // PARTITIONS_ATTRIBUTE [156]
    uint16_t extAttributes = 0;  // EXT_PARTITIONS_ATTRIBUTE [52..53]
    uint8_t wrRelSet = 0;    // WR_REL_SET [167]
};
// The layout of a source device's EXT_CSD.
PartitionPlan partitionPlanOf(const ExtCsd& source);
// The unit of GP_SIZE_MULT and ENH_SIZE_MULT on a device, in bytes.
uint64_t partitionUnit(const ExtCsd& ext);

// The further single-byte fields ("ECSD programming") a run may write.
inline constexpr size_t kMaxSingleFields = 11;
struct ExtCsdSelection {
    PartitionPlan partitions;
    std::vector<ExtCsdField> single;  // at most eleven, one byte each
    bool nativeSector = false;        // USE_NATIVE_SECTOR [62] wanted
};
// The single-byte fields a source device carries that a copy should get
// (boot configuration, boot bus, reset function, boot write protection).
std::vector<ExtCsdField> singleFieldsOf(const ExtCsd& source);

// SWITCH writing one byte; the status after it decides.
Status writeExtCsdByte(Session& s, unsigned index, uint8_t value);
// The partition layout, PARTITION_SETTING_COMPLETED last. Done: the run
// initialises the device again. Asks before anything is sent: the setting
// can never be changed again.
Status configurePartitions(Session& s, const PartitionPlan& plan, StepOutcome& outcome);
Status setNativeSector(Session& s, bool wanted, StepOutcome& outcome);
Status programExtCsdFields(Session& s, const std::vector<ExtCsdField>& fields);

// The six writable values of the CSD (bits 15..8).
struct CsdSelection {
    uint8_t fileFormatGrp = 0, copy = 0, permWriteProtect = 0, tmpWriteProtect = 0, fileFormat = 0, ecc = 0;
    uint8_t byte() const;
    static CsdSelection fromByte(uint8_t bits15to8);
};
// The CSD with bits 15..8 replaced and its CRC7 renewed. Asks before
// setting a one-time bit; the CSD is read back afterwards and must match.
Status programCsd(Session& s, const CsdSelection& selection, CardKind kind);
// Clears TMP_WRITE_PROTECT when it is set.
Status clearTmpWriteProtect(Session& s, CardKind kind);

}  // namespace brenvo::emmc
