/*
 * Runs the installer's components one after another on the model's thread. start first checks
 * cannotInstall, then increments runId_ and begins at component 0 on a zero-delay timer. Quick
 * steps finish inline and call stepSucceeded. Blocking steps hand a closure to runBlocking, whose
 * worker posts the outcome back as a queued call. stepSucceeded marks a component done after
 * context_.pause, and componentEnded moves on or calls complete. stepFailed stops the run at a
 * required component or skips an optional one. Every deferred callback captures runId_ and
 * runIndex_ and drops itself when either has moved on.
 */
#include "installer/InstallationRun.h"

#include "installer/AppCopy.h"
#include "installer/DesktopEntry.h"
#include "installer/InstallerError.h"
#include "installer/InstallerModel.h"
#include "installer/UpdateSubscription.h"
#include "model/Cancellation.h"
#include "model/Log.h"
#include "model/Settings.h"

#include <QMetaObject>
#include <QTimer>

namespace vl::installer {

namespace fs = std::filesystem;

// Both references are kept, so the model and context must outlive this object.
InstallationRun::InstallationRun(InstallerModel& model, const InstallerContext& context)
    : model_(model), context_(context)
{
}

// Ids not listed give an empty line, which runComponent treats as "keep the current status line".
QString InstallationRun::statusLineFor(const std::string& id)
{
    if (id == "verify")
        return QStringLiteral("Verifying package\u2026");
    if (id == "profile")
        return QStringLiteral("Saving your update and export preferences\u2026");
    if (id == "renderer")
        return QStringLiteral("Installing the local renderer\u2026");
    if (id == "depthflow")
        return QStringLiteral("Adding the DepthFlow motion engine\u2026");
    if (id == "fonts")
        return QStringLiteral("Configuring typography assets\u2026");
    if (id == "whisper")
        return QStringLiteral("Downloading the Whisper runtime\u2026");
    if (id == "whisper-link")
        return QStringLiteral("Linking the detected Whisper runtime\u2026");
    return {};
}

void InstallationRun::start()
{
    // Refuses a second start while one is under way or after the installer has finished.
    if (model_.isInstalling() || model_.finished())
        return;
    // Found out before anything is sent or copied, so that Try Again cannot repeat a run
    // that is bound to stop at the copy.
    if (const std::string reason = cannotInstall(); !reason.empty()) {
        // Only the renderer card is marked failed, showing where the run would stop; the other
        // components keep their states.
        for (std::size_t i = 0; i < model_.components().size(); ++i) {
            if (model_.components()[i].id == "renderer")
                model_.setComponentState(InstallComponent::State::failed, static_cast<int>(i));
        }
        model_.setFailure(QString::fromStdString(reason));
        model_.setStatusLine(QString::fromUtf8(InstallerModel::kStoppedStatusLine));
        return;
    }
    model_.setIsInstalling(true);
    model_.setFailure({});
    // Every callback still pending from an earlier run holds an older id and returns without
    // effect.
    const std::uint64_t run = ++runId_;
    // Deferred to the event loop, so start returns before the first step runs.
    QTimer::singleShot(0, &model_, [this, run] {
        if (run != runId_)
            return;
        // The component count is fixed here; progress and the end of the run are measured against
        // it.
        runCount_ = static_cast<int>(model_.components().size());
        if (runCount_ == 0) {
            complete();
            return;
        }
        runComponent(0);
    });
}

void InstallationRun::runComponent(int index)
{
    runIndex_ = index;
    // A copy is taken, because steps change the model's components while this one runs.
    const InstallComponent component = model_.components()[static_cast<std::size_t>(index)];
    // Try Again goes on where the stopped run failed: what succeeded stays done.
    if (component.state == InstallComponent::State::done)
        return componentEnded(index);
    model_.setComponentState(InstallComponent::State::running, index);
    if (const QString line = statusLineFor(component.id); !line.isEmpty())
        model_.setStatusLine(line);

    try {
        // The blocking steps return at once, and their worker reports later. An id matched by no
        // branch falls through to stepSucceeded and is marked done.
        if (component.id == "verify")
            verifyPackage();
        else if (component.id == "profile")
            return startProfileStep();
        else if (component.id == "renderer")
            return startRendererStep();
        else if (component.id == "depthflow")
            checkDepthFlowEngine();
        else if (component.id == "fonts")
            checkFonts();
        else if (component.id == "whisper")
            return startWhisperInstall();
        else if (component.id == "whisper-link")
            linkWhisperRuntime();
    } catch (const std::exception& e) {
        // This also catches failures in starting a blocking step, such as a missing payload,
        // before any worker exists.
        return stepFailed(e.what());
    }
    stepSucceeded();
}

void InstallationRun::runBlocking(BlockingStep work)
{
    // Captured now, so a result that arrives after the run or step has changed is ignored.
    const std::uint64_t run = runId_;
    const int index = runIndex_;
    // Move-assigning a std::jthread first requests a stop on any earlier worker and joins it, so
    // at most one step worker exists at a time.
    stepWorker_ = std::jthread([this, run, index, work = std::move(work)](std::stop_token stop) {
        Apply apply;
        std::optional<std::string> error;
        try {
            apply = work(stop);
        } catch (const Cancelled&) {
            return; // only the model's end stops a step
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The outcome is posted to the model's thread, where the checks and the model changes run;
        // apply and error are moved into the posted call.
        QMetaObject::invokeMethod(
            &model_,
            [this, run, index, apply = std::move(apply), error] {
                if (run != runId_ || index != runIndex_)
                    return;
                if (error)
                    return stepFailed(*error);
                try {
                    // An empty Apply, as the Whisper step returns, simply counts as success.
                    if (apply)
                        apply();
                } catch (const std::exception& e) {
                    return stepFailed(e.what());
                }
                stepSucceeded();
            },
            Qt::QueuedConnection);
    });
}

LogLine InstallationRun::relayLog()
{
    const std::uint64_t run = runId_;
    const int index = runIndex_;
    // The returned callable may be called from any thread; each line becomes a queued call on the
    // model's thread.
    return [this, run, index](const std::string& line) {
        QMetaObject::invokeMethod(
            &model_,
            [this, run, index, text = QString::fromStdString(line)] {
                if (model_.isInstalling() && run == runId_ && index == runIndex_)
                    model_.setStatusLine(text);
            },
            Qt::QueuedConnection);
    };
}

void InstallationRun::stepSucceeded()
{
    const std::uint64_t run = runId_;
    const int index = runIndex_;
    // A step is shown as done only after the pause, and the stale check drops it if a later run or
    // step took over meanwhile.
    QTimer::singleShot(context_.pause, &model_, [this, run, index] {
        if (run != runId_ || index != runIndex_)
            return;
        model_.setComponentState(InstallComponent::State::done, index);
        componentEnded(index);
    });
}

void InstallationRun::stepFailed(const std::string& message)
{
    const int index = runIndex_;
    const InstallComponent& component = model_.components()[static_cast<std::size_t>(index)];
    // A required component ends the run. runIndex_ of -1 makes pending callbacks for this step
    // stale, and isInstalling false lets Try Again call start.
    if (component.required) {
        model_.setComponentState(InstallComponent::State::failed, index);
        runIndex_ = -1;
        model_.setFailure(QString::fromStdString(message));
        model_.setStatusLine(QString::fromUtf8(InstallerModel::kStoppedStatusLine));
        model_.setIsInstalling(false);
        return;
    }
    // An optional component is skipped, with the message kept as its detail, and the run goes on
    // to the next component.
    model_.setComponentState(InstallComponent::State::skipped, index);
    model_.setComponentDetail(message, component.id);
    componentEnded(index);
}

void InstallationRun::componentEnded(int index)
{
    // For example, after index 2 of 7 components the progress becomes 3/7, about 0.43.
    model_.setOverallProgress(static_cast<double>(index + 1) / static_cast<double>(runCount_));
    if (index + 1 >= runCount_)
        return complete();
    runComponent(index + 1);
}

void InstallationRun::complete()
{
    // From here on, no late step callback matches the current index.
    runIndex_ = -1;
    // The run leaves the installation page at once, so a passed-over Whisper step is told
    // on the last page, or its card would never be seen.
    for (const auto& component : model_.components()) {
        if (component.state != InstallComponent::State::skipped)
            continue;
        if (component.id == "whisper")
            model_.setWhisperFailure(QStringLiteral("Whisper was not installed: ") +
                                     InstallerModel::failureReason(component));
        else if (component.id == "whisper-link")
            model_.setWhisperFailure(QStringLiteral("Whisper was not linked: ") +
                                     InstallerModel::failureReason(component));
    }
    model_.setStatusLine(QString::fromUtf8(InstallerModel::kReadyStatusLine));
    model_.setIsInstalling(false);
    // Once finished is set, start refuses to run again.
    model_.setFinished(true);
    model_.advance();
    // The summary is built on a worker from a copy of the Whisper setup; any exception drops it,
    // and a result is posted to the model's thread.
    summaryWorker_ = std::jthread([this, setup = context_.whisper](std::stop_token stop) {
        QString summary;
        try {
            summary = InstallerModel::summarizeWhisper(setup, stop);
        } catch (const std::exception&) {
            return; // stopped: the model is going away
        }
        QMetaObject::invokeMethod(
            &model_,
            [this, summary] { model_.setWhisperSummary(summary); },
            Qt::QueuedConnection);
    });
}

// --- the steps --------------------------------------------------------------------

void InstallationRun::verifyPackage()
{
    const auto payload = model_.appPayloadPath();
    // The payload counts as verified only if bin/verseloom inside it is an executable file; the
    // detail names the payload folder.
    if (!payload || !isExecutableFile(*payload / "bin" / "verseloom"))
        throw InstallerError::step("The installer payload is missing its Verseloom application.");
    model_.setComponentDetail(payload->filename().string() + " verified", "verify");
}

void InstallationRun::startProfileStep()
{
    const std::string firstName = model_.firstName().toStdString();
    const std::string email = model_.email().toStdString();
    // The request is built on the main thread from the name and e-mail as they are now, before the
    // worker starts.
    const HttpRequest request = subscriptionRequest(updatesBaseUrl(context_.updatesBaseUrl), firstName, email,
                                                    context_.subscribeTimeout);
    const auto profile = std::make_pair(trimmedFirstName(firstName), normalisedEmail(email));
    // The server has this subscription already: asking again would only repeat it.
    const bool subscribed = acceptedProfile_ == profile;
    HttpClient* http = context_.http;
    runBlocking([this, http, request, firstName, email, profile, subscribed](std::stop_token stop) -> Apply {
        if (!subscribed) {
            // With no HTTP client, the step fails with the same message a rejected subscription
            // gives.
            if (!http)
                throw InstallerError::step(kSubscriptionRejectedMessage);
            subscribeForUpdates(*http, request, stop);
        }
        // The returned closure runs on the main thread, and only after a successful request, so
        // acceptedProfile_ records only subscriptions the server accepted.
        return [this, firstName, email, profile] {
            acceptedProfile_ = profile;
            // The folder as it is now: the user may have changed it while the request ran.
            const std::string folder = model_.exportDestination().toStdString();
            if (context_.sharedSuite) {
                // The settings file is made private and written with the home owner's rights, so
                // it belongs to them; the rights end with this block.
                const FilesAs rights(context_.homeOwner);
                keepSettingsFilePrivate(context_.sharedSuiteFile);
                saveProfile(*context_.sharedSuite, context_.sharedSuiteFile, firstName, email, folder);
            }
            model_.setComponentDetail(folder.empty() ? "Updates enabled \u00b7 app-managed exports"
                                              : "Updates enabled \u00b7 custom exports folder",
                               "profile");
        };
    });
}

std::string InstallationRun::cannotInstall() const
{
    // Once the renderer is done or a copy has been recorded, nothing about the target can stop a
    // retry.
    for (const auto& component : model_.components()) {
        if (component.id == "renderer" && component.state == InstallComponent::State::done)
            return {};
    }
    if (copiedDetail_)
        return {};
    // Without a payload, the target check is skipped; the verify step reports that case.
    if (const auto payload = model_.appPayloadPath()) {
        try {
            checkInstallTarget(*payload, context_.destination, context_.ownFolders, context_.legacyDestination);
        } catch (const InstallerError& refused) {
            return refused.what();
        }
    }
    if (copyRouteFor(context_) == CopyRoute::noPkexec)
        return noPkexecFor(context_.destination);
    // A handful of entries on the path fixed at start, read here as the checks above read
    // the target: not worth a worker of its own.
    try {
        // Any exception from the refusal check becomes the reason shown, so start stops rather
        // than throwing.
        return destinationRefusalFor(context_).value_or("");
    } catch (const std::exception& e) {
        return e.what();
    }
}

void InstallationRun::startRendererStep()
{
    const auto payload = model_.appPayloadPath();
    if (!payload)
        throw InstallerError::step("No application payload to install.");
    const fs::path destination = context_.destination;
    const fs::path target = installTarget(destination);
    // A copy an earlier run made stays: only what failed after it (the menu entry) is done
    // again, without another password prompt.
    std::optional<std::string> copied;
    // An earlier copy is trusted only while its bin/verseloom is still executable at the target;
    // otherwise the copy runs again.
    if (copiedDetail_ && isExecutableFile(target / "bin" / "verseloom"))
        copied = copiedDetail_;
    // Made before the worker starts, so it captures this run and component.
    LogLine relay = relayLog();
    runBlocking([this, payload = *payload, destination, target, relay, copied](std::stop_token stop) -> Apply {
        std::string detail = copied.value_or("Installed to " + destination.string());
        if (!copied) {
            // The route is decided again on the worker, as the destination's writability may have
            // changed since start.
            const CopyRoute route = copyRouteFor(context_);
            if (route == CopyRoute::direct) {
                // The user's own folder: a failure there is the user's to see, never a
                // reason to ask for root's password and leave a tree they cannot remove.
                try {
                    const FilesAs rights(context_.copyRights);
                    directInstall(payload, destination, context_.ownFolders, context_.legacyDestination);
                } catch (const fs::filesystem_error& e) {
                    // The failing path is added to the message only when the filesystem error
                    // names one.
                    const std::string where = e.path1().empty() ? "" : " (" + e.path1().string() + ")";
                    throw InstallerError::step("Verseloom could not be copied into " + destination.string() + ": " +
                                               e.code().message() + where + ".");
                }
            } else {
                if (route == CopyRoute::noPkexec)
                    throw InstallerError::step(noPkexecFor(destination));
                // Shown before pkexec, which can wait on the user's password.
                relay("Waiting for administrator authorization\u2026");
                privilegedInstall(context_.pkexecProgram, payload, destination, stop, context_.ownFolders,
                                  context_.legacyDestination);
                detail += " \u00b7 authenticated";
            }
            // Posted without a run check, so the copy is remembered even if the menu entry fails
            // next, and Try Again skips the copy.
            QMetaObject::invokeMethod(
                &model_, [this, detail] { copiedDetail_ = detail; }, Qt::QueuedConnection);
        }
        {
            // FilesAs changes only this worker thread's rights, so the menu entry is written as
            // the home owner while the main thread keeps its own.
            const FilesAs rights(context_.homeOwner);
            writeDesktopEntry(context_.applicationsFolder, target);
        }
        // The detail is applied on the main thread once the copy and the menu entry have both
        // succeeded.
        return [this, detail] { model_.setComponentDetail(detail, "renderer"); };
    });
}

void InstallationRun::checkDepthFlowEngine()
{
    const auto installed = model_.installedAppPath();
    // The only check is that bin/verseloom under the installed path is executable.
    if (!installed || !isExecutableFile(*installed / "bin" / "verseloom"))
        throw InstallerError::step("DepthFlow engine payload not found.");
    model_.setComponentDetail("Bundled \u00b7 native motion engine", "depthflow");
}

void InstallationRun::checkFonts()
{
    const auto installed = model_.installedAppPath();
    if (!installed)
        throw InstallerError::step("Application not installed.");
    std::error_code error;
    // With the error_code overload, a failure reads as "absent"; both outcomes succeed, and only
    // the detail differs.
    const bool present = fs::is_regular_file(*installed / "share/verseloom/fonts/Anton-Regular.ttf", error);
    model_.setComponentDetail(present ? "Anton + Permanent Marker" : "Typography ready", "fonts");
}

void InstallationRun::startWhisperInstall()
{
    LogLine relay = relayLog();
    // Captures copies of the setup and the relay and not this, and returns an empty Apply, since
    // nothing needs applying on the main thread.
    runBlocking([setup = context_.whisper, relay](std::stop_token stop) -> Apply {
        WhisperRuntime::install(setup, relay, stop);
        return {};
    });
}

void InstallationRun::linkWhisperRuntime()
{
    if (model_.detectedWhisperPath().isEmpty())
        throw InstallerError::step("No existing Whisper runtime to link.");
    const std::string path = model_.detectedWhisperPath().toStdString();
    // A false result from writing the runtime's location fails the step, which complete then
    // reports as a failed link.
    if (!WhisperRuntime::writeResolvedRuntime(context_.whisper, path))
        throw InstallerError::step("Could not record the Whisper runtime location.");
    model_.setComponentDetail("Linked \u00b7 " + model_.shortenedPath(path).toStdString(), "whisper-link");
}

} // namespace vl::installer
