// Time and wake-ups for the engine from Qt's monotonic clock and timers.
#include "qt_clock.h"

#include <QTimer>

#include <algorithm>

namespace pano {

QtClock::QtClock() : m_timers(std::make_unique<QObject>())
{
    m_started.start();
}

QtClock::~QtClock() = default;

Clock::Time QtClock::now() const
{
    return Time(m_started.elapsed());
}

void QtClock::wakeAt(Time at, std::function<void()> wake)
{
    // A timer of 0 ms still runs from the event loop, never inside this call.
    const auto wait = std::max<Time::rep>((at - now()).count(), 0);
    QTimer::singleShot(std::chrono::milliseconds(wait), Qt::PreciseTimer, m_timers.get(), std::move(wake));
}

} // namespace pano
