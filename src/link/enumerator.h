#pragma once
// Where programmers come from: the USB bus, or a pool of virtual ones.
// Header-only, like the transport interface.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "link/transport.h"

namespace brenvo::link {

class Enumerator {
public:
    virtual ~Enumerator() = default;
    // Every programmer present, in a stable order (bus order, or creation order).
    // Opening may fail for some; those are left out and their error kept.
    virtual std::vector<std::shared_ptr<Transport>> enumerate() = 0;
    // The error of the last failed open (0 when none), as the enumeration reports it.
    virtual int lastError() const { return 0; }
    // Called (from any thread) when a programmer arrives (true) or leaves
    // (false). Notices are delivered one at a time; once the handler has been
    // replaced, or the enumerator is gone, the old one is never called again
    // and no call of it is still running. A handler must not set another.
    using HotplugHandler = std::function<void(bool arrived)>;
    virtual void setHotplugHandler(HotplugHandler h) {
        std::lock_guard lock(hotplugMutex_);
        hotplug_ = std::move(h);
    }

protected:
    void notify(bool arrived) {
        std::lock_guard lock(hotplugMutex_);
        if (hotplug_) hotplug_(arrived);
    }

private:
    std::mutex hotplugMutex_;
    HotplugHandler hotplug_;
};

}  // namespace brenvo::link
