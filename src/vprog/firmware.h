#pragma once
// A software VexloD: the programmer's side of every command, as
// docs/device-protocol.md describes it. The USB side takes packets and hands
// out what the programmer sends back; the control side sets its identity,
// its socket and the faults to inject.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/packets.h"
#include "vprog/chip_model.h"
#include "vprog/faults.h"
#include "vprog/identity.h"
#include "vprog/socket.h"
#include "vprog/socket_file.h"

namespace brenvo::vprog {

using Millis = std::chrono::milliseconds;

class VirtualProgrammer {
public:
    explicit VirtualProgrammer(Identity id = {});

    // --- USB side ---------------------------------------------------------
    // A transfer from the host on an OUT pipe. False when the programmer is
    // gone or refuses the packet.
    bool receive(link::Pipe pipe, std::span<const uint8_t> bytes);
    // A transfer to the host on an IN pipe: bytes delivered, or -1 when
    // nothing came within `timeout` or the programmer is gone.
    // `endOnReport`: an error report queued on 0x83 ends the wait with
    // Transport::kReportArrived (the host's watch on that pipe completed).
    int deliver(link::Pipe pipe, std::span<uint8_t> out, Millis timeout, bool endOnReport = false);
    // An error report that is already waiting, without blocking.
    std::optional<std::array<uint8_t, link::report::kSize>> takeErrorReport();
    // Host cancelled a pipe: whatever was queued for it is dropped.
    void abort(link::Pipe pipe);

    // --- control side -----------------------------------------------------
    Identity identity() const;
    void setIdentity(const Identity& id);
    Faults faults() const;
    void setFaults(const Faults& f);
    void insertChip(SocketChip chip);
    void removeChip();
    // The socket's chip to and from a socket file (socket_file.h). Save writes
    // atomically; load changes nothing when the file is refused. An empty
    // string means success, otherwise it says what was wrong.
    std::string saveSocket(const std::string& path) const;
    std::string loadSocket(const std::string& path);
    // Runs `f` on the socket under the programmer's lock.
    template <class F>
    auto withSocket(F&& f) {
        std::lock_guard lock(m_);
        return f(socket_);
    }
    void unplug();
    // Plugging in is a restart: the boot loader or the application firmware
    // starts, as the firmware area decides (docs/device-protocol.md).
    void plug();
    bool plugged() const;
    // What a restart (0x3F) does on the bus; a pool sets it to unplug and
    // plug this programmer on a thread of its own. Without it the restart
    // happens at once, without leaving the bus.
    void setRestartHandler(std::function<void()> handler);

    // The firmware area: the committed application's version, whether it is
    // complete, and whether the boot loader is running now.
    struct FirmwareState {
        uint16_t version = 0;
        bool complete = true;
        bool bootLoader = false;
        size_t pagesWritten = 0;
    };
    FirmwareState firmware() const;
    // Sets the committed application (complete) and what runs now.
    void setFirmware(uint16_t version, bool bootLoader);

    // What the programmer currently holds (tests and the trace view).
    struct State {
        bool inTransaction = false;
        bool tripped = false;
        std::string family;  // from the last accepted algorithm, empty = pin algorithm
        std::string algorithmName;
        std::optional<std::array<uint8_t, link::kBeginBlockSize>> block;
        uint8_t bank = 0;
        size_t algorithmsAccepted = 0;
        std::vector<uint8_t> commands;  // codes of every command received, in order
        size_t programSessions = 0;     // 0x0C sessions opened
        size_t programPackets = 0;      // programming packets written to the chip
        std::vector<std::string> violations;  // broken programming rules, in words (also shown by 0x39)
    };
    State state() const;

private:
    using Handler = void (VirtualProgrammer::*)(std::span<const uint8_t>);
    struct CommandRow {
        uint8_t code;
        Handler handler;
    };
    static const CommandRow kCommands[];

    void onIdentify(std::span<const uint8_t> p);
    void onNandGeometry(std::span<const uint8_t> p);
    void onBegin(std::span<const uint8_t> p);
    void onEnd(std::span<const uint8_t> p);
    void onReadBlock(std::span<const uint8_t> p);
    void onSelectBank(std::span<const uint8_t> p);
    void onStop(std::span<const uint8_t> p);
    void onFpga(std::span<const uint8_t> p);
    void onErrorInfo(std::span<const uint8_t> p);
    void onProgramPacket(std::span<const uint8_t> p);
    // Chip commands (firmware_chip.cpp).
    void onReadId(std::span<const uint8_t> p);
    void onReadUserId(std::span<const uint8_t> p);
    // The 32-byte user ID or lock area after the reply header (0xFF when unpowered).
    void replyArea32(uint8_t code, std::array<uint8_t, 32> SocketChip::*area);
    void onWriteUserId(std::span<const uint8_t> p);
    void onWriteThird(std::span<const uint8_t> p);
    void onReadThird(std::span<const uint8_t> p);
    void onProgramStart(std::span<const uint8_t> p);
    void onErase(std::span<const uint8_t> p);
    void onMemoryTest(std::span<const uint8_t> p);
    void onReadData(std::span<const uint8_t> p);
    void onWriteData(std::span<const uint8_t> p);
    void onWriteLock(std::span<const uint8_t> p);
    void onReadLock(std::span<const uint8_t> p);
    void onUnprotect(std::span<const uint8_t> p);
    void onReadCalibration(std::span<const uint8_t> p);
    void onSerialFlash(std::span<const uint8_t> p);
    // Socket commands (firmware_socket.cpp).
    void onPinContact(std::span<const uint8_t> p);
    void onAdapter(std::span<const uint8_t> p);
    void onFlashDetect(std::span<const uint8_t> p);
    // Logic IC tester (firmware_logic.cpp).
    void onLogicVector(std::span<const uint8_t> p);
    void logicSocketOff();
    // Configuration and protection (firmware_config.cpp).
    static bool isSectorStateRequest(std::span<const uint8_t> p);
    void onSectorState(std::span<const uint8_t> p);
    void onReadConfig(std::span<const uint8_t> p);
    void onWriteConfig(std::span<const uint8_t> p);
    void onReadProtection(std::span<const uint8_t> p);
    void onWriteProtection(std::span<const uint8_t> p);
    void onDataBytes(std::span<const uint8_t> p);
    // Programmable logic (firmware_pld.cpp): while its algorithm is loaded,
    // 0x05, 0x0E, 0x14 and 0x15 mean the row device's commands.
    bool pldMode() const;
    void onReadRow(std::span<const uint8_t> p);
    void onProgramRow(std::span<const uint8_t> p);
    void pldReadId(std::span<const uint8_t> p);
    void pldErase(std::span<const uint8_t> p);
    void pldSetBit(std::span<const uint8_t> p);
    void pldReadBit(std::span<const uint8_t> p);
    void programPacket(uint64_t address, std::span<const uint8_t> data);
    // The self-check's pin drivers (firmware_selftest.cpp).
    void onSelfTestRelease(std::span<const uint8_t> p);
    void onSelfTestSelect(std::span<const uint8_t> p);
    void onSelfTestRead(std::span<const uint8_t> p);
    void onSelfTestVoltages(std::span<const uint8_t> p);
    bool pinHigh(size_t pin) const;
    // The boot loader and the refresh commands (firmware_boot.cpp).
    static bool bootLoaderCommand(uint8_t code);
    void onBootPrepare(std::span<const uint8_t> p);
    void onBootErase(std::span<const uint8_t> p);
    void onBootWrite(std::span<const uint8_t> p);
    void onReset(std::span<const uint8_t> p);
    void bootReply(uint8_t status);
    // Starts the boot loader or the application, as the firmware area says.
    void restartLocked();
    // eMMC (firmware_emmc.cpp): while its algorithm is loaded the eMMC
    // codes mean the device's commands; write data comes on pipe 0x03.
    bool emmcMode() const;
    bool isEmmcCommand(uint8_t code) const;
    EmmcDevice* emmcDevice();
    void onEmmc(std::span<const uint8_t> p);
    void onEmmcData(std::span<const uint8_t> bytes);
    void onEmmcFrame(std::span<const uint8_t> bytes);
    void emmcData(std::span<const uint8_t> p, EmmcDevice& dev, bool write);
    void emmcReply(size_t size, uint8_t error, uint8_t cls, uint32_t status);
    void emmcDataReply(uint8_t error, uint8_t cls, uint32_t status, const uint8_t* ext);
    void emmcReport(uint8_t cls, uint32_t status, uint32_t unit);
    size_t emmcNextPacket(std::span<uint8_t> out);
    // SD cards (firmware_sd.cpp): the SD variant of the eMMC algorithm.
    bool sdMode() const;
    bool onSd(std::span<const uint8_t> p);  // false: the eMMC family's handling applies
    void sdIdentify(EmmcDevice* dev);
    void sdCardCommand(std::span<const uint8_t> p, EmmcDevice& dev);
    void closeSessions();

    Access access() const;
    uint64_t dieOffset() const;
    const ChipModel& model() const;
    void recordFailure(uint8_t code, const ProgramFault& f);
    void recordViolation(uint32_t address, std::string what);
    void applyStuckBits(SocketChip& chip, uint64_t address, std::span<const uint8_t> data);
    // Claims the link for `bytes` of bulk data; the time the transfer ends
    // (the zero time point on an instant link).
    std::chrono::steady_clock::time_point occupyLink(size_t bytes, bool queued);
    static void paceLink(std::chrono::steady_clock::time_point until);

    void reply(std::vector<uint8_t> bytes);
    void pushReport(uint8_t code, uint32_t address, uint16_t d1, uint16_t d2);
    // The bytes of the next data packet put into `out` (fewer for a short
    // packet); 0 when nothing can come now.
    size_t nextDataPacket(std::span<uint8_t> out);
    std::vector<uint8_t> identifyReply() const;

    mutable std::mutex m_;
    // The socket file as last loaded or written (saving skips an unchanged one).
    mutable std::optional<SocketFileStamp> socketStamp_;
    std::condition_variable cv_;
    Identity id_;
    Faults faults_;
    uint8_t command_ = 0;  // the command being answered
    Socket socket_;
    bool plugged_ = true;
    State st_;
    std::deque<std::vector<uint8_t>> replies_;
    std::deque<std::array<uint8_t, link::report::kSize>> reports_;

    struct Stream {
        size_t packetSize = 0;
        size_t total = 0;
        size_t next = 0;
        uint64_t address = 0;
        bool stalled = false;
    };
    std::optional<Stream> stream_;

    struct Download {
        size_t expected = 0;
        std::vector<uint8_t> received;
        bool overflow = false;
    };
    std::optional<Download> download_;
    std::vector<uint8_t> dataScratch_;

    // An open programming session (0x0C until P packets, 0x25 or 0x04).
    struct Session {
        uint16_t packetSize = 0;
        uint64_t start = 0;
        uint32_t packets = 0;  // P of the start command
        uint64_t counted = 0;  // Σ (1 + skip) so far
        size_t received = 0;   // packets that came, for the fault counters
        bool stalled = false;
    };
    std::optional<Session> session_;
    // Raw data-area bytes announced by 0x11 and not yet received.
    struct DataWrite {
        uint64_t address = 0;
        size_t remaining = 0;
    };
    std::optional<DataWrite> dataWrite_;
    // The first programming failure since the last 0x39 or begin.
    struct Failure {
        uint8_t code = 0;
        ProgramFault fault;
        std::optional<ConfigWordFault> word;  // result 238
    };
    std::optional<Failure> failure_;

    // NAND (firmware_nand.cpp), while the NAND algorithm is loaded.
    bool nandMode() const;
    SocketChip* nandChip();
    bool nandGeometryFits(const SocketChip& c) const;
    bool onNandCommand(std::span<const uint8_t> p);  // true when the command was a NAND one
    void onNandData(std::span<const uint8_t> p);     // a page packet on 0x05 (or 0x02/0x03)
    int nextNandData(std::span<uint8_t> out);        // -1: no NAND data waiting
    void nandFeature(SocketChip& c, std::span<const uint8_t> p);
    void nandPageFailed(uint64_t row, uint32_t page);
    void endNandSession();
    std::array<uint8_t, link::kNandGeometrySize> nandGeometry_{};
    struct NandRead {
        uint32_t block = 0;
        uint32_t pagesPerTransfer = 0;
        uint32_t transfers = 0;
        uint32_t next = 0;
    };
    std::optional<NandRead> nandRead_;
    std::deque<std::vector<uint8_t>> nandOut_;
    struct NandWrite {
        uint32_t block = 0;
        uint32_t pages = 0;
        uint32_t next = 0;
    };
    std::optional<NandWrite> nandWrite_;
    std::optional<uint64_t> nandOtpWrite_;  // the row 0x11 announced
    std::vector<uint8_t> nandPage_;

    std::chrono::steady_clock::time_point linkFree_{};
    // The self-check's drivers: which pins are driven high (VCC, VPP) and low
    // (GND, IO), and the supplies the protection tests tripped.
    struct Drivers {
        // Per kind of driver (VCC, VPP, GND, IO): the pins its last block drives.
        std::array<std::array<bool, 76>, 4> on{};
        bool tripVcc = false, tripVpp = false;
    };
    Drivers drivers_;
    // The firmware area as the boot loader sees it.
    struct Flash {
        uint16_t version = 269;        // of the committed application
        bool complete = true;          // an application is there to start
        bool prepared = false;         // 0x3D accepted since the last start
        bool erased = false;           // since the last start
        bool session = false;          // 0x3B start seen after the erase
        size_t written = 0;            // pages written in order
        uint32_t announced = 0;        // pages the records say the image has
        uint16_t carried = 0;          // version the records carry
    };
    Flash flash_;
    std::function<void()> restartHandler_;
    // eMMC: the device was initialised in this transaction; the transfer in
    // progress; the first error since the last status query; CMD13 polls
    // the device stays busy after an erase; ready-made data replies on 0x82.
    bool emmcReady_ = false;
    struct EmmcTransfer {
        uint64_t at = 0, remaining = 0;
        size_t unit = 0;
        bool failed = false;
    };
    std::optional<EmmcTransfer> emmcRead_, emmcWrite_;
    struct EmmcError {
        uint8_t code = 0, cls = 0;
        uint32_t status = 0;
    };
    std::optional<EmmcError> emmcError_;
    int emmcBusy_ = 0;
    bool emmcFrameAwaited_ = false;  // an RPMB frame header (0x14) came; its frame goes on 0x05
    std::deque<std::vector<uint8_t>> dataReplies_;
    uint8_t detectPins_ = 8;  // the footprint the last three-byte detection asked for
    // The logic tester's contacts: what each ZIF contact (1..48) is held at.
    enum class Contact : uint8_t { Released, Low, High, Ground, Supply };
    std::array<Contact, 49> contacts_{};
    bool logicTripped_ = false;
};

}  // namespace brenvo::vprog
