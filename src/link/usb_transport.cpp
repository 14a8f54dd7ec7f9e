// Real programmers over libusb-1.0.
//
// One thread per libusb context owns event handling: it alone calls
// libusb_handle_events, so every asynchronous transfer completes and every
// hot-plug notice arrives on it. Whoever waits for a transfer waits on the
// transport's condition variable, and the state a completion writes is kept
// under the transport's mutex. (Synchronous libusb transfers take care of
// themselves when another thread handles events.)
#include "link/usb_transport.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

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
constexpr uint8_t kMsOs10StringIndex = 0xEE;
constexpr uint16_t kMsOs10ExtendedProperties = 0x0005;
constexpr size_t kDescriptorMax = 4096;
constexpr unsigned kControlTimeoutMs = 1000;
// How long the event thread sleeps in libusb when nothing happens; it is
// woken at once to stop.
constexpr timeval kEventPoll{1, 0};
// {D8DD60DF-4589-4CC7-9CD2-659D9E648A9F} as stored in a BOS platform capability.
constexpr uint8_t kMsOs20PlatformUuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                             0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};
constexpr uint8_t kInPipes[] = {uint8_t(Pipe::ReplyIn), uint8_t(Pipe::DataIn), uint8_t(Pipe::ErrorIn)};

std::u16string asUtf16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// The libusb context shared by the enumerator and its transports, with the
// one thread that handles its events. It goes last: the transports and the
// enumerator hold it.
class UsbContext {
public:
    ~UsbContext() {
        if (events_.joinable()) {
            stop_ = true;
            libusb_interrupt_event_handler(ctx);
            events_.join();
        }
        if (ctx) libusb_exit(ctx);
    }
    void startEvents() {
        events_ = std::thread([this] {
            while (!stop_) {
                timeval tv = kEventPoll;
                libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
            }
        });
    }
    libusb_context* ctx = nullptr;

    // Hot-plug notices come here rather than to the enumerator: libusb may
    // already be on its way into a callback when the enumerator deregisters
    // it and goes away, and the context outlives every callback (its event
    // thread ends before it does). The handler is called under the lock, so
    // clearing it also waits for a call in progress.
    void setHotplugHandler(Enumerator::HotplugHandler h) {
        std::lock_guard lock(hotplugMutex_);
        hotplug_ = std::move(h);
    }
    static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device*, libusb_hotplug_event ev, void* self) {
        auto* c = static_cast<UsbContext*>(self);
        std::lock_guard lock(c->hotplugMutex_);
        if (c->hotplug_) c->hotplug_(ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        return 0;
    }

private:
    std::atomic<bool> stop_{false};
    std::thread events_;
    std::mutex hotplugMutex_;
    Enumerator::HotplugHandler hotplug_;
};

// A bulk IN read asks for whole packets: the expected length rounded up to
// the endpoint's maximum packet size. A transfer ends on a short packet or a
// full buffer, so a buffer larger than that waits for the next message (or
// merges it) when a reply is a whole number of packets.
size_t wholePackets(size_t expected, size_t maxPacket) {
    size_t n = std::max<size_t>(expected, 1);
    return (n + maxPacket - 1) / maxPacket * maxPacket;
}

class UsbTransport : public Transport {
public:
    struct MaxPackets {
        size_t reply = 0, data = 0, error = 0;
    };
    UsbTransport(std::shared_ptr<UsbContext> ctx, libusb_device_handle* h, std::string path, MaxPackets mp)
        : ctx_(std::move(ctx)), h_(h), path_(std::move(path)), maxPacket_(mp) {}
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
        // The last packet may hold more than the caller asked for: it is read
        // whole and the rest dropped, as an auto-flushing pipe does.
        std::vector<uint8_t> tmp(wholePackets(buffer.size(), maxPacket(pipe)));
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
    int readWatched(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) override;

    void abort(Pipe pipe) override {
        // Transfers of this transport are all waited for where they are
        // submitted, so an abort only has to clear the endpoint (the
        // programmer drops what it still holds for it).
        libusb_clear_halt(h_, uint8_t(pipe));
    }
    bool connected() const override { return !gone_; }
    std::string path() const override { return path_; }

private:
    size_t maxPacket(Pipe pipe) const {
        switch (pipe) {
            case Pipe::ReplyIn: return maxPacket_.reply;
            case Pipe::DataIn: return maxPacket_.data;
            default: return maxPacket_.error;
        }
    }

    // One asynchronous transfer. `busy`, `status` and `length` are written by
    // the completion on the event thread and read by the waiting thread, both
    // under the transport's mutex.
    struct Slot {
        UsbTransport* owner = nullptr;
        libusb_transfer* t = nullptr;
        std::vector<uint8_t> buf;
        bool busy = false;
        int status = 0;
        int length = 0;
    };
    static void LIBUSB_CALL onDone(libusb_transfer* t) {
        auto* s = static_cast<Slot*>(t->user_data);
        UsbTransport* self = s->owner;
        std::lock_guard lock(self->m_);
        s->busy = false;
        s->status = t->status;
        s->length = t->actual_length;
        self->done_.notify_all();
    }
    // Submits a filled transfer; false (and the slot idle) when libusb refuses it.
    bool submit(Slot& s) {
        {
            std::lock_guard lock(m_);
            s.busy = true;
        }
        int rc = libusb_submit_transfer(s.t);
        if (rc == 0) return true;
        if (rc == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
        std::lock_guard lock(m_);
        s.busy = false;
        s.status = LIBUSB_TRANSFER_ERROR;
        return false;
    }
    void waitIdle(Slot& s) {
        std::unique_lock lock(m_);
        done_.wait(lock, [&] { return !s.busy; });
    }
    void cancelAndWait(Slot& s) {
        bool busy;
        {
            std::lock_guard lock(m_);
            busy = s.busy;
        }
        // A cancelled transfer still completes (as cancelled) on the event thread.
        if (busy) libusb_cancel_transfer(s.t);
        waitIdle(s);
    }

    std::shared_ptr<UsbContext> ctx_;
    libusb_device_handle* h_;
    std::string path_;
    MaxPackets maxPacket_;
    std::atomic<bool> gone_{false};

    std::mutex m_;
    std::condition_variable done_;
    Slot watch_;
    bool watching_ = false;  // only the thread that drives the transport touches it
};

StreamResult UsbTransport::readStream(Pipe pipe, size_t packetSize, size_t count, Millis perPacket,
                                      const PacketSink& sink) {
    // Several transfers in flight: the programmer always has a buffer to
    // fill while the host handles the previous packet.
    StreamResult r;
    std::vector<Slot> slots(std::min(kUsbTransfersInFlight, count));
    const size_t asked = wholePackets(packetSize, maxPacket(pipe));
    size_t submitted = 0;
    auto submitNext = [&](Slot& s) {
        if (!s.t) s.t = libusb_alloc_transfer(0);
        if (!s.t) return false;
        s.owner = this;
        s.buf.resize(asked);
        libusb_fill_bulk_transfer(s.t, h_, uint8_t(pipe), s.buf.data(), int(s.buf.size()), &UsbTransport::onDone, &s,
                                  unsigned(perPacket.count()));
        if (!submit(s)) return false;
        ++submitted;
        return true;
    };
    bool ended = false;
    for (auto& s : slots)
        if (!submitNext(s)) {
            // Nothing, or only part of the window, went out: the read cannot
            // be complete, whatever was submitted before.
            r.status = StreamResult::Status::Failed;
            ended = true;
            break;
        }
    for (size_t i = 0; i < count && !ended; ++i) {
        Slot& s = slots[i % slots.size()];
        waitIdle(s);
        int status, length;
        {
            std::lock_guard lock(m_);
            status = s.status;
            length = s.length;
        }
        if (status != LIBUSB_TRANSFER_COMPLETED) {
            if (status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
            r.status = status == LIBUSB_TRANSFER_TIMED_OUT ? StreamResult::Status::TimedOut
                                                           : StreamResult::Status::Failed;
            break;
        }
        ++r.packets;
        if (!sink(i, std::span<const uint8_t>(s.buf.data(), std::min<size_t>(size_t(length), packetSize)))) {
            r.status = StreamResult::Status::Stopped;
            break;
        }
        if (submitted < count && !submitNext(s)) {
            r.status = StreamResult::Status::Failed;
            break;
        }
    }
    // Cancel and collect whatever is still out before the buffers go away.
    for (auto& s : slots) {
        if (!s.t) continue;
        cancelAndWait(s);
        libusb_free_transfer(s.t);
    }
    return r;
}

void UsbTransport::startErrorWatch() {
    if (watching_) return;
    {
        std::lock_guard lock(m_);
        watch_.status = 0;
        watch_.length = 0;
    }
    if (!watch_.t) watch_.t = libusb_alloc_transfer(0);
    if (!watch_.t) return;
    watch_.owner = this;
    watch_.buf.assign(wholePackets(report::kSize, maxPacket_.error), 0);
    // No time-out: the watch waits as long as the transfer it guards.
    libusb_fill_bulk_transfer(watch_.t, h_, uint8_t(Pipe::ErrorIn), watch_.buf.data(), int(watch_.buf.size()),
                              &UsbTransport::onDone, &watch_, 0);
    watching_ = submit(watch_);
    if (!watching_) {
        libusb_free_transfer(watch_.t);
        watch_.t = nullptr;
    }
}

std::optional<ErrorReportBytes> UsbTransport::takeErrorReport() {
    if (!watching_) return std::nullopt;
    std::lock_guard lock(m_);
    if (watch_.busy || watch_.status != LIBUSB_TRANSFER_COMPLETED || size_t(watch_.length) < report::kSize)
        return std::nullopt;
    // Taken once: the watch has ended and is not read again.
    watch_.status = LIBUSB_TRANSFER_CANCELLED;
    ErrorReportBytes b{};
    std::copy_n(watch_.buf.begin(), b.size(), b.begin());
    return b;
}

// The data transfer and the watch are both out; whichever completes first
// ends the wait. A report first: the data transfer is cancelled, as the
// programmer sends no more data for a request it reported on.
int UsbTransport::readWatched(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) {
    if (!watching_) return read(pipe, buffer, timeout);
    Slot s;
    s.t = libusb_alloc_transfer(0);
    if (!s.t) return read(pipe, buffer, timeout);
    s.owner = this;
    s.buf.resize(wholePackets(buffer.size(), maxPacket(pipe)));
    libusb_fill_bulk_transfer(s.t, h_, uint8_t(pipe), s.buf.data(), int(s.buf.size()), &UsbTransport::onDone, &s,
                              unsigned(timeout.count()));
    if (!submit(s)) {
        libusb_free_transfer(s.t);
        return -1;
    }
    bool reported;
    {
        std::unique_lock lock(m_);
        auto reportIn = [&] { return !watch_.busy && watch_.status == LIBUSB_TRANSFER_COMPLETED; };
        done_.wait(lock, [&] { return !s.busy || reportIn(); });
        reported = reportIn();
    }
    cancelAndWait(s);
    libusb_free_transfer(s.t);
    if (s.status == LIBUSB_TRANSFER_COMPLETED) {
        const size_t n = std::min(size_t(s.length), buffer.size());
        std::copy_n(s.buf.begin(), n, buffer.begin());
        return int(n);
    }
    if (s.status == LIBUSB_TRANSFER_NO_DEVICE) gone_ = true;
    return reported ? kReportArrived : -1;
}

void UsbTransport::stopErrorWatch() {
    if (!watching_) return;
    cancelAndWait(watch_);
    libusb_free_transfer(watch_.t);
    watch_.t = nullptr;
    watching_ = false;
}

// --- enumeration -----------------------------------------------------------

class UsbEnumerator : public Enumerator {
public:
    explicit UsbEnumerator(std::shared_ptr<UsbContext> ctx) : ctx_(std::move(ctx)) { loadIds(); }
    ~UsbEnumerator() override {
        for (auto h : hotplugHandles_) libusb_hotplug_deregister_callback(ctx_->ctx, h);
        // The transports may keep the context (and its event thread) going:
        // the handler, whose captures die with the enumerator's owner, goes now.
        ctx_->setHotplugHandler(nullptr);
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
    // Hot-plug notices are asked for our programmers' ids only: the listed
    // ones, and those of programmers found by their interface GUID.
    void watchId(UsbId id);

    std::shared_ptr<UsbContext> ctx_;
    std::vector<UsbId> ids_;
    int lastError_ = 0;
    bool hotplug_ = false;
    std::vector<UsbId> found_;    // ids asked for, or seen on a programmer found by GUID
    std::vector<UsbId> watched_;  // ids with a hot-plug registration
    std::vector<libusb_hotplug_callback_handle> hotplugHandles_;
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
        // Reads are sized by the endpoints' packet size; a device without our
        // three IN pipes is not a programmer.
        int mp[3];
        for (size_t k = 0; k < 3; ++k) mp[k] = libusb_get_max_packet_size(dev, kInPipes[k]);
        if (mp[0] <= 0 || mp[1] <= 0 || mp[2] <= 0) {
            if (byId) lastError_ = -std::min({mp[0], mp[1], mp[2]});
            continue;
        }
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
        if (!byId) watchId({d.idVendor, d.idProduct});
        std::string path = fmt::format("usb:{:03d}:{:03d}", libusb_get_bus_number(dev), libusb_get_device_address(dev));
        UsbTransport::MaxPackets packets{size_t(mp[0]), size_t(mp[1]), size_t(mp[2])};
        out.push_back(std::make_shared<UsbTransport>(ctx_, h, path, packets));
    }
    libusb_free_device_list(list, 1);
    return out;
}

void UsbEnumerator::watchId(UsbId id) {
    if (std::find(found_.begin(), found_.end(), id) == found_.end()) found_.push_back(id);
    if (!hotplug_ || std::find(watched_.begin(), watched_.end(), id) != watched_.end()) return;
    libusb_hotplug_callback_handle handle{};
    int rc = libusb_hotplug_register_callback(
        ctx_->ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
        id.vid, id.pid, LIBUSB_HOTPLUG_MATCH_ANY, &UsbContext::onHotplug, ctx_.get(), &handle);
    if (rc != 0) return;
    watched_.push_back(id);
    hotplugHandles_.push_back(handle);
}

void UsbEnumerator::setHotplugHandler(HotplugHandler h) {
    ctx_->setHotplugHandler(std::move(h));
    if (hotplug_ || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return;
    hotplug_ = true;
    for (const UsbId& id : ids_) watchId(id);
    for (const UsbId& id : std::vector<UsbId>(found_)) watchId(id);
}

}  // namespace

std::unique_ptr<Enumerator> makeUsbEnumerator(std::string* error) {
    auto ctx = std::make_shared<UsbContext>();
    int rc = libusb_init(&ctx->ctx);
    if (rc != 0) {
        ctx->ctx = nullptr;
        if (error) *error = std::string("USB cannot be used: ") + libusb_strerror(rc);
        return nullptr;
    }
    ctx->startEvents();
    return std::make_unique<UsbEnumerator>(std::move(ctx));
}

}  // namespace brenvo::link
