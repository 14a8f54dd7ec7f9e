#pragma once
// The area routines of ordinary chips. Each returns 0 on success, 1 when its
// buffer could not be prepared, and another non-zero value after a failure
// it has logged and put into the run's message. Internal to the engine.
#include "engine/operation_context.h"

namespace brenvo::engine::routine {

// Reading, verifying and blank-checking.
[[nodiscard]] int readCode(OperationContext& c);
[[nodiscard]] int verifyCode(OperationContext& c);
[[nodiscard]] int blankCode(OperationContext& c);
[[nodiscard]] int readData(OperationContext& c);
[[nodiscard]] int verifyData(OperationContext& c);
[[nodiscard]] int blankData(OperationContext& c);
[[nodiscard]] int readThird(OperationContext& c);
[[nodiscard]] int verifyThird(OperationContext& c);
[[nodiscard]] int readUserId(OperationContext& c);
[[nodiscard]] int verifyUserId(OperationContext& c);
[[nodiscard]] int readLock(OperationContext& c);
[[nodiscard]] int verifyLock(OperationContext& c);
[[nodiscard]] int readCalibration(OperationContext& c);

// Programming, protection and erasing.
[[nodiscard]] int programCode(OperationContext& c);
[[nodiscard]] int programData(OperationContext& c);
[[nodiscard]] int programThird(OperationContext& c);
[[nodiscard]] int programUserId(OperationContext& c);
[[nodiscard]] int programLock(OperationContext& c);
[[nodiscard]] int removeProtection(OperationContext& c);
[[nodiscard]] int chipErase(OperationContext& c);
[[nodiscard]] int setupCalibration(OperationContext& c);
[[nodiscard]] int switchIoMode(OperationContext& c, uint8_t targetRow, uint8_t targetValue);

// Asks the programmer how the last writes went (0x39) and fails on any error.
[[nodiscard]] int confirmWrites(OperationContext& c);

}  // namespace brenvo::engine::routine
