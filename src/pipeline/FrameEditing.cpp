/*
 * Handles a project's frames: the order pictures are laid out in, an edit of one frame by an
 * instruction, undo and redo, the image prompt, an imported picture, and starting the plan over.
 * An edit sends the frame's remote picture to an edit workflow on the network pool and records the
 * stored result with keepResult; an import checks and writes the file on the quick pool and sets
 * the chunk's frame only back on the store's thread. Chunk changes go through updateChunk, which
 * also stamps the update time.
 */
#include "pipeline/ProjectStore.h"

#include "media/PictureFile.h"
#include "model/Files.h"
#include "model/MediaLibrary.h"
#include "model/Text.h"

#include <algorithm>

namespace vl {

std::vector<ProjectStore::FrameSequenceEntry> ProjectStore::frameImageSequence() const
{
    // Stable, so chunks sharing an index keep their list order.
    std::vector<StoryboardChunk> sorted = project_.chunks;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const StoryboardChunk& a, const StoryboardChunk& b) { return a.index < b.index; });

    // Instrumental passages lend their pictures first: a wordless image suits a
    // line that has none of its own better than another line's lyric.
    std::vector<std::string> pool;
    for (const auto& chunk : sorted)
        if (chunk.frame && text::trimWhitespaceAndNewlines(chunk.lyricExcerpt).empty())
            pool.push_back(chunk.frame->localPath);
    // Only when no wordless chunk has a frame do all framed chunks lend theirs; with no frame at
    // all the sequence is empty.
    if (pool.empty())
        for (const auto& chunk : sorted)
            if (chunk.frame)
                pool.push_back(chunk.frame->localPath);
    if (pool.empty())
        return {};

    std::vector<FrameSequenceEntry> sequence;
    sequence.reserve(sorted.size());
    std::size_t borrowed = 0;
    for (auto& chunk : sorted) {
        // Frameless chunks borrow from the pool in turn: with a pool of A and B, three frameless
        // chunks get A, B and A. The counter moves only on a borrow.
        std::string path = chunk.frame ? chunk.frame->localPath : pool[borrowed++ % pool.size()];
        // The chunk is moved out of the local sorted copy, never out of the project.
        sequence.push_back({std::move(chunk), std::move(path)});
    }
    return sequence;
}

void ProjectStore::editFrame(const Uuid& chunkID, const std::string& instruction, std::function<void()> onFinished)
{
    const auto finishNow = [&] {
        if (onFinished)
            onFinished();
    };
    const std::string request = text::trimWhitespaceAndNewlines(instruction);
    // An instruction of only whitespace just calls onFinished; so does an unknown chunk or one
    // with no frame, without an error.
    if (request.empty())
        return finishNow();
    const auto it = std::find_if(project_.chunks.begin(), project_.chunks.end(),
                                 [&](const StoryboardChunk& c) { return c.id == chunkID; });
    if (it == project_.chunks.end() || !it->frame)
        return finishNow();
    // The edit works from the frame's remote picture, so a frame without one can't be edited.
    if (!it->frame->remoteURL || it->frame->remoteURL->empty()) {
        setLastError("This frame has no source URL to edit. Regenerate it first.");
        return finishNow();
    }
    // The position on screen, which is not always the chunk's own number.
    const std::string position = it->index >= 0 ? std::to_string(static_cast<unsigned long long>(it->index) + 1)
                                                : std::to_string(it->index + 1);
    // The frame is captured by value, so the worker edits the picture as it stood when the edit
    // began, even if the chunk changes meanwhile.
    auto work = [this, projectID = project_.id, chunkID, request, frame = *it->frame,
                 folder = framesFolder(project_.id), workflow = editWorkflow_](RunReporter& reporter) -> ApplyFn {
        const FalClient client = makeFalClient(reporter.falKey(), reporter.vendorWait());
        const auto submitted = client.submit(workflow, FalClient::editInput(*frame.remoteURL, request), reporter.stop());
        const auto result = client.followJob(
            submitted, [&reporter](const FalClient::StatusUpdate& u) { reporter.queuePosition(u.queuePosition); },
            reporter.stop());
        const auto imageURL = FalClient::firstImageURL(result, client.endpoints());
        // A finished job without any image fails the run rather than giving an empty edit.
        if (!imageURL)
            throw FalError::noImageInResponse();
        GeneratedFrame edited =
            storeGeneratedFrame(*imageURL, frame.prompt, request, chunkID, folder, client, submitted, reporter.stop());
        keepResult(projectID, frameRecord(chunkID, std::move(edited)), ResultKind::editedFrame);
        // Nothing is left to apply: keepResult has already recorded the edited frame in its own
        // project.
        return {};
    };
    // onFinished goes to run as its final step, just as it is called directly on each early return
    // above.
    run("Editing frame " + position, Workers::Pool::network, std::move(work), {}, std::move(onFinished));
}

void ProjectStore::updateChunk(const Uuid& chunkID, const std::function<void(StoryboardChunk&)>& change)
{
    editProject([&](Project& p) {
        if (StoryboardChunk* chunk = p.chunk(chunkID))
            change(*chunk);
        // The update time moves even when no chunk has that id.
        p.updatedAt = currentDate();
    });
}

void ProjectStore::undoFrameEdit(const Uuid& chunkID)
{
    updateChunk(chunkID, [](StoryboardChunk& c) { c.undo(); });
}

void ProjectStore::redoFrameEdit(const Uuid& chunkID)
{
    updateChunk(chunkID, [](StoryboardChunk& c) { c.redo(); });
}

void ProjectStore::setImagePrompt(const std::string& prompt, const Uuid& chunkID)
{
    updateChunk(chunkID, [&](StoryboardChunk& c) { c.imagePrompt = prompt; });
}

void ProjectStore::regeneratePlan()
{
    // Everything derived from the plan goes with it, so the pipeline starts over from intake with
    // no chunks, characters or transcript left.
    editProject([](Project& p) {
        p.plan.reset();
        p.chunks.clear();
        p.characters.clear();
        p.primaryCharacterID.reset();
        p.transcript.clear();
        p.updatedAt = currentDate();
    });
    assetURLCache_->clear();
    setLastError(std::nullopt);
    setRunningTask(std::nullopt);
    setSelectedStage(PipelineStage::intake);
}

void ProjectStore::importFrameImage(const std::string& path, const Uuid& chunkID)
{
    const auto has = [&] {
        return std::any_of(project_.chunks.begin(), project_.chunks.end(),
                           [&](const StoryboardChunk& c) { return c.id == chunkID; });
    };
    // A chunk id not in the project imports nothing and sets no error.
    if (!has())
        return;

    GeneratedFrame frame;
    // "Photo.JPG" gives "jpg"; a file with no extension is saved as "png".
    std::string extension = text::asciiLower(std::filesystem::path(path).extension().string());
    if (!extension.empty())
        extension.erase(0, 1); // the dot
    if (extension.empty())
        extension = "png";
    const auto folder = framesFolder(project_.id);
    const auto destination = folder / (chunkID.text() + "_" + frame.id.text() + "." + extension);
    const Uuid projectID = project_.id;
    // Read once, known by its header and decoded whole on a worker (a picture of
    // many megapixels takes seconds), then written atomically, so the frames folder
    // never holds half a picture or one that motion could not read.
    workers_.start(
        Workers::Pool::quick,
        [this, path, folder, destination, chunkID, frame = std::move(frame)](std::stop_token) mutable -> ApplyFn {
            std::string failure;
            try {
                const PictureFile picture = PictureFile::read(path);
                picture.verifyDecodes();
                std::filesystem::create_directories(folder);
                if (std::filesystem::exists(destination))
                    std::filesystem::remove(destination);
                files::writeAtomically(destination, picture.bytes);
            } catch (const ImageError& e) {
                failure = e.what();
            } catch (const std::filesystem::filesystem_error& e) {
                failure = e.code().message() + ".";
            }
            // A picture that won't decode or a file error becomes one sentence on the store's
            // thread, and the chunk keeps its old frame.
            if (!failure.empty())
                return [this, failure] { setLastError("Could not import that image: " + failure); };
            // The frame is filled in and set only here, through updateChunk, so a chunk deleted
            // while the file was written gets nothing.
            return [this, chunkID, destination, frame = std::move(frame)]() mutable {
                frame.localPath = destination.string();
                frame.prompt = "Imported image";
                frame.createdAt = currentDate();
                updateChunk(chunkID, [&](StoryboardChunk& c) { c.setFrame(std::move(frame)); });
                setLastError(std::nullopt);
            };
        },
        [this, projectID](JobOutcome outcome) {
            // Another project opened meanwhile: the picture belongs to the one it was chosen for.
            if (project_.id == projectID && outcome.apply)
                outcome.apply();
        });
}

// ---- Operations on ids and files as text ------------------------------------------------

namespace {

template <typename Then>
void withChunkID(const QString& text, Then&& then)
{
    // Text that doesn't parse as an id is dropped silently: `then` never runs.
    if (auto id = Uuid::parse(text.toStdString()))
        then(*id);
}

} // namespace

// Each of these takes the chunk id as text and does nothing when it doesn't parse.
void ProjectStore::generateFrameById(const QString& chunkID)
{
    withChunkID(chunkID, [this](const Uuid& id) { generateFrame(id); });
}

void ProjectStore::editFrameById(const QString& chunkID, const QString& instruction)
{
    withChunkID(chunkID, [&](const Uuid& id) { editFrame(id, instruction.toStdString()); });
}

void ProjectStore::undoFrameEditById(const QString& chunkID)
{
    withChunkID(chunkID, [this](const Uuid& id) { undoFrameEdit(id); });
}

void ProjectStore::redoFrameEditById(const QString& chunkID)
{
    withChunkID(chunkID, [this](const Uuid& id) { redoFrameEdit(id); });
}

void ProjectStore::setImagePromptById(const QString& prompt, const QString& chunkID)
{
    withChunkID(chunkID, [&](const Uuid& id) { setImagePrompt(prompt.toStdString(), id); });
}

void ProjectStore::importFrameImageAt(const QString& path, const QString& chunkID)
{
    withChunkID(chunkID, [&](const Uuid& id) { importFrameImage(path.toStdString(), id); });
}

} // namespace vl
