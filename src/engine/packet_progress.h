#pragma once
// The progress of one streamed phase (a region read or programmed packet by
// packet): the bar and percentage after every packet, or every eighth on
// chips above 1 MiB, and the speed once per group of packets. Internal to
// the engine.
#include <cstdint>

#include "engine/operation.h"
#include "engine/operation_context.h"

namespace brenvo::engine {

class PacketProgress {
public:
    static constexpr uint64_t kEveryEighthAbove = 1048576;

    PacketProgress(OperationView& view, uint64_t codeSize, size_t packets, size_t group, uint32_t packetBytes)
        : view_(view), mask_(codeSize > kEveryEighthAbove ? 7 : 0), packets_(packets), group_(group),
          packetBytes_(packetBytes) {
        view_.progress(0, packets_);
        view_.percent(formatPercent(0, packets_));
    }

    void packetDone() {
        ++done_;
        if ((done_ & mask_) == 0 || done_ == packets_) {
            view_.progress(done_, packets_);
            view_.percent(formatPercent(done_, packets_));
        }
        if (++inGroup_ == group_) {
            view_.speed(speedText(uint64_t(group_) * packetBytes_, msSince(groupStart_)));
            groupStart_ = Clock::now();
            inGroup_ = 0;
        }
    }

private:
    OperationView& view_;
    const uint64_t mask_;
    const size_t packets_, group_;
    const uint32_t packetBytes_;
    size_t done_ = 0, inGroup_ = 0;
    Clock::time_point groupStart_ = Clock::now();
};

}  // namespace brenvo::engine
