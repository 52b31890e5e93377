#include "pipeline/ProjectStore.h"

#include "cloud/FalCredentialError.h"
#include "cloud/FalError.h"
#include "model/Log.h"
#include "model/LyricsLimit.h"
#include "model/MediaLibrary.h"
#include "model/PipelineError.h"

#include <cmath>
#include <mutex>
#include <utility>

namespace vl {

namespace {

constexpr const char* kGenerationModelKey = "generationModel";
constexpr const char* kEditWorkflowKey = "editWorkflow";
constexpr const char* kProxyBaseURLKey = "proxyBaseURL";

// Why a save failed, in the system's words ("No space left on device").
std::string saveFailureReason(const std::exception& e)
{
    if (const auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
        return fsError->code().message();
    return e.what();
}

} // namespace

class ProjectStore::OriginalLyrics {
public:
    OriginalLyrics(ProjectLibrary library, Uuid projectID, std::string text)
        : library_(std::move(library)), projectID_(projectID), text_(std::move(text))
    {
    }

    const Uuid& projectID() const { return projectID_; }
    long long openedAtEdit = 0; // the store's edit count once they were cut (window's thread)

    // Writes the text to its file unless done already; the file. Throws LyricsNotKept.
    std::filesystem::path keep()
    {
        std::lock_guard lock(mutex_);
        if (!kept_) {
            kept_ = library_.keepOriginalLyrics(projectID_, text_);
            std::string().swap(text_); // its file holds it now
        }
        return *kept_;
    }

    std::optional<std::filesystem::path> kept() const
    {
        std::lock_guard lock(mutex_);
        return kept_;
    }

private:
    const ProjectLibrary library_;
    const Uuid projectID_;
    mutable std::mutex mutex_;
    std::string text_;
    std::optional<std::filesystem::path> kept_;
};

// ---- Start-up and teardown ----------------------------------------------------

ProjectStore::ProjectStore(std::optional<Project> project, PipelineServices services, StoreContext context,
                           QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , context_(std::move(context))
    , ownWriter_(context_.writer ? nullptr : std::make_unique<ProjectWriter>())
    , writer_(context_.writer ? context_.writer : ownWriter_.get())
    , workers_(this)
{
    Q_ASSERT(context_.settings);
    const ProjectLibrary library = this->library();

    // The project: the one given, else the last one saved, else the sample.
    std::optional<std::string> lastProjectDamage;
    bool lyricsCut = false;
    if (project) {
        project_ = std::move(*project);
        lyricsCut = capLyrics(project_.rawLyrics);
    } else {
        ProjectReading last;
        if (const auto text = context_.settings->string(kLastProjectIDKey))
            if (const auto id = Uuid::parse(*text))
                last = library.readProject(*id);
        if (last.project) {
            project_ = std::move(*last.project);
            savePending_ = last.lyricsCut; // else its file holds it already
            if (last.lyricsCut)
                keepOriginalLyrics(std::move(last.originalLyrics));
        } else {
            // A damaged last project stays as it is and stays listed; the sample
            // opens under an id of its own, so nothing ever writes over it.
            lastProjectDamage = std::move(last.damage);
            project_ = sampleProject();
        }
    }
    library.removeLeftoverTemporaries(project_.id, startedAt_);

    Settings& settings = *context_.settings;
    generationModel_ = settings.string(kGenerationModelKey).value_or(services_.config.generationModel);
    editWorkflow_ = settings.string(kEditWorkflowKey).value_or(services_.config.editWorkflow);
    const auto storedProxy = settings.string(kProxyBaseURLKey);
    proxyBaseURL_ = resolvedProxyURL(storedProxy, services_.config.proxyBaseURL);
    // The keyring may take its time (or never answer): the window does not wait for it.
    refreshKeyState();
    if (storedProxy && *storedProxy != proxyBaseURL_)
        settings.setString(kProxyBaseURLKey, proxyBaseURL_); // normalise a stored address once

    // Autosave: one write per second of quiet, starting with the project in hand.
    autosaveTimer_.setSingleShot(true);
    autosaveTimer_.setInterval(context_.autosaveDelay);
    connect(&autosaveTimer_, &QTimer::timeout, this, &ProjectStore::autosave);
    autosaveTimer_.start();
    saveRetryTimer_.setSingleShot(true);
    saveRetryTimer_.setInterval(context_.saveRetryDelay);
    connect(&saveRetryTimer_, &QTimer::timeout, this, [this] {
        if (savePending_)
            autosave();
    });

    refreshSavedProjects();
    if (lastProjectDamage)
        setLastError("Could not open your last project \u2014 " + *lastProjectDamage
                     + ". It stays in File \u25B8 Open Project, untouched.");
    else if (lyricsCut)
        setLastError(std::string(PipelineError::message(PipelineError::lyricsCutOnOpen)));
    updateCurrentClips();
    dropUnusedClips();
}

ProjectStore::~ProjectStore()
{
    flushAutosave();
    // A worker waiting for the keyring would keep the shutdown below waiting as long.
    abandonKeyringRequests();
    workers_.shutdown();
    recordKeptResultsAtTeardown();
    // Nothing may reach this object from the writer thread once it is gone.
    writer_->waitIdle();
}

Project ProjectStore::defaultNewProject()
{
    Project project;
    project.title = "Untitled";
    return project;
}

Project ProjectStore::sampleProject()
{
    Project project = defaultNewProject();
    project.title = "Neon Overpass";
    project.artist = "The Marker Kids";
    project.rawLyrics = "City lights are burning low\n"
                        "Down the road we used to know\n"
                        "Hold my hand and don't let go\n"
                        "We are letters in the snow";
    project.style.continuityNotes = "Warm dusk, wet asphalt reflections, recurring red jacket.";
    return project;
}

// ---- The open project and autosave --------------------------------------------

void ProjectStore::setProject(Project project)
{
    if (originalLyrics_ && originalLyrics_->projectID() != project.id)
        originalLyrics_.reset();
    const bool switched = project.id != project_.id;
    project_ = std::move(project);
    if (switched)
        projectSwitched();
    projectDidChange();
}

void ProjectStore::projectDidChange()
{
    // Whatever brought them in, the open project's lyrics stay within the limit the
    // editor and every save are built for.
    if (capLyrics(project_.rawLyrics))
        setLastError(std::string(PipelineError::message(PipelineError::lyricsCut)));
    savePending_ = true;
    ++editCount_;
    updateCurrentClips(); // before the news, so a screen redrawing for it reads the clips as they now are
    emit projectChanged();
    autosaveTimer_.start(); // restarts the quiet second
}

ProjectLibrary ProjectStore::library() const
{
    return ProjectLibrary(context_.projectsRoot, *context_.settings);
}

std::filesystem::path ProjectStore::projectFolder(const Uuid& projectID) const
{
    return library().library(projectID).root();
}

bool ProjectStore::saveQuietly(const Project& project)
{
    try {
        writeAndWait(project);
        return true;
    } catch (const std::exception& e) {
        logLine("Autosave", std::string("saving failed: ") + e.what());
        return false;
    }
}

void ProjectStore::rememberWritten(long long ticket, const Uuid& projectID)
{
    // Writes end in the order they were handed over, but their reports may come
    // late: an older one must not take the "last project" back.
    if (ticket <= rememberedTicket_)
        return;
    rememberedTicket_ = ticket;
    library().rememberLast(projectID);
}

void ProjectStore::autosave()
{
    if (saveInFlight_) {
        autosaveAgain_ = true; // written as soon as the current write ends
        return;
    }
    const long long ticket = nextSaveTicket_++;
    // Copied here, encoded and written on the writer thread: typing never waits on it.
    auto write = [library = library(), project = project_, lyrics = lyricsToKeepBefore(project_.id)] {
        if (lyrics)
            lyrics->keep();
        library.writeDocument(project.id, encodeProjectDocument(project));
    };
    auto then = [this, ticket] {
        QMetaObject::invokeMethod(this, [this, ticket] { autosaveFinished(ticket); }, Qt::QueuedConnection);
    };
    saveInFlight_ = SaveInFlight{ticket, project_.id, editCount_, writer_->submit(std::move(write), std::move(then))};
}

void ProjectStore::autosaveFinished(long long ticket)
{
    if (!saveInFlight_ || saveInFlight_->ticket != ticket)
        return; // a synchronous save has taken it in already
    const Uuid projectID = saveInFlight_->projectID;
    try {
        takeInFinishedSave();
        emit projectSaved();
    } catch (const std::exception& e) {
        // A lost save is lost work: say so. The save stays pending: the next change,
        // the retry, a switch or quitting tries again.
        if (projectID == project_.id)
            saveFailed(e);
    }
    if (std::exchange(autosaveAgain_, false))
        autosave();
}

void ProjectStore::takeInFinishedSave()
{
    const SaveInFlight save = std::move(*saveInFlight_);
    saveInFlight_.reset();
    save.done.get();
    rememberWritten(save.ticket, save.projectID);
    if (save.projectID == project_.id)
        saveSucceeded();
    if (save.projectID == project_.id && save.edit == editCount_)
        savePending_ = false;
}

void ProjectStore::settleAutosave()
{
    autosaveAgain_ = false; // the caller writes the project as it is now
    if (!saveInFlight_)
        return;
    try {
        takeInFinishedSave();
    } catch (const std::exception&) {
        // The caller's own save tries again and reports.
    }
}

void ProjectStore::writeAndWait(const Project& project)
{
    settleAutosave();
    const long long ticket = nextSaveTicket_++;
    const std::string bytes = encodeProjectDocument(project);
    const ProjectLibrary library = this->library();
    writer_
        ->submit([&library, &bytes, id = project.id, lyrics = lyricsToKeepBefore(project.id)] {
            if (lyrics)
                lyrics->keep();
            library.writeDocument(id, bytes);
        })
        .get();
    rememberWritten(ticket, project.id);
    if (project.id == project_.id)
        saveSucceeded();
}

void ProjectStore::saveFailed(const std::exception& error, std::string_view more)
{
    saveFailure_ = "Couldn't save the project: " + saveFailureReason(error) + ".";
    setLastError(*saveFailure_ + std::string(more));
    saveRetryTimer_.start();
}

void ProjectStore::saveSucceeded()
{
    saveRetryTimer_.stop();
    if (saveFailure_) {
        const bool shown = lastError_ && lastError_->starts_with(*saveFailure_);
        saveFailure_.reset();
        if (shown)
            setLastError(std::nullopt);
    }
    announceKeptLyrics(); // kept by this write when an earlier try could not
}

void ProjectStore::keepOriginalLyrics(std::string text)
{
    auto lyrics = std::make_shared<OriginalLyrics>(library(), project_.id, std::move(text));
    lyrics->openedAtEdit = editCount_;
    originalLyrics_ = lyrics;
    // Handed over before any write of the project can be, so the first write finds them
    // kept; tens of megabytes are written off the window's thread.
    writer_->submit([this, lyrics] {
        std::optional<LyricsNotKept> failure;
        try {
            lyrics->keep();
        } catch (const LyricsNotKept& e) {
            failure = e;
        }
        QMetaObject::invokeMethod(
            this,
            [this, lyrics, failure] {
                if (lyrics != originalLyrics_)
                    return; // another project is open now
                if (failure)
                    saveFailed(*failure);
                else
                    announceKeptLyrics();
            },
            Qt::QueuedConnection);
    });
}

bool ProjectStore::unsavedEdits() const
{
    // Lyrics cut as the project opened are no loss while unsaved: its file holds them whole.
    if (originalLyrics_ && originalLyrics_->projectID() == project_.id && originalLyrics_->openedAtEdit == editCount_)
        return false;
    return savePending_;
}

std::shared_ptr<ProjectStore::OriginalLyrics> ProjectStore::lyricsToKeepBefore(const Uuid& projectID) const
{
    return originalLyrics_ && originalLyrics_->projectID() == projectID ? originalLyrics_ : nullptr;
}

void ProjectStore::announceKeptLyrics()
{
    if (!originalLyrics_ || originalLyrics_->projectID() != project_.id)
        return;
    const auto file = originalLyrics_->kept();
    if (!file)
        return;
    originalLyrics_.reset(); // kept: later writes need not wait for them
    setLastError(PipelineError::keptLyricsMessage(file->filename().string()));
}

void ProjectStore::flushAutosave()
{
    settleAutosave();
    if (autosaveTimer_.isActive() || savePending_) {
        autosaveTimer_.stop();
        try {
            writeAndWait(project_);
            savePending_ = false;
            emit projectSaved();
        } catch (const std::exception& e) {
            saveFailed(e);
        }
    }
}

void ProjectStore::abandonKeyringRequests()
{
    if (context_.secrets)
        context_.secrets->abandonRequests();
}

bool ProjectStore::saveBeforeSwitch()
{
    try {
        writeAndWait(project_);
        savePending_ = false;
        return true;
    } catch (const std::exception& e) {
        if (!unsavedEdits()) {
            // Its file already holds everything: leaving loses nothing.
            logLine("Autosave", "saving before a switch failed: " + saveFailureReason(e));
            return true;
        }
        saveFailed(e, " It stays open so your latest changes are not lost.");
        return false;
    }
}

bool ProjectStore::saveBeforeQuitting()
{
    autosaveTimer_.stop();
    try {
        writeAndWait(project_);
        savePending_ = false;
        return true;
    } catch (const std::exception& e) {
        if (!unsavedEdits())
            return true;
        // Asked again with nothing changed since the warning: the user chose to go.
        if (quitRefusedAtEdit_ == editCount_) {
            logLine("Autosave", "quitting without saving the latest changes: " + saveFailureReason(e));
            return true;
        }
        quitRefusedAtEdit_ = editCount_;
        saveFailed(e, " Close the window again to quit without your latest changes.");
        return false;
    }
}

// ---- Published state ------------------------------------------------------------

void ProjectStore::setSelectedStage(PipelineStage stage)
{
    if (stage == selectedStage_)
        return;
    selectedStage_ = stage;
    emit selectedStageChanged();
    setLastError(std::nullopt);
}

void ProjectStore::setSelectedChunkID(std::optional<Uuid> id)
{
    if (id == selectedChunkID_)
        return;
    selectedChunkID_ = id;
    emit selectedChunkIDChanged();
}

void ProjectStore::setLastError(std::optional<std::string> message)
{
    if (!message && saveFailure_)
        message = saveFailure_; // unsaved edits are not news that a stage change makes old
    if (message == lastError_)
        return;
    lastError_ = std::move(message);
    emit lastErrorChanged();
}

void ProjectStore::dismissLastError()
{
    if (!lastError_)
        return;
    lastError_.reset();
    emit lastErrorChanged();
}

void ProjectStore::setKeyState(KeyState state)
{
    if (state == keyState_)
        return;
    keyState_ = state;
    emit keyStateChanged();
    // The banner asking for a key is no longer true once one is stored.
    if (state == KeyState::stored && lastError_ == std::string(FalError::missingAPIKey().what()))
        setLastError(std::nullopt);
}

void ProjectStore::setHasFalAPIKey(bool value)
{
    ++keyTicket_;
    setKeyState(value ? KeyState::stored : KeyState::missing);
}

void ProjectStore::refreshKeyState(KeyLoader load)
{
    if (!load)
        load = context_.loadKey;
    if (!load) {
        setKeyState(KeyState::missing);
        return;
    }
    if (keyState_ == KeyState::unanswered)
        setKeyState(KeyState::checking);
    if (keyReading_) {
        keyReadAgain_ = std::move(load);
        return;
    }
    keyReading_ = true;
    workers_.start(
        Workers::Pool::network,
        [this, load = std::move(load), ticket = keyTicket_](std::stop_token) -> ApplyFn {
            KeyState state = KeyState::missing;
            try {
                state = load() ? KeyState::stored : KeyState::missing;
            } catch (const FalCredentialError& e) {
                if (e.kind() != FalCredentialError::Kind::keyringNoAnswer)
                    throw;
                state = KeyState::unanswered;
            }
            return [this, state, ticket] {
                if (ticket == keyTicket_)
                    setKeyState(state);
            };
        },
        [this](JobOutcome outcome) {
            keyReading_ = false;
            if (outcome.apply)
                outcome.apply();
            else if (const auto message = messageFor(outcome.error)) {
                logLine("Keyring", "reading the key failed: " + *message);
                if (keyState_ == KeyState::checking)
                    setKeyState(KeyState::missing); // as a key that cannot be read
            }
            if (auto again = std::exchange(keyReadAgain_, std::nullopt))
                refreshKeyState(std::move(*again));
        });
}

void ProjectStore::setRunningTask(std::optional<std::string> value)
{
    if (value == runningTask_)
        return;
    runningTask_ = std::move(value);
    emit runningTaskChanged();
}

void ProjectStore::setTaskProgress(std::optional<double> value)
{
    if (value == taskProgress_)
        return;
    taskProgress_ = value;
    emit taskProgressChanged();
}

void ProjectStore::setTimingInProgress(bool value)
{
    if (value == timingInProgress_)
        return;
    timingInProgress_ = value;
    emit timingInProgressChanged();
}

void ProjectStore::setProcessingCharacterIDs(std::set<Uuid> ids)
{
    if (ids == processingCharacterIDs_)
        return;
    processingCharacterIDs_ = std::move(ids);
    emit processingCharacterIDsChanged();
}

void ProjectStore::setGenerationModel(std::string value)
{
    if (value == generationModel_)
        return;
    generationModel_ = std::move(value);
    emit generationModelChanged();
}

void ProjectStore::setEditWorkflow(std::string value)
{
    if (value == editWorkflow_)
        return;
    editWorkflow_ = std::move(value);
    emit editWorkflowChanged();
}

void ProjectStore::setProxyBaseURL(std::string value)
{
    if (value == proxyBaseURL_)
        return;
    proxyBaseURL_ = std::move(value);
    emit proxyBaseURLChanged();
}

void ProjectStore::updateGenerationModel(std::string value)
{
    setGenerationModel(value);
    context_.settings->setString(kGenerationModelKey, value);
}

void ProjectStore::updateEditWorkflow(std::string value)
{
    setEditWorkflow(value);
    context_.settings->setString(kEditWorkflowKey, value);
}

void ProjectStore::updateProxyBaseURL(std::string value)
{
    const std::string resolved = resolvedProxyURL(value, services_.config.proxyBaseURL);
    setProxyBaseURL(resolved);
    context_.settings->setString(kProxyBaseURLKey, resolved);
}

std::string ProjectStore::readFalKey() const
{
    return context_.loadKey ? context_.loadKey().value_or(std::string()) : std::string();
}

FalClient ProjectStore::makeFalClient(std::string key, FalRetrySchedule::Notice vendorWait,
                                      std::function<void()> answeredAgain) const
{
    HttpClient& http = context_.http ? *context_.http : sharedHttpClient();
    FalRetrySchedule retry = context_.retry;
    if (vendorWait)
        retry.notice = std::move(vendorWait);
    if (answeredAgain)
        retry.answeredAgain = std::move(answeredAgain);
    return FalClient(FalClient::Transport::direct(std::move(key)), http, context_.pollInterval, context_.endpoints,
                     std::move(retry));
}

FalClient ProjectStore::makeFalClient() const
{
    return makeFalClient(readFalKey());
}

// ---- Project management ------------------------------------------------------------

void ProjectStore::newProject()
{
    if (!saveBeforeSwitch())
        return;
    const auto news = lateResultsShown();
    setProject(defaultNewProject());
    setSelectedStage(PipelineStage::intake);
    bannerAfterSwitch(news);
    refreshSavedProjects();
}

void ProjectStore::resetProject()
{
    if (!saveBeforeSwitch())
        return;
    const auto news = lateResultsShown();
    setProject(defaultNewProject());
    assetURLCache_->clear();
    setRunningTask(std::nullopt);
    setSelectedStage(PipelineStage::intake);
    bannerAfterSwitch(news);
}

void ProjectStore::openProject(const Uuid& id)
{
    if (id == project_.id)
        return;
    waitForDiskRecords(id);
    ProjectReading loaded;
    try {
        loaded = library().readProject(id);
    } catch (const std::exception&) {
    }
    if (!loaded.project) {
        setLastError("Could not open that project \u2014 " + loaded.damage.value_or("its file may be missing") + ".");
        return;
    }
    if (!saveBeforeSwitch())
        return;
    const auto news = lateResultsShown();
    library().removeLeftoverTemporaries(id, startedAt_);
    songUnread_.reset(); // a drive mounted since is read now
    setProject(std::move(*loaded.project));
    dropUnusedClips();
    if (loaded.lyricsCut) {
        // Their whole text is kept first, then the document is written, both on the
        // writer thread; the banner follows once they are kept.
        keepOriginalLyrics(std::move(loaded.originalLyrics));
        autosaveTimer_.stop();
        autosave();
    } else if (saveQuietly(project_)) {
        savePending_ = false;
    }
    setSelectedStage(PipelineStage::frames);
    bannerAfterSwitch(news);
    refreshSavedProjects();
}

void ProjectStore::projectSwitched()
{
    // A timing run of the project left goes on for it; the open project shows its own.
    clearTimingQueueText();
    updateTimingInProgress();
}

std::optional<ProjectStore::LateResults> ProjectStore::lateResultsShown() const
{
    if (lateResults_ && lastError_ == lateResults_->message)
        return lateResults_;
    return std::nullopt;
}

void ProjectStore::bannerAfterSwitch(const std::optional<LateResults>& news)
{
    // A switch saves first and happens only when nothing is lost: a failed save's
    // sentence was about the project left.
    saveFailure_.reset();
    // News of results kept in a project neither left nor opened stays; the project
    // they went to, once open, shows them itself.
    if (news && news->projectID != project_.id) {
        lateResults_ = news;
        setLastError(news->message);
        return;
    }
    lateResults_.reset();
    setLastError(std::nullopt);
}

// ---- Results of work started in a project -------------------------------------------

namespace {

std::string resultNoun(ProjectStore::ResultKind kind, long long count)
{
    using Kind = ProjectStore::ResultKind;
    const bool one = count == 1;
    switch (kind) {
    case Kind::frame: return one ? "new frame" : "new frames";
    case Kind::editedFrame: return one ? "edited frame" : "edited frames";
    case Kind::elementPicture: return one ? "element picture" : "element pictures";
    case Kind::processedCharacter: return one ? "processed character" : "processed characters";
    case Kind::timing: return one ? "timed transcript" : "timed transcripts";
    case Kind::storyboardPlan: return one ? "storyboard plan" : "storyboard plans";
    case Kind::motionClip: return one ? "motion clip" : "motion clips";
    }
    return "result";
}

// "8 new frames", "8 new frames and 1 element picture", "a, b and c".
std::string resultList(const std::map<ProjectStore::ResultKind, long long>& counts)
{
    std::vector<std::string> parts;
    for (const auto& [kind, count] : counts)
        parts.push_back(std::to_string(count) + " " + resultNoun(kind, count));
    std::string list;
    for (std::size_t i = 0; i < parts.size(); ++i)
        list += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return list;
}

} // namespace

bool ProjectStore::recordInProject(const Uuid& projectID, ProjectEdit edit, ResultKind kind)
{
    if (projectID == project_.id) {
        editProject([&](Project& p) { edit(p); });
        return true;
    }
    // Its document holds everything it had when it was left: the switch saved it, and
    // nothing writes it while another project is open but these records, one after
    // another on the writer thread, each reading what the one before left.
    ++diskRecordsPending_[projectID];
    auto record = std::make_shared<DiskRecord>();
    writer_->submit(
        [library = library(), projectID, kind, edit = std::move(edit), record] {
            try {
                ProjectReading reading = library.readProject(projectID);
                if (!reading.project)
                    throw std::runtime_error(reading.damage.value_or("its file is missing"));
                record->title = reading.project->title.empty() ? "Untitled" : reading.project->title;
                if (!edit(*reading.project))
                    return; // its chunk, element or character is gone: only the file stays
                reading.project->updatedAt = currentDate();
                // Lyrics cut as it was read are kept whole before the document loses them.
                if (reading.lyricsCut)
                    library.keepOriginalLyrics(projectID, reading.originalLyrics);
                library.writeDocument(projectID, encodeProjectDocument(*reading.project));
                record->recorded = true;
            } catch (const std::exception& e) {
                record->failure = saveFailureReason(e); // logged here: at quit the main thread is gone
                logLine("Autosave", "could not keep 1 " + resultNoun(kind, 1) + " in project " + projectID.text()
                                        + ": " + *record->failure);
            }
        },
        [this, projectID, kind, record] {
            QMetaObject::invokeMethod(
                this, [this, projectID, kind, record] { diskRecordFinished(projectID, kind, *record); },
                Qt::QueuedConnection);
        });
    return false;
}

void ProjectStore::diskRecordFinished(const Uuid& projectID, ResultKind kind, const DiskRecord& record)
{
    if (const auto pending = diskRecordsPending_.find(projectID);
        pending != diskRecordsPending_.end() && --pending->second == 0)
        diskRecordsPending_.erase(pending);
    if (record.failure) {
        const std::string project = record.title.empty() ? std::string("the project it was made for")
                                                         : "\u201C" + record.title + "\u201D, the project it was made for";
        setLastError("Couldn't keep 1 " + resultNoun(kind, 1) + " in " + project + ": " + *record.failure + ".");
        return;
    }
    if (!record.recorded)
        return;
    refreshSavedProjects(); // its frame count
    if (projectID == project_.id)
        return; // opened again meanwhile, with them: nothing to tell
    // One banner for a run of results: a new count starts once the banner has moved on.
    if (!lateResults_ || lateResults_->projectID != projectID || lastError_ != lateResults_->message)
        lateResults_ = LateResults{projectID, {}, {}};
    ++lateResults_->counts[kind];
    lateResults_->message = "Kept in \u201C" + record.title + "\u201D, the project they were made for: "
                            + resultList(lateResults_->counts) + ".";
    setLastError(lateResults_->message);
}

void ProjectStore::waitForDiskRecords(const Uuid& projectID)
{
    // Results on their way into its document must be there before it is read, or the
    // next save of it would go over them.
    if (diskRecordsPending_.contains(projectID))
        writer_->submit([] {}).get();
}

void ProjectStore::refreshSavedProjects()
{
    // Read on a worker: the documents may be large and many, and the window must not
    // wait for them. A refresh asked for while one runs follows it, and only the
    // newer list is shown.
    if (listingRunning_) {
        listingAgain_ = true;
        return;
    }
    listingRunning_ = true;
    workers_.start(
        Workers::Pool::quick,
        [this, library = library()](std::stop_token stop) -> ApplyFn {
            std::vector<ProjectRef> refs;
            for (ProjectListing& entry : library.listSummaries(stop)) {
                if (!entry.summary) {
                    refs.push_back({entry.id, "Untitled", 0, 0, Date{}, std::move(entry.damage)});
                    continue;
                }
                ProjectSummary& s = *entry.summary;
                refs.push_back({entry.id, s.title.empty() ? "Untitled" : std::move(s.title),
                                static_cast<long long>(s.framed), static_cast<long long>(s.total), s.updatedAt,
                                std::nullopt});
            }
            return [this, refs = std::move(refs)]() mutable {
                const bool firstList = !savedProjectsRead_;
                savedProjectsRead_ = true;
                if (refs != savedProjects_ || firstList) {
                    savedProjects_ = std::move(refs);
                    emit savedProjectsChanged();
                }
            };
        },
        [this](JobOutcome outcome) {
            listingRunning_ = false;
            if (std::exchange(listingAgain_, false)) {
                refreshSavedProjects();
                return;
            }
            if (outcome.apply)
                outcome.apply();
        });
}

// ---- QML-facing adaptors -------------------------------------------------------------

void ProjectStore::setSelectedStageIndex(int index)
{
    if (auto stage = pipelineStageFromRaw(index))
        setSelectedStage(*stage);
}

QString ProjectStore::selectedChunkIDText() const
{
    return selectedChunkID_ ? QString::fromStdString(selectedChunkID_->text()) : QString();
}

void ProjectStore::setSelectedChunkIDText(const QString& text)
{
    setSelectedChunkID(Uuid::parse(text.toStdString()));
}

} // namespace vl
