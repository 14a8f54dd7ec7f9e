#pragma once
// A scripted programmer for host-side tests: records every packet the host
// writes and answers reads from queues the test fills. It knows nothing of
// the commands, so the host's packets are checked against the byte layouts,
// not against the virtual programmer.
#include <deque>
#include <map>
#include <vector>

#include "link/transport.h"

namespace brenvo::test {

class FakeTransport : public link::Transport {
public:
    struct Written {
        link::Pipe pipe;
        std::vector<uint8_t> bytes;
    };
    std::vector<Written> written;
    std::map<link::Pipe, std::deque<std::vector<uint8_t>>> toRead;
    std::deque<link::ErrorReportBytes> reports;
    int failWriteAt = -1;  // index of the write that fails
    bool plugged = true;
    int aborts = 0;

    void queue(link::Pipe p, std::vector<uint8_t> b) { toRead[p].push_back(std::move(b)); }

    bool write(link::Pipe pipe, std::span<const uint8_t> bytes, link::Millis) override {
        if (!plugged || int(written.size()) == failWriteAt) {
            failWriteAt = -2;
            return false;
        }
        written.push_back({pipe, {bytes.begin(), bytes.end()}});
        return true;
    }
    int read(link::Pipe pipe, std::span<uint8_t> buffer, link::Millis) override {
        auto& q = toRead[pipe];
        if (!plugged || q.empty()) return -1;
        auto b = q.front();
        q.pop_front();
        size_t n = std::min(b.size(), buffer.size());
        std::copy_n(b.begin(), n, buffer.begin());
        return int(n);
    }
    void startErrorWatch() override {}
    std::optional<link::ErrorReportBytes> takeErrorReport() override {
        if (reports.empty()) return std::nullopt;
        auto r = reports.front();
        reports.pop_front();
        return r;
    }
    void stopErrorWatch() override {}
    void abort(link::Pipe) override { ++aborts; }
    bool connected() const override { return plugged; }
    std::string path() const override { return "fake"; }

    // Codes of the commands written, in order.
    std::vector<uint8_t> commandCodes() const {
        std::vector<uint8_t> c;
        for (const auto& w : written)
            if (w.pipe == link::Pipe::CommandOut) c.push_back(w.bytes[0]);
        return c;
    }
};

}  // namespace brenvo::test
