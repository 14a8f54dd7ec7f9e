#include "link/usb_transport.h"

#include <libusb.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "common/le.h"
#include "common/paths.h"

namespace brenvo::link {

namespace {

constexpr int kInterfaceNumber = 0;
constexpr uint8_t kBosDescriptor = 0x0F;
constexpr uint8_t kPlatformCapability = 0x05;
constexpr uint8_t kDeviceCapability = 0x10;
constexpr uint16_t kMsOs20DescriptorIndex = 0x07;
constexpr uint16_t kOs20RegistryProperty = 0x0004;
constexpr uint8_t kMsOs10StringIndex = 0xEE;
constexpr uint16_t kMsOs10ExtendedProperties = 0x0005;
constexpr size_t kDescriptorMax = 4096;
constexpr unsigned kControlTimeoutMs = 1000;
// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} as stored in a BOS platform capability.
constexpr uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                             0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};

std::u16string asUtf16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Text of a UTF-16LE field, upper-cased ASCII, without its NULs.
std::string utf16Upper(std::span<const uint8_t> b) {
    std::string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = char16_t(b[i] | b[i + 1] << 8);
        if (c == 0) continue;
        s += c < 128 ? char(std::toupper(int(c))) : '?';
    }
    return s;
}

bool propertyMatches(std::span<const uint8_t> name, std::span<const uint8_t> data, std::string_view guid) {
    std::string n = utf16Upper(name);
    if (n != "DEVICEINTERFACEGUID" && n != "DEVICEINTERFACEGUIDS") return false;
    std::string g(guid);
    for (auto& c : g) c = char(std::toupper(c));
    return utf16Upper(data).find(g) != std::string::npos;
}

}  // namespace

UsbIdList parseUsbIdList(std::string_view text) {
    UsbIdList out;
    std::istringstream in{std::string(text)};
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        line = line.substr(0, line.find('#'));
        std::istringstream ls(line);
        std::string tok;
        if (!(ls >> tok)) continue;
        auto colon = tok.find(':');
        UsbId id;
        auto parse = [](std::string_view s, uint16_t& v) {
            auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
            return !s.empty() && s.size() <= 4 && r.ec == std::errc{} && r.ptr == s.data() + s.size();
        };
        if (colon == std::string::npos || !parse(std::string_view(tok).substr(0, colon), id.vid) ||
            !parse(std::string_view(tok).substr(colon + 1), id.pid)) {
            out.errors.push_back(fmt::format("line {}: expected VID:PID in hexadecimal, found \"{}\"", no, tok));
            continue;
        }
        out.ids.push_back(id);
    }
    return out;
}

bool os20SetHasGuid(std::span<const uint8_t> set, std::string_view guid) {
    // Every descriptor of the set starts with wLength and wDescriptorType.
    for (size_t off = 0; off + 4 <= set.size();) {
        uint16_t len = le::get16(set, off);
        uint16_t type = le::get16(set, off + 2);
        if (len < 4 || off + len > set.size()) return false;
        // The set, configuration subset and function subset headers are 8 or
        // 10 bytes long and only group what follows; walking them in order
        // reaches every feature descriptor.
        if (type == kOs20RegistryProperty && len >= 10) {
            auto d = set.subspan(off, len);
            uint16_t nameLen = le::get16(d, 6);
            if (8 + size_t(nameLen) + 2 <= len) {
                uint16_t dataLen = le::get16(d, 8 + nameLen);
                if (10 + size_t(nameLen) + dataLen <= len &&
                    propertyMatches(d.subspan(8, nameLen), d.subspan(10 + nameLen, dataLen), guid))
                    return true;
            }
        }
        off += len;
    }
    return false;
}

bool os10PropertiesHaveGuid(std::span<const uint8_t> p, std::string_view guid) {
    // Header: dwLength, bcdVersion, wIndex, wCount; then the sections.
    if (p.size() < 10) return false;
    uint16_t count = le::get16(p, 8);
    size_t off = 10;
    for (uint16_t i = 0; i < count && off + 14 <= p.size(); ++i) {
        uint32_t size = le::get32(p, off);
        if (size < 14 || off + size > p.size()) return false;
        auto s = p.subspan(off, size);
        uint16_t nameLen = le::get16(s, 8);
        if (10 + size_t(nameLen) + 4 <= size) {
            uint32_t dataLen = le::get32(s, 10 + nameLen);
            if (14 + size_t(nameLen) + dataLen <= size &&
                propertyMatches(s.subspan(10, nameLen), s.subspan(14 + nameLen, dataLen), guid))
                return true;
        }
        off += size;
    }
    return false;
}

namespace {

// libusb context shared by the enumerator and its transports.
struct UsbContext {
    libusb_context* ctx = nullptr;
    ~UsbContext() {
        if (ctx) libusb_exit(ctx);
    }
};

class UsbTransport : public Transport {
public:
    UsbTransport(std::shared_ptr<UsbContext> ctx, libusb_device_handle* h, std::string path)
        : ctx_(std::move(ctx)), h_(h), path_(std::move(path)) {}
    ~UsbTransport() override {
        stopErrorWatch();
        libusb_release_interface(h_, kInterfaceNumber);
        libusb_close(h_);
    }

    bool write(Pipe pipe, std::span<const uint8_t> bytes, Millis timeout) override {
        int done = 0;
        int rc = libusb_bulk_transfer(h_, uint8_t(pipe), const_cast<uint8_t*>(bytes.data()), int(bytes.size()), &done,
                                      unsigned(timeout.count()));
        if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
        return rc == 0 && size_t(done) == bytes.size();
    }

    int read(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) override {
        // The pipe flushes what does not fit: read whole packets into a
        // buffer large enough, hand over what the caller asked for.
        std::vector<uint8_t> tmp(roundUp(buffer.size()));
        int done = 0;
        int rc = libusb_bulk_transfer(h_, uint8_t(pipe), tmp.data(), int(tmp.size()), &done, unsigned(timeout.count()));
        if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
        if (rc != 0) return -1;
        size_t n = std::min(size_t(done), buffer.size());
        std::copy_n(tmp.begin(), n, buffer.begin());
        return int(n);
    }

    StreamResult readStream(Pipe pipe, size_t packetSize, size_t count, Millis perPacket,
                            const PacketSink& sink) override;

    void startErrorWatch() override;
    std::optional<ErrorReportBytes> takeErrorReport() override;
    void stopErrorWatch() override;

    void abort(Pipe pipe) override {
        // Transfers of this transport are all waited for where they are
        // submitted, so an abort only has to clear a halted endpoint.
        libusb_clear_halt(h_, uint8_t(pipe));
    }
    bool connected() const override { return !gone_; }
    std::string path() const override { return path_; }

private:
    // Whole packets at any bus speed, so a pipe never overflows our buffer.
    static size_t roundUp(size_t n) { return std::max<size_t>(1024, (n + 1023) / 1024 * 1024); }
    void pumpEvents(Millis timeout) {
        timeval tv{long(timeout.count() / 1000), long((timeout.count() % 1000) * 1000)};
        libusb_handle_events_timeout_completed(ctx_->ctx, &tv, nullptr);
    }

    struct Slot {
        libusb_transfer* t = nullptr;
        std::vector<uint8_t> buf;
        bool busy = false;
        int status = 0;
        int length = 0;
        std::chrono::steady_clock::time_point submitted;
    };
    static void LIBUSB_CALL onDone(libusb_transfer* t) {
        auto* s = static_cast<Slot*>(t->user_data);
        s->busy = false;
        s->status = t->status;
        s->length = t->actual_length;
    }

    std::shared_ptr<UsbContext> ctx_;
    libusb_device_handle* h_;
    std::string path_;
    std::atomic<bool> gone_{false};

    Slot watch_;
    std::optional<ErrorReportBytes> report_;
    bool watching_ = false;
};

StreamResult UsbTransport::readStream(Pipe pipe, size_t packetSize, size_t count, Millis perPacket,
                                      const PacketSink& sink) {
    // Several transfers in flight: the programmer always has a buffer to
    // fill while the host handles the previous packet.
    StreamResult r;
    std::vector<Slot> slots(std::min(kUsbTransfersInFlight, count));
    size_t submitted = 0;
    auto submit = [&](Slot& s) {
        if (!s.t) s.t = libusb_alloc_transfer(0);
        s.buf.resize(roundUp(packetSize));
        libusb_fill_bulk_transfer(s.t, h_, uint8_t(pipe), s.buf.data(), int(s.buf.size()), &UsbTransport::onDone, &s,
                                  unsigned(perPacket.count()));
        s.busy = true;
        s.submitted = std::chrono::steady_clock::now();
        if (libusb_submit_transfer(s.t) != 0) {
            s.busy = false;
            s.status = LIBUSB_TRANSFER_ERROR;
            return false;
        }
        ++submitted;
        return true;
    };
    bool failed = false;
    for (auto& s : slots)
        if (submitted < count && !submit(s)) failed = true;
    for (size_t i = 0; i < count && !failed; ++i) {
        Slot& s = slots[i % slots.size()];
        while (s.busy) pumpEvents(Millis{100});
        if (s.status != LIBUSB_TRANSFER_COMPLETED) {
            if (s.status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
            r.status = s.status == LIBUSB_TRANSFER_TIMED_OUT ? StreamResult::Status::TimedOut
                                                             : StreamResult::Status::Failed;
            failed = true;
            break;
        }
        ++r.packets;
        if (!sink(i, std::span<const uint8_t>(s.buf.data(), std::min<size_t>(size_t(s.length), packetSize)))) {
            r.status = StreamResult::Status::Stopped;
            failed = true;
            break;
        }
        if (submitted < count && !submit(s)) {
            r.status = StreamResult::Status::Failed;
            failed = true;
        }
    }
    // Cancel and collect whatever is still out before the buffers go away.
    for (auto& s : slots)
        if (s.busy) libusb_cancel_transfer(s.t);
    for (auto& s : slots) {
        while (s.busy) pumpEvents(Millis{100});
        if (s.t) libusb_free_transfer(s.t);
    }
    return r;
}

void UsbTransport::startErrorWatch() {
    if (watching_) return;
    report_.reset();
    if (!watch_.t) watch_.t = libusb_alloc_transfer(0);
    watch_.buf.assign(512, 0);
    // No time-out: the watch waits as long as the transfer it guards.
    libusb_fill_bulk_transfer(watch_.t, h_, uint8_t(Pipe::ErrorIn), watch_.buf.data(), int(watch_.buf.size()),
                              &UsbTransport::onDone, &watch_, 0);
    watch_.busy = true;
    watching_ = libusb_submit_transfer(watch_.t) == 0;
    if (!watching_) watch_.busy = false;
}

std::optional<ErrorReportBytes> UsbTransport::takeErrorReport() {
    if (watching_ && watch_.busy) pumpEvents(Millis{0});
    if (watching_ && !watch_.busy && watch_.status == LIBUSB_TRANSFER_COMPLETED &&
        size_t(watch_.length) >= report::kSize && !report_) {
        ErrorReportBytes b{};
        std::copy_n(watch_.buf.begin(), b.size(), b.begin());
        report_ = b;
    }
    auto r = report_;
    report_.reset();
    return r;
}

void UsbTransport::stopErrorWatch() {
    if (!watching_) return;
    if (watch_.busy) libusb_cancel_transfer(watch_.t);
    while (watch_.busy) pumpEvents(Millis{100});
    libusb_free_transfer(watch_.t);
    watch_.t = nullptr;
    watching_ = false;
}

// --- enumeration -----------------------------------------------------------

class UsbEnumerator : public Enumerator {
public:
    explicit UsbEnumerator(std::shared_ptr<UsbContext> ctx) : ctx_(std::move(ctx)) { loadIds(); }
    ~UsbEnumerator() override {
        stop_ = true;
        if (hotplug_) libusb_hotplug_deregister_callback(ctx_->ctx, hotplugHandle_);
        if (events_.joinable()) events_.join();
    }

    std::vector<std::shared_ptr<Transport>> enumerate() override;
    int lastError() const override { return lastError_; }
    void setHotplugHandler(HotplugHandler h) override;

private:
    void loadIds();
    bool listed(const libusb_device_descriptor& d) const {
        for (const auto& id : ids_)
            if (id.vid == d.idVendor && id.pid == d.idProduct) return true;
        return false;
    }
    bool publishesGuid(libusb_device_handle* h) const;
    static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device*, libusb_hotplug_event ev, void* self) {
        static_cast<UsbEnumerator*>(self)->notify(ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0;
    }

    std::shared_ptr<UsbContext> ctx_;
    std::vector<UsbId> ids_;
    int lastError_ = 0;
    bool hotplug_ = false;
    libusb_hotplug_callback_handle hotplugHandle_{};
    std::atomic<bool> stop_{false};
    std::thread events_;
};

void UsbEnumerator::loadIds() {
    for (const auto& folder : {programFolder(), userFolder()}) {
        std::ifstream in(folder / kUsbIdFile);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        auto list = parseUsbIdList(ss.str());
        ids_.insert(ids_.end(), list.ids.begin(), list.ids.end());
    }
}

bool UsbEnumerator::publishesGuid(libusb_device_handle* h) const {
    std::vector<uint8_t> buf(kDescriptorMax);
    // Microsoft OS 2.0: the BOS names a vendor code, which fetches the set.
    int n = libusb_get_descriptor(h, kBosDescriptor, 0, buf.data(), int(buf.size()));
    for (size_t off = 5; n > 5 && off + 3 <= size_t(n);) {
        uint8_t len = buf[off];
        if (len < 3 || off + len > size_t(n)) break;
        if (buf[off + 1] == kDeviceCapability && buf[off + 2] == kPlatformCapability && len >= 28 &&
            std::equal(std::begin(kMsOs20PlatformUuid), std::end(kMsOs20PlatformUuid), buf.begin() + long(off + 4))) {
            uint16_t setLen = le::get16(buf, off + 24);
            uint8_t vendorCode = buf[off + 26];
            std::vector<uint8_t> set(std::min<size_t>(setLen, kDescriptorMax));
            int got = libusb_control_transfer(h, 0xC0, vendorCode, 0, kMsOs20DescriptorIndex, set.data(),
                                              uint16_t(set.size()), kControlTimeoutMs);
            if (got > 0 && os20SetHasGuid(std::span<const uint8_t>(set.data(), size_t(got)))) return true;
        }
        off += len;
    }
    // Microsoft OS 1.0: string 0xEE names the vendor code of the extended properties.
    int s = libusb_get_string_descriptor(h, kMsOs10StringIndex, 0, buf.data(), 18);
    if (s >= 18 && asUtf16("MSFT100") == std::u16string(reinterpret_cast<const char16_t*>(buf.data() + 2), 7)) {
        uint8_t vendorCode = buf[16];
        int got = libusb_control_transfer(h, 0xC1, vendorCode, uint16_t(kInterfaceNumber), kMsOs10ExtendedProperties,
                                          buf.data(), uint16_t(buf.size()), kControlTimeoutMs);
        if (got > 0 && os10PropertiesHaveGuid(std::span<const uint8_t>(buf.data(), size_t(got)))) return true;
    }
    return false;
}

std::vector<std::shared_ptr<Transport>> UsbEnumerator::enumerate() {
    std::vector<std::shared_ptr<Transport>> out;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx_->ctx, &list);
    if (n < 0) {
        lastError_ = 1;
        return out;
    }
    lastError_ = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(dev, &d) != 0) continue;
        bool byId = listed(d);
        // Only devices with a vendor-specific class can carry the interface;
        // opening every keyboard on the bus to ask would be rude.
        if (!byId && d.bDeviceClass != LIBUSB_CLASS_VENDOR_SPEC && d.bDeviceClass != LIBUSB_CLASS_PER_INTERFACE &&
            d.bDeviceClass != LIBUSB_CLASS_MISCELLANEOUS)
            continue;
        libusb_device_handle* h = nullptr;
        int rc = libusb_open(dev, &h);
        if (rc != 0) {
            if (byId) lastError_ = -rc;
            continue;
        }
        if (!byId && !publishesGuid(h)) {
            libusb_close(h);
            continue;
        }
        libusb_set_auto_detach_kernel_driver(h, 1);
        if ((rc = libusb_claim_interface(h, kInterfaceNumber)) != 0) {
            lastError_ = -rc;
            libusb_close(h);
            continue;
        }
        std::string path = fmt::format("usb:{:03d}:{:03d}", libusb_get_bus_number(dev), libusb_get_device_address(dev));
        out.push_back(std::make_shared<UsbTransport>(ctx_, h, path));
    }
    libusb_free_device_list(list, 1);
    return out;
}

void UsbEnumerator::setHotplugHandler(HotplugHandler h) {
    Enumerator::setHotplugHandler(std::move(h));
    if (hotplug_ || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;
    int rc = libusb_hotplug_register_callback(
        ctx_->ctx, libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        &UsbEnumerator::onHotplug, this, &hotplugHandle_);
    if (rc != 0) return;
    hotplug_ = true;
    events_ = std::thread([this] {
        while (!stop_) {
            timeval tv{0, 200000};
            libusb_handle_events_timeout_completed(ctx_->ctx, &tv, nullptr);
        }
    });
}

}  // namespace

std::unique_ptr<Enumerator> makeUsbEnumerator(std::string* error) {
    auto ctx = std::make_shared<UsbContext>();
    int rc = libusb_init(&ctx->ctx);
    if (rc != 0) {
        ctx->ctx = nullptr;
        if (error) *error = std::string("USB cannot be used: ") + libusb_strerror(libusb_error(rc));
        return nullptr;
    }
    return std::make_unique<UsbEnumerator>(std::move(ctx));
}

}  // namespace brenvo::link
