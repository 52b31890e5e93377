#pragma once

#include "cloud/FalClient.h"
#include "model/Cancellation.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace vl::fakes {

// The cloud client's clock in tests: a pause moves it on at once instead of being
// waited out, and is recorded. Each thread keeps a time of its own, so jobs running
// side by side each see only their own pauses.
class RecordedClock {
public:
    using TimePoint = FalRetrySchedule::TimePoint;
    static constexpr TimePoint kStart{std::chrono::hours(1000)};

    // The schedule with this clock in place of the real one.
    FalRetrySchedule on(FalRetrySchedule schedule)
    {
        schedule.now = [this] { return now(); };
        schedule.wait = [this](std::chrono::milliseconds pause, std::stop_token stop) { wait(pause, stop); };
        return schedule;
    }

    TimePoint now() const { return kStart + elapsed(); }

    // The time passed on the calling thread.
    std::chrono::milliseconds elapsed() const
    {
        const std::lock_guard lock(mutex_);
        const auto it = elapsed_.find(std::this_thread::get_id());
        return it == elapsed_.end() ? std::chrono::milliseconds(0) : it->second;
    }

    // Every pause of every thread, in the order they were taken.
    std::vector<std::chrono::milliseconds> pauses() const
    {
        const std::lock_guard lock(mutex_);
        return pauses_;
    }
    void clearPauses()
    {
        const std::lock_guard lock(mutex_);
        pauses_.clear();
    }

    // Runs `action` on the first thread whose time reaches `moment`, as that pause ends.
    void at(std::chrono::milliseconds moment, std::function<void()> action)
    {
        const std::lock_guard lock(mutex_);
        moments_.emplace(moment, std::move(action));
    }

private:
    void wait(std::chrono::milliseconds pause, std::stop_token stop)
    {
        throwIfCancelled(stop);
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard lock(mutex_);
            pauses_.push_back(pause);
            const auto now = elapsed_[std::this_thread::get_id()] += pause;
            while (!moments_.empty() && moments_.begin()->first <= now) {
                due.push_back(std::move(moments_.begin()->second));
                moments_.erase(moments_.begin());
            }
        }
        for (const auto& action : due)
            action();
    }

    mutable std::mutex mutex_;
    std::map<std::thread::id, std::chrono::milliseconds> elapsed_;
    std::vector<std::chrono::milliseconds> pauses_;
    std::multimap<std::chrono::milliseconds, std::function<void()>> moments_;
};

} // namespace vl::fakes
