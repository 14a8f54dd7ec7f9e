#pragma once
// A stand-in for the few libusb-1.0 calls the transport makes, linked in
// place of libusb. Devices on its bus pass their transfers to a transport of
// the test's choice (a virtual programmer), and bulk IN transfers complete by
// USB's rules: what the device sends goes out in pieces of the endpoint's
// maximum packet size, a short packet ends a transfer, a full buffer ends it
// too, and a packet larger than the room left overflows it. There is no
// zero-length packet after a message that fills whole packets.
//
// Asynchronous transfers and hot-plug notices complete on the bus's own
// thread, never on the thread that submitted them or that handles events:
// the transport must be safe against whichever thread libusb calls it on.
// Time does not pass: a transfer with a time-out for which the device has
// nothing times out at once; one without waits until cancelled.
#include <cstdint>
#include <memory>
#include <vector>

#include "link/transport.h"

namespace brenvo::fakeusb {

struct PluggedDevice {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint8_t deviceClass = 0xFF;
    int maxPacket = 512;  // of every bulk endpoint: 64 at full speed, 512 at high speed
    std::shared_ptr<link::Transport> device;
};

// Empties the bus and forgets what was recorded.
void reset();
// A device arrives (reported to matching hot-plug registrations); its index.
size_t plug(PluggedDevice plugged);
// A device leaves: its transfers fail with "no device".
void unplug(size_t index);

// The buffer length of every IN transfer, synchronous or not, in order.
struct InTransfer {
    uint8_t endpoint;
    int length;
};
std::vector<InTransfer> inTransfers();

// The hot-plug registrations in force: vendor and product, -1 for any.
struct Registration {
    int vid, pid;
};
std::vector<Registration> registrations();
// Arrivals and departures delivered to hot-plug callbacks so far.
int hotplugNotices();

// From the next one on, submitting an asynchronous transfer fails after
// `allowed` more have been accepted (-1: never fails).
void failSubmitsAfter(int allowed);
// Transfer callbacks run so far, and how many of them ran on the thread that
// submitted the transfer.
struct Completions {
    int total = 0;
    int onSubmitter = 0;
};
Completions completions();

}  // namespace brenvo::fakeusb
