/*
 * Tracks the store's overlapping runs on the main thread. run() registers a RunState through
 * beginRun and starts the work on a worker pool with a RunReporter. When the work ends, run()
 * applies the result only if the same project is open and stillCurrent agrees, records an error
 * message, and then ends the run. The reporter's methods post each report to the main thread,
 * keyed by the run's id, and a report that arrives after its run has ended finds nothing and is
 * dropped. publishRuns shows only the newest run, and a keyring read shows a notice only if it
 * lasts past a delay.
 */
#include "pipeline/ProjectStore.h"

#include "model/Cancellation.h"

#include <QTimer>

#include <algorithm>

namespace vl {

namespace {

// Clamps into [0, 1]: 1.7 gives 1.0, -0.2 gives 0.0, and NaN gives 1.0 because the first
// comparison fails.
double clampedFraction(double value)
{
    // NaN fails every comparison, so it takes the upper bound like the min() does.
    double v = (value < 1.0) ? value : 1.0;
    if (v < 0.0)
        v = 0.0;
    return v;
}

} // namespace

// ---- RunReporter --------------------------------------------------------------

void RunReporter::progress(double fraction) const
{
    // Copies the store and the id, so the posted task does not refer to this reporter, which may
    // be gone by the time the task runs.
    auto* store = store_;
    const long long id = runId_;
    store->workers_.post([store, id, fraction] { store->reportProgress(id, fraction); });
}

void RunReporter::statusText(std::string text) const
{
    auto* store = store_;
    const long long id = runId_;
    // mutable lets the captured text be moved again into reportStatusText.
    store->workers_.post([store, id, text = std::move(text)]() mutable { store->reportStatusText(id, std::move(text)); });
}

void RunReporter::queuePosition(std::optional<long long> position) const
{
    auto* store = store_;
    const long long id = runId_;
    store->workers_.post([store, id, position] { store->reportQueuePosition(id, position); });
}

std::string RunReporter::falKey() const
{
    auto* store = store_;
    const long long id = runId_;
    // The key is read on the calling worker thread; only the wait notices go through
    // keyringWaitShownBy to the main thread.
    return store->readFalKey(store->keyringWaitShownBy(
        [store, id](std::optional<std::string> text) { store->reportWaitingFor(id, std::move(text)); }));
}

FalRetrySchedule::Notice RunReporter::vendorWait() const
{
    auto* store = store_;
    const long long id = runId_;
    // The notice may be called on the client's thread. The text is formatted there and only the
    // text is posted, and nullopt clears the run's waiting text.
    return [store, id](std::optional<FalRetrySchedule::Waiting> waiting) {
        std::optional<std::string> text;
        if (waiting)
            text = FalClient::waitingText(*waiting);
        store->workers_.post([store, id, text = std::move(text)]() mutable { store->reportWaitingFor(id, std::move(text)); });
    };
}

// ---- Waiting on the keyring ------------------------------------------------------

std::string ProjectStore::readFalKey(const KeyringWait& onWait) const
{
    // With no callback, the key is read without any notices.
    if (!onWait)
        return readFalKey();
    onWait(true);
    // Told however the reading ends: a keyring past its deadline throws.
    struct Ended {
        const KeyringWait& onWait;
        ~Ended() { onWait(false); }
    } ended{onWait};
    return readFalKey();
}

ProjectStore::KeyringWait ProjectStore::keyringWaitShownBy(std::function<void(std::optional<std::string>)> show)
{
    // Touched on the main thread only, in the order the reading's two reports came.
    struct Wait {
        bool ended = false;
        bool shown = false;
    };
    // Shared by the posted reports and the timer, which may run after both reports have been
    // handled.
    auto wait = std::make_shared<Wait>();
    return [this, show = std::move(show), wait](bool waiting) {
        workers_.post([this, show, wait, waiting] {
            if (!waiting) {
                wait->ended = true;
                // exchange clears the notice only if one was shown, so no empty report is sent for
                // a notice that never appeared.
                if (std::exchange(wait->shown, false))
                    show(std::nullopt);
                return;
            }
            // A quick read posts false first and sets ended, so the timer returns silently. If the
            // delay passes first, the notice is shown and later cleared by the false report.
            QTimer::singleShot(context_.keyringWaitNotice, this, [show, wait] {
                if (wait->ended)
                    return;
                wait->shown = true;
                show(std::string(kWaitingForKeyring));
            });
        });
    };
}

// ---- Runs and their reports -----------------------------------------------------

std::optional<std::string> ProjectStore::messageFor(const std::exception_ptr& error)
{
    try {
        // Cancelled gives nullopt so a stopped run sets no error; other std exceptions give
        // what(), and anything else gives a fixed message.
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("The operation failed.");
    }
}

long long ProjectStore::beginRun(std::string label)
{
    // Ids only increase, so a late report for an ended run can never match a newer run.
    const long long id = nextRunId_++;
    runs_.push_back({id, std::move(label), std::nullopt, std::nullopt});
    publishRuns();
    setLastError(std::nullopt);
    return id;
}

void ProjectStore::endRun(long long runId)
{
    // An unknown id removes nothing and only republishes.
    runs_.erase(std::remove_if(runs_.begin(), runs_.end(), [&](const RunState& r) { return r.id == runId; }),
                runs_.end());
    publishRuns();
}

ProjectStore::RunState* ProjectStore::findRun(long long runId)
{
    for (auto& run : runs_)
        if (run.id == runId)
            return &run;
    return nullptr;
}

void ProjectStore::publishRuns()
{
    // Overlapping runs: the most recent one still going owns the label and the bar.
    if (runs_.empty()) {
        setRunningTask(std::nullopt);
        setTaskProgress(std::nullopt);
    } else {
        const RunState& newest = runs_.back();
        // A waiting text hides the label until it is cleared to nullopt.
        setRunningTask(newest.waitingFor ? newest.waitingFor : newest.label);
        setTaskProgress(newest.progress);
    }
}

void ProjectStore::reportProgress(long long runId, double fraction)
{
    if (RunState* run = findRun(runId)) {
        run->progress = clampedFraction(fraction);
        publishRuns();
    }
}

void ProjectStore::reportStatusText(long long runId, std::string text)
{
    if (RunState* run = findRun(runId)) {
        run->label = std::move(text);
        publishRuns();
    }
}

void ProjectStore::reportWaitingFor(long long runId, std::optional<std::string> text)
{
    if (RunState* run = findRun(runId)) {
        run->waitingFor = std::move(text);
        publishRuns();
    }
}

void ProjectStore::reportQueuePosition(long long runId, std::optional<long long> position)
{
    // nullopt, zero and negative positions are ignored; 3 gives "In queue (position 3)".
    if (position && *position > 0)
        reportStatusText(runId, "In queue (position " + std::to_string(*position) + ")");
}

void ProjectStore::progressHandler(double fraction)
{
    // A report that is not tied to a run goes to the newest run, or straight to the store's task
    // when no run exists.
    workers_.post([this, fraction] {
        if (runs_.empty())
            setTaskProgress(clampedFraction(fraction));
        else
            reportProgress(runs_.back().id, fraction);
    });
}

void ProjectStore::statusTextHandler(std::string text)
{
    workers_.post([this, text = std::move(text)]() mutable {
        if (runs_.empty())
            setRunningTask(std::move(text));
        else
            reportStatusText(runs_.back().id, std::move(text));
    });
}

void ProjectStore::queueUpdateHandler(std::optional<long long> position)
{
    if (position && *position > 0)
        statusTextHandler("In queue (position " + std::to_string(*position) + ")");
}

void ProjectStore::run(std::string label, Workers::Pool pool, Work work, std::function<bool()> stillCurrent,
                       std::function<void()> finally)
{
    const long long runId = beginRun(std::move(label));
    const Uuid projectID = project_.id;
    workers_.start(
        pool,
        [this, runId, work = std::move(work)](std::stop_token stop) {
            RunReporter reporter(this, runId, std::move(stop));
            return work(reporter);
        },
        [this, runId, projectID, stillCurrent = std::move(stillCurrent), finally = std::move(finally)](JobOutcome outcome) {
            // An error skips apply, so a failed run never edits the project.
            if (outcome.error) {
                if (auto message = messageFor(outcome.error))
                    setLastError(std::move(message));
            } else if (outcome.apply) {
                // A result belongs to the project it was made for; another project
                // opened in the meantime must not receive it.
                if (project_.id == projectID && (!stillCurrent || stillCurrent()))
                    outcome.apply();
            }
            // Runs after apply and before finally whatever the outcome, so every run leaves runs_.
            endRun(runId);
            if (finally)
                finally();
        });
}

} // namespace vl
