// The program's refine countdown.
#include "refine_timer.h"

namespace pano {

QtRefineTimer::QtRefineTimer()
{
    m_timer.setObjectName("TimerRefine");
    m_timer.setInterval(Refine_pause_ms);
    // A coarse timer may fire 5 ms early, a twentieth of the pause.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { timedOut(); });
}

} // namespace pano
