/*
 * Drives ProjectStore through StoreHarness, which builds a store over a temporary projects folder,
 * settings the test reads back directly, a scripted fake vendor and a key source the test can
 * swap; each test sets delays, writer or key loader on the harness before calling h.make(). Saves,
 * key reads, the saved-projects list and run results finish on workers, so most tests act and then
 * poll with waitUntil or StoreHarness::waitForIdle rather than reading state right after the call.
 * The cases cover which project opens at start-up, debounced autosave and its failure banners, run
 * labels, progress and cancellation, cutting long lyrics while keeping their whole text, and how
 * often a cloud operation reads the key.
 */
#include "StoreHarness.h"

#include "cloud/FalKeyStore.h"
#include "fakes/FileSizeLimit.h"
#include "fakes/HeldSecretStore.h"
#include "fakes/VendorReplies.h"

#include "model/Cancellation.h"
#include "model/Json.h"
#include "model/LyricsLimit.h"
#include "model/MediaLibrary.h"
#include "model/PipelineError.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <set>
#include <sys/resource.h>
#include <future>
#include <fstream>
#include <latch>
#include <thread>

using namespace vl;
using namespace vl::testing;

namespace {

// Each test gets its own harness, so settings, files and fake vendor state never carry over from
// one test to the next.
struct StoreCore : ::testing::Test {
    StoreHarness h;
};

} // namespace

TEST_F(StoreCore, FirstStartOpensTheSampleAndSavesItAboutOneSecondLater)
{
    // No project is saved and no lastProjectID is set, so start-up falls back to the bundled
    // sample and the default settings checked below.
    auto store = h.make();
    EXPECT_EQ(store->project().title, "Neon Overpass");
    EXPECT_EQ(store->project().artist, "The Marker Kids");
    EXPECT_TRUE(store->savedProjects().empty());
    EXPECT_EQ(store->generationModel(), "fal-ai/flux/dev");
    EXPECT_EQ(store->editWorkflow(), "workflows/brindlecove/lyric-video-edit-frame");
    EXPECT_EQ(store->proxyBaseURL(), kDefaultRelayURL);
    EXPECT_FALSE(store->hasFalAPIKey());
    EXPECT_EQ(store->selectedStage(), PipelineStage::intake);

    // A project's document lives at <projects root>/<project id>/project.json; later tests build
    // the same path through MediaLibrary.
    const auto file = h.projectsRoot() / store->project().id.text() / "project.json";
    EXPECT_FALSE(std::filesystem::exists(file)) << "start-up itself writes nothing";
    EXPECT_FALSE(h.settings.string("lastProjectID"));
    // The start-up save comes only after the autosave delay, and lastProjectID is set only once
    // the document is on disk. The 60 s limit leaves room for slow machines; it is not the
    // expected delay.
    ASSERT_TRUE(waitUntil([&] { return h.settings.string("lastProjectID").has_value(); }, 60000));
    EXPECT_TRUE(std::filesystem::exists(file)) << "remembered only once written";
    EXPECT_EQ(h.settings.string("lastProjectID"), store->project().id.text());
}

TEST_F(StoreCore, StartUpTakesTheLastProjectAndStoredSettings)
{
    Project saved = ProjectStore::defaultNewProject();
    saved.title = "Saved song";
    // Saving through ProjectLibrary with the harness settings makes this project the one start-up
    // opens.
    ProjectLibrary(h.projectsRoot(), h.settings).save(saved);
    h.settings.setString("generationModel", "custom/model");
    // Only spaces: start-up normalises this to the default relay address and writes the result
    // back to settings, as the checks below show.
    h.settings.setString("proxyBaseURL", "   ");
    // The key is loaded on a worker, so right after make() the state is still checking and
    // hasFalAPIKey turns true later.
    h.storedKey = "key";

    auto store = h.make();
    EXPECT_EQ(store->project(), saved);
    EXPECT_EQ(store->generationModel(), "custom/model");
    EXPECT_EQ(store->keyState(), KeyState::checking) << "the key is read on a worker";
    EXPECT_TRUE(waitUntil([&] { return store->hasFalAPIKey(); }));
    // A stored address is normalised once and written back.
    EXPECT_EQ(store->proxyBaseURL(), kDefaultRelayURL);
    EXPECT_EQ(h.settings.string("proxyBaseURL"), std::string(kDefaultRelayURL));
    // The saved-projects list is also read on a worker; waiting for idle makes sure it has arrived
    // before its size is checked.
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    ASSERT_EQ(store->savedProjects().size(), 1u);
    EXPECT_EQ(store->savedProjects()[0].title, "Saved song");
}

TEST_F(StoreCore, SettingUpdatesPersistAndTheRelayIsResolved)
{
    auto store = h.make();
    // The model name is stored exactly as given, surrounding spaces included, while the relay
    // address loses its trailing slash before it is kept and stored.
    store->updateGenerationModel(" spaced ");
    store->updateProxyBaseURL("https://relay.example.org/r/");
    EXPECT_EQ(h.settings.string("generationModel"), std::string(" spaced "));
    EXPECT_EQ(store->proxyBaseURL(), "https://relay.example.org/r");
    EXPECT_EQ(h.settings.string("proxyBaseURL"), std::string("https://relay.example.org/r"));
    // Only the update methods persist; the raw setter changes the in-memory value alone.
    store->setEditWorkflow("plain");
    EXPECT_FALSE(h.settings.string("editWorkflow")) << "the plain setter persists nothing";
}

TEST_F(StoreCore, TenQuickEditsGiveOneSave)
{
    // A short quiet period keeps the test fast; ten edits made in one burst must still give
    // exactly one save.
    h.autosaveDelay = std::chrono::milliseconds(300);
    auto store = h.make();
    // Waits for the start-up save first, so the spy created next counts only saves caused by the
    // edits.
    ASSERT_TRUE(waitUntil([&] { return h.settings.string("lastProjectID").has_value(); }));
    QSignalSpy saves(store.get(), &ProjectStore::projectSaved);
    // One burst: no event is handled between the edits, so however slow the machine,
    // each restarts the quiet period before it can end.
    for (int i = 0; i < 10; ++i)
        store->editProject([i](Project& p) { p.title = "Edit " + std::to_string(i); });
    // Once one save has been signalled, processing events once more lets any second, already
    // queued save show up before the count is checked.
    ASSERT_TRUE(waitUntil([&] { return saves.count() > 0; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(saves.count(), 1);
    // The saved document holds the last edit, so the single save wrote the final state rather than
    // the first one.
    const auto loaded = ProjectLibrary(h.projectsRoot(), h.settings).loadLastProject();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title, "Edit 9");
}

TEST_F(StoreCore, FailedAutosaveIsReportedAndRetriedOnTheNextChange)
{
    // A 50 ms quiet period makes the failing start-up save and the retry come quickly.
    h.autosaveDelay = std::chrono::milliseconds(50);
    // A file where the projects folder should be: every save fails.
    std::filesystem::create_directories(h.folder.path());
    // A plain file at the projects root means no project folder can be created under it, so every
    // save fails until the file is removed.
    std::ofstream(h.projectsRoot()) << "in the way";
    auto store = h.make();
    ASSERT_TRUE(waitUntil([&] { return store->lastError().has_value(); }));
    // The banner text starts with a fixed prefix; the system's reason follows and is not checked
    // here.
    EXPECT_NE(store->lastError()->find("Couldn't save the project"), std::string::npos);

    // With the path free again, the next edit's autosave succeeds; lastProjectID appears and no
    // banner is left.
    std::filesystem::remove(h.projectsRoot());
    store->setLastError(std::nullopt);
    store->editProject([](Project& p) { p.title = "Again"; });
    ASSERT_TRUE(waitUntil([&] { return h.settings.string("lastProjectID").has_value(); }));
    EXPECT_FALSE(store->lastError());
}

TEST_F(StoreCore, RunWrapperShowsFailuresAndHidesCancellation)
{
    auto store = h.make();
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::optional<std::string> banner;
    };
    // Each case fails inside the work function before it returns its apply step, so the apply
    // closure must never run. Cancelled is expected to leave no banner at all.
    const Case cases[] = {
        {"pipeline error", [] { throw PipelineError(PipelineError::missingAudio); },
         "Import an audio track before running timing."},
        {"any exception's sentence", [] { throw std::runtime_error("The network connection was lost."); },
         "The network connection was lost."},
        {"cancellation is silent", [] { throw Cancelled{}; }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Planting a banner first shows that starting a run clears it, whatever the run later ends
        // with.
        store->setLastError("old banner");
        bool applied = false;
        store->run("Working", Workers::Pool::cpu, [&](RunReporter&) -> ApplyFn {
            c.fail();
            return [&] { applied = true; };
        });
        // Checked right after run() returns: the label is already set and the old banner is
        // already gone, before the work's outcome lands.
        EXPECT_EQ(store->runningTask(), std::optional<std::string>("Working")) << c.name;
        EXPECT_FALSE(store->lastError()) << c.name << ": a run clears the banner when it starts";
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        // After the run ends, a PipelineError shows its own message, any other exception shows its
        // what() text, and a cancellation shows nothing.
        EXPECT_EQ(store->lastError(), c.banner) << c.name;
        EXPECT_FALSE(store->runningTask()) << c.name;
        EXPECT_FALSE(store->taskProgress()) << c.name;
        EXPECT_FALSE(applied) << c.name;
    }
}

TEST_F(StoreCore, ReportsFromWorkersClampAndNameTheQueue)
{
    auto store = h.make();
    // reported lets the test wait until every report is sent; release keeps the work alive so its
    // queue label is still shown when checked.
    std::latch reported(1), release(1);
    std::vector<std::optional<double>> progress;
    std::vector<std::optional<std::string>> labels;
    // Each change signal records the store's value at that moment, so the vectors hold the exact
    // sequence the UI would see.
    QObject::connect(store.get(), &ProjectStore::taskProgressChanged, [&] { progress.push_back(store->taskProgress()); });
    QObject::connect(store.get(), &ProjectStore::runningTaskChanged, [&] { labels.push_back(store->runningTask()); });
    store->run("Rendering", Workers::Pool::cpu, [&](RunReporter& r) -> ApplyFn {
        // Out-of-range progress is clamped into 0..1: 1.7 becomes 1.0 and -0.2 becomes 0.0. NaN
        // also arrives as 1.0, per the expected vector.
        r.progress(1.7);
        r.progress(-0.2);
        r.progress(std::nan(""));
        // Queue position 0 and nullopt do not stick; the last report, position 3, sets the label
        // "In queue (position 3)".
        r.queuePosition(0);
        r.queuePosition(std::nullopt);
        r.queuePosition(3);
        reported.count_down();
        release.wait();
        return {};
    });
    reported.wait();
    // Reports travel from the worker to this thread, so the test waits for all three progress
    // values before comparing them.
    ASSERT_TRUE(waitUntil([&] { return progress.size() >= 3; }, 60000));
    EXPECT_EQ(progress, (std::vector<std::optional<double>>{1.0, 0.0, 1.0}));
    EXPECT_EQ(store->runningTask(), std::optional<std::string>("In queue (position 3)"));
    release.count_down();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    // The first label shown is the run's own name, set before any queue report changed it.
    EXPECT_EQ(labels.front(), std::optional<std::string>("Rendering"));
    EXPECT_FALSE(store->runningTask());
}

TEST_F(StoreCore, OverlappingRunsKeepTheNewestLabel)
{
    auto store = h.make();
    std::latch releaseA(1), releaseB(1);
    bool aEnded = false;
    // The fifth argument runs when A ends; aEnded tells the test A's end handling has finished
    // while B is still running.
    store->run("A", Workers::Pool::network, [&](RunReporter&) -> ApplyFn { releaseA.wait(); return {}; }, {},
               [&] { aEnded = true; });
    store->run("B", Workers::Pool::network, [&](RunReporter& r) -> ApplyFn {
        r.progress(0.5);
        releaseB.wait();
        return {};
    });
    // Starting B replaces the label with the newest run's name while A is still going.
    EXPECT_EQ(store->runningTask(), std::optional<std::string>("B"));
    releaseA.count_down();
    // Waits until both A's end and B's progress report have been handled, in whichever order they
    // land.
    ASSERT_TRUE(waitUntil([&] { return aEnded && store->taskProgress() == std::optional<double>(0.5); }, 60000));
    EXPECT_EQ(store->runningTask(), std::optional<std::string>("B")) << "A finishing must not clear B's label";
    EXPECT_EQ(store->taskProgress(), std::optional<double>(0.5));
    releaseB.count_down();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_FALSE(store->runningTask());
}

TEST_F(StoreCore, AResultIsAppliedOnlyToTheProjectItStartedOn)
{
    auto store = h.make();
    std::latch release(1);
    // The result edits whatever project is open when it is applied; the store must drop it because
    // the project changed while the work ran.
    store->run("Planning", Workers::Pool::network, [&](RunReporter&) -> ApplyFn {
        release.wait();
        return [&store] { store->editProject([](Project& p) { p.conceptPrompt = "from the old project"; }); };
    });
    // Switching projects while the work is blocked gives the result a different project to land
    // on.
    store->newProject();
    const Uuid newID = store->project().id;
    release.count_down();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_EQ(store->project().id, newID);
    // The new project's concept prompt stays empty: the stale result was discarded, not applied.
    EXPECT_EQ(store->project().conceptPrompt, "");
}

TEST_F(StoreCore, StageChangeClearsTheBannerOnlyWhenTheStageChanges)
{
    auto store = h.make();
    store->setLastError("Something failed");
    // Selecting the stage already shown is no change, so the banner stays.
    store->setSelectedStage(PipelineStage::intake);
    EXPECT_TRUE(store->lastError());
    store->setSelectedStage(PipelineStage::timing);
    EXPECT_FALSE(store->lastError());
    // An index outside the stage list is ignored and the current stage stays.
    store->setSelectedStageIndex(9); // no such stage
    EXPECT_EQ(store->selectedStage(), PipelineStage::timing);
}

TEST_F(StoreCore, DestroyingTheStoreStopsAndJoinsEveryJob)
{
    // Atomic because the worker writes it while this thread reads it after the store is gone.
    std::atomic<bool> sawStop{false};
    std::latch started(1);
    {
        auto store = h.make();
        store->run("Long", Workers::Pool::cpu, [&](RunReporter& r) -> ApplyFn {
            // The latch makes sure the job is running before the store is destroyed; otherwise the
            // stop could come before the job even started.
            started.count_down();
            // The job loops until the store's stop request reaches its stop token, then ends the
            // way a cancelled job does.
            while (!r.stop().stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sawStop = true;
            throw Cancelled{};
        });
        started.wait();
    }
    // sawStop is true right after the block closes, so destroying the store asked the job to stop
    // and waited for it.
    EXPECT_TRUE(sawStop);
}

TEST_F(StoreCore, ProjectManagement)
{
    h.autosaveDelay = std::chrono::milliseconds(50);
    auto store = h.make();
    // The sample must be on disk first, so it can be opened again by id later in this test.
    ASSERT_TRUE(waitUntil([&] { return h.settings.string("lastProjectID").has_value(); }));
    const Uuid sampleID = store->project().id;

    store->newProject();
    EXPECT_EQ(store->project().title, "Untitled");
    EXPECT_NE(store->project().id, sampleID);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    // The list holds only the saved sample; the new, unsaved project is not listed yet.
    ASSERT_EQ(store->savedProjects().size(), 1u) << "the new project is listed only once it is saved";

    store->setSelectedStage(PipelineStage::motion);
    store->setLastError("banner");
    store->openProject(sampleID);
    EXPECT_EQ(store->project().id, sampleID);
    // Opening the sample selects the frames stage, whatever stage was shown before, and clears the
    // banner.
    EXPECT_EQ(store->selectedStage(), PipelineStage::frames);
    EXPECT_FALSE(store->lastError());
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    // Leaving the new project saved it, so after the list refresh both projects are listed.
    EXPECT_EQ(store->savedProjects().size(), 2u);

    store->setSelectedStage(PipelineStage::storyboard);
    store->openProject(sampleID); // already open: nothing changes
    EXPECT_EQ(store->selectedStage(), PipelineStage::storyboard);

    // A random id has no folder: the banner says so and the open project stays as it was.
    store->openProject(Uuid::random());
    EXPECT_EQ(store->lastError(),
              std::optional<std::string>("Could not open that project \u2014 its file may be missing."));
    EXPECT_EQ(store->project().id, sampleID);

    store->setSelectedStage(PipelineStage::intake);
    store->setLastError("banner");
    // Reset replaces the open project with a new Untitled one and clears the banner.
    store->resetProject();
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->project().title, "Untitled");
}

TEST_F(StoreCore, TheSavedProjectsAreReadOnAWorkerAndArriveLater)
{
    // An hour's delay keeps the open project unsaved for the whole test, so only the documents
    // written below can appear in the list.
    h.autosaveDelay = std::chrono::hours(1); // the open project stays off the list
    auto store = h.make(ProjectStore::defaultNewProject());
    QSignalSpy listed(store.get(), &ProjectStore::savedProjectsChanged);
    EXPECT_FALSE(store->savedProjectsRead()) << "start-up leaves the reading to a worker";
    ASSERT_TRUE(listed.wait(30000));
    EXPECT_TRUE(store->savedProjectsRead());
    EXPECT_TRUE(store->savedProjects().empty());

    // Three chunks with a frame only on the second should be listed as 1 framed out of 3.
    Project framed = ProjectStore::defaultNewProject();
    framed.title = "Night Drive";
    // A fixed timestamp gives a known order against the project saved later with a newer one.
    framed.updatedAt = Date(std::chrono::seconds(1700000000));
    framed.chunks.resize(3);
    framed.chunks[1].setFrame(GeneratedFrame{});
    const ProjectLibrary library(h.projectsRoot(), h.settings);
    library.save(framed);
    // A folder whose document is cut off in the middle of its JSON; it must still be listed,
    // marked as damaged.
    const Uuid broken = Uuid::random();
    std::filesystem::create_directories(MediaLibrary(broken, h.projectsRoot()).root());
    std::ofstream(MediaLibrary(broken, h.projectsRoot()).projectFile()) << "{\"chunks\": [";

    listed.clear();
    store->refreshSavedProjects();
    // refreshSavedProjects returns at once, before any document is read, so the list and the
    // signal count are unchanged here.
    EXPECT_TRUE(store->savedProjects().empty()) << "the documents are not read on the calling thread";
    EXPECT_EQ(listed.count(), 0);
    // A second refresh while the first runs: the list that lands includes what it finds.
    Project later = ProjectStore::defaultNewProject();
    later.title = "";
    later.updatedAt = framed.updatedAt + std::chrono::seconds(100);
    library.save(later);
    store->refreshSavedProjects();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store, 30000));
    // The expected order is newest first: later, then framed. The damaged entry has a default date
    // and comes last; an empty title is listed as "Untitled".
    const std::vector<ProjectRef> expected{
        {later.id, "Untitled", 0, 0, later.updatedAt, std::nullopt},
        {framed.id, "Night Drive", 1, 3, framed.updatedAt, std::nullopt},
        {broken, "Untitled", 0, 0, Date{}, "its file is damaged"},
    };
    EXPECT_EQ(store->savedProjects(), expected);
}

// However lyrics past the limit come in, the open project holds their first lines and
// the banner says so; a stored project's file takes the cut lyrics with its next save.
TEST_F(StoreCore, LyricsPastTheLimitAreCutWhereverTheyComeFromAndTheUserIsTold)
{
    // Builds lines until the text is more than twice the lyrics limit, so any cut must drop whole
    // lines.
    std::string longLyrics;
    for (int line = 1; longLyrics.size() <= 2 * kMaxLyricsBytes; ++line)
        longLyrics += "line " + std::to_string(line) + " of the song that never ends\n";
    // Checks a cut: no more than the limit, within 100 bytes of it, and an exact prefix of the
    // original. It then waits for the expected banner.
    const auto cutShown = [&](const ProjectStore& store, const std::string& banner) {
        const std::string& kept = store.project().rawLyrics;
        EXPECT_LE(kept.size(), kMaxLyricsBytes);
        EXPECT_GT(kept.size(), kMaxLyricsBytes - 100);
        EXPECT_EQ(kept, longLyrics.substr(0, kept.size()));
        EXPECT_TRUE(waitUntil([&] { return store.lastError() == banner; }, 60000))
            << store.lastError().value_or("no banner");
    };
    // The banner shown when the whole text was kept in a file of the project's folder names that
    // file.
    const std::string keptShown = PipelineError::keptLyricsMessage("lyrics-original.txt");
    const ProjectLibrary library(h.projectsRoot(), h.settings);
    Project last = ProjectStore::defaultNewProject();
    last.rawLyrics = longLyrics;
    Project other = ProjectStore::defaultNewProject();
    other.rawLyrics = longLyrics;
    // Saved last, so last becomes the project start-up opens; other stays on disk to be opened
    // from the list.
    library.save(other);
    library.save(last);
    h.autosaveDelay = std::chrono::milliseconds(50);

    auto store = h.make(); // opens the last project
    {
        SCOPED_TRACE("the last project, at start-up");
        cutShown(*store, keptShown);
        const auto file = library.library(last.id).projectFile();
        // After the autosave, the document on disk holds the cut lyrics rather than the whole text
        // it was loaded with.
        EXPECT_TRUE(waitUntil([&] {
            return decodeProjectDocument(files::readAll(file)).rawLyrics == store->project().rawLyrics;
        })) << "the file keeps lyrics the project no longer holds";
    }
    {
        SCOPED_TRACE("a project opened from the list");
        store->openProject(other.id);
        cutShown(*store, keptShown);
    }
    {
        SCOPED_TRACE("an edit");
        store->setLastError(std::nullopt);
        // Pasting long lyrics into the open project cuts them too, but the banner is the plain
        // lyricsCut message, not the kept-file one.
        store->editProject([&](Project& p) { p.rawLyrics = longLyrics; });
        cutShown(*store, std::string(PipelineError::message(PipelineError::lyricsCut)));
    }
}

namespace {

// Lyrics of `bytes` in whole lines, each line numbered from `first`.
std::string numberedLines(std::size_t bytes, const std::string& first = "line")
{
    // Appends whole numbered lines until the text reaches at least bytes, so the result runs past
    // bytes by less than one line.
    std::string text;
    for (int line = 1; text.size() < bytes; ++line)
        text += first + " " + std::to_string(line) + " of the song that goes on and on\n";
    return text;
}

// Looks at a file until it changes from `bytes`, and tells what `kept` held then.
class FirstChangeWatch {
public:
    // The watching thread polls the file's size until it differs from bytes, then records the size
    // of kept at that moment (0 if kept is missing) and stops.
    FirstChangeWatch(std::filesystem::path file, std::uintmax_t bytes, std::filesystem::path kept)
        : thread_([this, file = std::move(file), bytes, kept = std::move(kept)](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::error_code error;
                // A failed size read, for example while the file is being replaced, does not count
                // as a change; only a readable new size does.
                if (std::filesystem::file_size(file, error) != bytes && !error) {
                    keptThen_ = std::filesystem::file_size(kept, error);
                    if (error)
                        keptThen_ = 0;
                    changed_ = true;
                    return;
                }
                // A busy loop with yield so the first change is seen as soon as possible, rather
                // than after a sleep.
                std::this_thread::yield();
            }
        })
    {
    }
    bool changed() const { return changed_; }
    std::uintmax_t keptThen() const { return keptThen_; } // 0: nothing kept yet

private:
    std::atomic<bool> changed_ = false;
    std::atomic<std::uintmax_t> keptThen_ = 0;
    // Members are built in declaration order and destroyed in reverse, so the thread starts after
    // the atomics exist and is stopped and joined before they are destroyed.
    std::jthread thread_; // last: starts once the state above exists
};

} // namespace

// A stored project whose lyrics pass the limit, opened at start-up or from the list:
// their whole text goes to a file of its folder, byte for byte, before its document
// is written with the cut ones, and the banner names that file. A later open never
// writes over a copy kept before.
TEST_F(StoreCore, TheWholeLyricsOfAProjectOpenedWithThemCutAreKeptBeforeItsFileIsWrittenOver)
{
    h.autosaveDelay = std::chrono::milliseconds(50);
    const ProjectLibrary library(h.projectsRoot(), h.settings);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<ProjectStore>(const Uuid&)> open;
    };
    // The two cases reach the same open path: lastProjectID makes start-up open the project, or a
    // store started on a new project opens it by id.
    const Case cases[] = {
        {"at start-up", [&](const Uuid& id) {
             h.settings.setString("lastProjectID", id.text());
             return h.make();
         }},
        {"from the list", [&](const Uuid& id) {
             auto store = h.make(ProjectStore::defaultNewProject());
             store->openProject(id);
             return store;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project stored = ProjectStore::defaultNewProject();
        stored.title = "Endless";
        // 3 << 20 is 3145728 bytes of lines, plus a final piece with no line break, well past the
        // lyrics limit.
        stored.rawLyrics = numberedLines(3 << 20) + "\xF0\x9F\x8E\xB5 the end, no line break";
        library.save(stored);
        const MediaLibrary folder = library.library(stored.id);
        // The document's size before the store opens it; the watch reports the first write that
        // changes that size.
        const auto documentBytes = std::filesystem::file_size(folder.projectFile());
        const auto keptFile = folder.root() / "lyrics-original.txt";

        std::unique_ptr<ProjectStore> store;
        {
            // The watch lives only in this block, so its thread is stopped and joined before the
            // checks that follow.
            const FirstChangeWatch watch(folder.projectFile(), documentBytes, keptFile);
            store = c.open(stored.id);
            ASSERT_EQ(store->project().id, stored.id);
            ASSERT_TRUE(waitUntil([&] { return watch.changed(); }, 60000)) << "the cut lyrics are saved";
            // The kept file already held every byte of the whole lyrics when the document first
            // changed, so the copy was finished before the document was written.
            EXPECT_EQ(watch.keptThen(), stored.rawLyrics.size()) << "the whole text was kept before";
        }
        ASSERT_TRUE(waitUntil([&] {
            return store->lastError() == PipelineError::keptLyricsMessage("lyrics-original.txt");
        }, 60000)) << store->lastError().value_or("no banner");
        EXPECT_EQ(files::readAll(keptFile), stored.rawLyrics) << "byte for byte";
        // flushAutosave writes any pending save now, so the document can be compared with the open
        // project directly.
        store->flushAutosave();
        EXPECT_EQ(decodeProjectDocument(files::readAll(folder.projectFile())).rawLyrics, store->project().rawLyrics);
        EXPECT_LE(store->project().rawLyrics.size(), kMaxLyricsBytes);
        // Destroying the store ends its workers before the next open reads the same folder.
        store.reset();

        // The same long text stored again (a backup put back): its copy is there already.
        // Then another: kept under a name of its own, the first copy left alone.
        library.save(stored);
        // The same whole text is already kept, so the banner names the existing file again instead
        // of making a second copy.
        store = c.open(stored.id);
        ASSERT_TRUE(waitUntil([&] {
            return store->lastError() == PipelineError::keptLyricsMessage("lyrics-original.txt");
        }, 60000)) << store->lastError().value_or("no banner");
        store.reset();
        Project another = stored;
        // Different long lyrics in the same project; their copy must go to the next free name,
        // lyrics-original-2.txt.
        another.rawLyrics = numberedLines(2 << 20, "verse");
        library.save(another);
        store = c.open(stored.id);
        ASSERT_TRUE(waitUntil([&] {
            return store->lastError() == PipelineError::keptLyricsMessage("lyrics-original-2.txt");
        }, 60000)) << store->lastError().value_or("no banner");
        EXPECT_EQ(files::readAll(keptFile), stored.rawLyrics) << "an earlier copy is never written over";
        EXPECT_EQ(files::readAll(folder.root() / "lyrics-original-2.txt"), another.rawLyrics);
        store.reset();
    }
}

using vl::test::FileSizeLimit;

// Whole lyrics that cannot be kept leave the project's file as it was, however often a
// save is tried, and the banner says so; once they can be, they are, and it is saved.
TEST_F(StoreCore, LyricsThatCannotBeKeptLeaveTheProjectsFileAsItWas)
{
    h.autosaveDelay = std::chrono::milliseconds(50);
    // A short retry delay makes the automatic retry after lift() come quickly.
    h.saveRetryDelay = std::chrono::milliseconds(100);
    const ProjectLibrary library(h.projectsRoot(), h.settings);
    Project stored = ProjectStore::defaultNewProject();
    stored.rawLyrics = numberedLines(2 << 20);
    library.save(stored);
    const MediaLibrary folder = library.library(stored.id);
    // The exact bytes of the document before the store opens it; they must survive every failed
    // save.
    const std::string document = files::readAll(folder.projectFile());
    // Lists the folder's file names, to show that a failed copy leaves no partial file behind.
    const auto folderNames = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.root()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = folderNames();

    // The whole lyrics are 2 << 20 bytes, more than this 1 << 20 byte FileSizeLimit, so keeping
    // their copy fails while the limit holds.
    FileSizeLimit limit(1 << 20); // room for the cut project, not for the whole lyrics
    auto store = h.make();
    ASSERT_EQ(store->project().id, stored.id);
    const std::string notKept = "Couldn't save the project: its whole lyrics could not be kept in its folder (File too "
                                "large), so its file is left as it was, lyrics and all.";
    ASSERT_TRUE(waitUntil([&] { return store->lastError() == notKept; }, 60000))
        << store->lastError().value_or("no banner");
    // With no edit yet, the only unsaved change is the cut itself, and the whole text is still in
    // the untouched file, so quitting is allowed.
    EXPECT_TRUE(store->saveBeforeQuitting()) << "only the cut is unsaved: leaving loses nothing";
    store->editProject([](Project& p) { p.title = "Edited"; });
    store->flushAutosave();
    EXPECT_EQ(store->lastError(), notKept);
    // After a real edit, quitting is refused, because the edit cannot be saved while the whole
    // lyrics cannot be kept.
    EXPECT_FALSE(store->saveBeforeQuitting());
    EXPECT_EQ(files::readAll(folder.projectFile()), document) << "the file still holds the whole lyrics";
    EXPECT_EQ(folderNames(), before) << "no part of a copy is left";

    // Room again: the retry keeps them, then saves.
    limit.lift();
    ASSERT_TRUE(waitUntil([&] {
        return store->lastError() == PipelineError::keptLyricsMessage("lyrics-original.txt");
    }, 60000)) << store->lastError().value_or("no banner");
    EXPECT_EQ(files::readAll(folder.root() / "lyrics-original.txt"), stored.rawLyrics);
    const Project saved = decodeProjectDocument(files::readAll(folder.projectFile()));
    EXPECT_EQ(saved.title, "Edited");
    EXPECT_EQ(saved.rawLyrics, store->project().rawLyrics);
}

TEST_F(StoreCore, CloudStepsReadTheKeyAtEachOperation)
{
    auto store = h.make();
    // With no key stored, creating the client succeeds; the missing key is reported as FalError
    // when the first request is sent.
    EXPECT_THROW(store->makeFalClient().submit("workflows/x/y", json::Json::object(), {}), FalError)
        << "no key stored: the first request reports the missing key";
    // The key is set after the store started, and the next client uses it, so the key is read for
    // each operation rather than once at start-up.
    h.storedKey = kTestKey;
    const auto client = store->makeFalClient();
    EXPECT_EQ(client.transport().apiKey(), kTestKey);
    const auto submitted = client.submit("workflows/x/y", json::Json::object(), {});
    EXPECT_EQ(submitted.requestID, h.vendor.lastRequestID());
}

// Every read of the key may wait out a silent keyring's deadline, so an operation reads
// it once however many requests it sends: an upload, a job and a download; elements one
// after another; a batch of frames after its elements.
TEST_F(StoreCore, EachCloudOperationReadsTheKeyOnce)
{
    // Atomic because the loader is called on worker threads while the test resets and reads the
    // count on this one.
    std::atomic<int> reads = 0;
    h.keyLoader = [&] {
        ++reads;
        return std::optional<std::string>(kTestKey);
    };
    Project start = ProjectStore::defaultNewProject();
    CharacterReference character;
    character.name = "Ada";
    character.referenceImagePaths = {h.picture("ada.png")};
    start.characters = {character};
    StoryboardPlan plan;
    for (const char* id : {"kite", "lamp", "car"}) {
        PlanElement element;
        element.id = id;
        plan.elements.push_back(element);
    }
    start.plan = plan;
    // Twenty planned chunks without frames, so generating missing frames has twenty to make after
    // the three elements.
    for (int i = 1; i <= 20; ++i)
        start.chunks.push_back(plannedChunk(i));
    auto store = h.make(start);
    const auto song = h.song("song.wav", 1.0);
    ASSERT_FALSE(song.empty());

    struct Case {
        const char* name;
        std::function<void()> run;
        std::size_t framed = 0;
    };
    const Case cases[] = {
        {"a character's upload, job and download", [&] { store->processCharacter(character.id); }},
        {"three elements", [&] { store->renderElements(); }},
        {"three elements, then twenty frames", [&] { store->generateMissingFrames(); }, 20},
        {"the song's upload and its transcription",
         [&] {
             // Scripts the transcription reply that the song's job returns, so the call finishes
             // with a known transcript.
             h.vendor.scriptNextJob({{}, fakes::replies::timedTranscript({"a line"}, "a line")});
             EXPECT_EQ(store->transcribeForTiming(song, {}, {}).engineLabel, "fal.ai");
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from the same project, and waits for idle so work from the previous
        // case cannot read the key after reads is reset.
        store->setProject(start);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name;
        reads = 0;
        c.run();
        // Waits until no worker is active and no label remains, so every read this operation made
        // has been counted.
        ASSERT_TRUE(waitUntil([&] { return store->workers().activeCount() == 0 && !store->runningTask(); }, 60000))
            << c.name;
        EXPECT_FALSE(store->lastError()) << c.name << ": " << *store->lastError();
        // Exactly one read, however many uploads, jobs and downloads the operation sent.
        EXPECT_EQ(reads, 1) << c.name;
        EXPECT_EQ(store->project().framedCount(), c.framed) << c.name;
    }
}

// While an operation's reading of the key waits on the keyring, its label says so, as it
// says it waits in the vendor's queue; once the key came, the operation's own label is back.
TEST_F(StoreCore, AnOperationWaitingOnTheKeyringSaysSo)
{
    // A keyring whose reads block until the test releases them; the ten-minute deadline is far
    // longer than any test wait.
    fakes::HeldSecretStore keyring(std::chrono::minutes(10)); // only the test lets go
    keyring.memory.write(FalKeyStore::kService, FalKeyStore::kAccount, kTestKey);
    h.keyLoader = [&] { return FalKeyStore(keyring).loadKey(); };
    Project start = ProjectStore::defaultNewProject();
    CharacterReference ada;
    ada.name = "Ada";
    ada.referenceImagePaths = {h.picture("ada.png")};
    start.characters = {ada};
    start.audioPath = h.song("song.wav", 1.0).string();
    ASSERT_FALSE(start.audioPath.empty());
    start.transcript = {{Uuid::random(), "a line", 0.0, 1.0}};
    for (int i = 1; i <= 3; ++i)
        start.chunks.push_back(plannedChunk(i));
    start.chunks[0].frame = frameAt(h.picture("first.png"), h.vendor.defaultImageURL());
    auto store = h.make(start);
    // Releases the keyring and the vendor before destroying the store, so a failed assertion
    // cannot leave the destructor waiting on blocked workers.
    auto cleanup = qScopeGuard([&] {
        keyring.release();
        h.vendor.releaseAll();
        store.reset();
    });

    struct Case {
        const char* name;
        std::function<void(ProjectStore&)> run;
        // jobs is how many held vendor jobs to script: the frame batch sends two, one per chunk
        // that lacks a frame.
        std::optional<std::string> label; // once the key came, while the vendor holds the job
        int jobs = 1;
        std::function<void(Project&)> arrange = {};
    };
    const Case cases[] = {
        {"a frame batch", [](ProjectStore& s) { s.generateMissingFrames(); }, "Generating 2 frames", 2},
        {"one frame", [&](ProjectStore& s) { s.generateFrame(start.chunks[1].id); }, "Generating frame 2"},
        {"an element run", [](ProjectStore& s) { s.renderElements(); }, "Rendering element 1/1: kite", 1,
         [](Project& p) {
             PlanElement kite;
             kite.id = "kite";
             p.plan = StoryboardPlan{};
             p.plan->elements = {kite};
         }},
        {"a character", [&](ProjectStore& s) { s.processCharacter(ada.id); }, "Processing character"},
        {"planning", [](ProjectStore& s) { s.planStoryboard(); }, "Planning storyboard"},
        {"a frame edit", [&](ProjectStore& s) { s.editFrame(start.chunks[0].id, "make it night"); }, "Editing frame 1"},
        // The background run fills only an empty label, and waits in no queue here.
        {"timing", [&](ProjectStore& s) { s.startTiming(start.audioPath); }, std::nullopt},
    };
    const std::optional<std::string> waiting = "Waiting for the system keyring\u2026";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = start;
        if (c.arrange)
            c.arrange(project);
        // Released while the project is set and the store goes idle, so no leftover read from the
        // previous case stays blocked.
        keyring.release();
        store->setProject(project);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        for (int i = 0; i < c.jobs; ++i)
            h.vendor.scriptNextJob({{}, std::nullopt, true});
        // Counting status requests now lets the test tell when this case's job has reached the
        // vendor.
        const std::size_t polled = h.vendor.requests(fakes::Route::status).size();
        // Holding the keyring from here on makes the operation's single key read block.
        keyring.hold();

        c.run(*store);
        ASSERT_TRUE(waitUntil([&] { return store->runningTask() == waiting; }, 60000))
            << store->runningTask().value_or("no label");
        // keyring.waiting() above zero confirms the label comes from a read that is actually
        // blocked.
        EXPECT_GT(keyring.waiting(), 0);

        keyring.release();
        // A new status poll shows the key arrived and the job reached the vendor.
        ASSERT_TRUE(waitUntil([&] { return h.vendor.requests(fakes::Route::status).size() > polled; }, 60000));
        // Delivers the label updates the worker sent before it reached the vendor, so the label
        // checked is the operation's own.
        QCoreApplication::processEvents(); // what the worker said before it went to the vendor
        EXPECT_EQ(store->runningTask(), c.label);
        h.vendor.releaseAll();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    }
}

TEST_F(StoreCore, PlainSettingSettersStoreNothingAndTheUpdatesStore)
{
    auto store = h.make();
    // A bound text field writes every keystroke through the property.
    for (const char* typed : {"h", "ht", "https://relay.example.org/r/"}) {
        // Qt's property system calls the plain setter, just as a bound text field would on each
        // keystroke.
        ASSERT_TRUE(store->setProperty("proxyBaseURL", QString::fromUtf8(typed)));
        EXPECT_EQ(store->proxyBaseURL(), typed) << "a keystroke is kept as typed";
    }
    store->setProperty("generationModel", QStringLiteral(" custom/model"));
    store->setProperty("editWorkflow", QStringLiteral("workflows/me/edit"));
    EXPECT_EQ(store->generationModel(), " custom/model");
    EXPECT_EQ(store->editWorkflow(), "workflows/me/edit");
    // None of the three values is stored by the plain setters, not even after several writes.
    for (const char* key : {"proxyBaseURL", "generationModel", "editWorkflow"})
        EXPECT_FALSE(h.settings.string(key)) << key << " is saved only through an update";

    // The update methods store the values; only the relay address is normalised, losing its
    // trailing slash.
    store->updateProxyBaseURL(store->proxyBaseURL());
    // The text variants are called by name through Qt's meta-object system, the way the UI calls
    // them.
    QMetaObject::invokeMethod(store.get(), "updateGenerationModelText", Q_ARG(QString, store->generationModelText()));
    QMetaObject::invokeMethod(store.get(), "updateEditWorkflowText", Q_ARG(QString, store->editWorkflowText()));
    EXPECT_EQ(store->proxyBaseURL(), "https://relay.example.org/r");
    EXPECT_EQ(h.settings.string("proxyBaseURL"), std::string("https://relay.example.org/r"));
    EXPECT_EQ(h.settings.string("generationModel"), std::string(" custom/model"));
    EXPECT_EQ(h.settings.string("editWorkflow"), std::string("workflows/me/edit"));
}

namespace {

// Makes a project's "project.json" unwritable, even for root: a folder in its place.
void blockProjectFile(const std::filesystem::path& file)
{
    // A directory in the document's place cannot be opened as a file. The entry inside keeps a
    // non-recursive remove from deleting it.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "in the way");
}

void unblockProjectFile(const std::filesystem::path& file)
{
    // remove_all deletes the blocking directory and its entry, leaving no document there at all.
    std::filesystem::remove_all(file);
}

const std::optional<std::string> kBlockedSave("Couldn't save the project: Is a directory.");

// Once the open project's `file` is written, blocks it and edits the project: true once
// the failed autosave is the banner.
bool failToSaveAnEdit(ProjectStore& store, const std::filesystem::path& file)
{
    // Blocks only after the document has been written once, so the block replaces a real file.
    if (!waitUntil([&] { return std::filesystem::exists(file); }, 60000))
        return false;
    blockProjectFile(file);
    store.editProject([](Project& p) { p.title = "Edited"; });
    return waitUntil([&] { return store.lastError() == kBlockedSave; }, 60000);
}

} // namespace

// Each case leaves the open project in a different way; all must refuse to leave while an edit
// cannot be saved.
TEST_F(StoreCore, ASwitchThatCannotSaveTheEditsDoesNotHappen)
{
    Project other = ProjectStore::defaultNewProject();
    other.title = "Other";
    ProjectLibrary(h.projectsRoot(), h.settings).save(other);

    struct Case {
        const char* name;
        std::function<void(ProjectStore&)> leave;
    };
    const Case cases[] = {
        {"new project", [](ProjectStore& s) { s.newProject(); }},
        {"reset", [](ProjectStore& s) { s.resetProject(); }},
        {"open another", [&](ProjectStore& s) { s.openProject(other.id); }},
    };
    for (const auto& c : cases) {
        Project open = ProjectStore::defaultNewProject();
        open.title = "Open";
        auto store = h.make(open);
        const auto file = MediaLibrary(open.id, h.projectsRoot()).projectFile();
        // Writes the project now, so it starts fully saved with its document on disk.
        store->flushAutosave();
        ASSERT_TRUE(std::filesystem::exists(file)) << c.name;

        // Nothing unsaved: a project whose folder cannot be written can still be left.
        blockProjectFile(file);
        c.leave(*store);
        EXPECT_NE(store->project().id, open.id) << c.name;
        // The document's place holds a directory now, so opening fails and a different project
        // stays open.
        store->openProject(open.id); // unreadable now
        EXPECT_NE(store->project().id, open.id) << c.name;
        unblockProjectFile(file);
        // Unblocking removed the document, so it is saved again before it is opened.
        ProjectLibrary(h.projectsRoot(), h.settings).save(open);
        store->openProject(open.id);
        ASSERT_EQ(store->project().id, open.id) << c.name;

        // An edit that cannot be written keeps the project open and says why.
        blockProjectFile(file);
        // This edit's autosave cannot write; leaving now would lose it, so the switch must not
        // happen.
        store->editProject([](Project& p) { p.title = "Edited"; });
        c.leave(*store);
        EXPECT_EQ(store->project().id, open.id) << c.name;
        EXPECT_EQ(store->project().title, "Edited") << c.name;
        ASSERT_TRUE(store->lastError()) << c.name;
        EXPECT_EQ(*store->lastError(),
                  "Couldn't save the project: Is a directory. It stays open so your latest changes are not lost.")
            << c.name;

        // Once the folder takes writes again, the switch saves the edit and goes.
        unblockProjectFile(file);
        // With the path free, the same action saves the edit first and then switches.
        c.leave(*store);
        EXPECT_NE(store->project().id, open.id) << c.name;
        const auto saved = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(open.id);
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved->title, "Edited") << c.name;
        store.reset();
        // Removes this case's folder, so each case starts with only its own project and the Other
        // one in the projects root.
        std::filesystem::remove_all(MediaLibrary(open.id, h.projectsRoot()).root());
    }
}

TEST_F(StoreCore, AFailedAutosaveWaitsAndQuittingRetriesIt)
{
    h.autosaveDelay = std::chrono::milliseconds(50);
    Project open = ProjectStore::defaultNewProject();
    auto store = h.make(open);
    const auto file = MediaLibrary(open.id, h.projectsRoot()).projectFile();
    // Ends with a blocked document, an unsaved edit, and the failed-save banner showing.
    ASSERT_TRUE(failToSaveAnEdit(*store, file));

    // Quitting while it still fails: the window stays, once.
    EXPECT_FALSE(store->saveBeforeQuitting());
    EXPECT_EQ(*store->lastError(),
              "Couldn't save the project: Is a directory. Close the window again to quit without your latest changes.");
    // Asked again with no newer edit, quitting is allowed.
    EXPECT_TRUE(store->saveBeforeQuitting()) << "asked again, it lets go";
    store->editProject([](Project& p) { p.title = "Edited again"; });
    // A newer edit resets that, so the next request to quit is refused again.
    EXPECT_FALSE(store->saveBeforeQuitting()) << "a newer edit warns again";

    // The folder takes writes again: quitting writes what waited.
    unblockProjectFile(file);
    // flushAutosave writes the waiting edit now that the path is free, after which quitting is
    // allowed.
    store->flushAutosave();
    const auto saved = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(open.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Edited again");
    EXPECT_TRUE(store->saveBeforeQuitting());
}

// A failed save keeps trying on its own and keeps saying so: the banner outlives what
// clears other banners, comes back at the next failed try after a dismissal, and goes
// once a save lands, with no further edit.
TEST_F(StoreCore, AFailedSaveIsRetriedOnATimerAndItsBannerStaysUntilASaveLands)
{
    h.autosaveDelay = std::chrono::milliseconds(50);
    h.saveRetryDelay = std::chrono::milliseconds(100);
    Project open = ProjectStore::defaultNewProject();
    auto store = h.make(open);
    const auto file = MediaLibrary(open.id, h.projectsRoot()).projectFile();
    ASSERT_TRUE(failToSaveAnEdit(*store, file));
    const auto failure = kBlockedSave;

    // A stage change clears other banners but keeps this one while the edit stays unsaved.
    store->setSelectedStage(PipelineStage::timing);
    EXPECT_EQ(store->lastError(), failure) << "a stage change keeps the banner while the edit is unsaved";
    // Another error may take the banner for a while; clearing it brings the failed-save message
    // back.
    store->setLastError("The planner failed.");
    store->setLastError(std::nullopt);
    EXPECT_EQ(store->lastError(), failure) << "clearing a later error brings the failed save back";

    // Dismissing hides the banner only until the next timed retry fails again.
    store->dismissLastError();
    EXPECT_FALSE(store->lastError());
    ASSERT_TRUE(waitUntil([&] { return store->lastError() == failure; }, 60000)) << "no try of its own";

    // The folder takes writes again: a try lands without a further edit.
    unblockProjectFile(file);
    // The timed retry saves with no further edit, and its success clears the banner.
    ASSERT_TRUE(waitUntil([&] { return !store->lastError(); }, 60000)) << "the banner outlived the save";
    const auto saved = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(open.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Edited");
    store->setSelectedStage(PipelineStage::intake);
    EXPECT_FALSE(store->lastError());
}

TEST_F(StoreCore, ACopiedProjectFolderIsAProjectOfItsOwn)
{
    Project original = ProjectStore::defaultNewProject();
    original.title = "Original";
    ProjectLibrary(h.projectsRoot(), h.settings).save(original);
    // The user copies the folder under another id: two folders, one id inside.
    const Uuid copyID = Uuid::random();
    const auto originalFolder = MediaLibrary(original.id, h.projectsRoot()).root();
    const auto copyFolder = MediaLibrary(copyID, h.projectsRoot()).root();
    // The copy's project.json still holds the original's id, so two folders carry one id inside.
    std::filesystem::copy(originalFolder, copyFolder, std::filesystem::copy_options::recursive);

    auto store = h.make(ProjectStore::defaultNewProject());
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    // Each folder is listed under its own folder id, not under the id inside its document.
    ASSERT_EQ(store->savedProjects().size(), 2u);
    std::set<Uuid> listed;
    for (const auto& ref : store->savedProjects())
        listed.insert(ref.id);
    EXPECT_EQ(listed, (std::set<Uuid>{original.id, copyID})) << "each folder listed once, under its own id";

    store->openProject(copyID);
    ASSERT_EQ(store->project().id, copyID) << "the copy opens";
    EXPECT_FALSE(store->lastError());
    store->editProject([](Project& p) { p.title = "Copy"; });
    store->flushAutosave();

    // Each folder keeps its own project.
    const ProjectLibrary library(h.projectsRoot(), h.settings);
    EXPECT_EQ(library.loadProject(original.id)->title, "Original");
    EXPECT_EQ(library.loadProject(copyID)->title, "Copy");
    // Saving the copy rewrote its document with the copy's folder id, while the original kept its
    // own.
    EXPECT_EQ(json::parse(files::readAll(copyFolder / "project.json"))["id"].get<std::string>(), copyID.text());
}

TEST_F(StoreCore, ADamagedLastProjectStaysListedAndIsNeverOverwritten)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
        std::string reason;
    };
    const Case cases[] = {
        {"cut short", [](const auto& file) { std::ofstream(file, std::ios::trunc) << "{\"title\": \"Night"; },
         "its file is damaged"},
        {"larger than any project",
         [](const auto& file) { std::filesystem::resize_file(file, kMaxProjectFileBytes + 1); },
         "its file is larger than 64 MB"},
    };
    for (const auto& c : cases) {
        // A fresh harness per case gives each case its own projects folder and settings.
        StoreHarness fresh;
        // Saved only when the test says so: the list read on a worker must not race the
        // project that opened instead into the folder.
        fresh.autosaveDelay = std::chrono::hours(1);
        Project last = ProjectStore::defaultNewProject();
        last.title = "Night Drive";
        ProjectLibrary(fresh.projectsRoot(), fresh.settings).save(last);
        const auto file = MediaLibrary(last.id, fresh.projectsRoot()).projectFile();
        // Damages the document that lastProjectID points to, so start-up opens something else.
        c.damage(file);
        // The damaged bytes are recorded so the test can show later saves never touch them.
        const std::string damaged = files::readAll(file);

        auto store = fresh.make();
        EXPECT_NE(store->project().id, last.id) << c.name;
        // The banner gives the reason and says the project stays in the Open Project menu,
        // untouched.
        EXPECT_EQ(store->lastError(), std::optional<std::string>("Could not open your last project \u2014 " + c.reason
                                                                 + ". It stays in File \u25B8 Open Project, untouched."))
            << c.name;
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        // The damaged project is listed with its reason instead of being hidden.
        ASSERT_EQ(store->savedProjects().size(), 1u) << c.name << ": the damaged project is listed, not hidden";
        EXPECT_EQ(store->savedProjects()[0].id, last.id) << c.name;
        EXPECT_EQ(store->savedProjects()[0].damage, std::optional<std::string>(c.reason)) << c.name;

        // Opening it says what is wrong with it, not that it may be missing.
        store->openProject(last.id);
        EXPECT_EQ(store->lastError(), std::optional<std::string>("Could not open that project \u2014 " + c.reason + "."))
            << c.name;
        EXPECT_NE(store->project().id, last.id) << c.name;

        // Saving the project that opened instead never touches the damaged file.
        store->flushAutosave();
        // The project that opened instead is saved and becomes lastProjectID, while the damaged
        // file keeps its exact bytes.
        ASSERT_TRUE(waitUntil([&] { return fresh.settings.string("lastProjectID") == store->project().id.text(); }))
            << c.name;
        EXPECT_EQ(files::readAll(file), damaged) << c.name;
        store->refreshSavedProjects();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        // After a refresh both are listed: the saved replacement and the damaged project.
        EXPECT_EQ(store->savedProjects().size(), 2u) << c.name;
    }
}

TEST_F(StoreCore, AutosaveWritesOffTheWindowsThreadInOrderAndQuitWaitsForIt)
{
    // A writer the test can hold: while it is held, no file can be written.
    ProjectWriter writer;
    // The harness hands this writer to the store, so the test controls when writes run.
    h.writer = &writer;
    h.autosaveDelay = std::chrono::milliseconds(10);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    // The first task signals that it has started and then blocks until released, so every later
    // write queues behind it.
    writer.submit([released, &holding] {
        holding.set_value();
        released.wait();
    });
    // Waits until the blocking task is running, so the writer is busy before the store submits
    // anything.
    held.wait(); // the writer is busy with the hold, so what comes next queues behind it

    Project open = ProjectStore::defaultNewProject();
    auto store = h.make(open);
    const auto file = MediaLibrary(open.id, h.projectsRoot()).projectFile();
    QSignalSpy saves(store.get(), &ProjectStore::projectSaved);

    // The autosave is handed over while the writer is held: the window's thread
    // (this one) goes on with edits instead of waiting for the disk.
    store->editProject([](Project& p) { p.title = "First"; });
    // One autosave is queued while the writer is blocked; the edit returned without waiting for
    // the disk.
    ASSERT_TRUE(waitUntil([&] { return writer.waiting() == 1; }, 60000)) << "the autosave was never handed over";
    for (const char* title : {"Second", "Third"}) {
        store->editProject([title](Project& p) { p.title = title; });
        // Even if the quiet period passes between edits, the queue still holds one write, because
        // one write at a time waits.
        spin(30); // the quiet period may pass: one write at a time still waits
    }
    EXPECT_EQ(writer.waiting(), 1);
    // Nothing reached the disk and no save was signalled, though the open project already holds
    // the latest edit.
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written while the writer is held";
    EXPECT_EQ(saves.count(), 0);
    EXPECT_EQ(store->project().title, "Third");

    // Released, the writes land in order: the newest edit is what stays on disk.
    release.set_value();
    // Once released, writes run in order, so the newest edit is what ends up on disk.
    ASSERT_TRUE(waitUntil([&] {
        const auto saved = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(open.id);
        return saved && saved->title == "Third";
    }, 60000));
    EXPECT_EQ(h.settings.string("lastProjectID"), open.id.text());

    // Quitting while a write is held waits for it, then writes what came after.
    std::promise<void> releaseAgain;
    // Blocks the writer again, so the next save must queue behind this task.
    writer.submit([held = releaseAgain.get_future().share()] { held.wait(); });
    store->editProject([](Project& p) { p.title = "Last words"; });
    // Another thread releases the block, so flushAutosave can finish waiting and then write the
    // last edit.
    std::jthread releaser([&] { releaseAgain.set_value(); });
    // flushAutosave waits for the blocked task and then writes the pending edit before returning.
    store->flushAutosave();
    const auto saved = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(open.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, "Last words");
    // With every edit on disk, quitting is allowed without warning.
    EXPECT_TRUE(store->saveBeforeQuitting());
}

TEST_F(StoreCore, WritesLeftByAKilledSaveGoWhenTheProjectOpens)
{
    Project last = ProjectStore::defaultNewProject();
    Project other = ProjectStore::defaultNewProject();
    const ProjectLibrary library(h.projectsRoot(), h.settings);
    library.save(other);
    library.save(last);
    // What a save killed midway leaves: a temporary beside the document, from a past run.
    auto leftover = [&](const Project& p) {
        // A hidden temporary named after the document, as a save killed midway would leave it.
        const auto path = MediaLibrary(p.id, h.projectsRoot()).root() / (".project.json." + Uuid::random().text() + ".tmp");
        std::ofstream(path) << "half a document";
        // Its time is set an hour back, so it looks like a file from an earlier run.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        return path;
    };
    const auto atStart = leftover(last);
    const auto atOpen = leftover(other);
    // A user's own file with a .tmp ending but not the temporary naming pattern; it must survive.
    const auto userFile = MediaLibrary(other.id, h.projectsRoot()).root() / "notes.tmp";
    std::ofstream(userFile) << "mine";

    auto store = h.make(); // opens the last project
    ASSERT_EQ(store->project().id, last.id);
    EXPECT_FALSE(std::filesystem::exists(atStart)) << "opened at start";
    // Temporaries in a folder are removed only when that project opens.
    EXPECT_TRUE(std::filesystem::exists(atOpen)) << "a project not opened is left alone";
    store->openProject(other.id);
    ASSERT_EQ(store->project().id, other.id);
    EXPECT_FALSE(std::filesystem::exists(atOpen)) << "opened from the menu";
    // Only files with the store's own temporary naming pattern are removed; the user's file stays.
    EXPECT_TRUE(std::filesystem::exists(userFile)) << "only our own temporary names go";
}
