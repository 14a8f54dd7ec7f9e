#pragma once
// Packet trace: every transfer of a programmer as one text line with the
// time, slot, pipe, direction, length and the bytes in hex. It is how we
// debug a link and how end-to-end tests see what the host really sent.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "link/transport.h"

namespace brenvo::link {

enum class Direction { Out, In };

struct TraceRecord {
    double seconds = 0;  // since the sink was opened
    int slot = 0;
    Pipe pipe = Pipe::CommandOut;
    Direction direction = Direction::Out;
    std::vector<uint8_t> bytes;
    std::string note;  // "timeout", "abort", ... for transfers that moved no data
};

// Formats one record: "0.001234 slot 1 pipe 0x01 OUT len 8 | 26 00 00 20 ...".
std::string traceLine(const TraceRecord& r);

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void record(const TraceRecord& r) = 0;
    double elapsed() const;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Writes trace lines to a file; shared by every programmer of a run.
class FileTraceSink : public TraceSink {
public:
    explicit FileTraceSink(const std::filesystem::path& file);
    ~FileTraceSink() override;
    bool ok() const { return f_ != nullptr; }
    void record(const TraceRecord& r) override;

private:
    std::mutex m_;
    std::FILE* f_ = nullptr;
};

// Keeps the records in memory (tests, the GUI's trace view).
class MemoryTraceSink : public TraceSink {
public:
    void record(const TraceRecord& r) override;
    std::vector<TraceRecord> records() const;

private:
    mutable std::mutex m_;
    std::vector<TraceRecord> records_;
};

// Secrets on the wire (a lock password, an RPMB key) never reach a trace:
// while a guard lives, the transfers this thread writes have the given byte
// ranges zeroed in the trace record, whose note says so. The bytes sent are
// untouched.
class SecretBytes {
public:
    struct Range {
        size_t from = 0, length = 0;
    };
    explicit SecretBytes(std::vector<Range> ranges);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    // The ranges in force on this thread (empty when none).
    static const std::vector<Range>& current();

private:
    std::vector<Range> ranges_;
    const std::vector<Range>* before_;
};

// Wraps a transport and traces every transfer that passes through it.
class TracedTransport : public Transport {
public:
    TracedTransport(std::shared_ptr<Transport> inner, std::shared_ptr<TraceSink> sink, int slot);
    bool write(Pipe pipe, std::span<const uint8_t> bytes, Millis timeout) override;
    int read(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) override;
    StreamResult readStream(Pipe pipe, size_t packetSize, size_t count, Millis perPacket,
                            const PacketSink& sink) override;
    void startErrorWatch() override { inner_->startErrorWatch(); }
    std::optional<ErrorReportBytes> takeErrorReport() override;
    void stopErrorWatch() override { inner_->stopErrorWatch(); }
    int readWatched(Pipe pipe, std::span<uint8_t> buffer, Millis timeout) override;
    void abort(Pipe pipe) override;
    bool connected() const override { return inner_->connected(); }
    std::string path() const override { return inner_->path(); }
    void setSlot(int slot) { slot_ = slot; }

private:
    void trace(Pipe pipe, Direction d, std::span<const uint8_t> bytes, std::string note = {});
    std::shared_ptr<Transport> inner_;
    std::shared_ptr<TraceSink> sink_;
    int slot_;
};

}  // namespace brenvo::link
