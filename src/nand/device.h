#pragma once
// The NAND commands of a run, over one programmer's link: block read,
// write, erase and blank check, the bad-block mark, features and OTP mode,
// OTP pages, the ID and the parameter page. Each returns what the
// programmer answered or a failure; the texts are the run's to word.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/link.h"
#include "nand/geometry.h"

namespace brenvo::nand {

// How a block read is cut into transfers and packets.
struct ReadTransferPlan {
    uint32_t pagesPerPacket = 1;
    uint32_t packetsPerTransfer = 1;
    uint32_t packetsPerBlock = 0;
    uint32_t pagesPerTransfer = 1;
    uint32_t transfersPerBlock = 0;
    uint64_t bytesPerTransfer = 0;
};
// Pages per block that the usual plan does not divide fall back to one
// page per transfer, so no page of a block is ever left unread.
ReadTransferPlan readTransferPlan(const NandGeometry& g);

enum class BlankState { Blank, Bad, NotBlank, Failed };
struct BlankAnswer {
    BlankState state = BlankState::Failed;
    uint32_t page = 0;
};

class NandDevice {
public:
    NandDevice(link::Link& link, const NandGeometry& g) : link_(link), g_(g), plan_(readTransferPlan(g)) {}

    // Block read into `out` (blockBytes). On failure `error` holds the
    // programmer's report text when one came.
    bool readBlock(uint32_t block, std::span<uint8_t> out, int language, std::string& error);
    // Block write from `data` (blockBytes, page + spare per page). False with
    // the first report's text when a page did not program.
    bool writeBlock(uint32_t block, std::span<const uint8_t> data, int language, std::string& error);
    // 0x3A: true bad, false good, nullopt when the query failed.
    std::optional<bool> markBad(uint32_t block);
    // 0x0E: true erased, false the erase failed, nullopt no answer.
    std::optional<bool> erase(uint32_t block);
    BlankAnswer blank(uint32_t block);
    bool unlock(uint32_t block);

    // Features and registers.
    bool featureParallel(uint32_t feature, std::span<const uint8_t> bytes);
    bool registerSerial(uint32_t reg, uint8_t value);
    bool vendor(uint8_t op, uint16_t value);
    bool rawCommand(std::span<const uint8_t> bytes);

    // 0x05 with the address 0 or 0x20: the 32-byte answer.
    std::optional<std::vector<uint8_t>> readId(uint32_t address, uint16_t count);
    // The parameter page (512 bytes) and the ONFI unique ID (40 bytes).
    std::optional<std::vector<uint8_t>> parameterPage();
    std::optional<std::vector<uint8_t>> onfiUniqueId();
    // OTP row read (page + spare) and write.
    bool readOtpPage(uint64_t row, std::span<uint8_t> out, uint8_t& status);
    bool writeOtpPage(uint64_t row, std::span<const uint8_t> data);

    const ReadTransferPlan& plan() const { return plan_; }

private:
    std::optional<std::vector<uint8_t>> smallAnswer(std::span<const uint8_t> request, size_t size);

    link::Link& link_;
    const NandGeometry& g_;
    ReadTransferPlan plan_;
    std::vector<uint8_t> packet_;
};

}  // namespace brenvo::nand
