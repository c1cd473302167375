// The engine's clock over Qt: a monotonic clock, and wake-ups as single-shot timers
// of the owner's event loop.
#pragma once

#include "clock.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>

namespace pano {

// Belongs to the thread that creates it, whose event loop runs the wake-ups.
class QtClock final : public Clock {
public:
    QtClock();
    ~QtClock() override;
    QtClock(const QtClock&) = delete;
    QtClock& operator=(const QtClock&) = delete;

    Time now() const override;
    void wakeAt(Time at, std::function<void()> wake) override;

private:
    QElapsedTimer m_started;
    // Context of every timer: destroying it drops the wakes still due.
    std::unique_ptr<QObject> m_timers;
};

} // namespace pano
