/*
 * Forwards writes, reads, aborts and the connection state to a shared VirtualProgrammer. The error
 * watch is only a flag kept here: readWatched passes it on, and takeErrorReport checks it before
 * taking a report.
 */
#pragma once
// The host's view of a virtual programmer: the Transport interface over the
// programmer's USB side, in the same process.
#include <atomic>
#include <memory>
#include <string>

#include "link/transport.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {

class VirtualTransport : public link::Transport {
public:
    VirtualTransport(std::shared_ptr<VirtualProgrammer> programmer, std::string path);
    bool write(link::Pipe pipe, std::span<const uint8_t> bytes, link::Millis timeout) override;
    int read(link::Pipe pipe, std::span<uint8_t> buffer, link::Millis timeout) override;
    void startErrorWatch() override { watching_ = true; }
    std::optional<link::ErrorReportBytes> takeErrorReport() override;
    void stopErrorWatch() override { watching_ = false; }
    int readWatched(link::Pipe pipe, std::span<uint8_t> buffer, link::Millis timeout) override;
    void abort(link::Pipe pipe) override { programmer_->abort(pipe); }
    bool connected() const override { return programmer_->plugged(); }
    std::string path() const override { return path_; }
    VirtualProgrammer& programmer() { return *programmer_; }

private:
    std::shared_ptr<VirtualProgrammer> programmer_;
    std::string path_;
    // Set by startErrorWatch and cleared by stopErrorWatch, read by readWatched and
    // takeErrorReport; false until the first watch starts.
    std::atomic<bool> watching_{false};
};

}  // namespace brenvo::vprog
