#include "ClipFixtures.h"
#include "FakeTranscriber.h"
#include "StoreHarness.h"

#include "fakes/VendorReplies.h"
#include "model/LyricsLimit.h"
#include "model/MediaLibrary.h"
#include "model/PipelineError.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace vl;
using namespace vl::testing;

namespace fs = std::filesystem;

namespace {

// Everything a case needs: the vendor and folders, a writer the test can wait for, a
// renderer that can be held, and the store over them.
struct Switching {
    StoreHarness h;
    ProjectWriter writer;
    std::shared_ptr<RecordingRenderer> renderer = stubRenderer();
    std::shared_ptr<FakeTranscriber> engine = std::make_shared<FakeTranscriber>();
    std::promise<void> renderHold;
    std::unique_ptr<ProjectStore> store;

    Switching()
    {
        h.storedKey = kTestKey;
        h.writer = &writer;
        renderer->holdOnCall = 0;
        renderer->hold = renderHold.get_future().share();
    }

    ~Switching()
    {
        if (renderer->hold.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            renderHold.set_value(); // a failed case must not leave a render waiting at teardown
        store.reset();
    }

    // "Old Song": a song, a line of timing, a character the vendor has and one with a
    // picture of its own, three chunks of which the first has a frame made at the vendor.
    Project oldSong()
    {
        Project p = ProjectStore::defaultNewProject();
        p.title = "Old Song";
        p.updatedAt = currentDate() - std::chrono::hours(1); // dates keep whole seconds
        p.audioPath = h.song("old.wav", 2.0).string();
        p.transcript = {{Uuid::random(), "first line", 0.0, 1.0}};
        CharacterReference ada;
        ada.name = "Ada";
        ada.referenceImagePaths = {h.picture("ada.png")};
        p.characters = {processedCharacter(h.vendor.url("/media/mara.png")), ada};
        for (int i = 1; i <= 3; ++i) {
            StoryboardChunk c = plannedChunk(i, "line " + std::to_string(i));
            c.start = 0.5 * (i - 1);
            c.end = 0.5 * i;
            p.chunks.push_back(c);
        }
        p.chunks[0].frame = frameAt(writePicture(h.folder.path() / "first.png", 90), h.vendor.defaultImageURL());
        return p;
    }

    void open(Project p)
    {
        PipelineServices services;
        services.motion = renderer;
        services.transcriber = engine;
        store = h.make(std::move(p), std::move(services));
    }

    std::size_t count(fakes::Route route) const { return h.vendor.requests(route).size(); }

    // Every job, every record on its way to the disk and the list read after it, done.
    void settle()
    {
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        writer.waitIdle();
        QCoreApplication::processEvents();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    }

    Project onDisk(const Uuid& id)
    {
        const auto project = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(id);
        return project.value_or(Project{});
    }

    fs::path folderOf(const Uuid& id) const { return MediaLibrary(id, h.projectsRoot()).root(); }
};

// The files a project's folders hold besides its document.
std::vector<fs::path> madeFiles(const fs::path& root)
{
    std::vector<fs::path> files;
    for (const auto sub : MediaLibrary::kSubfolders) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(root / sub, ignored))
            files.push_back(entry.path());
    }
    return files;
}

bool inFolder(const std::optional<std::string>& path, const fs::path& folder)
{
    return path && fs::path(*path).parent_path() == folder && fs::exists(*path);
}

const std::string kSongTitle = "\u201COld Song\u201D";

// Waits for `done` without turning this thread's event loop, as after the program's loop
// has ended: whatever a worker hands to this thread meanwhile stays queued.
bool holdsWithoutTheLoop(const std::function<bool()>& done)
{
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > ceiling)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

// Whatever a cloud step or a render made for a project reaches that project's document
// when another project was opened while it ran, and nothing of it reaches the one open.
TEST(ProjectSwitch, WhatAStepMadeAfterASwitchIsKeptInItsOwnProject)
{
    struct Case {
        const char* name;
        // Starts the step on the open "Old Song"; the vendor or the renderer holds it.
        std::function<void(Switching&)> start;
        // The step is under way and held where it finishes only once released.
        std::function<bool(Switching&)> held;
        // What "Old Song" holds afterwards, read from its document.
        std::function<void(Switching&, const Project& saved)> check;
        std::string kept; // the banner's count
        // Done in the new project before the step is let go (none: nothing).
        std::function<void(Switching&)> afterSwitch = {};
    };
    const auto heldJob = [](Switching& s, std::optional<fakes::Reply> result = std::nullopt) {
        s.h.vendor.scriptNextJob({{}, std::move(result), true});
    };
    const auto polled = [](Switching& s) { return s.count(fakes::Route::status) > 0; };
    const Case cases[] = {
        {"the frames of a batch",
         [&](Switching& s) {
             heldJob(s);
             heldJob(s);
             s.store->generateMissingFrames();
         },
         [](Switching& s) { return s.count(fakes::Route::submit) == 2; },
         [](Switching& s, const Project& saved) {
             EXPECT_EQ(saved.framedCount(), 3u);
             for (const auto& chunk : saved.chunks)
                 if (chunk.chunkNumber > 1) {
                     ASSERT_TRUE(chunk.frame) << chunk.chunkNumber;
                     EXPECT_TRUE(inFolder(chunk.frame->localPath, s.folderOf(saved.id) / "frames"));
                 }
         },
         "2 new frames"},
        {"one frame",
         [&](Switching& s) {
             heldJob(s);
             s.store->generateFrame(s.store->project().chunks[1].id);
         },
         polled,
         [](Switching& s, const Project& saved) {
             ASSERT_TRUE(saved.chunks[1].frame);
             EXPECT_TRUE(inFolder(saved.chunks[1].frame->localPath, s.folderOf(saved.id) / "frames"));
             EXPECT_FALSE(saved.chunks[2].frame);
         },
         "1 new frame"},
        {"a frame edit",
         [&](Switching& s) {
             heldJob(s);
             s.store->editFrame(s.store->project().chunks[0].id, "make it night");
         },
         polled,
         [](Switching& s, const Project& saved) {
             const StoryboardChunk& chunk = saved.chunks[0];
             ASSERT_TRUE(chunk.frame);
             EXPECT_EQ(chunk.frame->editRequest, std::optional<std::string>("make it night"));
             EXPECT_EQ(chunk.undoStack.size(), 1u) << "the frame it was made from stays one undo away";
             EXPECT_TRUE(inFolder(chunk.frame->localPath, s.folderOf(saved.id) / "frames"));
         },
         "1 edited frame"},
        {"an element picture",
         [&](Switching& s) {
             PlanElement car;
             car.id = "car";
             car.type = "prop";
             s.store->editProject([&](Project& p) {
                 p.plan = StoryboardPlan{};
                 p.plan->elements = {car};
             });
             heldJob(s);
             s.store->renderElements();
         },
         polled,
         [](Switching& s, const Project& saved) {
             ASSERT_TRUE(saved.plan);
             const PlanElement& car = saved.plan->elements.at(0);
             EXPECT_TRUE(car.imageRemoteURL);
             EXPECT_TRUE(inFolder(car.imageLocalPath, s.folderOf(saved.id) / "elements"));
         },
         "1 element picture"},
        {"a processed character",
         [&](Switching& s) {
             heldJob(s);
             s.store->processCharacter(s.store->project().characters[1].id);
         },
         polled,
         [](Switching& s, const Project& saved) {
             const CharacterReference& ada = saved.characters.at(1);
             EXPECT_TRUE(ada.processedImageURL);
             EXPECT_TRUE(inFolder(ada.processedImagePath, s.folderOf(saved.id) / "characters"));
         },
         "1 processed character"},
        {"a timing run",
         [&](Switching& s) {
             heldJob(s, fakes::replies::timedTranscript({"sung", "words"}));
             s.store->startTiming(s.store->project().audioPath);
         },
         polled,
         [](Switching&, const Project& saved) {
             ASSERT_EQ(saved.transcript.size(), 2u);
             EXPECT_EQ(saved.transcript[0].text, "sung");
             EXPECT_TRUE(saved.transcriptionEngine);
         },
         "1 timed transcript",
         // A run of the new project's own does not stop the one of the project left.
         [](Switching& s) {
             s.h.vendor.scriptNextJob({{}, fakes::replies::timedTranscript({"another song"})});
             s.store->startTiming(s.h.song("new.wav"));
         }},
        {"a storyboard plan",
         [&](Switching& s) {
             const nlohmann::json chunk = {{"chunkNumber", 1}, {"renderedText", "HI"}};
             heldJob(s, fakes::replies::workflowOutput(
                            {{"frames", nlohmann::json::array({chunk})}, {"motif", "paper boats"}}));
             s.store->planStoryboard();
         },
         polled,
         [](Switching&, const Project& saved) {
             ASSERT_TRUE(saved.plan);
             EXPECT_EQ(saved.plan->motif, "paper boats");
             ASSERT_EQ(saved.chunks.size(), 1u);
             EXPECT_TRUE(saved.chunks[0].frame) << "the chunk kept its picture";
         },
         "1 storyboard plan"},
        {"clips",
         [](Switching& s) { s.store->renderMotion(); },
         [](Switching& s) { return s.renderer->calls().size() == 1; },
         [](Switching& s, const Project& saved) {
             ASSERT_TRUE(saved.chunks[0].frame);
             EXPECT_TRUE(inFolder(saved.chunks[0].frame->motionClipPath, s.folderOf(saved.id) / "clips"));
         },
         "1 motion clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Switching s;
        const Project started = s.oldSong();
        s.open(started);
        c.start(s);
        ASSERT_TRUE(waitUntil([&] { return c.held(s); }, 60000));

        s.store->newProject(); // File ▸ New Project while the step runs
        const Project openNow = s.store->project();
        ASSERT_NE(openNow.id, started.id);
        if (c.afterSwitch)
            c.afterSwitch(s);
        s.h.vendor.releaseAll();
        s.renderHold.set_value();
        s.settle();

        const Project saved = s.onDisk(started.id);
        ASSERT_EQ(saved.id, started.id) << "its document is still there to read";
        c.check(s, saved);
        EXPECT_GT(saved.updatedAt, started.updatedAt);
        EXPECT_EQ(saved.title, "Old Song");

        EXPECT_EQ(s.store->project(), openNow) << "nothing lands in the project open now";
        EXPECT_TRUE(madeFiles(s.folderOf(openNow.id)).empty());
        EXPECT_FALSE(s.store->timingInProgress());
        EXPECT_EQ(s.store->lastError(),
                  std::optional<std::string>("Kept in " + kSongTitle + ", the project they were made for: " + c.kept
                                             + "."));
        const auto& list = s.store->savedProjects();
        const auto listed = std::find_if(list.begin(), list.end(), [&](const ProjectRef& r) { return r.id == started.id; });
        ASSERT_NE(listed, list.end());
        EXPECT_EQ(listed->framed, static_cast<long long>(saved.framedCount())) << "the list counts what came in";
    }
}

// A project opened again while results for it are still being written opens with them,
// and its next save keeps them.
TEST(ProjectSwitch, AProjectOpenedAgainWhileItsResultsAreWrittenOpensWithThem)
{
    Switching s;
    s.h.autosaveDelay = std::chrono::hours(1); // only the writes the test makes happen
    const Project started = s.oldSong();
    s.open(started);
    s.h.vendor.scriptNextJob({{}, std::nullopt, true});
    s.store->generateFrame(started.chunks[1].id);
    ASSERT_TRUE(waitUntil([&] { return s.count(fakes::Route::status) > 0; }, 60000));
    s.store->newProject();

    // The writer is kept busy, so the frame's record waits behind it.
    std::promise<void> holding;
    std::promise<void> release;
    s.writer.submit([&holding, released = release.get_future().share()] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    s.h.vendor.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return s.writer.waiting() == 1; }, 60000)) << "the frame's record was never handed over";

    // Opening it waits for the writer: the hold goes once the open has queued behind it.
    std::jthread releaser([&] {
        for (int i = 0; i < 60000 && s.writer.waiting() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.set_value();
    });
    s.store->openProject(started.id);
    ASSERT_EQ(s.store->project().id, started.id);
    EXPECT_TRUE(s.store->project().chunks[1].frame) << "it opened without the frame that came in";
    s.settle();
    s.store->flushAutosave();
    EXPECT_TRUE(s.onDisk(started.id).chunks[1].frame) << "its save went over the frame";
    EXPECT_FALSE(s.store->lastError()) << "what is open now shows the frame itself";
}

// A banner speaks of the project it came with: a switch takes it away, though the stage
// stays the same. News of results kept in another project stays until that one opens.
TEST(ProjectSwitch, ABannerGoesWithItsProject)
{
    StoreHarness h;
    h.autosaveDelay = std::chrono::milliseconds(50);
    // A project that opens with its lyrics cut, on the Project stage: the banner names their file.
    Project endless = ProjectStore::defaultNewProject();
    endless.title = "Endless";
    while (endless.rawLyrics.size() <= kMaxLyricsBytes)
        endless.rawLyrics += "a line that goes on and on\n";
    Project other = ProjectStore::defaultNewProject();
    ProjectLibrary(h.projectsRoot(), h.settings).save(other);

    struct Case {
        const char* name;
        std::function<void(ProjectStore&)> leave;
    };
    const Case cases[] = {
        {"New Project", [](ProjectStore& s) { s.newProject(); }},
        {"Reset", [](ProjectStore& s) { s.resetProject(); }},
        {"Open Project", [&](ProjectStore& s) { s.openProject(other.id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectLibrary(h.projectsRoot(), h.settings).save(endless); // whole again: the last case saved it cut
        h.settings.setString("lastProjectID", endless.id.text());
        auto store = h.make();
        ASSERT_EQ(store->project().id, endless.id);
        ASSERT_TRUE(waitUntil([&] {
            return store->lastError() == PipelineError::keptLyricsMessage("lyrics-original.txt");
        }, 60000));
        store->setSelectedStage(PipelineStage::intake);
        c.leave(*store);
        ASSERT_NE(store->project().id, endless.id);
        EXPECT_FALSE(store->lastError()) << *store->lastError();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        EXPECT_FALSE(store->lastError()) << *store->lastError();
    }

    // Results kept in "Old Song" after the user left it: the notice outlives a switch
    // between two other projects, and goes once "Old Song" itself is open.
    Switching s;
    const Project started = s.oldSong();
    s.open(started);
    s.h.vendor.scriptNextJob({{}, std::nullopt, true});
    s.store->generateFrame(started.chunks[1].id);
    ASSERT_TRUE(waitUntil([&] { return s.count(fakes::Route::status) > 0; }, 60000));
    s.store->newProject();
    const Uuid second = s.store->project().id;
    s.h.vendor.releaseAll();
    s.settle();
    const std::optional<std::string> notice =
        "Kept in " + kSongTitle + ", the project they were made for: 1 new frame.";
    ASSERT_EQ(s.store->lastError(), notice);
    s.store->newProject();
    EXPECT_EQ(s.store->lastError(), notice) << "it speaks of neither project";
    s.store->openProject(second);
    EXPECT_EQ(s.store->lastError(), notice);
    s.store->openProject(started.id);
    EXPECT_FALSE(s.store->lastError()) << "the project it spoke of is open: its frame shows";
}

// A result that came in as the program left, with the loop that would have recorded it
// over, is in the project it was made for, on disk, once the store is gone: in the
// project still open, and in one left for another.
TEST(ProjectSwitch, AResultThatCameInAsTheStoreWentIsKeptInItsProject)
{
    struct Kind {
        const char* name;
        std::function<void(Switching&)> start; // held at the vendor or the renderer
        std::function<bool(Switching&)> held;
        // Its file is in place: nothing it does after it can stop it being handed over.
        std::function<bool(Switching&, const Project& started)> made;
        std::function<bool(const Project& saved)> recorded;
    };
    const Kind kinds[] = {
        {"a frame",
         [](Switching& s) {
             s.h.vendor.scriptNextJob({{}, std::nullopt, true});
             s.store->generateFrame(s.store->project().chunks[1].id);
         },
         [](Switching& s) { return s.count(fakes::Route::status) > 0; },
         [](Switching& s, const Project& started) {
             std::error_code ignored;
             for (const auto& entry : fs::directory_iterator(s.folderOf(started.id) / "frames", ignored))
                 if (entry.path().extension() == ".png")
                     return true;
             return false;
         },
         [](const Project& saved) { return saved.chunks[1].frame.has_value(); }},
        {"a clip", [](Switching& s) { s.store->renderMotion(); },
         [](Switching& s) { return s.renderer->calls().size() == 1; },
         [](Switching& s, const Project&) { return fs::exists(s.renderer->calls().at(0).output); },
         [](const Project& saved) { return saved.chunks[0].frame && saved.chunks[0].frame->motionClipPath; }},
        // Minutes of the local engine: no key, so the cloud is not asked.
        {"a timing run",
         [](Switching& s) {
             s.h.storedKey.reset();
             const std::string song = s.store->project().audioPath;
             s.engine->answer(lines({"sung", "words"}));
             s.engine->hold(song);
             s.store->startTiming(song);
         },
         [](Switching& s) { return s.engine->calls().size() == 1; },
         [](Switching& s, const Project&) { return s.engine->answered() == 1; },
         [](const Project& saved) {
             return saved.transcript.size() == 2 && saved.transcript[0].text == "sung"
                    && saved.transcriptionEngine == std::optional<std::string>("Fake Engine");
         }},
        {"a timing run that finishes as the quit stops it",
         [](Switching& s) {
             s.h.storedKey.reset();
             const std::string song = s.store->project().audioPath;
             s.engine->answer(lines({"last", "moment"}));
             s.engine->finishAtStop(song);
             s.store->startTiming(song);
         },
         [](Switching& s) { return s.engine->calls().size() == 1; },
         [](Switching&, const Project&) { return true; },
         [](const Project& saved) { return saved.transcript.size() == 2 && saved.transcript[0].text == "last"; }},
    };
    for (const Kind& kind : kinds)
        for (const bool switched : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (switched ? ", another project open" : ", its project open"));
            Switching s;
            s.h.autosaveDelay = std::chrono::hours(1); // only the store's own teardown writes
            const Project started = s.oldSong();
            s.open(started);
            kind.start(s);
            ASSERT_TRUE(waitUntil([&] { return kind.held(s); }, 60000));
            std::optional<Project> other;
            if (switched) {
                s.store->newProject();
                other = s.store->project();
            }

            s.h.vendor.releaseAll();
            s.renderHold.set_value();
            s.engine->release(started.audioPath);
            ASSERT_TRUE(holdsWithoutTheLoop([&] { return kind.made(s, started); }));
            s.store.reset();

            const Project saved = s.onDisk(started.id);
            ASSERT_EQ(saved.id, started.id);
            EXPECT_TRUE(kind.recorded(saved));
            EXPECT_EQ(saved.title, "Old Song");
            if (other) {
                const Project otherSaved = s.onDisk(other->id);
                EXPECT_EQ(otherSaved.id, other->id);
                EXPECT_TRUE(otherSaved.chunks.empty()) << "nothing lands in the project open";
                EXPECT_TRUE(madeFiles(s.folderOf(other->id)).empty());
            }
        }
}

// A result that cannot be written into its project as the store goes is logged where it
// failed: the main thread that would say so is gone.
TEST(ProjectSwitch, AResultThatCannotBeKeptAsTheStoreGoesIsLogged)
{
    Switching s;
    s.h.autosaveDelay = std::chrono::hours(1);
    const Project started = s.oldSong();
    s.open(started);
    s.store->renderMotion();
    ASSERT_TRUE(waitUntil([&] { return s.renderer->calls().size() == 1; }, 60000));
    s.store->newProject();
    s.writer.waitIdle();
    const fs::path document = MediaLibrary(started.id, s.h.projectsRoot()).projectFile();
    ASSERT_TRUE(fs::remove(document)) << "the switch saved it";

    s.renderHold.set_value();
    ASSERT_TRUE(holdsWithoutTheLoop([&] { return fs::exists(s.renderer->calls().at(0).output); }));
    ::testing::internal::CaptureStderr();
    s.store.reset();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Autosave] could not keep 1 motion clip in project " + started.id.text() + ": "),
              std::string::npos)
        << log;
}
