#pragma once
// For tests of "nothing waits for the outside program": the program's work runs on this
// thread while a stand-in holds every answer; should the work wait for an answer, the
// stand-in is let go after a ceiling, so the test fails instead of hanging.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vl::testing {

// Runs `work`; true when it returned on its own, false when `letGo` had to be called
// after `ceiling` for it to return.
inline bool returnsWithoutLettingGo(std::chrono::seconds ceiling, const std::function<void()>& work,
                                    const std::function<void()>& letGo)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false, lettingGo = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, ceiling, [&] { return gone; })) {
            lettingGo = true;
            letGo();
        }
    });
    work();
    {
        std::lock_guard lock(mutex);
        gone = true;
    }
    changed.notify_all();
    watchdog.join();
    return !lettingGo;
}

} // namespace vl::testing
