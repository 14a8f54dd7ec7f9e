#pragma once
// The firmware refresh on the wire: the boot loader's commands, the guard
// byte and closing marker both sides agree on, and the layout of the update
// file and its page records (see docs/device-protocol.md). Shared by the
// host and the virtual programmer.
#include <cstddef>
#include <cstdint>

namespace brenvo::link::boot {

inline constexpr uint8_t Prepare = 0x3D;  // 8 bytes, reply 8
inline constexpr uint8_t Erase = 0x3C;    // 8 bytes, reply 8
inline constexpr uint8_t Write = 0x3B;    // start (8, no reply), page (284, reply 8), close (264, reply 8)
inline constexpr uint8_t Reset = 0x3F;    // 8 bytes, no reply

inline constexpr uint8_t kGuard = 0xB7;
inline constexpr uint32_t kClosingMarker = 0x21444E45;
inline constexpr uint32_t kAreaSize = 0x49000;      // the firmware area, named in 0x3D
inline constexpr uint32_t kClosingAddress = 0x49F00;
inline constexpr uint8_t kCloseSubcode = 3;
inline constexpr size_t kPageSize = 256;
inline constexpr size_t kReplySize = 8;
inline constexpr size_t kCommandSize = 8;
inline constexpr size_t kRecordSize = 276;
inline constexpr size_t kPagePacketSize = 8 + kRecordSize;   // 284
inline constexpr size_t kClosePacketSize = 8 + kPageSize;    // 264
inline constexpr size_t kMaxPages = kAreaSize / kPageSize;   // 1168

// Boot-loader version: 1.0.
inline constexpr uint16_t kBootLoaderVersion = 256;

// Reply byte 1.
namespace status {
inline constexpr uint8_t Ok = 0;
inline constexpr uint8_t BadGuard = 1;
inline constexpr uint8_t BadArea = 2;
inline constexpr uint8_t NotBootLoader = 3;
inline constexpr uint8_t NoSession = 4;
inline constexpr uint8_t BadRecord = 5;
inline constexpr uint8_t OutOfOrder = 6;
inline constexpr uint8_t OutsideArea = 8;
inline constexpr uint8_t Incomplete = 9;
}  // namespace status

// One page record: the page, then our own trailer.
namespace record {
inline constexpr size_t Mark = 256;        // u32 kRecordMark
inline constexpr size_t Address = 260;     // u32: 256 x the page's index
inline constexpr size_t Version = 264;     // u16: the firmware version the image carries
inline constexpr size_t PageCount = 268;   // u32: pages in the image
inline constexpr size_t Check = 272;       // u32: crc32Of of bytes 0..271
inline constexpr uint32_t kMark = 0x50465856;  // "VXFP"
}  // namespace record

// UpdateD.Dat: a 16-byte header, then the records.
namespace file {
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t Kind = 0;          // u32, low 16 bits the carried version
inline constexpr size_t Check = 4;         // u32: crc32Of of everything after the header
inline constexpr size_t PageCount = 12;    // u32
inline constexpr uint32_t kKindVexloD = 0xF04D010D;
}  // namespace file

}  // namespace brenvo::link::boot
