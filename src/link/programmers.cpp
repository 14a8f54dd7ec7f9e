/*
 * Finds the attached programmers and keeps them in a fixed table of kSlotCount slots, guarded by a
 * mutex, and builds the texts the program shows about them. enumerate asks each transport the
 * enumerator offers for its model and keeps only those answering kModelVexloD, packed from slot 0.
 * readRecords then reads a device-information record for each one, and writeListing turns those
 * records into status and log lines through deviceListing. onDeviceChange repeats that sequence,
 * but while operations run it only sets a pending flag, which operationFinished hands back once
 * the last operation ends. The same raw reply layout feeds fillDeviceInfo, the firmware-version
 * check and the about-box data.
 */
#include "link/programmers.h"

#include <thread>

#include <fmt/format.h>

#include "common/le.h"
#include "common/text.h"

namespace brenvo::link {

namespace {

// Looked up by model code through modelInfo; each entry also supplies the name used in listings,
// the catalogue mask and the firmware version the check expects.
constexpr ModelInfo kModels[] = {
    {5, "VexloA", 0x20000000, 644},
    {6, "Ostrel VexloC", 0x90000000, 329},
    {7, "VexloB [VexloB]", 0x40000000, 291},
    {8, "Ostrel VexloD", 0x80000000, 269},
};
// Returned for any code not in the table; its expected firmware of 0 makes firmwareVersionMessage
// skip the check, and its mask is 0.
constexpr ModelInfo kUnknownModel{0, "Unkown", 0, 0};

constexpr Msg kReadInfoError{"读取设备信息错误！", "Read device information error!"};
constexpr Msg kReadInfoOutError{"读取设备信息错误，命令发送失败！", "Read device information error OUT cmd!"};
constexpr Msg kReflash{"请更新固件。选择:<主菜单>--<工具>--<更新固件>",
                       "Please reflash firmware. Select:<main menu>--<tools>--<Reflash firmware>"};
constexpr Msg kSoftwareTooOld{"当前应用软件版本太旧，无法使用。\n请下载新的应用软件。",
                              "The current application software verion is too old  and not available. \n"
                              "Please download the new  application software."};
constexpr Msg kNote{"  注意:", "  Note:"};
constexpr Msg kNote1{"  新产品，部分软件功能和芯片", "  New product , some software functions and chips"};
constexpr Msg kNote2{"  暂不可用，请等待软件升级", "  are not yet available,please wait for software upgrade"};
constexpr Msg kNote3{"   1. SD卡和SD_NAND芯片，", "   1. SD cards and SD_NAND chips,"};
constexpr Msg kNote4{"   2. HDMI和VGA", "   2. HDMI and VGA"};
constexpr const char* kLowVoltageBox =
    "The USB power voltage is too low,\n1. Be sure to use the original USB cable !\n"
    "2. replace the USB port or use an external power supply";
constexpr Msg kAboutTitle{"Ostrel 通用编程器", "Ostrel Universal Programmer"};
constexpr Msg kAppVer{"软件版本: ", "App Software Ver: "};
constexpr Msg kFwVer{"固件版本: ", "Firmware Ver: "};
constexpr Msg kDevCode{"设备代码: ", "DEV Code: "};
constexpr Msg kSerial{"序列号: ", "Serial: "};
constexpr const char* kContact = "Brenvo for Linux - https://brenvo.example.org";
// Caps how many entries get the note block, counted through the caller's notesShown, so the note
// stops appearing after two devices in total, not two per listing.
constexpr size_t kNotedEntries = 2;
const std::string kStars(49, '*');

// Only 0 and 3 have their own text; every other code, 1 and 2 included, is shown as high speed.
const char* speedText(uint8_t code) {
    switch (code) {
        case 0: return "FS 12MHZ";
        case 3: return "USB3.0 SS 5GHZ";
        default: return "USB2.0 HS 480MHZ";
    }
}

// Identify as the opening does it: nullopt when the reply is short.
std::optional<uint8_t> identifyModel(Link& link, Reporter& rep) {
    std::array<uint8_t, kCommandSize> p{cmd::Identify, identify::DeviceInfo};
    std::array<uint8_t, identify::kReplySize> reply{};
    int n = link.sendCommand(p) ? link.readReply(reply) : -1;
    if (n < int(identify::kMinReply)) {
        rep.log(rep.pick(kReadInfoError), Colour::Red);
        return std::nullopt;
    }
    return reply[identify::Model];
}

}  // namespace

// Spans the namespace-scope table, so the view never outlives its data.
std::span<const ModelInfo> modelTable() { return kModels; }

// Linear search that returns the first match; both outcomes refer to static constants, so callers
// may keep the reference.
const ModelInfo& modelInfo(uint8_t code) {
    for (const auto& m : kModels)
        if (m.code == code) return m;
    return kUnknownModel;
}

// Puts a dash before indexes 6, 12 and 18, so 24 characters "AAAAAABBBBBBCCCCCCDDDDDD" become
// "AAAAAA-BBBBBB-CCCCCC-DDDDDD". A shorter input gets only the dashes it reaches, and an empty one
// stays empty.
std::string serialWithDashes(const std::string& raw) {
    std::string s;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i == 6 || i == 12 || i == 18) s += '-';
        s += raw[i];
    }
    return s;
}

// Copies at most 64 bytes into a zeroed buffer, so offsets past a short reply read as 0. Returns 0
// for an application-mode reply and -1 otherwise.
int fillDeviceInfo(std::span<const uint8_t> reply, DeviceInfoRecord& rec) {
    // Fields the programmer did not send must not come from a stale buffer.
    std::array<uint8_t, identify::kReplySize> b{};
    std::copy_n(reply.begin(), std::min(reply.size(), b.size()), b.begin());
    rec = DeviceInfoRecord{};
    // These five fields are set before the run-mode test, so even a rejected reply, such as one
    // from the boot loader, leaves its mode, version and model in rec.
    rec.runMode = b[identify::RunMode];
    rec.firmwareMajor = b[identify::FirmwareMajor];
    rec.firmwareMinor = b[identify::FirmwareMinor];
    rec.model = b[identify::Model];
    rec.hardwareRevision = b[identify::HardwareRevision];
    if (rec.runMode != kRunModeApplication) return -1;
    auto text = [&](size_t off, size_t n) { return fixedField(reinterpret_cast<const char*>(b.data() + off), n); };
    // Little-endian u32 at offsets 56..59; the listing prints it as volts with three decimals.
    rec.supplyMillivolts = le::get32(b, identify::SupplyMillivolts);
    rec.linkSpeed = b[identify::LinkSpeed];
    // Only bit 0 counts; the other bits of that byte are ignored.
    rec.externalPower = b[identify::ExternalPower] & 1;
    rec.deviceCode = text(identify::DeviceCode, identify::kDeviceCodeSize);
    rec.serial = serialWithDashes(text(identify::Serial, identify::kSerialSize));
    rec.manufacturing = text(identify::Manufacturing, identify::kManufacturingSize);
    rec.hardwareRevision = 0;
    // Set from the model just read, so an unknown model gets mask 0.
    rec.catalogueMask = modelInfo(rec.model).mask;
    return 0;
}

// Send failure and short reply log different messages, and both return -1. Only the n bytes
// received are passed on, so fillDeviceInfo zero-fills the rest rather than trusting the buffer.
int readDeviceInfo(Link& link, DeviceInfoRecord& rec, Reporter& rep) {
    std::array<uint8_t, kCommandSize> p{cmd::Identify, identify::DeviceInfo};
    if (!link.sendCommand(p)) {
        rep.log(rep.pick(kReadInfoOutError), Colour::Red);
        return -1;
    }
    std::array<uint8_t, identify::kReplySize> reply{};
    int n = link.readReply(reply);
    if (n < int(identify::kMinReply)) {
        rep.log(rep.pick(kReadInfoError), Colour::Red);
        return -1;
    }
    return fillDeviceInfo(std::span<const uint8_t>(reply.data(), size_t(n)), rec);
}

// Needs at least 40 bytes (text offset 8 plus 32). It returns -1 on send failure or a short reply,
// and the nonzero status byte itself when the programmer refuses. Only a 0 result writes text.
int readDistributor(Link& link, std::string& text) {
    std::array<uint8_t, kCommandSize> p{cmd::Identify, identify::Distributor};
    std::array<uint8_t, identify::kReplySize> reply{};
    if (!link.sendCommand(p) || link.readReply(reply) < int(identify::DistributorText + identify::kDistributorTextSize))
        return -1;
    if (reply[identify::DistributorStatus] != 0) return reply[identify::DistributorStatus];
    text = fixedField(reinterpret_cast<const char*>(reply.data() + identify::DistributorText),
                      identify::kDistributorTextSize);
    return 0;
}

// --- table -----------------------------------------------------------------

void ProgrammerTable::closeAll() {
    std::lock_guard lock(m_);
    // Dropping our reference closes the device once no worker holds it any more.
    for (auto& s : slots_) s = ProgrammerSlot{};
    count_ = 0;
}

// Builds the new table in a local array without the lock and swaps it in at the end. Between
// closeAll and that swap, other threads see an empty table with count 0.
int ProgrammerTable::enumerate(Enumerator& e, Reporter& rep) {
    closeAll();
    auto present = e.enumerate();
    // Devices beyond kSlotCount are dropped before any of them is identified.
    if (present.size() > kSlotCount) present.resize(kSlotCount);
    std::array<ProgrammerSlot, kSlotCount> found{};
    int n = 0;
    for (auto& t : present) {
        std::shared_ptr<Transport> tr = t;
        if (trace_) tr = std::make_shared<TracedTransport>(t, trace_, n);
        Link link(tr, timeouts_.link);
        auto model = identifyModel(link, rep);
        // Rejected devices take no slot, because n only advances for accepted ones; their
        // transport is released when the loop iteration ends.
        if (!model || *model != kModelVexloD) continue;  // other models are closed here
        if (auto* traced = dynamic_cast<TracedTransport*>(tr.get())) traced->setSlot(n);
        // Truncated to kDevicePathMax characters.
        std::string path = t->path().substr(0, kDevicePathMax);
        found[size_t(n)] = ProgrammerSlot{path, tr, {}};
        ++n;
    }
    std::lock_guard lock(m_);
    slots_ = std::move(found);
    count_ = n;
    return n;
}

// Device I/O runs without the mutex, which is taken only to store the record. readDeviceInfo's
// result is ignored, so a failed read stores a default or partly filled record.
void ProgrammerTable::readRecords(Reporter& rep) {
    for (size_t i = 0; i < kSlotCount; ++i) {
        auto l = link(i);
        if (!l) continue;
        DeviceInfoRecord rec;
        readDeviceInfo(*l, rec, rep);
        std::lock_guard lock(m_);
        slots_[i].info = rec;
    }
}

int ProgrammerTable::count() const {
    std::lock_guard lock(m_);
    return count_;
}

ProgrammerSlot ProgrammerTable::slot(size_t i) const {
    std::lock_guard lock(m_);
    return i < kSlotCount ? slots_[i] : ProgrammerSlot{};
}

std::shared_ptr<Link> ProgrammerTable::link(size_t i) const {
    std::lock_guard lock(m_);
    if (i >= kSlotCount || !slots_[i].transport) return nullptr;
    // Each call makes a new Link sharing the slot's transport; callers own the Link, not the
    // transport.
    return std::make_shared<Link>(slots_[i].transport, timeouts_.link);
}

std::optional<size_t> ProgrammerTable::slotOf(const Transport* t) const {
    std::lock_guard lock(m_);
    // The null check stops a null pointer from matching an empty slot, whose transport is also
    // null.
    for (size_t i = 0; i < kSlotCount; ++i)
        if (t && slots_[i].transport.get() == t) return i;
    return std::nullopt;
}

void ProgrammerTable::operationStarted() { ++running_; }

bool ProgrammerTable::operationFinished() {
    // Returns true only to the call that ends the last running operation while a change was
    // deferred. exchange clears the flag so no later call sees it again.
    if (--running_ > 0) return false;
    return pending_.exchange(false);
}

bool ProgrammerTable::onDeviceChange(bool arrived, Enumerator& e, Reporter& rep) {
    // While busy, the change is only recorded for operationFinished to report. The false return
    // means nothing was re-enumerated.
    if (busy()) {
        pending_ = true;
        return false;
    }
    // Only an arrival waits before enumerating; a removal re-enumerates at once.
    if (arrived) std::this_thread::sleep_for(timeouts_.arrivalSettle);
    enumerate(e, rep);
    bool any = false;
    for (size_t i = 0; i < kSlotCount; ++i) any |= slot(i).open();
    // One open programmer is enough to say "it came back"; empty slots beside
    // it must not hide that from the firmware refresh.
    reconnectState_ = any ? 3 : 1;
    if (any) reconnectFlag_ = true;
    readRecords(rep);
    writeListing(rep);
    std::this_thread::sleep_for(timeouts_.listingSettle);
    return true;
}

DeviceInfoRecord ProgrammerTable::defaultRecord() const {
    std::lock_guard lock(m_);
    return slots_[0].info;
}

void ProgrammerTable::writeListing(Reporter& rep) {
    std::vector<DeviceInfoRecord> open;
    for (size_t i = 0; i < kSlotCount; ++i)
        if (auto s = slot(i); s.open()) open.push_back(s.info);
    auto l = deviceListing(open, notesShown_, rep.language);
    rep.status(l.statusLabel);
    for (const auto& line : l.lines) rep.log(line.text, line.colour);
    if (l.lowVoltageBox) rep.messageBox(*l.lowVoltageBox);
}

int ProgrammerTable::startup(Enumerator& e, Reporter& rep) {
    int n = enumerate(e, rep);
    {
        // Until a record is read the program behaves as for a VexloD.
        std::lock_guard lock(m_);
        // Set after enumerate so that defaultRecord has a model even with no programmer. When
        // programmers are found, readRecords replaces it.
        slots_[0].info = DeviceInfoRecord{};
        slots_[0].info.model = kModelVexloD;
        slots_[0].info.catalogueMask = modelInfo(kModelVexloD).mask;
    }
    rep.log(kUsbDeviceInfoLine);
    if (n == 0) {
        auto none = startupNoProgrammer();
        rep.status(none.statusLabel);
        for (size_t i = 1; i < none.lines.size(); ++i) rep.log(none.lines[i].text, none.lines[i].colour);
        auto demo = demoMode();
        rep.status(demo.statusLabel);
        for (const auto& l : demo.lines) rep.log(l.text, l.colour);
        return 0;
    }
    readRecords(rep);
    writeListing(rep);
    // Checked only against slot 0's freshly read record; an empty message means no box.
    if (auto m = firmwareVersionMessage(defaultRecord(), rep.language); !m.empty()) rep.messageBox(m);
    return n;
}

// --- texts -----------------------------------------------------------------

Listing deviceListing(const std::vector<DeviceInfoRecord>& open, int& notesShown, int language) {
    Listing l;
    // With no open programmer only the no-device status and lines are produced, and notesShown is
    // left unchanged.
    if (open.empty()) {
        l.statusLabel = "Hardware Interface Ver: No Device!";
        l.lines = {{""}, {" No Programmer Found."}};
        return l;
    }
    l.statusLabel = fmt::format("Default Programmer(1): {}", modelInfo(open[0].model).name);
    l.lines.push_back({kStars});
    l.lines.push_back({fmt::format(" {} Programmer Connected.", open.size())});
    l.lines.push_back({kStars});
    bool warned = false;
    for (size_t i = 0; i < open.size(); ++i) {
        const auto& r = open[i];
        l.lines.push_back({fmt::format("  Device {}: {} Ver: {:02d}.{:02d}.{:02d}", i + 1, modelInfo(r.model).name,
                                       r.hardwareRevision, r.firmwareMajor, r.firmwareMinor)});
        l.lines.push_back({fmt::format("       {} POWER VOLTAGE: {:02d}.{:03d}V", r.externalPower ? "EXT" : "USB",
                                       r.supplyMillivolts / 1000, r.supplyMillivolts % 1000)});
        if (r.supplyMillivolts < kLowVoltageMillivolts) {
            l.lines.push_back({"       WARNING: Low Power Voltage!", Colour::Red});
            warned = true;
        }
        l.lines.push_back({fmt::format("       USB SPEED MODE: {}", speedText(r.linkSpeed))});
        l.lines.push_back({""});
        if (size_t(notesShown) < kNotedEntries) {
            ++notesShown;
            l.lines.push_back({""});
            l.lines.push_back({kNote.pick(language), Colour::Blue});
            l.lines.push_back({kNote1.pick(language)});
            l.lines.push_back({kNote2.pick(language)});
            l.lines.push_back({kNote3.pick(language), Colour::Blue});
            l.lines.push_back({kNote4.pick(language), Colour::Blue});
        }
    }
    l.lines.push_back({kStars});
    // Set once if any entry was below kLowVoltageMillivolts, however many entries warned.
    if (warned) l.lowVoltageBox = kLowVoltageBox;
    return l;
}

StartupTexts startupNoProgrammer() {
    return {"Hardware Interface Ver: No Device!", {{kUsbDeviceInfoLine}, {"No Programmer Found."}}};
}

StartupTexts demoMode() {
    return {"Hardware Interface Ver: Ostrel VexloD Demo", {{""}, {"Demo running as Ostrel VexloD  Programmer"}}};
}

std::string firmwareVersionMessage(const DeviceInfoRecord& rec, int language) {
    // A minor byte of 0 skips the check: the boot loader reports such versions.
    if (rec.firmwareMinor == 0) return {};
    uint16_t expected = modelInfo(rec.model).expectedFirmware;
    if (expected == 0 || rec.firmwareVersion() == expected) return {};
    // A version below the expected one asks for a firmware reflash; one above it says the
    // application is too old.
    return rec.firmwareVersion() < expected ? kReflash.pick(language) : kSoftwareTooOld.pick(language);
}

AboutData aboutData(const DeviceInfoRecord* r, int distributorStatus, const std::string& distributor, int language) {
    AboutData a;
    a.title = kAboutTitle.pick(language);
    a.contact = kContact;
    std::string app = fmt::format("{}{}.{:02d}", kAppVer.pick(language), kAppVersionMajor, kAppVersionMinor);
    // With no record, only the title, contact, model and version lines are filled; the device and
    // distributor lines stay empty.
    if (!r) {
        a.modelLine = "MODEL: No Device";
        a.versionLine = app + "       ";
        return a;
    }
    const char* name = modelInfo(r->model).name;
    std::string device = kDevCode.pick(language) + r->deviceCode + "    " + kSerial.pick(language) + r->serial;
    switch (r->runMode) {
        case kRunModeApplication:
            a.modelLine = fmt::format("MODEL: {}        MFG: {}", name, r->manufacturing);
            a.versionLine = fmt::format("{}         {}{:02d}.{}.{:02d} ", app, kFwVer.pick(language),
                                        r->hardwareRevision, r->firmwareMajor, r->firmwareMinor);
            a.deviceLine = device;
            a.distributorLine = distributorStatus == 0 ? "Regional Distributor :  " + distributor
                                                       : fmt::format("Error Status: {:02X}", distributorStatus & 0xFF);
            break;
        // The boot-loader form leaves out the hardware revision and the distributor line.
        case kRunModeBootLoader:
            a.modelLine = fmt::format("MODEL: {}        MFG: {}", name, r->manufacturing);
            a.versionLine = fmt::format("{}         {}{}.{:02d}", app, kFwVer.pick(language), r->firmwareMajor,
                                        r->firmwareMinor);
            a.deviceLine = device;
            break;
        // Any other run mode gives the error model line and no device line.
        default:
            a.modelLine = "MODEL: Error";
            a.versionLine = app + "        ! ";
            break;
    }
    return a;
}

}  // namespace brenvo::link
