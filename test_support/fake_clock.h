// The engine's clock for tests: time stands still until the test moves it on, and
// the wake-ups that fall due meanwhile run in the order of their times.
#pragma once

#include "clock.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace pano::testing {

class FakeClock : public Clock {
public:
    Time now() const override { return m_now; }
    void wakeAt(Time at, std::function<void()> wake) override { m_wakes.emplace(at, std::move(wake)); }

    // Moves time on by step, running each wake-up as its time comes, also those
    // asked for by a wake-up that runs meanwhile.
    void advance(Time step)
    {
        const Time end = m_now + step;
        while (!m_wakes.empty() && m_wakes.begin()->first <= end) {
            auto first = m_wakes.begin();
            m_now = std::max(m_now, first->first);
            auto wake = std::move(first->second);
            m_wakes.erase(first);
            wake();
        }
        m_now = end;
    }
    // Wake-ups not run yet.
    std::size_t waiting() const { return m_wakes.size(); }
    // When the next one falls due; only while one is waiting.
    Time nextWake() const { return m_wakes.begin()->first; }

private:
    Time m_now{1000000};
    std::multimap<Time, std::function<void()>> m_wakes;
};

} // namespace pano::testing
