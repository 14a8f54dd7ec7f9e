/*
 * Builds one virtual programmer with an eMMC device made from the given config, reached through a
 * VirtualTransport wrapped in a TracedTransport, so every packet on lk is recorded in the
 * in-memory trace. The constructor downloads a generated algorithm image over the link and sends a
 * begin packet, so tests can build a Session on lk straight away. Sink stands in for the user side
 * of a run: it records each line and question and answers every ask with the preset answer. area
 * and put reach the device directly, bypassing link and trace, to seed or check contents.
 */
#pragma once
// A virtual programmer with an eMMC in its socket, the eMMC algorithm
// loaded and a transaction open, every packet going through a trace; and a
// run sink that keeps the lines and answers questions as told.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "emmc/run_sink.h"
#include "emmc/session.h"
#include "emmc/wire.h"
#include "link/algo_download.h"
#include "link/algo_payload.h"
#include "link/link.h"
#include "link/trace.h"
#include "vprog/emmc_device.h"
#include "vprog/virtual_transport.h"

namespace brenvo::test {

// Discards every log, message box and status call, so the algorithm download prints nothing.
struct QuietReporter : link::Reporter {
    void log(const std::string&, link::Colour) override {}
    void messageBox(const std::string&) override {}
    void status(const std::string&) override {}
};

// Tests set answer to false before a call to make every ask return No; stopRequested never asks a
// run to stop.
struct Sink : emmc::RunSink {
    std::vector<std::string> lines, questions;
    bool answer = true;
    void line(const std::string& text, link::Colour) override { lines.push_back(text); }
    void status(const std::string&) override {}
    void progress(uint64_t, uint64_t) override {}
    void speed(const std::string&) override {}
    bool stopRequested() override { return false; }
    int language() const override { return 1; }
    bool ask(const std::string& q) override {
        questions.push_back(q);
        return answer;
    }
    // True when any recorded line contains part as a substring; false when nothing has been
    // recorded.
    bool has(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // Each line ends with a newline; tests stream the result as a failure message.
    std::string all() const {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

struct DeviceRig {
    std::shared_ptr<vprog::VirtualProgrammer> vp = std::make_shared<vprog::VirtualProgrammer>();
    std::shared_ptr<vprog::EmmcDevice> dev;
    std::shared_ptr<link::MemoryTraceSink> trace = std::make_shared<link::MemoryTraceSink>();
    std::unique_ptr<link::Link> lk;

    // EXPECT records a failure without leaving the constructor, so construction carries on after a
    // failed create, and the error text from create is printed with the failure.
    explicit DeviceRig(const vprog::EmmcConfig& cfg) {
        std::string error;
        dev = vprog::EmmcDevice::create(cfg, {}, error);
        EXPECT_TRUE(dev) << error;
        vprog::SocketChip c;
        c.kind = vprog::ChipKind::Emmc;
        c.emmc = dev;
        vp->insertChip(std::move(c));
        auto inner = std::make_shared<vprog::VirtualTransport>(vp, "virtual:0");
        // The trace sits between the link and the virtual transport, so the download and begin
        // packets are recorded too.
        lk = std::make_unique<link::Link>(std::make_shared<link::TracedTransport>(inner, trace, 0));
        QuietReporter rep;
        const auto image = link::makePayload({"emmc", 49, "D7_EMMC.alg"}, 4096);
        EXPECT_TRUE(link::downloadAlgorithm(*lk, image, rep).isOk());
        // A 128-byte packet, zero after its first two bytes; the second byte is the same 49 that
        // the payload was made with.
        std::array<uint8_t, 128> begin{0x03, 49};
        EXPECT_TRUE(lk->sendCommand(begin));
    }
    // Every trace line, as the trace file would hold them.
    std::string traceText() const {
        std::string s;
        for (const auto& r : trace->records()) s += link::traceLine(r) + "\n";
        return s;
    }
    // Device access behind the host's back, for setting up and checking.
    std::vector<uint8_t> area(unsigned access, uint64_t at, size_t n) {
        // Access is set, the bytes are read, then access is put back to 0, so later host commands
        // find the device as they left it.
        dev->command(6, emmc::wire::switchWriteByte(179, uint8_t(access)));
        std::vector<uint8_t> b(n);
        EXPECT_TRUE(dev->read(at, b));
        dev->command(6, emmc::wire::switchWriteByte(179, 0));
        return b;
    }
    void put(unsigned access, uint64_t at, std::vector<uint8_t> bytes) {
        dev->command(6, emmc::wire::switchWriteByte(179, uint8_t(access)));
        EXPECT_TRUE(dev->write(at, bytes));
        dev->command(6, emmc::wire::switchWriteByte(179, 0));
    }
};

// 64ull << 20 is 67,108,864 bytes (64 MiB) of User area; the partition tests take 16 MiB of it for
// GPP1, leaving 48 MiB.
inline vprog::EmmcConfig smallEmmc() {
    vprog::EmmcConfig c;
    c.userBytes = 64ull << 20;
    c.bootMult = 2;
    c.rpmbMult = 1;
    return c;
}

// Bytes as a trace line writes them.
inline std::string traceHex(const std::vector<uint8_t>& v) { return hexBytes(v.data(), v.size()); }

}  // namespace brenvo::test
