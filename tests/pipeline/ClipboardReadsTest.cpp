#include "pipeline/ClipboardReads.h"

#include "fakes/EventLoopWait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

using namespace vl;
using vl::testing::waitUntil;

namespace {

// A program holding the clipboard that answers only when the test lets it. Its state
// is shared with the readings, which may outlive it.
struct HeldAnswer {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int waiting = 0, answered = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    std::function<ClipboardText()> reader(std::string text) const
    {
        return [state = state, text = std::move(text)] {
            std::unique_lock lock(state->mutex);
            ++state->waiting;
            state->changed.notify_all();
            // A ceiling far beyond any test's wait, so nothing hangs for ever.
            state->changed.wait_for(lock, std::chrono::minutes(2), [&] { return state->released; });
            --state->waiting;
            ++state->answered;
            return ClipboardText{ClipboardText::Kind::text, text};
        };
    }
    void release()
    {
        std::lock_guard lock(state->mutex);
        state->released = true;
        state->changed.notify_all();
    }
    int waiting() const
    {
        std::lock_guard lock(state->mutex);
        return state->waiting;
    }
    int answered() const
    {
        std::lock_guard lock(state->mutex);
        return state->answered;
    }
};

} // namespace

// What a reading finds is applied on the owner's thread; one that fails finds nothing.
TEST(ClipboardReads, WhatAReadingFindsIsAppliedOnTheOwnersThread)
{
    ClipboardReads reads;
    struct Case {
        const char* name;
        std::function<ClipboardText()> read;
        ClipboardText found;
    };
    const Case cases[] = {
        {"a text", [] { return ClipboardText{ClipboardText::Kind::text, "words"}; },
         ClipboardText{ClipboardText::Kind::text, "words"}},
        {"no answer", [] { return ClipboardText{ClipboardText::Kind::unanswered, {}}; },
         ClipboardText{ClipboardText::Kind::unanswered, {}}},
        {"a reading that throws", []() -> ClipboardText { throw std::runtime_error("broken"); }, ClipboardText{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ClipboardText> applied;
        bool onOwnersThread = false;
        reads.start(c.read, [&](const ClipboardText& found) {
            applied = found;
            onOwnersThread = QThread::currentThread() == reads.thread();
        });
        EXPECT_EQ(reads.underWay(), 1);
        ASSERT_TRUE(waitUntil([&] { return applied.has_value(); }));
        EXPECT_EQ(*applied, c.found);
        EXPECT_TRUE(onOwnersThread);
        EXPECT_EQ(reads.underWay(), 0);
    }
}

// The owner goes while the program holding the clipboard keeps its readings waiting:
// it goes at once, and what the readings find later lands nowhere.
TEST(ClipboardReads, TheOwnerGoesWithoutWaitingAndLateAnswersLandNowhere)
{
    HeldAnswer held;
    int applied = 0;
    auto reads = std::make_unique<ClipboardReads>();
    for (int i = 0; i < 3; ++i)
        reads->start(held.reader("late words"), [&](const ClipboardText&) { ++applied; });
    ASSERT_TRUE(waitUntil([&] { return held.waiting() == 3; }));

    reads.reset();
    EXPECT_EQ(held.waiting(), 3) << "gone while every reading still waits";
    held.release();
    ASSERT_TRUE(waitUntil([&] { return held.answered() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 0);
}
