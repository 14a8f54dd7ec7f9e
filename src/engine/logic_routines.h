#pragma once
// The fuse-map routines of programmable-logic devices: ID, blank check,
// erase, program, read and verify, row by row over the link. The fuse map is
// the code buffer, one byte per fuse. Each returns its Status after logging
// its lines; a failure with an empty text has no wording of its own (the
// worker gives the run's), otherwise its text is the run's (the programmer
// gone, STOP, the programmer's error info, a secured chip). Internal to the
// engine.
#include <cstdint>
#include <span>

#include "catalog/logic_devices.h"
#include "common/status.h"
#include "engine/operation_context.h"

namespace brenvo::engine::logic {

Status readId(OperationContext& c, const catalog::LogicDevice& d);
Status blankCheck(OperationContext& c, const catalog::LogicDevice& d);
Status erase(OperationContext& c, const catalog::LogicDevice& d);
// `programFuses`: the rows (code-area box); `security`: the security fuse
// afterwards (lock-bits box together with "Encrypt chip").
Status program(OperationContext& c, const catalog::LogicDevice& d, bool programFuses, bool security);
Status read(OperationContext& c, const catalog::LogicDevice& d);
Status verify(OperationContext& c, const catalog::LogicDevice& d);

// Bits as the wire carries them: eight to a byte, the first in the most
// significant bit; a partial last byte keeps its low bits 0.
void packBits(std::span<const uint8_t> bits, std::span<uint8_t> out);
bool packedBit(std::span<const uint8_t> packed, uint32_t k);

// The worker bodies of a programmable-logic chip, and the Program worker's
// result texts for the epilogue.
Status runBody(OperationContext& c);
std::string programResult(OperationContext& c, const Status& st);

}  // namespace brenvo::engine::logic
