#pragma once
// A simulated eMMC: the CID, CSD and EXT_CSD of a device of the configured
// size, its areas (BOOT1, BOOT2, RPMB, GPP1..GPP4, User) held in sparse
// files so a 64 GiB device costs only what was written, partition
// selection with SWITCH, erase groups, write protection and the card status
// word with the error bits of the standard. The firmware (firmware_emmc.cpp)
// turns packets into calls on this object.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brenvo::vprog {

// An SD card is held by the same model (sd_card.cpp): only a User area, SD
// registers and the SD card commands.
enum class SdKind : uint8_t { None, V1, V2Standard, V2High };

struct EmmcConfig {
    uint64_t userBytes = 64ull << 20;  // a multiple of 512
    SdKind sd = SdKind::None;          // not None: an SD card of this kind
    bool sdLocked = false;             // the SD card is locked by its password
    uint8_t bootMult = 32;             // BOOT_SIZE_MULT: × 128 KiB each
    uint8_t rpmbMult = 32;             // RPMB_SIZE_MULT: × 128 KiB
    std::array<uint32_t, 4> gppMult{}; // GP_SIZE_MULT, in units of HC_WP_GRP_SIZE × HC_ERASE_GRP_SIZE × 512 KiB
    uint8_t hcWpGrpSize = 16, hcEraseGrpSize = 1;
    uint8_t extCsdRev = 8;
    bool erasedOnes = false;           // ERASED_MEM_CONT: erased bytes read 0xFF
    uint8_t mid = 0x15;
    std::string pnm = "VE8GB1";
    uint32_t serial = 0x0BADCAFE;
    uint8_t mdt = 0x3A;                // March, 2013 + 10
    uint8_t deviceType = 0x57;
};

// Card status bits (R1) the model sets.
namespace r1 {
inline constexpr uint32_t OutOfRange = 1u << 31, AddressError = 1u << 30, WpViolation = 1u << 26,
                          Locked = 1u << 25, LockUnlockFailed = 1u << 24, IllegalCommand = 1u << 22,
                          CsdOverwrite = 1u << 16, SwitchError = 1u << 7, ReadyForData = 1u << 8;
inline constexpr uint32_t kStateShift = 9;
inline constexpr uint32_t StateTran = 4, StatePrg = 7;
}  // namespace r1

// One area's bytes in a sparse file. Bytes are stored XOR the erased value,
// so a hole reads as erased whatever that value is.
class AreaFile {
public:
    AreaFile(const std::filesystem::path& path, uint64_t size, uint8_t erased);
    ~AreaFile();
    AreaFile(const AreaFile&) = delete;
    AreaFile& operator=(const AreaFile&) = delete;
    uint64_t size() const { return size_; }
    bool ok() const { return fd_ >= 0; }
    bool read(uint64_t at, std::span<uint8_t> out) const;
    bool write(uint64_t at, std::span<const uint8_t> in);
    bool erase(uint64_t at, uint64_t length);
    // Bytes the file holds on disk.
    uint64_t allocated() const;

private:
    int fd_ = -1;
    uint64_t size_;
    uint8_t erased_;
};

class EmmcDevice {
public:
    // `folder` holds the device between runs (registers and area files);
    // empty: a private folder removed with the device.
    static std::shared_ptr<EmmcDevice> create(const EmmcConfig& cfg, const std::filesystem::path& folder,
                                              std::string& error);
    // Opens a device kept in `folder` by an earlier run.
    static std::shared_ptr<EmmcDevice> open(const std::filesystem::path& folder, std::string& error);
    ~EmmcDevice();

    const EmmcConfig& config() const { return cfg_; }
    // Registers as the device holds them (CID and CSD most significant byte first).
    std::array<uint8_t, 16> cidWire() const;
    std::array<uint8_t, 16> csdWire() const;
    const std::array<uint8_t, 512>& extCsd() const { return ext_; }
    uint32_t ocr() const;

    // Power-up and initialisation: the User area selected, volatile settings gone.
    void powerCycle();
    // Area of the current PARTITION_CONFIG access bits: 0 User, 1/2 BOOT, 3 RPMB, 4..7 GPP.
    unsigned access() const { return ext_[179] & 7; }
    uint64_t areaSize(unsigned access) const;
    // By the whole capacity, so partitioning never changes the addressing.
    bool sectorAddressed() const;
    // A card command (index, argument): the R1 response.
    uint32_t command(unsigned index, uint32_t arg);
    // Data of the selected area; false (and status bits) past its end.
    bool read(uint64_t at, std::span<uint8_t> out);
    bool write(uint64_t at, std::span<const uint8_t> in);
    // Erases whole erase groups from `start` to `end` (inclusive bytes) in the selected area.
    bool erase(uint64_t start, uint64_t end);
    uint64_t eraseGroupBytes() const;
    // The status word as the next CMD13 would see it (errors not cleared).
    uint32_t status() const {
        return status_ | ((locked_ || cfg_.sdLocked) ? r1::Locked : 0) | (r1::StateTran << r1::kStateShift) |
               r1::ReadyForData;
    }
    uint64_t bytesOnDisk() const;
    // Write protection of the User area's groups (temporary, by group index).
    void protectGroup(uint64_t group) { wp_[0][group] = kWpTemporary; }
    // The protection of the write-protect group holding `address` (0 none,
    // 1 temporary, 2 power-on, 3 permanent) and the group's size.
    uint8_t groupProtection(unsigned access, uint64_t group) const;
    uint64_t wpGroupBytes() const;
    // CMD30 and CMD31: the protection of 32 groups from the one at `arg`.
    uint64_t writeProtectBits(unsigned index, uint32_t arg);

    // CMD27: the CSD as sent (most significant byte first). False: refused.
    bool programCsd(std::span<const uint8_t, 16> wire);
    // CMD42 with the block as the programmer sends it (block-length bytes).
    void lockCommand(std::span<const uint8_t> block);
    bool locked() const { return locked_; }
    size_t blockLength() const { return blockLength_; }
    bool hasPassword() const { return !password_.empty(); }

    // RPMB: a request frame written to the device, and the response the
    // next frame read returns.
    static constexpr size_t kFrame = 512;
    void rpmbRequest(std::span<const uint8_t, kFrame> frame);
    std::array<uint8_t, kFrame> rpmbResponse();
    bool rpmbKeyProgrammed() const { return rpmbKey_.has_value(); }
    uint32_t rpmbCounter() const { return rpmbCounter_; }

    // SD cards: the card type of the identification reply (0 SD 1.x, 1 SD 2.0,
    // 2 high capacity), its address, and the start-up commands it answers.
    bool isSd() const { return cfg_.sd != SdKind::None; }
    uint8_t sdCardType() const;
    static constexpr uint16_t kSdRca = 0x1234;
    // A card command of the SD algorithm: false when the card does not
    // answer it at all (no response), else the response in `out`.
    bool sdCommand(unsigned index, uint32_t arg, uint32_t& out);
    // Erases the 512-byte blocks [start, end] (bytes) of an SD card.
    bool sdErase(uint64_t start, uint64_t end);

private:
    EmmcDevice(const EmmcConfig& cfg, std::filesystem::path folder, bool owned);
    void buildSdRegisters();
    bool openAreas(std::string& error);
    void buildRegisters();
    void buildCsd();
    void buildExtCsd();
    bool saveState() const;
    uint32_t takeStatus();
    uint32_t doSwitch(uint32_t arg);
    AreaFile* area(unsigned access);
    bool writeProtected(uint64_t at, uint64_t length) const;

    EmmcConfig cfg_;
    std::filesystem::path folder_;
    bool owned_ = false;
    std::array<uint8_t, 16> cid_{}, csd_{};  // stored least significant byte first
    std::array<uint8_t, 512> ext_{};
    std::array<std::unique_ptr<AreaFile>, 8> areas_;  // by access value
    bool applyPartitioning();
    void wipeAll();

    static constexpr uint8_t kWpTemporary = 1, kWpPowerOn = 2, kWpPermanent = 3;
    uint32_t status_ = 0;      // error bits waiting for CMD13
    std::array<std::map<uint64_t, uint8_t>, 8> wp_;  // protected groups by access value
    std::vector<uint8_t> password_;
    bool locked_ = false;
    size_t blockLength_ = 512;
    std::optional<std::array<uint8_t, 32>> rpmbKey_;
    uint32_t rpmbCounter_ = 0;
    std::optional<std::array<uint8_t, kFrame>> rpmbPending_;
    unsigned sdAcmd41_ = 0;    // ACMD41s since power-up
    bool sdAppCommand_ = false;  // the last command was CMD55
};

}  // namespace brenvo::vprog
