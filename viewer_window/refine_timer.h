// The countdown from the user's last action to the bilinear frame. The window sees
// it only through this interface, so that its tests can run the countdown on a clock
// of their own instead of waiting for a real one.
#pragma once

#include <QTimer>

#include <functional>

namespace pano {

// How long the user must pause before the view is painted again, finer: long enough
// that a drag or a zoom under way is not slowed down by bilinear frames.
inline constexpr int Refine_pause_ms = 100;

class RefineTimer {
public:
    virtual ~RefineTimer() = default;

    // What runs each time the countdown ends.
    void setTimeout(std::function<void()> timeout) { m_timeout = std::move(timeout); }

    // Starts the countdown from the full pause, also when one is under way. Once
    // started, it ends again every pause until stopped.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

protected:
    void timedOut()
    {
        if (m_timeout)
            m_timeout();
    }

private:
    std::function<void()> m_timeout;
};

// The program's countdown, on a Qt timer: the owner's event loop ends it.
class QtRefineTimer final : public RefineTimer {
public:
    QtRefineTimer();

    void start() override { m_timer.start(); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

    const QTimer& timer() const { return m_timer; }

private:
    QTimer m_timer;
};

} // namespace pano
