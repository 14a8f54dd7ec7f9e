/*
 * Keeps the pool's programmers in a vector guarded by m_, indexed in the order they were added,
 * and turns the plugged ones into transports when the host enumerates. Each programmer gets a
 * restart handler that queues a pool thread. That thread unplugs the programmer and plugs it again
 * after its fault delay. Restart threads are kept in restarts_ under their own lock and are joined
 * when the pool is destroyed. Plugging, unplugging and adding report the change through notify:
 * true for an arrival, false for a departure.
 */
#include "vprog/virtual_pool.h"

#include "vprog/virtual_transport.h"

namespace brenvo::vprog {

VirtualPool::VirtualPool(int count) {
    for (int i = 0; i < count; ++i) {
        programmers_.push_back(std::make_shared<VirtualProgrammer>(Identity::numbered(i)));
        adopt(size_t(i));
    }
}

VirtualPool::~VirtualPool() {
    std::lock_guard lock(restartsLock_);
    for (auto& t : restarts_)
        if (t.joinable()) t.join();
}

void VirtualPool::adopt(size_t index) {
    // The handler captures the index rather than the pointer, so the restart thread looks the
    // programmer up again when it runs.
    programmers_[index]->setRestartHandler([this, index] { restartLater(index); });
}

void VirtualPool::restartLater(size_t index) {
    std::lock_guard lock(restartsLock_);
    restarts_.emplace_back([this, index] {
        auto p = programmer(index);
        // An index the pool does not have ends the thread without touching the bus.
        if (!p) return;
        std::this_thread::sleep_for(p->faults().restartDelay);
        unplug(index);
        plug(index);
    });
}

size_t VirtualPool::add(Identity id) {
    size_t index;
    {
        std::lock_guard lock(m_);
        programmers_.push_back(std::make_shared<VirtualProgrammer>(std::move(id)));
        index = programmers_.size() - 1;
        adopt(index);
    }
    notify(true);
    return index;
}

size_t VirtualPool::size() const {
    std::lock_guard lock(m_);
    return programmers_.size();
}

std::shared_ptr<VirtualProgrammer> VirtualPool::programmer(size_t index) const {
    std::lock_guard lock(m_);
    return index < programmers_.size() ? programmers_[index] : nullptr;
}

void VirtualPool::unplug(size_t index) {
    if (auto p = programmer(index)) {
        p->unplug();
        notify(false);
    }
}

void VirtualPool::plug(size_t index) {
    if (auto p = programmer(index)) {
        p->plug();
        notify(true);
    }
}

std::vector<std::shared_ptr<link::Transport>> VirtualPool::enumerate() {
    std::vector<std::shared_ptr<link::Transport>> out;
    std::lock_guard lock(m_);
    // Only plugged programmers are listed, and each path number is the index plus one, so index 0
    // becomes "virtual:1".
    for (size_t i = 0; i < programmers_.size(); ++i)
        if (programmers_[i]->plugged())
            out.push_back(std::make_shared<VirtualTransport>(programmers_[i], "virtual:" + std::to_string(i + 1)));
    return out;
}

}  // namespace brenvo::vprog
