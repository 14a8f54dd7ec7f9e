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
inline constexpr uint8_t ReadUserId = 0x06;
inline constexpr uint8_t WriteUserId = 0x07;
inline constexpr uint8_t ReadConfig = 0x08;       // byte 1: 0 bytes, 0xCF a non-volatile byte, 3/4 a register
inline constexpr uint8_t WriteConfig = 0x09;      // byte 1: 0 bytes (0xCE volatile), 0xCF, 3/4 as above
inline constexpr uint8_t WriteThird = 0x0A;
inline constexpr uint8_t ReadThird = 0x0B;
inline constexpr uint8_t ProgramStart = 0x0C;
inline constexpr uint8_t ReadBlock = 0x0D;
inline constexpr uint8_t Erase = 0x0E;
inline constexpr uint8_t MemoryTest = 0x0F;
inline constexpr uint8_t ReadData = 0x10;
inline constexpr uint8_t WriteData = 0x11;
inline constexpr uint8_t SelectBank = 0x12;
inline constexpr uint8_t WriteLock = 0x14;
inline constexpr uint8_t ReadLock = 0x15;
inline constexpr uint8_t ReadProtection = 0x16;   // byte 1: 1 password, 2 lock register, 3 registers
inline constexpr uint8_t WriteProtection = 0x17;  // byte 1: 0 sector group, 1 password, 2 lock register, ...
inline constexpr uint8_t Unprotect = 0x18;
inline constexpr uint8_t ReadRow = 0x1D;          // programmable logic: one fuse row
inline constexpr uint8_t ProgramRow = 0x1E;
inline constexpr uint8_t ReadCalibration = 0x22;
inline constexpr uint8_t StopTransfer = 0x25;
inline constexpr uint8_t Fpga = 0x26;
inline constexpr uint8_t LogicVector = 0x28;    // logic IC tester: one vector line
inline constexpr uint8_t SerialFlash = 0x27;
inline constexpr uint8_t ReadErrorInfo = 0x39;
inline constexpr uint8_t Adapter = 0x24;          // adapter identification chip
inline constexpr uint8_t FlashDetect = 0x37;      // serial-flash ID with the detection image
inline constexpr uint8_t PinContact = 0x3E;       // which socket contacts see a pin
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
// Fields of the block the programmer itself looks at (the host names all of them in begin_block.h).
namespace beginfield {
inline constexpr size_t SlaveAddress = 24;  // low byte of run-time word A: the I2C address the host chose
}  // namespace beginfield

// READ_ERROR_INFO status reply.
namespace status {
inline constexpr size_t kSize = 32;
inline constexpr size_t Result = 0;
inline constexpr size_t OverCurrent = 12;  // bit 0
inline constexpr size_t Supply = 16;       // bit 0 VCC, bit 1 VPP
inline constexpr uint8_t SupplyVcc = 0x01;
inline constexpr uint8_t SupplyVpp = 0x02;
// The first programming failure since the last status query or begin.
inline constexpr size_t ReadBack = 2;  // u16: what the chip holds
inline constexpr size_t Wanted = 4;    // u16: what the buffer asked for
inline constexpr size_t FailAddress = 8;  // u32
// Values of the result byte.
inline constexpr uint8_t ResultOk = 0;
inline constexpr uint8_t ResultProgramFailed = 1;  // a cell did not take the value (or no acknowledge)
inline constexpr uint8_t ResultSequenceError = 2;  // the programming packets broke their session's rules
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

// Programming packet header on pipe 0x05, and the 16-byte start command 0x0C
// that opens a programming session (same field offsets in both).
namespace program {
inline constexpr uint8_t kMark = 0x0C;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kStartSize = 16;
inline constexpr size_t PacketSize = 2;  // u16 W
inline constexpr size_t Address = 4;     // u32: region start (command), this packet's address (packet)
inline constexpr size_t Count = 8;       // u32: packets P of the region (command), blanks skipped before (packet)
inline constexpr size_t Skipped = 8;
inline constexpr size_t WriteWord = 12;  // u16
}  // namespace program

// Chip erase 0x0E: 16 bytes for the whole chip, 8 bytes with a sector address.
namespace erase {
inline constexpr size_t kChipSize = 16;
inline constexpr size_t kSectorSize = 8;
inline constexpr size_t Flags = 1;
inline constexpr uint8_t kEraseOtp = 0x01;
inline constexpr size_t SectorAddress = 4;
inline constexpr size_t kReplySize = 8;
inline constexpr size_t Status = 1;
inline constexpr uint8_t Ok = 0;
inline constexpr uint8_t OtpLocked = 1;
inline constexpr uint8_t CannotUnprotect = 2;
inline constexpr uint8_t NotResponding = 3;
inline constexpr uint8_t TimedOut = 4;
}  // namespace erase

// Data area 0x10 (read, reply D1+16 bytes) and 0x11 (write, D1 raw bytes follow on pipe 0x05).
namespace dataarea {
inline constexpr size_t kSize = 16;
inline constexpr size_t Length = 2;   // u16 D1
inline constexpr size_t Address = 4;  // u32
inline constexpr size_t kReplyHeader = 16;
inline constexpr size_t Status = 1;
}  // namespace dataarea

// Third area: 0x0B read (reply size+16, data from 16), 0x0A write (272 bytes, data 16..271).
namespace third {
inline constexpr size_t kReadSize = 16;
inline constexpr size_t kWriteSize = 272;
inline constexpr size_t Length = 2;  // u16
inline constexpr size_t Data = 16;
inline constexpr size_t kWriteMax = 256;
inline constexpr size_t kReplyHeader = 16;
}  // namespace third

// User ID 0x06 (reply 64) / 0x07 (64 bytes) and lock bytes 0x15 (reply 64) / 0x14 (40 bytes):
// 32 bytes from offset 8 in both directions.
namespace area32 {
inline constexpr size_t kRequestSize = 8;
inline constexpr size_t kReplySize = 64;
inline constexpr size_t kUserIdWriteSize = 64;
inline constexpr size_t kLockWriteSize = 40;
inline constexpr size_t Data = 8;
inline constexpr size_t kBytes = 32;
}  // namespace area32

// Remove write protection 0x18, 8 bytes, no reply.
namespace unprotect {
inline constexpr size_t kSize = 8;
inline constexpr size_t Param = 1;          // the chip's family parameter
inline constexpr size_t SectorAddress = 4;  // u32, 0 = every sector
}  // namespace unprotect

// Calibration bytes 0x22: 8-byte request, 64-byte reply of bare calibration bytes.
namespace calibration {
inline constexpr size_t kRequestSize = 8;
inline constexpr size_t kReplySize = 64;
}  // namespace calibration

// Chip ID 0x05: 8-byte request, 32-byte reply.
namespace chipid {
inline constexpr size_t kRequestSize = 8;
inline constexpr size_t kReplySize = 32;
inline constexpr size_t Type = 0;
inline constexpr size_t Bytes = 2;
inline constexpr uint8_t kTypePlain = 0;
inline constexpr uint8_t kTypeAck = 10;  // byte 2 = the chip's answer; 0xFF = no acknowledge
inline constexpr uint8_t kTypeWords = 2;     // two 16-bit words
inline constexpr uint8_t kTypeRevision = 3;  // a 16-bit word whose low five bits are the revision
inline constexpr uint8_t kTypeShifted = 4;   // a 16-bit word, the ID in its top bits
inline constexpr uint8_t kTypeVersion = 11;  // bytes 2, 3 and a version at 4
}  // namespace chipid

// Generic serial-flash command 0x27: 16-byte header + data, 16-byte reply.
namespace serialflash {
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t SubFunction = 1;
inline constexpr size_t Length = 2;    // u16
inline constexpr size_t Register = 4;  // u32
inline constexpr size_t Param = 8;     // u32: (p1 << 16) | p2
inline constexpr size_t OpcodeRow = 12;  // u32: (opcode << 8) | row
inline constexpr size_t kReplySize = 16;
inline constexpr size_t Status = 1;
}  // namespace serialflash

// Memory test 0x0F of static RAMs: 18 bytes, then a stream of 64-byte replies.
namespace memtest {
inline constexpr size_t kSize = 18;
inline constexpr size_t Width = 2;  // u16, 4
inline constexpr size_t DataBus = 8, AddressBus = 9, Increase = 10, Unit = 11;  // 1 = run that test
inline constexpr size_t kReplySize = 64;
inline constexpr size_t State = 0;
inline constexpr uint8_t kRunning = 1;
inline constexpr uint8_t kPassed = 16;
inline constexpr uint8_t kFailed = 32;
inline constexpr size_t FailCode = 1;
inline constexpr size_t Value = 8;  // u32: bit, line or address
inline constexpr uint8_t kDataBusStuck = 1;
inline constexpr uint8_t kAddressOpen = 2;
inline constexpr uint8_t kAddressShorted = 3;
inline constexpr uint8_t kUnitCell = 4;
inline constexpr uint8_t kIncreaseCell = 5;
}  // namespace memtest

// Block request 0x0D (16-byte form): bytes 2..3 packet size, 4..7 address, 8..11 packet count.
namespace readblock {
inline constexpr size_t kSize = 16;
inline constexpr size_t PacketSize = 2;
inline constexpr size_t Address = 4;
inline constexpr size_t Count = 8;
}  // namespace readblock

// Pin contact check 0x3E: 16-byte request, 32-byte reply.
namespace pins {
inline constexpr size_t kRequestSize = 16;
inline constexpr size_t kReplySize = 32;
inline constexpr size_t Status = 1;
inline constexpr size_t Zif = 16;  // u64, bit k = ZIF contact k+1
inline constexpr size_t Isp = 24;  // u64, in-circuit header contacts
inline constexpr uint64_t kShieldSense = uint64_t(1) << 63;  // set: an ordinary (unshielded) adapter
inline constexpr uint64_t kEmmcSense = uint64_t(1) << 11;
}  // namespace pins

// Logic IC tester 0x28: one vector line out, the pin levels back.
namespace logicvec {
inline constexpr size_t kRequestSize = 32;
inline constexpr size_t Supply = 1;            // supply code, plus kPullDown in the pull-down pass
inline constexpr uint8_t kPullDown = 0x80;
inline constexpr size_t Pins = 2;              // u16
inline constexpr size_t Index = 4;             // u32, line index from 0
inline constexpr size_t Line = 8;              // 24 bytes, one nibble per pin
inline constexpr size_t kLineSize = 24;
inline constexpr size_t kReplySize = 32;
inline constexpr size_t kMinReply = 8;
inline constexpr size_t Status = 1;
inline constexpr size_t Levels = 8;
inline constexpr uint8_t kOverCurrent = 1;
inline constexpr uint8_t kNotReady = 2;        // no logic-test image, or the other pull
}  // namespace logicvec

// Adapter identification 0x24: power the identification chip, read it, power it down.
namespace adapter {
inline constexpr uint8_t PowerUp = 0xF0;
inline constexpr uint8_t Read = 0xE0;
inline constexpr uint8_t PowerDown = 0xF1;
inline constexpr size_t kPowerSize = 8;
inline constexpr size_t kReadSize = 12;
inline constexpr size_t kReadReply = 40;
inline constexpr size_t Identification = 8;  // bytes 8..39; byte 8 is the adapter type
}  // namespace adapter

// Serial-flash detection 0x37.
namespace detect {
inline constexpr size_t kThreeByteSize = 12;
inline constexpr size_t kTwoByteSize = 8;
inline constexpr size_t kReplySize = 32;
inline constexpr size_t SixteenPins = 8;
inline constexpr size_t AdapterType = 10;
inline constexpr size_t Retry = 11;
inline constexpr uint8_t kRetryMark = 0x18;
inline constexpr size_t Id = 2;  // u32 (three-byte form), bytes 2 and 3 (two-byte form)
}  // namespace detect

// Programmable logic: fuse rows (0x1D, 0x1E), special bits (0x14, 0x15),
// ID (0x05) and erase (0x0E) while a programmable-logic algorithm is loaded.
namespace fuserow {
inline constexpr size_t kSize = 8;           // 0x1D, 0x05, 0x0E, 0x14, 0x15
inline constexpr size_t kLastFuseSize = 18;  // 0x1D of the single last fuse
inline constexpr size_t kProgramSize = 64;   // 0x1E
inline constexpr size_t kReplySize = 64;
inline constexpr size_t Kind = 1;            // byte 1
inline constexpr size_t Bits = 2;            // u16: bits of the row
inline constexpr size_t Row = 4;             // u32: row address or parameter
inline constexpr size_t Payload = 8;         // 0x1E: the packed bits
inline constexpr size_t IdType = 0;          // 0x05 reply
inline constexpr size_t IdData = 8;
inline constexpr size_t BitByte = 8;         // 0x15 reply: the bit is bit 7 of this byte
inline constexpr uint8_t kMain = 0, kSignature = 1, kConfig = 2, kLastFuse = 6;
inline constexpr uint8_t kPowerDown = 1, kProtectionKey = 2;  // 0x14 / 0x15 byte 1
inline constexpr uint8_t kIdText = 8, kIdValue = 9;
inline constexpr uint32_t kConfigRowFactor = 257;  // the row number in bytes 4 and 5
inline constexpr uint32_t kLastFuseRow = 59;
}  // namespace fuserow

}  // namespace brenvo::link
