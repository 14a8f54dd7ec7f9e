#pragma once
// Opening and closing a chip operation: the status query, begin transaction,
// guarded begin and the over-current message.
#include <array>
#include <optional>
#include <string>

#include "catalog/chip_record.h"
#include "common/status.h"
#include "link/begin_block.h"
#include "link/link.h"
#include "link/reporter.h"

namespace brenvo::link {

// The 32-byte reply of READ_ERROR_INFO.
struct StatusReply {
    std::array<uint8_t, status::kSize> bytes{};
    bool overCurrent() const { return bytes[status::OverCurrent] & 1; }
    bool onVcc() const { return bytes[status::Supply] & status::SupplyVcc; }
    bool onVpp() const { return bytes[status::Supply] & status::SupplyVpp; }
};

// Sends READ_ERROR_INFO and reads its reply; nullopt when either fails or the reply is short.
std::optional<StatusReply> readErrorInfo(Link& link);

// "[VPP]" and/or "[VCC]" followed by the over-current text.
std::string overCurrentText(const StatusReply& s, int language);

struct BeginRequest {
    BeginBlock block{};
    std::optional<std::array<uint8_t, kNandGeometrySize>> nandGeometry;  // sent first (command 0x02)
};

// Begin transaction: [geometry], the block, then the status check. A
// failure has been logged (in red) and carries the same text: the
// programmer is unavailable, or the over-current message.
Status beginTransaction(Link& link, const BeginRequest& req, Reporter& rep);

// Whether the guarded begin leaves the programmer as it is: a serial flash
// whose family routine already holds a transaction, or a video-port chip.
bool guardedBeginSkips(const catalog::ChipRecord& chip, const BeginBlock& block);

// Guarded begin: status check, end of any previous transaction, settle,
// begin. Fails as beginTransaction does.
Status guardedBegin(Link& link, const catalog::ChipRecord& chip, const BeginRequest& req, Reporter& rep);

}  // namespace brenvo::link
