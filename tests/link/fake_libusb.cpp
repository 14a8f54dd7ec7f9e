/*
 * Emulates the part of libusb's C API the link code calls, against simulated devices plugged in by
 * tests. A process-wide Bus holds the devices and the counters tests read back, and each
 * libusb_init makes a context with its own thread running runBus. Synchronous bulk transfers are
 * served at once under the bus lock. Submitted transfers are queued on their context and completed
 * by that thread, which also delivers the hot-plug notices that plug and unplug queue. A device's
 * messages are cut into maxPacket-sized USB packets, and an IN transfer ends on a short packet or
 * a full buffer; callbacks run with neither lock held.
 */
#include "fake_libusb.h"

#include <libusb.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using brenvo::link::Millis;
using brenvo::link::Pipe;

namespace {

// The largest message a device hands over at once (a data packet of the
// biggest chips, a reply, an error report).
constexpr size_t kMessageMax = 65536;

// Declared early so libusb_device can point back at the Device that embeds it.
struct Device;

}  // namespace

// Each Device embeds one of these as node, and owner points back, so a libusb_device* from the API
// reaches its Device.
struct libusb_device {
    Device* owner = nullptr;
};

namespace {

// The shown code never erases a Device from the bus; unplug and reset only clear present, so
// pointers held by handles, nodes and queued notices stay valid.
struct Device {
    brenvo::fakeusb::PluggedDevice plugged;
    bool present = true;
    uint8_t address = 0;
    libusb_device node;
    // USB packets the device has queued per IN endpoint, not yet taken.
    std::map<uint8_t, std::deque<std::vector<uint8_t>>> packets;
};

// One hot-plug registration; vid, pid and deviceClass may be LIBUSB_HOTPLUG_MATCH_ANY.
struct Hotplug {
    int handle;
    int events;
    int vid, pid, deviceClass;
    libusb_hotplug_callback_fn fn;
    void* user;
};

// The submitting thread is kept so completions can count how many ran on it; cancelled is set by
// libusb_cancel_transfer and acted on in the next pass.
struct Submitted {
    libusb_transfer* t;
    std::thread::id submitter;
    bool cancelled = false;
};

}  // namespace

// m guards every field; cv wakes the bus thread as well as any thread waiting in
// libusb_handle_events_timeout_completed.
struct libusb_context {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool interrupted = false;
    std::list<Submitted> pending;
    std::vector<Hotplug> hotplugs;
    int nextHandle = 1;
    std::deque<std::pair<Device*, bool>> notices;  // device, arrived
    std::thread bus;
};

// ctx is whichever context was newest when the device was opened.
struct libusb_device_handle {
    libusb_context* ctx;
    Device* device;
};

namespace {

// The bus: its devices and what the tests read back. Locked after a
// context's own mutex, never before it.
struct Bus {
    std::mutex m;
    std::deque<std::unique_ptr<Device>> devices;
    std::vector<libusb_context*> contexts;
    std::vector<brenvo::fakeusb::InTransfer> inTransfers;
    // -1 means no limit, a positive count is used up one submit at a time, and 0 makes every
    // submit fail.
    int submitsAllowed = -1;
    // Counts hot-plug callbacks made, across all contexts.
    int notices = 0;
    brenvo::fakeusb::Completions completions;
    // Addresses start at 1 and grow by one per plug; being uint8_t, the 256th plug wraps to 0.
    uint8_t nextAddress = 1;
};

// A function-local static, so the bus is built on first use, whichever thread gets there first.
Bus& bus() {
    static Bus b;
    return b;
}

enum class Fill { Done, NotYet, Overflow, NoDevice };

// Moves what the device sends on `ep` into the buffer by USB's rules.
// Called with the bus locked.
Fill fill(Device& d, uint8_t ep, uint8_t* buf, int length, int& actual) {
    if (!d.present) return Fill::NoDevice;
    auto& queue = d.packets[ep];
    const size_t maxPacket = size_t(d.plugged.maxPacket);
    for (;;) {
        if (queue.empty()) {
            // The device is asked for a whole message only when the endpoint has no packets left,
            // with no wait.
            std::vector<uint8_t> message(kMessageMax);
            int n = d.plugged.device->read(Pipe(ep), message, Millis{0});
            // A failed read means nothing yet while the device is still connected, and gone
            // otherwise.
            if (n < 0) return d.plugged.device->connected() ? Fill::NotYet : Fill::NoDevice;
            // A zero-length message becomes one empty packet, which, being shorter than maxPacket,
            // ends the transfer.
            if (n == 0) queue.emplace_back();
            // For example, a 1000-byte message with maxPacket 512 gives 512 and 488. A message
            // that is an exact multiple of maxPacket has no short packet at its end, so the
            // transfer goes on reading unless the buffer is full.
            for (size_t off = 0; off < size_t(n); off += maxPacket)
                queue.emplace_back(message.begin() + long(off), message.begin() + long(std::min(size_t(n), off + maxPacket)));
        }
        std::vector<uint8_t> packet = std::move(queue.front());
        queue.pop_front();
        // A packet too big for the room left is already popped, so it is dropped with the
        // overflow.
        if (packet.size() > size_t(length - actual)) return Fill::Overflow;
        std::copy(packet.begin(), packet.end(), buf + actual);
        actual += int(packet.size());
        // Bytes copied so far stay counted in actual, so a transfer that gets NotYet in one pass
        // goes on from there in the next.
        if (packet.size() < maxPacket || actual == length) return Fill::Done;
    }
}

bool matches(const Hotplug& h, const Device& d, bool arrived) {
    int event = arrived ? LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED : LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    return (h.events & event) && (h.vid == LIBUSB_HOTPLUG_MATCH_ANY || h.vid == d.plugged.vid) &&
           (h.pid == LIBUSB_HOTPLUG_MATCH_ANY || h.pid == d.plugged.pid) &&
           (h.deviceClass == LIBUSB_HOTPLUG_MATCH_ANY || h.deviceClass == d.plugged.deviceClass);
}

// One pass over the pending transfers, in submission order; a transfer
// waits while an earlier one on the same endpoint does. Time-outs are
// decided only in a pass that may expire them (when nothing else moved), so
// whatever the device had to say before, an error report say, is delivered
// first. Returns the transfers that completed. Called with the context locked.
std::vector<Submitted> progress(libusb_context& c, bool expire) {
    std::vector<Submitted> done;
    // Once a transfer on a device and endpoint stays pending, later ones on that pair are skipped
    // in this pass, which keeps each endpoint in submission order.
    std::set<std::pair<Device*, uint8_t>> waiting;
    std::lock_guard busLock(bus().m);
    for (auto it = c.pending.begin(); it != c.pending.end();) {
        libusb_transfer* t = it->t;
        Device* d = t->dev_handle->device;
        const auto key = std::make_pair(d, t->endpoint);
        libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
        bool complete = true;
        if (it->cancelled) {
            status = LIBUSB_TRANSFER_CANCELLED;
        } else if (waiting.count(key)) {
            complete = false;
        } else if (t->endpoint & 0x80) {
            switch (fill(*d, t->endpoint, t->buffer, t->length, t->actual_length)) {
                case Fill::Done: break;
                case Fill::Overflow: status = LIBUSB_TRANSFER_OVERFLOW; break;
                case Fill::NoDevice: status = LIBUSB_TRANSFER_NO_DEVICE; break;
                case Fill::NotYet:
                    // A time-out of 0 means none in libusb, so such a transfer is never expired.
                    if (expire && t->timeout != 0) status = LIBUSB_TRANSFER_TIMED_OUT;
                    else complete = false;
                    break;
            }
        } else if (!d->present) {
            status = LIBUSB_TRANSFER_NO_DEVICE;
        } else if (d->plugged.device->write(Pipe(t->endpoint), {t->buffer, size_t(t->length)}, Millis{0})) {
            t->actual_length = t->length;
        } else {
            status = LIBUSB_TRANSFER_TIMED_OUT;
        }
        if (!complete) {
            waiting.insert(key);
            ++it;
            continue;
        }
        t->status = status;
        // Only the bookkeeping is copied; the libusb_transfer itself belongs to the caller.
        done.push_back(*it);
        it = c.pending.erase(it);
    }
    return done;
}

// The bus's own thread: completes transfers and delivers hot-plug notices.
void runBus(libusb_context* c) {
    std::unique_lock lock(c->m);
    while (!c->stop) {
        auto done = progress(*c, false);
        // The time-out value is never measured: a waiting IN transfer with a non-zero time-out
        // expires in the first pass where nothing else completed and no notice is queued.
        if (done.empty() && c->notices.empty()) done = progress(*c, true);
        // The notices are matched against copies of the registrations, so a callback that
        // deregisters does not change this round.
        auto notices = std::move(c->notices);
        c->notices.clear();
        std::vector<std::pair<Hotplug, std::pair<Device*, bool>>> calls;
        for (const auto& n : notices)
            for (const Hotplug& h : c->hotplugs)
                if (matches(h, *n.first, n.second)) calls.push_back({h, n});
        // Taken while locked, so the choice of wait below still reflects the transfers left after
        // this pass.
        const bool waitingForData = !c->pending.empty();
        lock.unlock();
        for (auto& [h, n] : calls) {
            {
                std::lock_guard busLock(bus().m);
                ++bus().notices;
            }
            h.fn(c, &n.first->node,
                 n.second ? LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED : LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, h.user);
        }
        for (const Submitted& s : done) {
            {
                std::lock_guard busLock(bus().m);
                ++bus().completions.total;
                // Completions run on this thread, so one counts as on the submitter only when it
                // was submitted from inside a callback.
                if (s.submitter == std::this_thread::get_id()) ++bus().completions.onSubmitter;
            }
            s.t->callback(s.t);
        }
        lock.lock();
        // After delivering anything, the loop goes straight into another pass without waiting.
        if (!done.empty() || !calls.empty()) continue;
        // Whatever came while the lock was let go (a stop, a notice, a new
        // transfer) was signalled then, with nobody waiting: look before
        // waiting, or the wake-up is lost and libusb_exit waits for ever.
        if (c->stop) break;
        // A transfer without a time-out (an error-report watch) is looked at
        // again shortly: the device may have something for it by then.
        if (waitingForData || !c->pending.empty() || !c->notices.empty())
            c->cv.wait_for(lock, std::chrono::milliseconds(1));
        else
            c->cv.wait(lock);
    }
}

}  // namespace

// --- the test's side ----------------------------------------------------------

namespace brenvo::fakeusb {

// Devices are marked absent instead of removed, and the test counters and submit limit are
// cleared. Contexts and their registrations are kept, and no departure notice is sent.
void reset() {
    std::lock_guard lock(bus().m);
    for (auto& d : bus().devices) d->present = false;
    bus().inTransfers.clear();
    bus().submitsAllowed = -1;
    bus().notices = 0;
    bus().completions = {};
}

// The device is added under the bus lock; each context is then locked on its own after the bus
// lock is released, keeping the context-before-bus order. The returned index is what unplug takes.
size_t plug(PluggedDevice plugged) {
    std::vector<libusb_context*> contexts;
    Device* d;
    size_t index;
    {
        std::lock_guard lock(bus().m);
        auto dev = std::make_unique<Device>();
        dev->plugged = std::move(plugged);
        dev->address = bus().nextAddress++;
        dev->node.owner = dev.get();
        d = dev.get();
        bus().devices.push_back(std::move(dev));
        index = bus().devices.size() - 1;
        contexts = bus().contexts;
    }
    for (auto* c : contexts) {
        std::lock_guard lock(c->m);
        c->notices.push_back({d, true});
        c->cv.notify_all();
    }
    return index;
}

// at() throws std::out_of_range for an index plug never returned.
void unplug(size_t index) {
    std::vector<libusb_context*> contexts;
    Device* d;
    {
        std::lock_guard lock(bus().m);
        d = bus().devices.at(index).get();
        d->present = false;
        contexts = bus().contexts;
    }
    for (auto* c : contexts) {
        std::lock_guard lock(c->m);
        c->notices.push_back({d, false});
        c->cv.notify_all();
    }
}

std::vector<InTransfer> inTransfers() {
    std::lock_guard lock(bus().m);
    // A copy, so the test can inspect it without holding the lock.
    return bus().inTransfers;
}

// The list of contexts is copied and the bus lock released before any context lock is taken.
std::vector<Registration> registrations() {
    std::vector<libusb_context*> contexts;
    {
        std::lock_guard lock(bus().m);
        contexts = bus().contexts;
    }
    std::vector<Registration> r;
    for (auto* c : contexts) {
        std::lock_guard lock(c->m);
        for (const Hotplug& h : c->hotplugs) r.push_back({h.vid, h.pid});
    }
    return r;
}

int hotplugNotices() {
    std::lock_guard lock(bus().m);
    return bus().notices;
}

void failSubmitsAfter(int allowed) {
    std::lock_guard lock(bus().m);
    bus().submitsAllowed = allowed;
}

Completions completions() {
    std::lock_guard lock(bus().m);
    return bus().completions;
}

}  // namespace brenvo::fakeusb

// --- libusb -------------------------------------------------------------------

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    // The context is put on the bus before its thread starts, so a plug made meanwhile already
    // reaches it.
    auto* c = new libusb_context;
    {
        std::lock_guard lock(bus().m);
        bus().contexts.push_back(c);
    }
    c->bus = std::thread(runBus, c);
    *ctx = c;
    return 0;
}

// The thread is stopped and joined before the context leaves the bus and is deleted, so it never
// touches freed memory.
void LIBUSB_CALL libusb_exit(libusb_context* c) {
    if (!c) return;
    {
        std::lock_guard lock(c->m);
        c->stop = true;
        c->cv.notify_all();
    }
    c->bus.join();
    {
        std::lock_guard lock(bus().m);
        std::erase(bus().contexts, c);
    }
    delete c;
}

const char* LIBUSB_CALL libusb_strerror(int) { return "stand-in error"; }

// Only hot-plug support is reported as available.
int LIBUSB_CALL libusb_has_capability(uint32_t capability) { return capability == LIBUSB_CAP_HAS_HOTPLUG; }

// Only present devices are listed; the array is null-terminated, the count leaves out the
// terminator, and it is freed with delete[].
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::lock_guard lock(bus().m);
    std::vector<libusb_device*> present;
    for (auto& d : bus().devices)
        if (d->present) present.push_back(&d->node);
    *list = new libusb_device*[present.size() + 1];
    std::copy(present.begin(), present.end(), *list);
    (*list)[present.size()] = nullptr;
    return ssize_t(present.size());
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int) { delete[] list; }

// The descriptor is built from the plugged device's class and ids, with one configuration and all
// else zero.
int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    std::lock_guard lock(bus().m);
    *desc = {};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bDeviceClass = dev->owner->plugged.deviceClass;
    desc->idVendor = dev->owner->plugged.vid;
    desc->idProduct = dev->owner->plugged.pid;
    desc->bNumConfigurations = 1;
    return 0;
}

// Every device sits on bus 1; devices are told apart by address.
uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*) { return 1; }

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    std::lock_guard lock(bus().m);
    return dev->owner->address;
}

// Only these endpoints exist, and all of them share the device's one maxPacket.
int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
    switch (endpoint) {
        case 0x01: case 0x02: case 0x03: case 0x05: case 0x81: case 0x82: case 0x83: break;
        default: return LIBUSB_ERROR_NOT_FOUND;
    }
    std::lock_guard lock(bus().m);
    return dev->owner->plugged.maxPacket;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) { return &h->device->node; }

// Opening an absent device fails; with no context at all, the handle gets a null ctx.
int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** h) {
    std::lock_guard lock(bus().m);
    if (!dev->owner->present) return LIBUSB_ERROR_NO_DEVICE;
    libusb_context* c = bus().contexts.empty() ? nullptr : bus().contexts.back();
    *h = new libusb_device_handle{c, dev->owner};
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) { delete h; }

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle*, int) { return 0; }
int LIBUSB_CALL libusb_release_interface(libusb_device_handle*, int) { return 0; }

// The device's abort is called on that pipe as well.
int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* h, unsigned char endpoint) {
    // The programmer resets the endpoint and drops what it still held for it.
    std::lock_guard lock(bus().m);
    if (!h->device->present) return LIBUSB_ERROR_NO_DEVICE;
    h->device->packets[endpoint].clear();
    h->device->plugged.device->abort(Pipe(endpoint));
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*,
                                        uint16_t, unsigned int) {
    return LIBUSB_ERROR_PIPE;  // no Microsoft OS descriptors: devices are found by id
}

// The time-out is ignored: an IN transfer makes one fill attempt and reports a time-out at once if
// the device has nothing. Every IN call is recorded, whatever its outcome.
int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
                                     int* actual, unsigned int) {
    std::lock_guard lock(bus().m);
    Device& d = *h->device;
    *actual = 0;
    if (endpoint & 0x80) {
        bus().inTransfers.push_back({endpoint, length});
        switch (fill(d, endpoint, data, length, *actual)) {
            case Fill::Done: return 0;
            case Fill::Overflow: return LIBUSB_ERROR_OVERFLOW;
            case Fill::NoDevice: return LIBUSB_ERROR_NO_DEVICE;
            case Fill::NotYet: return LIBUSB_ERROR_TIMEOUT;
        }
    }
    if (!d.present) return LIBUSB_ERROR_NO_DEVICE;
    if (!d.plugged.device->write(Pipe(endpoint), {data, size_t(length)}, Millis{0})) return LIBUSB_ERROR_TIMEOUT;
    *actual = length;
    return 0;
}

libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso) {
    // calloc zeroes the transfer and its iso descriptors, and libusb_free_transfer releases it
    // with free.
    size_t size = sizeof(libusb_transfer) + size_t(iso) * sizeof(libusb_iso_packet_descriptor);
    return static_cast<libusb_transfer*>(std::calloc(1, size));
}

void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) { std::free(t); }

int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
    libusb_context* c = t->dev_handle->ctx;
    std::lock_guard lock(c->m);
    {
        std::lock_guard busLock(bus().m);
        // The allowance is used up before the presence check, so a submit to an absent device
        // still uses one.
        if (bus().submitsAllowed == 0) return LIBUSB_ERROR_IO;
        if (bus().submitsAllowed > 0) --bus().submitsAllowed;
        if (!t->dev_handle->device->present) return LIBUSB_ERROR_NO_DEVICE;
        if (t->endpoint & 0x80) bus().inTransfers.push_back({t->endpoint, t->length});
    }
    // Zeroed because fill adds to actual_length across passes.
    t->actual_length = 0;
    c->pending.push_back({t, std::this_thread::get_id()});
    c->cv.notify_all();
    return 0;
}

// A transfer already completed is no longer pending, so cancelling it reports not found.
int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
    libusb_context* c = t->dev_handle->ctx;
    std::lock_guard lock(c->m);
    for (auto& s : c->pending)
        if (s.t == t) {
            s.cancelled = true;
            c->cv.notify_all();
            return 0;
        }
    return LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* c, timeval* tv, int* completed) {
    // Completions happen on the bus's thread; whoever handles events only
    // waits here until interrupted or the time is up.
    std::unique_lock lock(c->m);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(tv->tv_sec) +
                 std::chrono::microseconds(tv->tv_usec);
    // Returns when the wait is interrupted, when *completed is set, or when the time is up; the
    // flag is cleared after, so one interrupt ends one wait.
    c->cv.wait_until(lock, until, [&] { return c->interrupted || (completed && *completed); });
    c->interrupted = false;
    return 0;
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* c) {
    std::lock_guard lock(c->m);
    c->interrupted = true;
    c->cv.notify_all();
}

// The flags argument is ignored, so devices already present give no arrival callback at
// registration; handles count up from 1 per context.
int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* c, int events, int, int vendor, int product,
                                                 int deviceClass, libusb_hotplug_callback_fn fn, void* user,
                                                 libusb_hotplug_callback_handle* handle) {
    std::lock_guard lock(c->m);
    int h = c->nextHandle++;
    c->hotplugs.push_back({h, events, vendor, product, deviceClass, fn, user});
    if (handle) *handle = h;
    return 0;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* c, libusb_hotplug_callback_handle handle) {
    std::lock_guard lock(c->m);
    // A notice runBus has already matched is still delivered to the removed callback through its
    // copy.
    std::erase_if(c->hotplugs, [&](const Hotplug& h) { return h.handle == handle; });
}
