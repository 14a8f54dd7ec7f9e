#pragma once
// The buffer checksum and CRC-32.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/crc32.h"

namespace brenvo::buffers {

// Wrapping 32-bit sum of every byte, continuing from `sum`. The buffer
// checksum is sum32 over the code area then the data area.
uint32_t sum32(std::span<const uint8_t> bytes, uint32_t sum = 0);

// The checksum as the main view shows it: "0x%.4X %.4X", upper half first
// (a blank 64 KiB chip gives "0x00FF 0000").
std::string formatChecksum(uint32_t sum);

// CRC-32 lives in common (the link checks algorithm images with it too).
using brenvo::crc32;
using brenvo::crc32Bytewise;
using brenvo::crc32Of;

}  // namespace brenvo::buffers
