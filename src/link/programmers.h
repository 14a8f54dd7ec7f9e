#pragma once
// Finding the programmers, the four-slot table the rest of the program
// addresses them by, their device information, and the texts that show them.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/enumerator.h"
#include "link/link.h"
#include "link/reporter.h"
#include "link/trace.h"

namespace brenvo::link {

inline constexpr size_t kSlotCount = 4;
inline constexpr size_t kDevicePathMax = 259;
inline constexpr uint32_t kLowVoltageMillivolts = 4500;

struct ModelInfo {
    uint8_t code;
    const char* name;
    uint32_t mask;
    uint16_t expectedFirmware;  // major * 256 + minor; 0 = none
};
// Known models, then the row used for any other code ("Unkown").
std::span<const ModelInfo> modelTable();
const ModelInfo& modelInfo(uint8_t code);

// The stored device information of one slot.
struct DeviceInfoRecord {
    uint8_t runMode = 0;
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0;
    uint8_t model = 0;
    std::string deviceCode;     // at most 8 characters
    std::string serial;         // "XXXXXX-XXXXXX-XXXXXX-XXXXXX"
    uint8_t hardwareRevision = 0;
    uint32_t catalogueMask = 0;
    std::string manufacturing;  // at most 10 characters
    uint32_t supplyMillivolts = 0;
    uint8_t linkSpeed = 0;
    bool externalPower = false;

    uint16_t firmwareVersion() const { return uint16_t(firmwareMajor * 256 + firmwareMinor); }
};

// Fills a record from a 64-byte identify reply. Bytes the programmer did not
// send read as zero. Returns -1 (only the first fields filled) unless the
// application firmware is running.
int fillDeviceInfo(std::span<const uint8_t> reply, DeviceInfoRecord& rec);
// Sends identify, reads the reply and fills the record (0, or -1 with a message).
int readDeviceInfo(Link& link, DeviceInfoRecord& rec, Reporter& rep);
// Distributor text: 0 and the text, or the programmer's non-zero status (-1 when it did not answer).
int readDistributor(Link& link, std::string& text);
// "ABCDEF-GHIJKL-..." from the 24-character serial field.
std::string serialWithDashes(const std::string& raw);

// One slot of the table.
struct ProgrammerSlot {
    std::string path;
    std::shared_ptr<Transport> transport;  // null when the slot is empty
    DeviceInfoRecord info;
    bool open() const { return transport != nullptr; }
};

// Timings of discovery, shortened by tests.
struct DiscoveryTimeouts {
    Millis arrivalSettle = kArrivalSettle;
    Millis listingSettle = kListingSettle;
    LinkTimeouts link;
};

class ProgrammerTable {
public:
    explicit ProgrammerTable(DiscoveryTimeouts t = {}) : timeouts_(t) {}

    // Every new transport is wrapped so its packets go to the trace.
    void setTrace(std::shared_ptr<TraceSink> sink) { trace_ = std::move(sink); }

    // Closes every slot, lists the present programmers (at most four paths are
    // considered), identifies them and keeps those that report model 8.
    // Messages (a short identify reply) go to `rep`. Returns the count.
    int enumerate(Enumerator& e, Reporter& rep);
    // Reads the device information of every open slot.
    void readRecords(Reporter& rep);
    void closeAll();

    int count() const;
    ProgrammerSlot slot(size_t i) const;
    // A link to the programmer in a slot; null for an empty slot.
    std::shared_ptr<Link> link(size_t i) const;
    // The slot of a transport; nullopt when it is none of ours (never slot 0 by default).
    std::optional<size_t> slotOf(const Transport* t) const;

    // Operations in progress keep their transports; a (un)plug meanwhile is
    // only noted, and the table is rebuilt when the last operation ends.
    void operationStarted();
    // Returns true when a deferred re-enumeration is due now.
    bool operationFinished();
    bool busy() const { return running_ > 0; }

    // The view's first update: slot 0 preset to a VexloD, "USB Device Info:",
    // then the listing and the version check of programmer 0, or the
    // no-device texts followed by demonstration mode. Returns the count.
    int startup(Enumerator& e, Reporter& rep);
    // Writes the device listing of the open slots to the log, the status
    // label, and the low-voltage box when a supply is low.
    void writeListing(Reporter& rep);
    // Programmer 0's record, or the preset one while none is read.
    DeviceInfoRecord defaultRecord() const;

    // A device arrived or left: waits after an arrival, enumerates again,
    // reads the records and sets the reconnect state. Deferred while busy.
    // Returns false when deferred.
    bool onDeviceChange(bool arrived, Enumerator& e, Reporter& rep);
    int reconnectState() const { return reconnectState_; }
    bool reconnectFlag() const { return reconnectFlag_; }
    void clearReconnectFlag() { reconnectFlag_ = false; }
    // The firmware refresh sets the state before it restarts a programmer.
    void setReconnectState(int state, bool flag) {
        reconnectState_ = state;
        reconnectFlag_ = flag;
    }

private:
    DiscoveryTimeouts timeouts_;
    std::shared_ptr<TraceSink> trace_;
    mutable std::mutex m_;
    std::array<ProgrammerSlot, kSlotCount> slots_{};
    int count_ = 0;
    std::atomic<int> running_{0};
    std::atomic<bool> pending_{false};
    std::atomic<int> reconnectState_{0};
    std::atomic<bool> reconnectFlag_{false};
    int notesShown_ = 0;  // entries that got the new-product note in this run
};

// --- texts ---------------------------------------------------------------

struct LogLine {
    std::string text;
    Colour colour = Colour::Black;
};

struct Listing {
    std::string statusLabel;
    std::vector<LogLine> lines;
    std::optional<std::string> lowVoltageBox;
};

// The device listing of the main view's log. `notesShown` counts the entries
// that got the new-product note so far in this run (the first two get it).
Listing deviceListing(const std::vector<DeviceInfoRecord>& open, int& notesShown, int language);

// Start-up: the first log line and what follows when nothing is connected.
struct StartupTexts {
    std::string statusLabel;
    std::vector<LogLine> lines;
};
StartupTexts startupNoProgrammer();
// Demonstration mode: the status label and the log lines of the demo thread.
StartupTexts demoMode();
inline constexpr const char* kUsbDeviceInfoLine = "USB Device Info:";

// The version check of programmer 0: empty when it passes or is skipped.
std::string firmwareVersionMessage(const DeviceInfoRecord& rec, int language);

// The About box lines that depend on programmer 0.
struct AboutData {
    std::string title;        // control 1280
    std::string contact;      // control 1281
    std::string modelLine;    // control 1265
    std::string versionLine;  // control 1141
    std::string deviceLine;   // control 1143
    std::string distributorLine;  // control 1465
};
// `distributorStatus`/`distributor` are the answer of the distributor request
// (asked only in run mode 1).
AboutData aboutData(const DeviceInfoRecord* slot0, int distributorStatus, const std::string& distributor,
                    int language);

inline constexpr uint8_t kAppVersionMajor = 13;
inline constexpr uint8_t kAppVersionMinor = 3;

}  // namespace brenvo::link
