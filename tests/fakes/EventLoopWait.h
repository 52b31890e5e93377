#pragma once
// Waiting in a test on the thread that runs the event loop: the loop keeps turning, so
// queued results, timers and signals land while the test waits for its condition.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace vl::testing {

// Spins the main event loop until `done` holds or `timeoutMs` passes.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets the event loop run for a while (timers, queued results).
inline void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace vl::testing
