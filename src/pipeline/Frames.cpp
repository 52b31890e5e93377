#include "pipeline/ProjectStore.h"

#include "model/Cancellation.h"
#include "model/Log.h"
#include "model/MediaLibrary.h"
#include "model/PipelineError.h"
#include "pipeline/FramePrompt.h"
#include "pipeline/PictureDownload.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace vl {

// What one frame request needs, copied on the main thread so the worker never
// touches the project.
struct ProjectStore::FrameJob {
    Uuid projectID;
    Uuid chunkID;
    std::string prompt;
    std::string stylePreset;
    std::optional<CharacterReference> character; // only when the character is in the frame
    std::vector<std::string> elementURLs;
    std::filesystem::path framesFolder;
    std::string workflow;
    // The key a batch read for all its frames; none: the request reads it itself.
    std::optional<std::string> key;
    // Told while the vendor keeps the request waiting (the run's label says so), and
    // when it answers again after such a wait.
    FalRetrySchedule::Notice vendorWait;
    std::function<void()> answeredAgain;
};

// One run of generateMissingFrames, owned by the main thread.
struct ProjectStore::FrameBatch {
    Uuid projectID;
    long long runId = 0;
    std::vector<Uuid> ids;
    std::size_t next = 0;
    std::set<Uuid> inFlight;
    std::size_t completed = 0;
    std::vector<std::int64_t> failures;  // chunk numbers, in order of completion
    // Every job is paid for whether or not its picture ever comes: while the vendor's
    // last word on this batch is silence (a job it left unanswered to its end, or
    // every job in flight unanswered past the notice), no new job is submitted.
    std::set<Uuid> unanswered; // jobs in flight waiting through the vendor's failures
    bool vendorSilent = false;

    void jobUnanswered(const Uuid& chunkID)
    {
        if (!inFlight.contains(chunkID))
            return;
        unanswered.insert(chunkID);
        if (unanswered.size() == inFlight.size())
            vendorSilent = true;
    }
    // False when the job is no longer in flight.
    bool jobAnsweredAgain(const Uuid& chunkID)
    {
        if (!inFlight.contains(chunkID))
            return false;
        unanswered.erase(chunkID);
        vendorSilent = false;
        return true;
    }
    void jobEnded(const Uuid& chunkID, const std::exception_ptr& error)
    {
        inFlight.erase(chunkID);
        unanswered.erase(chunkID);
        if (!error) {
            vendorSilent = false;
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const FalError& e) {
            if (e.kind() == FalError::Kind::notAnswering)
                vendorSilent = true;
            else if (e.kind() == FalError::Kind::jobFailed || e.kind() == FalError::Kind::timedOut
                     || e.kind() == FalError::Kind::noImageInResponse)
                vendorSilent = false;
        } catch (...) {
            // Failures of our own (no reference picture, a file) say nothing of the vendor.
        }
    }
    // The sentence of every failure counted so far, while they all gave the same one.
    std::optional<std::string> commonReason;
    bool reasonsDiffer = false;
    std::optional<std::string> elementSummary;
    // Read once for the whole batch (the empty text: none stored): every read may
    // wait out a silent keyring's deadline.
    std::optional<std::string> key;
};

namespace {

// The addresses of the rendered elements a chunk uses, in its order.
std::vector<std::string> elementImageURLs(const StoryboardChunk& chunk, const std::optional<StoryboardPlan>& plan)
{
    std::vector<std::string> urls;
    if (!plan)
        return urls;
    for (const auto& id : chunk.elementIdsUsed) {
        const auto it = std::find_if(plan->elements.begin(), plan->elements.end(),
                                     [&](const PlanElement& e) { return e.id == id; });
        if (it != plan->elements.end() && it->isRendered())
            urls.push_back(*it->imageRemoteURL);
    }
    return urls;
}

} // namespace

std::filesystem::path ProjectStore::framesFolder(const Uuid& projectID) const
{
    return projectFolder(projectID) / "frames";
}

GeneratedFrame ProjectStore::storeGeneratedFrame(const std::string& imageURL, const std::string& prompt,
                                                 std::optional<std::string> editRequest, const Uuid& chunkID,
                                                 const std::filesystem::path& folder, const FalClient& client,
                                                 const FalClient::SubmitResponse& job, std::stop_token stop)
{
    GeneratedFrame frame;
    const auto destination = folder / (chunkID.text() + "_" + frame.id.text() + ".png");
    downloadPicture(client, job, imageURL, destination, stop);
    frame.localPath = destination.string();
    frame.remoteURL = imageURL;
    frame.prompt = prompt;
    frame.editRequest = std::move(editRequest);
    frame.createdAt = currentDate();
    return frame;
}

ProjectStore::ProjectEdit ProjectStore::frameRecord(const Uuid& chunkID, GeneratedFrame frame)
{
    return [chunkID, frame = std::move(frame)](Project& p) {
        p.updatedAt = currentDate();
        // Looked up again: the chunk may have moved or gone while the request ran.
        StoryboardChunk* chunk = p.chunk(chunkID);
        if (chunk)
            chunk->setFrame(frame);
        return chunk != nullptr;
    };
}

ProjectStore::FrameJob ProjectStore::frameJob(const StoryboardChunk& chunk) const
{
    FrameJob job;
    job.projectID = project_.id;
    job.chunkID = chunk.id;
    // The character reaches the model through its pictures, never the prompt.
    job.prompt = chunk.imagePrompt.empty() ? framePrompt(chunk, project_.style, nullptr) : chunk.imagePrompt;
    job.stylePreset = project_.plan ? project_.plan->ideogramStylePreset : std::string();
    if (chunk.primaryCharacterInFrame)
        if (const CharacterReference* character = project_.primaryCharacter())
            job.character = *character;
    job.elementURLs = elementImageURLs(chunk, project_.plan);
    job.framesFolder = framesFolder(project_.id);
    job.workflow = services_.config.frameWorkflow;
    return job;
}

ApplyFn ProjectStore::runFrameJob(const FrameJob& job, const FalClient::StatusCallback& onStatus,
                                  std::stop_token stop)
{
    const FalClient client = makeFalClient(job.key ? *job.key : readFalKey(), job.vendorWait, job.answeredAgain);
    // The character first, then the elements; each address once.
    std::vector<std::string> references = characterReferenceURLs(job.character, client, stop);
    for (const auto& url : job.elementURLs)
        references.push_back(url);
    std::vector<std::string> unique;
    for (auto& url : references)
        if (std::find(unique.begin(), unique.end(), url) == unique.end())
            unique.push_back(std::move(url));
    if (unique.empty())
        throw PipelineError(PipelineError::noReferenceImage);

    const auto submitted = client.submit(job.workflow, FalClient::frameInput(job.prompt, job.stylePreset, unique), stop);
    const auto result = client.followJob(submitted, onStatus, stop);
    const auto imageURL = FalClient::firstImageURL(result, client.endpoints());
    if (!imageURL)
        throw FalError::noImageInResponse();
    GeneratedFrame frame = storeGeneratedFrame(*imageURL, job.prompt, std::nullopt, job.chunkID, job.framesFolder,
                                               client, submitted, stop);
    // Paid for and downloaded: kept in its project whichever is open by now.
    keepResult(job.projectID, frameRecord(job.chunkID, std::move(frame)), ResultKind::frame);
    return {};
}

void ProjectStore::generateFrame(const Uuid& chunkID)
{
    const StoryboardChunk* chunk = project_.chunk(chunkID);
    const std::string label = "Generating frame " + std::to_string(chunk ? chunk->chunkNumber : 0);
    if (!chunk) {
        run(label, Workers::Pool::network, [](RunReporter&) -> ApplyFn { return {}; });
        return;
    }
    run(label, Workers::Pool::network,
        [this, job = frameJob(*chunk), number = chunk->chunkNumber](RunReporter& reporter) mutable {
            job.key = reporter.falKey();
            job.vendorWait = reporter.vendorWait();
            try {
                return runFrameJob(
                    job, [&reporter](const FalClient::StatusUpdate& u) { reporter.queuePosition(u.queuePosition); },
                    reporter.stop());
            } catch (const FalError& e) {
                // After minutes of "trying again", the banner says the wait was for nothing.
                if (e.kind() != FalError::Kind::notAnswering)
                    throw;
                throw std::runtime_error(std::string(e.what()) + " Frame " + std::to_string(number)
                                         + " was not made.");
            }
        });
}

void ProjectStore::generateMissingFrames()
{
    const Uuid projectID = project_.id;
    renderElementsThen([this, projectID](ElementsDone elements) {
        if (project_.id != projectID)
            return; // another project was opened while its elements rendered
        // The keyring's silence already ended the elements with its sentence; the
        // frames would only wait for it again.
        if (elements.keyringSilent)
            return;
        // An element failure stays readable while the frames go on.
        startFrameBatch(std::move(elements));
    });
}

void ProjectStore::startFrameBatch(ElementsDone elements)
{
    auto batch = std::make_shared<FrameBatch>();
    batch->projectID = project_.id;
    for (const auto& chunk : project_.chunks)
        if (!chunk.frame)
            batch->ids.push_back(chunk.id);
    if (batch->ids.empty())
        return;

    // Outside the run wrapper: the batch keeps its own count and bar, but joins
    // the list of runs so overlapping work still shows the newest label.
    batch->runId = beginRun("Generating " + std::to_string(batch->ids.size()) + " frames");
    batch->elementSummary = std::move(elements.failureSummary);
    batch->key = std::move(elements.key);
    if (batch->elementSummary)
        setLastError(batch->elementSummary);
    reportProgress(batch->runId, 0);
    if (batch->key) {
        startFrameWindow(batch);
        return;
    }
    // The key is read before any request: a keyring that does not answer ends the
    // batch with its own sentence instead of failing every frame after its deadline.
    workers_.start(
        Workers::Pool::network,
        [this, batch](std::stop_token stop) -> ApplyFn {
            return [batch, key = RunReporter(this, batch->runId, std::move(stop)).falKey()]() mutable {
                batch->key = std::move(key);
            };
        },
        [this, batch](JobOutcome outcome) {
            const bool sameProject = project_.id == batch->projectID;
            if (outcome.apply && sameProject) {
                outcome.apply();
                startFrameWindow(batch);
                return;
            }
            if (sameProject)
                if (auto message = messageFor(outcome.error))
                    setLastError(std::move(message));
            endRun(batch->runId);
        });
}

void ProjectStore::startFrameWindow(const std::shared_ptr<FrameBatch>& batch)
{
    // Once another project is open, the rest of this batch has nowhere to go.
    while (batch->inFlight.size() < static_cast<std::size_t>(kMaxFramesInFlight) && batch->next < batch->ids.size()
           && !batch->vendorSilent && project_.id == batch->projectID)
        startNextFrame(batch);
}

void ProjectStore::startNextFrame(const std::shared_ptr<FrameBatch>& batch)
{
    const Uuid chunkID = batch->ids[batch->next++];
    batch->inFlight.insert(chunkID);
    std::function<ApplyFn(std::stop_token)> work;
    if (const StoryboardChunk* chunk = project_.chunk(chunkID)) {
        FrameJob job = frameJob(*chunk);
        job.key = batch->key;
        work = [this, job = std::move(job), batch, runId = batch->runId](std::stop_token stop) mutable {
            job.vendorWait = [this, batch, chunkID = job.chunkID,
                              label = RunReporter(this, runId, stop).vendorWait()](auto waiting) {
                if (waiting)
                    workers_.post([batch, chunkID] { batch->jobUnanswered(chunkID); });
                label(std::move(waiting));
            };
            job.answeredAgain = [this, batch, chunkID = job.chunkID] {
                workers_.post([this, batch, chunkID] {
                    if (batch->jobAnsweredAgain(chunkID))
                        startFrameWindow(batch);
                });
            };
            // Queue positions would fight over the batch's label: ignored here.
            return runFrameJob(job, {}, stop);
        };
    } else {
        work = [](std::stop_token) -> ApplyFn { return {}; }; // gone since the batch began
    }
    workers_.start(Workers::Pool::network, std::move(work), [this, batch, chunkID](JobOutcome outcome) {
        frameFinished(batch, chunkID, std::move(outcome));
    });
}

void ProjectStore::frameFinished(const std::shared_ptr<FrameBatch>& batch, const Uuid& chunkID, JobOutcome outcome)
{
    batch->jobEnded(chunkID, outcome.error);
    const bool sameProject = project_.id == batch->projectID;
    if (!outcome.error) {
        ++batch->completed;
        if (outcome.apply)
            outcome.apply();
    } else {
        const StoryboardChunk* chunk = sameProject ? project_.chunk(chunkID) : nullptr;
        const auto message = messageFor(outcome.error);
        if (message)
            logLine("Frames", "frame of chunk " + (chunk ? std::to_string(chunk->chunkNumber) : chunkID.text())
                                  + " failed: " + *message);
        if (chunk) {
            if (batch->failures.empty())
                batch->commonReason = message;
            else if (message != batch->commonReason)
                batch->reasonsDiffer = true;
            batch->failures.push_back(chunk->chunkNumber);
        }
    }

    const std::size_t total = batch->ids.size();
    reportProgress(batch->runId, static_cast<double>(batch->completed) / static_cast<double>(total));
    reportStatusText(batch->runId, "Generating frames (" + std::to_string(batch->completed + batch->failures.size())
                                       + "/" + std::to_string(total) + ")");

    startFrameWindow(batch);
    if (!batch->inFlight.empty())
        return;

    // The vendor left the last jobs unanswered: the chunks never submitted end with them.
    std::vector<std::int64_t> notStarted;
    if (sameProject)
        for (std::size_t i = batch->next; i < total; ++i)
            if (const StoryboardChunk* chunk = project_.chunk(batch->ids[i]))
                notStarted.push_back(chunk->chunkNumber);
    if ((!batch->failures.empty() || !notStarted.empty()) && sameProject) {
        const auto numbered = [](std::vector<std::int64_t> numbers) {
            std::sort(numbers.begin(), numbers.end());
            std::string text;
            for (const auto number : numbers)
                text += (text.empty() ? "" : ", ") + std::to_string(number);
            return " (" + text + ")";
        };
        std::string summary;
        if (!batch->failures.empty())
            summary = std::to_string(batch->failures.size()) + " frame" + (batch->failures.size() == 1 ? "" : "s")
                + " failed" + numbered(batch->failures);
        if (!notStarted.empty())
            summary += (summary.empty() ? std::to_string(notStarted.size()) + " frame"
                                              + (notStarted.size() == 1 ? " was" : "s were")
                                        : " and " + std::to_string(notStarted.size())
                                              + (notStarted.size() == 1 ? " was" : " were"))
                + " not started" + numbered(notStarted);
        summary += ". Retry from the Frames tab.";
        // Nothing made, and all for one reason (no reference picture, no key, the
        // vendor refusing): the count alone would not say what to fix.
        if (batch->completed == 0 && !batch->reasonsDiffer && batch->commonReason)
            summary += " " + *batch->commonReason;
        if (batch->elementSummary && lastError_ == batch->elementSummary)
            summary = *batch->elementSummary + " " + summary;
        setLastError(std::move(summary));
    }
    endRun(batch->runId);
}

} // namespace vl
