#pragma once
// Wire definitions shared by the host link and the virtual programmer: pipe
// numbers, command codes and the offsets of every fixed record on the wire.
// Header-only and free of host logic so that the virtual programmer can use
// it without depending on how the host builds its packets.
#include <cstddef>
#include <cstdint>

namespace brenvo::link {

enum class Pipe : uint8_t {
    CommandOut = 0x01,  // command packets, written synchronously
    BulkOutA = 0x02,    // NAND and eMMC write data
    BulkOutB = 0x03,
    ProgramOut = 0x05,  // programming packets: 16-byte header, then data
    ReplyIn = 0x81,     // replies to commands, 8 to 64 bytes
    DataIn = 0x82,      // bulk chip data
    ErrorIn = 0x83,     // 32-byte error reports
};
inline constexpr bool isInPipe(Pipe p) { return uint8_t(p) & 0x80; }
inline constexpr Pipe kAllPipes[] = {Pipe::CommandOut, Pipe::BulkOutA, Pipe::BulkOutB, Pipe::ProgramOut,
                                     Pipe::ReplyIn,    Pipe::DataIn,   Pipe::ErrorIn};

// Command codes (byte 0 of every packet on the command pipe).
namespace cmd {
inline constexpr uint8_t Identify = 0x00;          // byte 1: 0 identify, 1 distributor text
inline constexpr uint8_t NandRaw = 0x01;
inline constexpr uint8_t NandGeometry = 0x02;
inline constexpr uint8_t BeginTransaction = 0x03;
inline constexpr uint8_t EndTransaction = 0x04;
inline constexpr uint8_t ReadId = 0x05;
inline constexpr uint8_t ReadBlock = 0x0D;
inline constexpr uint8_t SelectBank = 0x12;
inline constexpr uint8_t StopTransfer = 0x25;
inline constexpr uint8_t Fpga = 0x26;
inline constexpr uint8_t ReadErrorInfo = 0x39;
inline constexpr uint8_t Reset = 0x3F;
}  // namespace cmd

inline constexpr size_t kCommandSize = 8;
inline constexpr size_t kReplyMax = 64;
inline constexpr size_t kEndTransactionShort = 4;  // before a new block (guarded begin)
inline constexpr size_t kEndTransactionLong = 8;   // after an operation
inline constexpr size_t kSelectBankSize = 16;
inline constexpr size_t kStopTransferSize = 16;
inline constexpr size_t kNandGeometrySize = 64;

// Identify: sub-codes and the 64-byte device information reply.
namespace identify {
inline constexpr uint8_t DeviceInfo = 0;
inline constexpr uint8_t Distributor = 1;
inline constexpr size_t kReplySize = 64;
inline constexpr size_t kMinReply = 8;
inline constexpr size_t RunMode = 1;
inline constexpr size_t FirmwareMinor = 4;
inline constexpr size_t FirmwareMajor = 5;
inline constexpr size_t Model = 6;
inline constexpr size_t Manufacturing = 8;   // 10 bytes
inline constexpr size_t kManufacturingSize = 10;
inline constexpr size_t DeviceCode = 24;     // 8 bytes
inline constexpr size_t kDeviceCodeSize = 8;
inline constexpr size_t Serial = 32;         // 24 bytes
inline constexpr size_t kSerialSize = 24;
inline constexpr size_t HardwareRevision = 40;  // inside the serial text, read on the first pass
inline constexpr size_t SupplyMillivolts = 56;  // u32
inline constexpr size_t LinkSpeed = 60;
inline constexpr size_t ExternalPower = 62;     // bit 0
// Distributor reply: byte 1 status, text from offset 8.
inline constexpr size_t DistributorStatus = 1;
inline constexpr size_t DistributorText = 8;
inline constexpr size_t kDistributorTextSize = 32;
}  // namespace identify

inline constexpr uint8_t kRunModeApplication = 1;
inline constexpr uint8_t kRunModeBootLoader = 2;
inline constexpr uint8_t kModelVexloD = 8;

// Begin-transaction block.
inline constexpr size_t kBeginBlockSize = 128;

// READ_ERROR_INFO status reply.
namespace status {
inline constexpr size_t kSize = 32;
inline constexpr size_t Result = 0;
inline constexpr size_t OverCurrent = 12;  // bit 0
inline constexpr size_t Supply = 16;       // bit 0 VCC, bit 1 VPP
inline constexpr uint8_t SupplyVcc = 0x01;
inline constexpr uint8_t SupplyVpp = 0x02;
}  // namespace status

// Error report on pipe 0x83.
namespace report {
inline constexpr size_t kSize = 32;
inline constexpr size_t Code = 1;  // low six bits
inline constexpr uint8_t kCodeMask = 0x3F;
inline constexpr size_t Address = 4;
inline constexpr size_t Detail1 = 8;
inline constexpr size_t Detail2 = 10;
}  // namespace report

// Error codes the programmer reports (index into the error-name table).
namespace errcode {
inline constexpr uint8_t SysOk = 0;
inline constexpr uint8_t AdcError = 1;
inline constexpr uint8_t FpgaInitError = 2;
inline constexpr uint8_t FpgaDoneError = 3;
inline constexpr uint8_t FpgaVerifyDataError = 7;
inline constexpr uint8_t FpgaTimeOut = 8;
inline constexpr uint8_t ProgTimeOut = 9;
}  // namespace errcode

// Command 0x26: algorithm (FPGA image) download and the pin algorithm.
namespace fpga {
inline constexpr uint8_t Init = 0;
inline constexpr uint8_t Chunk = 1;
inline constexpr uint8_t Done = 2;
inline constexpr uint8_t RequestPins = 0xAF;
inline constexpr size_t InitFlagByte = 3;
inline constexpr uint8_t kInitFlag = 0x20;
inline constexpr size_t kReplySize = 8;
inline constexpr size_t kChunkBytes = 504;  // a chunk plus its 8-byte header fills one 512-byte packet
inline constexpr size_t kHeaderSize = 8;
// Guards the pin-algorithm request against a stray 0x26/0xAF packet.
inline constexpr uint32_t kPinGuardWord = 0x50494E53;  // "SNIP" read little-endian
}  // namespace fpga

// Programming packet header on pipe 0x05.
namespace program {
inline constexpr uint8_t kMark = 0x0C;
inline constexpr size_t kHeaderSize = 16;
}  // namespace program

// Block request 0x0D (16-byte form): bytes 2..3 packet size, 4..7 address, 8..11 packet count.
namespace readblock {
inline constexpr size_t kSize = 16;
inline constexpr size_t PacketSize = 2;
inline constexpr size_t Address = 4;
inline constexpr size_t Count = 8;
}  // namespace readblock

}  // namespace brenvo::link
