#include "vprog/virtual_transport.h"

namespace brenvo::vprog {

VirtualTransport::VirtualTransport(std::shared_ptr<VirtualProgrammer> programmer, std::string path)
    : programmer_(std::move(programmer)), path_(std::move(path)) {}

bool VirtualTransport::write(link::Pipe pipe, std::span<const uint8_t> bytes, link::Millis) {
    // The programmer takes a packet at once or never (unplugged, stalled pipe).
    return programmer_->receive(pipe, bytes);
}

int VirtualTransport::read(link::Pipe pipe, std::span<uint8_t> buffer, link::Millis timeout) {
    return programmer_->deliver(pipe, buffer, timeout);
}

int VirtualTransport::readWatched(link::Pipe pipe, std::span<uint8_t> buffer, link::Millis timeout) {
    return programmer_->deliver(pipe, buffer, timeout, watching_);
}

std::optional<link::ErrorReportBytes> VirtualTransport::takeErrorReport() {
    // Outside a watch a report stays queued on the pipe, as it would in the
    // programmer's endpoint buffer, until someone reads it.
    if (!watching_) return std::nullopt;
    return programmer_->takeErrorReport();
}

}  // namespace brenvo::vprog
