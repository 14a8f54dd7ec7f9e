#include "engine/serial_step.h"

#include <algorithm>

namespace brenvo::engine {

namespace {

constexpr Msg kAutoSerialsError{"生成自动序列号出现错误", "Auto Serials Error"};
constexpr size_t kUserIdOffset = 32, kUserIdSize = 8;

// The bytes of this run's image a patch lands on, or an empty span when it
// does not fit the area.
std::span<uint8_t> target(OperationContext& c, const SerialPatch& p) {
    std::span<uint8_t> area;
    switch (p.area) {
        case 0: area = c.setup.areas.code; break;
        case 1: area = c.setup.areas.data; break;
        case 2: area = c.setup.areas.third; break;
        case 3: area = c.setup.areas.config.subspan(kUserIdOffset, kUserIdSize); break;
        default: return {};
    }
    if (uint64_t(p.start) + p.bytes.size() > area.size()) return {};
    return area.subspan(p.start, p.bytes.size());
}

}  // namespace

Status drawSerial(OperationContext& c) {
    if (!c.setup.serial) {
        c.red(kAutoSerialsError);
        return c.fail(kAutoSerialsError);
    }
    SerialAreaSizes sizes{c.setup.areas.code.size(), c.setup.areas.data.size(), c.setup.areas.third.size()};
    SerialDraw d = c.setup.serial->next(sizes, c.chip.nameText(), c.lang);
    c.serialText = d.text;
    for (const auto& p : d.patches)
        if (d.error.empty() && target(c, p).empty() && !p.bytes.empty()) d.error = "Serials  addresses over storage size!";
    if (!d.error.empty()) {
        c.red(d.error);
        c.red(kAutoSerialsError);
        return c.fail(kAutoSerialsError);
    }
    // The run programs and verifies from these buffers, so the serial goes
    // into them; the next run writes its own over it.
    {
        const auto lock = c.lockBuffers();
        for (const auto& p : d.patches) std::copy(p.bytes.begin(), p.bytes.end(), target(c, p).begin());
    }
    c.line("SERIAL:" + d.text);
    return Status::ok();
}

void finishSerial(OperationContext& c, bool failed) {
    if (!c.setup.serial) return;
    for (const auto& l : c.setup.serial->finish(c.serialText, failed, c.lang)) c.line(l, Colour::Magenta);
}

}  // namespace brenvo::engine
