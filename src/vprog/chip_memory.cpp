// Plain memory: what every socket chip was before the families came, and what
// a chip with no family of its own still is. Writes replace, erase fills.
#include "vprog/chip_model.h"

namespace brenvo::vprog {

namespace {
class MemoryModel final : public ChipModel {};
}  // namespace

const ChipModel& memoryModel() {
    static const MemoryModel m;
    return m;
}

}  // namespace brenvo::vprog
