#pragma once
// The ZIF socket of a virtual programmer and the chip in it. Chips are put
// in through this control interface, never through USB. What a chip does
// with a command is its family's business (chip_model.h); the socket only
// holds the chip's state.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace brenvo::vprog {

class EmmcDevice;

// A chip memory that only costs what was written: pages of 64 KiB appear on
// first write of something other than the erased value; unwritten bytes read
// as the erased value. Every operation works a page at a time, so a packet
// costs one page lookup, not one per byte.
//
// The pages live in a memory file of their own, not in this process's
// address space: the chip's memory is the programmer's, and a host that
// holds a 64 MiB image should not be seen holding the chip's 64 MiB as well.
class SparseMemory {
public:
    static constexpr uint64_t kPage = 64 * 1024;

    SparseMemory() : SparseMemory(0) {}
    explicit SparseMemory(uint64_t size, uint8_t erased = 0xFF) : size_(size), erased_(erased), change_(nextChange()) {}
    ~SparseMemory();
    SparseMemory(const SparseMemory& other);
    SparseMemory& operator=(const SparseMemory& other);
    SparseMemory(SparseMemory&& other) noexcept;
    SparseMemory& operator=(SparseMemory&& other) noexcept;

    uint64_t size() const { return size_; }
    uint8_t erasedValue() const { return erased_; }
    void read(uint64_t address, std::span<uint8_t> out) const;
    // Replaces the bytes (clipped to the memory's size).
    void write(uint64_t address, std::span<const uint8_t> data);
    // Programs as a floating-gate cell does: a bit only goes from 1 to 0
    // (new = old AND data). Returns the address of the first byte that
    // asked for a 0 → 1 change, which stays as the cell holds it.
    std::optional<uint64_t> programAnd(uint64_t address, std::span<const uint8_t> data);
    // Back to the erased value, the whole memory or a range of it.
    void erase();
    void erase(uint64_t address, uint64_t length);
    size_t pagesHeld() const;
    // A stamp that moves on with every change of the contents (and differs
    // between memories made apart): equal stamps mean equal contents, so a
    // socket file loaded earlier need not be compared byte by byte.
    uint64_t changeStamp() const;

    // The pages that hold something, in address order (for the socket file).
    // The bytes handed to `f` are valid only during the call.
    void forEachPage(const std::function<void(uint64_t address, std::span<const uint8_t> page)>& f) const;
    // Puts back a whole page read from a socket file; false when it does not fit.
    bool loadPage(uint64_t address, std::span<const uint8_t> page);

private:
    static constexpr uint64_t kNone = UINT64_MAX;
    static uint64_t nextChange();
    int file() const;
    void flush() const;
    // The bytes of a held page, and of a page about to change (made held).
    const uint8_t* cached(uint64_t page) const;
    uint8_t* writable(uint64_t page);

    uint64_t size_ = 0;
    uint8_t erased_ = 0xFF;
    std::set<uint64_t> pages_;  // pages that hold something
    mutable int fd_ = -1;       // the backing file, made with the first held page
    // One page kept in memory; dirty until written to the file.
    mutable std::vector<uint8_t> cache_;
    mutable uint64_t cached_ = kNone;
    mutable bool dirty_ = false;
    uint64_t change_ = 0;
    mutable std::mutex mutex_;
};

// Which simulated family drives the chip (chip_model.h). Memory is the plain
// memory every chip was before the families came: write replaces, erase fills.
enum class ChipKind : uint8_t {
    Memory,
    Eprom,      // UV EPROM and one-time-programmable parts
    Eeprom,     // parallel 28-series EEPROM
    NorFlash,   // parallel 29-series NOR flash, 5 V and 3 V
    SpiFlash,   // 25-series serial flash
    I2cEeprom,  // 24-series serial EEPROM
    Microwire,  // 93-series serial EEPROM
    Mcu,        // microcontroller: code, data, user ID, lock and calibration bytes
    Sram,       // static RAM with the memory test
    Pld,        // programmable logic: row-addressed fuses
    Emmc,       // eMMC device: registers and areas in EmmcDevice
    Nand,       // NAND flash: pages with spare bytes in blocks (chip_nand.h)
};
const char* kindName(ChipKind kind);
std::optional<ChipKind> kindFromName(const std::string& name);

// How a part keeps its protection beyond protected sectors (the protection
// registers, regions, special registers and protection bytes of
// docs/device-protocol.md).
// How a microcontroller's lock byte 0 counts its lock bits (0x14).
enum class LockRule : uint8_t {
    Avr,         // a programmed bit is 0; bit 0 cleared is the read lock
    Mcs51,       // LB1..LB3 in bits 0..2, programmed at 1
    Mcs51Small,  // counts down: 7 none, 3 LB1, 1 LB1 LB2, 0 all
};

enum class ProtectionScheme : uint8_t {
    None,
    Blocks,            // protected blocks and protection registers 0x80..0x109
    RegisterLock,      // protection registers only
    Regions,           // a bottom and a top region
    SpecialRegisters,  // a clock part's serial number and control registers
    Polarity,          // polarity / protection registers by address
    ProtectionByte,    // one write-only protection byte
};
inline constexpr uint32_t kProtectionRegisterFirst = 0x80;
inline constexpr size_t kProtectionRegisterCount = 0x10A - 0x80;

// Boot-sector placement of a NOR flash.
inline constexpr uint8_t kBootBottom = 0x01;
inline constexpr uint8_t kBootTop = 0x02;

// How the chip sits in the ZIF socket (docs/device-protocol.md, 0x3E).
enum class Seat : uint8_t {
    Good,
    Low,      // `rows` contacts too far down: the lowest pins hang past the socket's end
    Shifted,  // `rows` contacts too far up, toward the lever
};

// The rows of a programmable-logic device as its programming algorithm
// addresses them (docs/device-protocol.md, "Programmable logic").
struct PldLayout {
    uint32_t rows = 0;             // main array rows 0..rows-1
    uint32_t bitsPerRow = 0;
    uint32_t signatureRow = 0;     // UES row address
    uint32_t signatureBits = 0;
    uint32_t firstConfigRow = 0;   // architecture rows firstConfigRow..+configRows-1
    uint32_t configRows = 0;
    uint32_t bitsPerConfigRow = 0;
    uint32_t specialRow = 0;       // power-down and protection-key bits; 0 = none
    bool lastFuse = false;         // a single fuse of its own at row 59
    bool operator==(const PldLayout&) const = default;
};

// A NAND part: its geometry and what it remembers beyond its cells
// (docs/device-protocol.md, "NAND"). The cells live in SocketChip::code,
// each page followed by its spare bytes; the OTP pages in SocketChip::data.
struct NandPart {
    uint16_t pageSize = 2048;
    uint16_t spareSize = 64;
    uint32_t pagesPerBlock = 64;
    uint32_t blocks = 1024;
    bool serial = false;
    bool onfi = false;
    bool bus16 = false;
    bool unlockVariant = false;  // blocks start locked at every power-up
    uint32_t otpPages = 0;
    uint32_t otpFirstPage = 0;
    // The ONFI parameter page as the part hands it out.
    bool brokenFirstCopy = false;
    bool bigEndianCrc = false;
    bool noSignature = false;
    std::set<uint32_t> factoryBad;   // physically bad from the factory (marked, refuse program and erase)
    std::set<uint32_t> failProgram;  // blocks whose pages do not program
    std::set<uint32_t> failErase;    // blocks that do not erase
    std::vector<uint8_t> programmed; // one bit per page: programmed since its block's erase
    // Pages that hold the known pattern (chip_nand.h) are kept as one bit
    // each instead of their bytes, for parts far larger than memory.
    bool patternStore = false;
    std::vector<uint8_t> patterned;
    // Volatile: gone with the power.
    bool otpMode = false;
    bool eccOn = false;
    std::set<uint32_t> unlocked;

    uint32_t pageBytes() const { return uint32_t(pageSize) + spareSize; }
    uint64_t blockBytes() const { return uint64_t(pagesPerBlock) * pageBytes(); }
    uint64_t pages() const { return uint64_t(blocks) * pagesPerBlock; }
    uint64_t bytes() const { return uint64_t(blocks) * blockBytes(); }
    bool operator==(const NandPart&) const = default;
};

struct SocketChip {
    std::string name;         // catalogue name, for the log
    std::string family;       // which algorithm family drives it ("spi-flash", ...)
    SparseMemory code;
    SparseMemory data;
    bool reversed = false;    // inserted the wrong way round: the supply trips
    bool badlySeated = false; // some pins do not touch

    ChipKind kind = ChipKind::Memory;
    std::vector<uint8_t> id;                // ID bytes in order, maker first
    std::vector<uint8_t> third;             // third area (unique ID, security row ...), its whole size
    std::array<uint8_t, 32> userId = filled<32>(0xFF);
    std::array<uint8_t, 32> lock = filled<32>(0xFF);
    std::array<uint8_t, 64> calibration = filled<64>(0xFF);
    bool wordBus = false;        // 16-bit organisation: the buffer holds little-endian words
    uint32_t sectorSize = 0;     // erase sector; 0 = the family's usual size
    uint32_t bootSectorSize = 0; // NOR boot sectors inside the first/last 64 KiB
    uint8_t bootSectors = 0;     // kBootBottom | kBootTop
    uint8_t dies = 1;            // banks selected with 0x12, code split evenly
    uint8_t slaveAddress = 0xA0; // 24-series: the address its pins give it

    // Where its pins touch the socket.
    uint8_t footprint = 0;               // contacts wide (DIP pins, or the adapter's); 0 = shows no contact
    std::vector<uint8_t> deadPins;       // pins without a protection diode (not connected)
    Seat seat = Seat::Good;
    uint8_t seatRows = 0;
    std::set<uint8_t> dirtyContacts;     // ZIF contacts that never see a pin
    uint8_t adapterType = 0;             // what the adapter's identification chip answers, 0 = none
    bool shielded = false;               // an anti-EMI adapter or socket
    uint8_t revision = 0;                // ID type 3: the revision in the ID word's low bits

    // Protection and one-time state. Survive power cycles and the socket file.
    uint8_t statusRegister = 0;       // 25-series: BP bits 2..4 block every write and erase
    bool dataProtection = false;      // 28-series software data protection is enabled
    std::set<uint64_t> protectedSectors;  // NOR: start addresses of protected sectors
    bool protectionLocked = false;    // 0x18 cannot lift the protection
    bool otpLocked = false;           // the OTP/security area is locked down

    // Configuration area (0x08/0x09): fuses, configuration words, status
    // registers. Bits outside configMask read as configFixed has them.
    std::array<uint8_t, 32> config = filled<32>(0xFF);
    std::array<uint8_t, 32> configMask = filled<32>(0xFF);
    std::array<uint8_t, 32> configFixed = filled<32>(0xFF);
    std::array<uint8_t, 8> nvConfig = filled<8>(0xFF);
    uint8_t statusRegister2 = 0;      // 25-series: SUS CMP LB3 LB2 LB1 R QE SRP1
    // A volatile status write lasts until the power goes (end of transaction).
    bool volatileStatus = false;
    uint8_t volatileStatus1 = 0, volatileStatus2 = 0;
    // NOR sector groups: lock register (bits only clear), password, factory lock.
    uint16_t lockRegister = 0xFFFF;
    std::array<uint16_t, 4> password{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    bool factoryLocked = false;
    // Protection registers (0x80 first), special and polarity registers by
    // address, and the write-only protection byte.
    ProtectionScheme protectionScheme = ProtectionScheme::None;
    // Microcontroller rules: how the lock bits count, the configuration bits
    // that protect the code or data area while 0 (PIC CP, CPD), and the
    // 32-bit flash configuration words of PIC32.
    LockRule lockRule = LockRule::Avr;
    std::array<uint8_t, 32> codeProtect{};
    std::array<uint8_t, 32> dataProtect{};
    bool configWords32 = false;
    std::vector<uint16_t> protectionRegisters;
    std::map<uint32_t, uint8_t> specialRegisters;
    uint8_t protectionByte = 0;

    // The status registers in force (the volatile copy while there is one).
    uint8_t status1() const { return volatileStatus ? volatileStatus1 : statusRegister; }
    uint8_t status2() const { return volatileStatus ? volatileStatus2 : statusRegister2; }

    // NAND flash: geometry and state (chip_nand.h).
    std::optional<NandPart> nand;

    // Programmable logic: the fuse rows live in `code` (chip_pld.h).
    PldLayout pld;
    bool secured = false;             // the security fuse is programmed
    // The form 0x05 answers in: 0 the family's usual one (type 1, counted
    // bytes), 3 a word with its revision; programmable logic: 8 a text ID,
    // 9 the `id` bytes, else none.
    uint8_t idType = 0;
    std::string idText;

    // A 74/4000-series logic IC (chip_logic.h): its function, its supply
    // range, what it remembers while powered, and the faults of its pins.
    std::string logicFunction;  // empty: not a logic IC
    uint16_t logicMinMv = 0, logicMaxMv = 0;
    bool logicPowered = false;
    std::vector<uint8_t> logicState;
    std::array<uint8_t, 49> logicSeen{};      // the levels its pins saw last, by pin
    std::map<uint8_t, uint8_t> stuckOutputs;  // pin → the level it drives whenever powered
    std::set<uint8_t> deadOutputs;            // outputs that never drive (a dead gate)
    // An eMMC device (kind Emmc). Its areas live in files: a copy of the
    // chip shares them, as it is still the same part.
    std::shared_ptr<EmmcDevice> emmc;

    template <size_t N>
    static std::array<uint8_t, N> filled(uint8_t v) {
        std::array<uint8_t, N> a;
        a.fill(v);
        return a;
    }
};

// The ZIF contacts that see a pin of the chip as it sits (bit k = contact
// k+1), and the in-circuit header's map with its sense bits.
uint64_t zifContactsSeen(const SocketChip& chip);
uint64_t ispContactsSeen(const SocketChip& chip);
// Whether every connected pin of the chip touches its contact.
bool seatedWell(const SocketChip& chip);
// The ZIF contact pin `pin` of the chip touches as it sits (1..48), 0 when none.
int zifContactOf(const SocketChip& chip, unsigned pin);
// The contact pin `pin` of an N-pin part seated well touches.
int zifContactOfPin(unsigned pins, unsigned pin);

class Socket {
public:
    void insert(SocketChip chip) { chip_ = std::move(chip); }
    void remove() { chip_.reset(); }
    bool occupied() const { return chip_.has_value(); }
    SocketChip* chip() { return chip_ ? &*chip_ : nullptr; }
    const SocketChip* chip() const { return chip_ ? &*chip_ : nullptr; }

private:
    std::optional<SocketChip> chip_;
};

}  // namespace brenvo::vprog
