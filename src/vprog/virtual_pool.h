#pragma once
// A set of virtual programmers on a make-believe bus: each has its own
// identity and socket, and can be unplugged and plugged again.
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/enumerator.h"
#include "vprog/firmware.h"

namespace brenvo::vprog {

class VirtualPool : public link::Enumerator {
public:
    VirtualPool() = default;
    // `count` programmers numbered from 1, each with its own serial.
    explicit VirtualPool(int count);
    // Waits for restarts still on their way.
    ~VirtualPool() override;
    VirtualPool(const VirtualPool&) = delete;
    VirtualPool& operator=(const VirtualPool&) = delete;

    // Adds a programmer and reports its arrival. Returns its index in the pool.
    size_t add(Identity id);
    size_t size() const;
    std::shared_ptr<VirtualProgrammer> programmer(size_t index) const;

    // Unplugs / plugs one programmer and reports it like the bus would.
    void unplug(size_t index);
    void plug(size_t index);

    std::vector<std::shared_ptr<link::Transport>> enumerate() override;

private:
    // A programmer's restart (0x3F): it leaves the bus and arrives again
    // after its restart delay, on a thread of the pool.
    void restartLater(size_t index);
    void adopt(size_t index);

    mutable std::mutex m_;
    std::vector<std::shared_ptr<VirtualProgrammer>> programmers_;
    std::mutex restartsLock_;
    std::vector<std::thread> restarts_;
};

}  // namespace brenvo::vprog
