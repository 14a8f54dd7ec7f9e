#pragma once
// A set of virtual programmers on a make-believe bus: each has its own
// identity and socket, and can be unplugged and plugged again.
#include <memory>
#include <mutex>
#include <vector>

#include "link/enumerator.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {

class VirtualPool : public link::Enumerator {
public:
    VirtualPool() = default;
    // `count` programmers numbered from 1, each with its own serial.
    explicit VirtualPool(int count);

    // Adds a programmer and reports its arrival. Returns its index in the pool.
    size_t add(Identity id);
    size_t size() const;
    std::shared_ptr<VirtualProgrammer> programmer(size_t index) const;

    // Unplugs / plugs one programmer and reports it like the bus would.
    void unplug(size_t index);
    void plug(size_t index);

    std::vector<std::shared_ptr<link::Transport>> enumerate() override;

private:
    mutable std::mutex m_;
    std::vector<std::shared_ptr<VirtualProgrammer>> programmers_;
};

}  // namespace brenvo::vprog
