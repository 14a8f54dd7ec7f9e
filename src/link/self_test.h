#pragma once
// The self-check on the wire: its commands and the layouts of the pin-select
// block and the replies (see docs/device-protocol.md). Shared by the host and
// the virtual programmer.
#include <cstddef>
#include <cstdint>

namespace brenvo::link::selftest {

inline constexpr uint8_t Release = 0x2D;   // 8 bytes, no reply
inline constexpr uint8_t SetVcc = 0x2E;    // pin-select block
inline constexpr uint8_t SetVpp = 0x2F;
inline constexpr uint8_t SetGnd = 0x30;    // 32 bytes, 40 in the protection tests
inline constexpr uint8_t ReadIo = 0x35;    // 8 bytes, reply 40
inline constexpr uint8_t SetIo = 0x36;     // pin-select block
inline constexpr uint8_t Voltages = 0x33;  // 16 bytes, reply 24

inline constexpr size_t kPinCount = 76;    // 48 ZIF pins, J1..J28
inline constexpr size_t kZifPins = 48;

inline constexpr size_t kSelectSize = 32;
inline constexpr size_t kSelectProtectionSize = 40;
inline constexpr size_t MaskLow = 16, MaskMid = 20, MaskHigh = 24;

inline constexpr size_t kReadSize = 40;
inline constexpr size_t StatusByte = 1, StatusWord = 2;
inline constexpr size_t StateLow = 16, StateMid = 20, StateHigh = 24;

inline constexpr size_t kVoltageRequestSize = 16;
inline constexpr size_t kVoltageReplySize = 24;
inline constexpr size_t AdcError = 1;
inline constexpr size_t Vpp = 8, Supply = 12, Vcc = 16, IoLevel = 20;

}  // namespace brenvo::link::selftest
