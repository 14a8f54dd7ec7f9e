#pragma once
// The area routines of ordinary chips. Each returns 0 on success, 1 when its
// buffer could not be prepared, and another non-zero value after a failure
// it has logged and put into the run's message. Internal to the engine.
#include "engine/run_context.h"

namespace brenvo::engine::routine {

// Reading, verifying and blank-checking.
int readCode(RunContext& c);
int verifyCode(RunContext& c);
int blankCode(RunContext& c);
int readData(RunContext& c);
int verifyData(RunContext& c);
int blankData(RunContext& c);
int readThird(RunContext& c);
int verifyThird(RunContext& c);
int readUserId(RunContext& c);
int verifyUserId(RunContext& c);
int readLock(RunContext& c);
int verifyLock(RunContext& c);
int readCalibration(RunContext& c);

// Programming, protection and erasing.
int programCode(RunContext& c);
int programData(RunContext& c);
int programThird(RunContext& c);
int programUserId(RunContext& c);
int programLock(RunContext& c);
int removeProtection(RunContext& c);
int chipErase(RunContext& c);
int setupCalibration(RunContext& c);
int switchIoMode(RunContext& c, uint8_t targetRow, uint8_t targetValue);

// Asks the programmer how the last writes went (0x39) and fails on any error.
int confirmWrites(RunContext& c);

}  // namespace brenvo::engine::routine
