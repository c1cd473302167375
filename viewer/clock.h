// Time as the engine sees it: what time it is, and a wake-up call at a later time.
// The engine waits through this interface alone (before trying a failed tile again),
// so that its tests can move time on their own clock instead of sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace pano {

class Clock {
public:
    using Time = std::chrono::milliseconds; // since a start of the clock's own choosing

    virtual ~Clock() = default;

    virtual Time now() const = 0;
    // Runs wake once, on the owner's thread from its event loop (never inside this
    // call), once now() has reached at. Wakes still due when the clock is destroyed
    // never run.
    virtual void wakeAt(Time at, std::function<void()> wake) = 0;
};

} // namespace pano
