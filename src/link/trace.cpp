/*
 * Turns programmer transfers into trace records and hands them to a sink, which writes each as a
 * text line to a file or keeps it in memory. TracedTransport forwards every call to the wrapped
 * transport first, then records what actually moved, with a note for failures, time-outs, reports
 * and aborts. SecretBytes guards form a per-thread stack, and write() consults the innermost one
 * to zero the protected bytes in the record only.
 */
#include "link/trace.h"

#include <fmt/format.h>

#include "common/text.h"

namespace brenvo::link {

namespace {
// Points at the ranges of the innermost live guard on this thread. Each guard saves the previous
// pointer and restores it on destruction, so guards must end in reverse order of creation.
thread_local const std::vector<SecretBytes::Range>* tSecrets = nullptr;
const std::vector<SecretBytes::Range> kNoSecrets;
}  // namespace

SecretBytes::SecretBytes(std::vector<Range> ranges) : ranges_(std::move(ranges)), before_(tSecrets) {
    tSecrets = &ranges_;
}
SecretBytes::~SecretBytes() { tSecrets = before_; }
// With no guard alive, this returns a static empty vector, so callers never see null.
const std::vector<SecretBytes::Range>& SecretBytes::current() { return tSecrets ? *tSecrets : kNoSecrets; }

std::string traceLine(const TraceRecord& r) {
    // Seconds get six decimals, the pipe two hex digits, and the direction is padded to three
    // characters so IN and OUT line up.
    std::string line = fmt::format("{:.6f} slot {} pipe 0x{:02X} {:<3} len {}", r.seconds, r.slot,
                                   unsigned(r.pipe), r.direction == Direction::Out ? "OUT" : "IN", r.bytes.size());
    if (!r.note.empty()) line += " (" + r.note + ")";
    if (!r.bytes.empty()) line += " | " + hexBytes(r.bytes.data(), r.bytes.size());
    return line;
}

double TraceSink::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

FileTraceSink::FileTraceSink(const std::filesystem::path& file) : f_(std::fopen(file.c_str(), "w")) {}
FileTraceSink::~FileTraceSink() {
    if (f_) std::fclose(f_);
}
// A file that failed to open drops every record. Formatting happens outside the lock, which covers
// only the writes, and the flush puts each line in the file at once.
void FileTraceSink::record(const TraceRecord& r) {
    if (!f_) return;
    std::string line = traceLine(r);
    std::lock_guard lock(m_);
    std::fputs(line.c_str(), f_);
    std::fputc('\n', f_);
    std::fflush(f_);
}

void MemoryTraceSink::record(const TraceRecord& r) {
    std::lock_guard lock(m_);
    records_.push_back(r);
}
// Returns a copy taken under the lock, so callers can read it while other threads keep recording.
std::vector<TraceRecord> MemoryTraceSink::records() const {
    std::lock_guard lock(m_);
    return records_;
}

TracedTransport::TracedTransport(std::shared_ptr<Transport> inner, std::shared_ptr<TraceSink> sink, int slot)
    : inner_(std::move(inner)), sink_(std::move(sink)), slot_(slot) {}

void TracedTransport::trace(Pipe pipe, Direction d, std::span<const uint8_t> bytes, std::string note) {
    TraceRecord r;
    r.seconds = sink_->elapsed();
    r.slot = slot_;
    r.pipe = pipe;
    r.direction = d;
    r.bytes.assign(bytes.begin(), bytes.end());
    r.note = std::move(note);
    sink_->record(r);
}

bool TracedTransport::write(Pipe pipe, std::span<const uint8_t> bytes, Millis timeout) {
    // The transfer runs before it is traced so the note can say whether it failed. The bytes
    // actually sent are never altered.
    bool ok = inner_->write(pipe, bytes, timeout);
    const auto& secrets = SecretBytes::current();
    if (secrets.empty()) {
        trace(pipe, Direction::Out, bytes, ok ? "" : "failed");
    } else {
        // The record keeps the length; the secret bytes are zeroed and the line says so.
        std::vector<uint8_t> shown(bytes.begin(), bytes.end());
        for (const auto& r : secrets)
            for (size_t i = r.from; i < r.from + r.length && i < shown.size(); ++i) shown[i] = 0;
        trace(pipe, Direction::Out, shown, ok ? "secret bytes hidden" : "failed, secret bytes hidden");
    }
    return ok;
}

int TracedTransport::read(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) {
    int n = inner_->read(pipe, buffer, timeout);
    // A zero-byte read is traced as empty with no note; only a negative count is noted as a
    // time-out.
    trace(pipe, Direction::In, n > 0 ? buffer.first(size_t(n)) : std::span<const uint8_t>{}, n < 0 ? "timeout" : "");
    return n;
}

int TracedTransport::readWatched(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) {
    int n = inner_->readWatched(pipe, buffer, timeout);
    // kReportArrived (-2) is tested before the general negative case, so a report is not mistaken
    // for a time-out.
    trace(pipe, Direction::In, n > 0 ? buffer.first(size_t(n)) : std::span<const uint8_t>{},
          n == kReportArrived ? "report" : n < 0 ? "timeout" : "");
    return n;
}

StreamResult TracedTransport::readStream(Pipe pipe, size_t packetSize, size_t count, Millis perPacket,
                                         const PacketSink& sink) {
    auto r = inner_->readStream(pipe, packetSize, count, perPacket,
                                [&](size_t i, std::span<const uint8_t> p) {
                                    // Each packet is traced before the caller's sink sees it, so a
                                    // stopped stream still shows the packet that stopped it.
                                    trace(pipe, Direction::In, p);
                                    return sink(i, p);
                                });
    // Done and Stopped add no extra line.
    if (r.status == StreamResult::Status::TimedOut || r.status == StreamResult::Status::Failed)
        trace(pipe, Direction::In, {}, "timeout");
    return r;
}

std::optional<ErrorReportBytes> TracedTransport::takeErrorReport() {
    auto r = inner_->takeErrorReport();
    if (r) trace(Pipe::ErrorIn, Direction::In, *r);
    return r;
}

void TracedTransport::abort(Pipe pipe) {
    inner_->abort(pipe);
    // The direction comes from the pipe's kind, because an abort moves no data of its own.
    trace(pipe, isInPipe(pipe) ? Direction::In : Direction::Out, {}, "abort");
}

}  // namespace brenvo::link
