#pragma once
// The area routines of ordinary chips. Each returns 0 on success, 1 when its
// buffer could not be prepared, and another non-zero value after a failure
// it has logged and put into the run's message. Internal to the engine.
#include "engine/operation_context.h"

namespace brenvo::engine::routine {

// Reading, verifying and blank-checking.
int readCode(OperationContext& c);
int verifyCode(OperationContext& c);
int blankCode(OperationContext& c);
int readData(OperationContext& c);
int verifyData(OperationContext& c);
int blankData(OperationContext& c);
int readThird(OperationContext& c);
int verifyThird(OperationContext& c);
int readUserId(OperationContext& c);
int verifyUserId(OperationContext& c);
int readLock(OperationContext& c);
int verifyLock(OperationContext& c);
int readCalibration(OperationContext& c);

// Programming, protection and erasing.
int programCode(OperationContext& c);
int programData(OperationContext& c);
int programThird(OperationContext& c);
int programUserId(OperationContext& c);
int programLock(OperationContext& c);
int removeProtection(OperationContext& c);
int chipErase(OperationContext& c);
int setupCalibration(OperationContext& c);
int switchIoMode(OperationContext& c, uint8_t targetRow, uint8_t targetValue);

// Asks the programmer how the last writes went (0x39) and fails on any error.
int confirmWrites(OperationContext& c);

}  // namespace brenvo::engine::routine
