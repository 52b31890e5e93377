#pragma once

#include "fakes/LetGoAfter.h"
#include "pipeline/Clipboard.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vl::testing {

// A clipboard whose every reading waits until the test lets it go, as a program holding
// the clipboard that takes its time to answer; what it reads is what it held when the
// reading began. A reading on the window's thread is not held (that would hang the
// test) but counted. Its counts are shared with the readings, which may outlive it.
class HeldClipboard final : public Clipboard {
public:
    std::function<ClipboardText()> textReader(std::size_t maxBytes, ClipboardSelection selection) const override
    {
        return [state = state_, read = memory.textReader(maxBytes, selection)] {
            std::unique_lock lock(state->mutex);
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                ++state->onWindowThread;
                return read();
            }
            const int reading = state->started++;
            state->released.wait_for(lock, std::chrono::seconds(60), [&] { return state->releases > reading; });
            ++state->ended;
            return read();
        };
    }
    long long changeCount() const override { return memory.changeCount(); }
    void clear() override { memory.clear(); }

    // Lets the oldest reading still held end.
    void release()
    {
        std::lock_guard lock(state_->mutex);
        ++state_->releases;
        state_->released.notify_all();
    }
    int held() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->started - state_->ended;
    }
    int started() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    int onWindowThread() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->onWindowThread;
    }

    MemoryClipboard memory;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        int started = 0, ended = 0, releases = 0, onWindowThread = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Runs `teardown` while the clipboard holds a reading, and says whether it finished
// without waiting for that reading. Should it wait, the clipboard answers after a
// ceiling far below the reading's own, so the test fails instead of hanging.
inline bool endsWithoutWaitingForTheReading(HeldClipboard& held, const std::function<void()>& teardown)
{
    return returnsWithoutLettingGo(std::chrono::seconds(30), teardown, [&held] { held.release(); });
}

} // namespace vl::testing
