#pragma once
// The area routines of ordinary chips. Each returns its Status: a failure
// has logged its lines and carries the text the run's result shows.
// Internal to the engine.
#include "common/status.h"
#include "engine/operation_context.h"

namespace brenvo::engine::routine {

// Reading, verifying and blank-checking.
Status readCode(OperationContext& c);
Status verifyCode(OperationContext& c);
Status blankCode(OperationContext& c);
Status readData(OperationContext& c);
Status verifyData(OperationContext& c);
Status blankData(OperationContext& c);
Status readThird(OperationContext& c);
Status verifyThird(OperationContext& c);
Status readUserId(OperationContext& c);
Status verifyUserId(OperationContext& c);
Status readLock(OperationContext& c);
Status verifyLock(OperationContext& c);
Status readCalibration(OperationContext& c);

// Programming, protection and erasing.
Status programCode(OperationContext& c);
Status programData(OperationContext& c);
Status programThird(OperationContext& c);
Status programUserId(OperationContext& c);
Status programLock(OperationContext& c);
Status removeProtection(OperationContext& c);
Status chipErase(OperationContext& c);
Status setupCalibration(OperationContext& c);
Status switchIoMode(OperationContext& c, uint8_t targetRow, uint8_t targetValue);

// Asks the programmer how the last writes went (0x39) and fails on any error.
Status confirmWrites(OperationContext& c);

}  // namespace brenvo::engine::routine
