/*
 * Exercises the project store's storyboard planning and plan import, using gtest fixtures built on
 * StoreHarness, a fake vendor and in-memory clipboards. Planning tests script one fake workflow
 * reply, call planStoryboard and wait for the store to go idle. They then check the submitted
 * request body, the error banner and the project. Plan imports from text, clipboard or file finish
 * on a worker, so each call is followed by a wait for idle before asserting. The transcript,
 * duration and chunk-merge helpers are static and are tested without a store. Held-clipboard tests
 * check that a slow clipboard reading stalls neither the workers nor teardown, and that its answer
 * applies only to the newest import of the project that asked.
 */
#include "HeldClipboard.h"
#include "StoreHarness.h"

#include "fakes/VendorReplies.h"
#include "model/PipelineError.h"
#include "model/PlanLimits.h"

#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace vl;
using namespace vl::testing;

namespace {

constexpr const char* kPlanWorkflow = "workflows/brindlecove/lyric-video-planner-character";

// A planner answer with the storyboard one level down, as the workflow wraps it.
fakes::Reply plannerAnswer(const nlohmann::json& frames)
{
    // The motif "paper boats" is what the first test reads back from the stored plan, which proves
    // the wrapped answer was unpacked.
    return fakes::replies::workflowOutput({{"frames", frames}, {"motif", "paper boats"}, {"ideogramStylePreset", "JAZZY"}});
}

struct Planning : ::testing::Test {
    StoreHarness h;
    std::unique_ptr<ProjectStore> store;

    // The second segment ends at 183.5 s, which is what gives the first test its 184-second
    // duration. The character already has a processed picture on the fake vendor, so planning
    // should need no upload.
    void SetUp() override
    {
        // Set before the store is made from the harness.
        h.storedKey = kTestKey;
        Project project = ProjectStore::defaultNewProject();
        project.artist = "The Marker Kids";
        project.transcript = {{Uuid::random(), "hello", 12.04, 15.56}, {Uuid::random(), "goodbye", 170.0, 183.5}};
        project.characters = {processedCharacter(h.vendor.url("/media/mara.png"))};
        project.style.continuityNotes = "red jacket";
        store = h.make(project);
    }

    // The ASSERT only aborts this helper, but gtest still records the failure for the calling
    // test.
    void planAndWait()
    {
        store->planStoryboard();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    }
};

} // namespace

TEST_F(Planning, SendsTheTimedTranscriptLengthGuidanceAndCharacter)
{
    // The scripted reply holds a single frame, so exactly one chunk is expected after planning.
    h.vendor.scriptNextJob({{}, plannerAnswer({{{"chunkNumber", 1}, {"renderedText", "HI"}}}), false});
    store->setSelectedStage(PipelineStage::storyboard);
    planAndWait();

    const auto bodies = h.submitted(kPlanWorkflow);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["artist"], "The Marker Kids");
    // Rounded from the last segment's end: 183.5 becomes 184, matching the plannerDurationSeconds
    // case below.
    EXPECT_EQ(bodies[0]["duration_seconds"], "184") << "a whole number, as text";
    // Each segment is written as "[start-end] text" with one decimal, so 12.04 becomes 12.0 and
    // 15.56 becomes 15.6. Segments are joined by newlines with no trailing newline.
    EXPECT_EQ(bodies[0]["transcript"], "[12.0-15.6] hello\n[170.0-183.5] goodbye");
    // The continuity notes are used only because conceptPrompt is unset here. The next test sets
    // one and it takes over.
    EXPECT_EQ(bodies[0]["style_guidance"], "red jacket") << "no concept: the continuity notes";
    EXPECT_EQ(bodies[0]["image_urls"], nlohmann::json::array({h.vendor.url("/media/mara.png")}));
    EXPECT_TRUE(h.vendor.requests(fakes::Route::fileUpload).empty()) << "a processed picture needs no upload";

    EXPECT_FALSE(store->lastError());
    ASSERT_TRUE(store->project().plan);
    EXPECT_EQ(store->project().plan->motif, "paper boats");
    ASSERT_EQ(store->project().chunks.size(), 1u);
    EXPECT_EQ(store->project().chunks[0].renderedText, "HI");
    EXPECT_FALSE(store->project().planImported);
    EXPECT_EQ(store->selectedStage(), PipelineStage::storyboard) << "planning leaves the stage alone";
}

TEST_F(Planning, TheConceptWinsOverTheContinuityNotes)
{
    store->editProject([](Project& p) { p.conceptPrompt = " night swim "; });
    planAndWait();
    const auto bodies = h.submitted(kPlanWorkflow);
    ASSERT_EQ(bodies.size(), 1u);
    // The concept is sent verbatim, with its leading and trailing spaces kept.
    EXPECT_EQ(bodies[0]["style_guidance"], " night swim ");
}

TEST_F(Planning, PreconditionsFailBeforeAnythingIsSent)
{
    const std::string lyrics = "Add lyrics before planning the storyboard.";
    const std::string character = "Add a character with a reference image before planning \u2014 the plan is built around it.";
    CharacterReference bare;
    bare.name = "Nobody";
    // A copy of the bare character whose processed address is set but empty, which the store must
    // treat as having no picture.
    CharacterReference emptyProcessed = bare;
    emptyProcessed.processedImageURL = "";
    struct Case {
        const char* name;
        std::function<void(Project&)> change;
        std::string banner;
    };
    const Case cases[] = {
        {"lyrics but no timed transcript", [](Project& p) { p.rawLyrics = "la la"; p.transcript.clear(); }, lyrics},
        {"no character", [](Project& p) { p.characters.clear(); }, character},
        {"a character without pictures", [&](Project& p) { p.characters = {bare}; }, character},
        {"an empty processed address and no pictures", [&](Project& p) { p.characters = {emptyProcessed}; }, character},
    };
    // Each case edits the fixture project, tries to plan, and then restores the project. That way
    // one case's change cannot mask the next case's precondition.
    for (const auto& c : cases) {
        auto before = store->project();
        store->editProject(c.change);
        const auto planned = store->project();
        planAndWait();
        EXPECT_EQ(store->lastError(), std::optional<std::string>(c.banner)) << c.name;
        // Compared with the project just after the edit, so a refused plan must leave chunks
        // untouched.
        EXPECT_EQ(store->project().chunks, planned.chunks) << c.name;
        store->setProject(before);
    }
    // Checked once after all cases: no precondition failure may reach the vendor, so not even a
    // file upload is made.
    EXPECT_EQ(h.vendor.requestCount(), 0u);
}

TEST_F(Planning, AnAnswerWithoutChunksLeavesTheStoryboardAlone)
{
    store->editProject([](Project& p) { p.chunks = {plannedChunk(1)}; });
    const auto before = store->project();
    // The workflow output is a bare string rather than an object with frames. This must be refused
    // without clearing the existing chunk or plan.
    h.vendor.scriptNextJob({{}, fakes::replies::workflowOutput("no storyboard today"), false});
    planAndWait();
    EXPECT_EQ(store->lastError(),
              std::optional<std::string>("The planner returned no frames. Check the transcript and try again."));
    EXPECT_EQ(store->project().chunks, before.chunks);
    EXPECT_EQ(store->project().plan, before.plan);
}

TEST_F(Planning, APlannerAnswerBeyondThePlanBoundsIsRefused)
{
    store->editProject([](Project& p) { p.chunks = {plannedChunk(1)}; });
    const auto before = store->project();
    nlohmann::json frames = nlohmann::json::array();
    // Runs from 0 to kMaxPlanChunks inclusive, one frame past the cap: 2001 frames against the
    // 2000 named in the banner.
    for (std::size_t i = 0; i <= kMaxPlanChunks; ++i)
        frames.push_back({{"chunkNumber", i + 1}});
    h.vendor.scriptNextJob({{}, plannerAnswer(frames), false});
    planAndWait();
    EXPECT_EQ(store->lastError(), std::optional<std::string>("That plan has 2001 chunks; a plan may have at most 2000."));
    EXPECT_EQ(store->project().chunks, before.chunks);
    EXPECT_EQ(store->project().plan, before.plan);
}

TEST(PlannerInput, NumbersAreFiniteAndLocaleFree)
{
    // A desktop in a comma-decimal locale must still send full stops.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // When the locale is missing on the machine, the check still runs in the current locale. The
    // flag is printed with any failure to tell the two runs apart.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<TranscriptSegment> transcript = {
        {Uuid::random(), "a", 12.04, 15.56}, {Uuid::random(), "b", 0.05, 0.25}, {Uuid::random(), "", std::nan(""), inf}};
    // Expects 0.05 to print as 0.1 and 0.25 as 0.2. NaN and infinity both print as 0.0. An empty
    // text still keeps the "] " separator.
    EXPECT_EQ(ProjectStore::plannerTranscript(transcript), "[12.0-15.6] a\n[0.1-0.2] b\n[0.0-0.0] ") << german;
    std::setlocale(LC_NUMERIC, saved.c_str());

    struct Case {
        double duration;
        long long seconds;
    };
    // Durations round to the nearest whole second (184.49 gives 184). Non-finite values give 0,
    // and 1e300 is clamped to 1e15.
    const Case cases[] = {{183.5, 184}, {0, 0}, {184.49, 184}, {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {1e300, 1000000000000000}};
    for (const auto& c : cases)
        EXPECT_EQ(ProjectStore::plannerDurationSeconds(c.duration), c.seconds) << c.duration;
    EXPECT_EQ(ProjectStore::plannerTranscript({}), "");
}

TEST(PlanMerge, PicturesFollowTheirChunksByNumberThenByExcerpt)
{
    // Builds a current chunk whose frame, undo and redo entries are all named after the picture.
    // This makes it visible whether the whole picture history moved with the frame.
    auto framed = [](std::int64_t number, std::string excerpt, std::string picture) {
        StoryboardChunk chunk = plannedChunk(number, std::move(excerpt));
        chunk.undoStack = {frameAt(picture + "-old")};
        chunk.redoStack = {frameAt(picture + "-redo")};
        chunk.frame = frameAt(std::move(picture));
        return chunk;
    };
    auto picture = [](const StoryboardChunk& c) { return c.frame ? c.frame->localPath : std::string("-"); };

    struct Case {
        const char* name;
        std::vector<StoryboardChunk> current;
        std::vector<StoryboardChunk> parsed;
        std::vector<std::string> pictures;
    };
    // In the first case, chunks 1 and 2 match by number. Parsed chunk 7 has no numbered partner,
    // so it takes C through its excerpt "three".
    const Case cases[] = {
        {"by number, then a new number by its excerpt",
         {framed(1, "one", "A"), framed(2, "two", "B"), framed(3, "three", "C")},
         {plannedChunk(1, "x"), plannedChunk(2, "y"), plannedChunk(7, "three")},
         {"A", "B", "C"}},
        {"of two chunks with one number only the first lends",
         {framed(1, "one", "A"), framed(1, "uno", "B")},
         {plannedChunk(1, "uno")},
         {"A"}},
        {"a partner by number without a frame blocks the excerpt",
         {plannedChunk(1, "one"), framed(2, "same", "B")},
         {plannedChunk(1, "same")},
         {"-"}},
        {"no partner: nothing", {framed(1, "one", "A")}, {plannedChunk(4, "four")}, {"-"}},
    };
    for (const auto& c : cases) {
        const auto merged = ProjectStore::mergeChunks(c.current, c.parsed);
        std::vector<std::string> pictures;
        for (const auto& chunk : merged)
            pictures.push_back(picture(chunk));
        EXPECT_EQ(pictures, c.pictures) << c.name;
        // Whatever is borrowed, ids and excerpts come from the parsed chunk. A carried frame
        // brings exactly its one undo and one redo entry.
        for (std::size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].id, c.parsed[i].id) << c.name << ": the new chunk keeps its own id";
            EXPECT_EQ(merged[i].lyricExcerpt, c.parsed[i].lyricExcerpt) << c.name;
            if (merged[i].frame) {
                EXPECT_EQ(merged[i].undoStack.size(), 1u) << c.name;
                EXPECT_EQ(merged[i].redoStack.size(), 1u) << c.name;
            }
        }
    }
}

namespace {

struct PlanImport : ::testing::Test {
    StoreHarness h;
    // Built in the member initialiser, so h is already constructed when make runs.
    std::unique_ptr<ProjectStore> store = h.make(ProjectStore::defaultNewProject());

    // Imports are read and checked on a worker; waits until the result has landed.
    void settle() { ASSERT_TRUE(StoreHarness::waitForIdle(*store)); }

    // A store like `store` whose clipboard is `clipboard`.
    std::unique_ptr<ProjectStore> storeOver(Clipboard& clipboard)
    {
        // A copy of the harness context with only the clipboard swapped. The new store otherwise
        // shares the harness's folders and settings.
        StoreContext context = h.context();
        context.clipboard = &clipboard;
        return std::make_unique<ProjectStore>(ProjectStore::defaultNewProject(), PipelineServices{}, context);
    }
};

// Two frames: chunk 1 with the excerpt "one" and chunk 2 with no excerpt. The tests below expect
// two chunks and the motif "kites" whenever this plan lands.
const char* kPlan = R"({"frames": [{"chunkNumber": 1, "lyricExcerpt": "one"}, {"chunkNumber": 2}],
                        "motif": "kites"})";

} // namespace

TEST_F(PlanImport, FailuresNameTheirCauseAndChangeNothing)
{
    struct Case {
        const char* name;
        std::string text;
        std::string bannerStart;
    };
    // Only the start of each banner is compared, since parser messages may go on with more detail.
    const Case cases[] = {
        {"prose before the JSON", std::string("Here is the plan: ") + kPlan,
         "Could not read that plan JSON: expected a JSON value at line 1, column 1."},
        {"a JSON array", "[1, 2]", "That isn't a JSON object."},
        {"an empty chunk list", R"({"frames": []})", "The planner returned no frames. Check the transcript and try again."},
        {"bytes that are not UTF-8", "{\"motif\": \"\xff\"}", "The text could not be read."},
    };
    for (const auto& c : cases) {
        // The stage is moved away each time so the test can show that a failed import does not
        // switch to the frames stage.
        store->setSelectedStage(PipelineStage::intake);
        const auto before = store->project();
        store->applyPlanText(c.text);
        settle();
        ASSERT_TRUE(store->lastError()) << c.name;
        EXPECT_TRUE(store->lastError()->starts_with(c.bannerStart)) << c.name << ": " << *store->lastError();
        // The whole project is compared, not just the chunks, so a refused import may not touch
        // plan, flags or anything else.
        EXPECT_EQ(store->project(), before) << c.name;
        EXPECT_EQ(store->selectedStage(), PipelineStage::intake) << c.name;
    }
}

TEST_F(PlanImport, ASuccessfulImportOpensTheFramesStage)
{
    // The old chunk 2 has a picture. Chunk 2 of the imported plan has no excerpt, so it can only
    // get the picture by number.
    store->editProject([](Project& p) {
        p.chunks = {plannedChunk(2, "old two")};
        p.chunks[0].frame = frameAt("two.png");
    });
    // A successful import must clear a banner left from before.
    store->setLastError("old banner");
    store->applyPlan(kPlan);
    settle();
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->selectedStage(), PipelineStage::frames);
    const Project& p = store->project();
    EXPECT_TRUE(p.planImported);
    ASSERT_TRUE(p.plan);
    EXPECT_EQ(p.plan->motif, "kites");
    ASSERT_EQ(p.chunks.size(), 2u);
    // The new chunk 1 has no numbered partner, and its excerpt "one" matches nothing, so it gets
    // no frame.
    EXPECT_FALSE(p.chunks[0].frame);
    ASSERT_TRUE(p.chunks[1].frame) << "chunk 2 keeps its picture";
    EXPECT_EQ(p.chunks[1].frame->localPath, "two.png");
}

TEST_F(PlanImport, FromTheClipboard)
{
    const std::string empty = "The clipboard is empty \u2014 copy the plan JSON first.";
    struct Case {
        const char* name;
        std::optional<std::string> content;
        std::optional<std::string> bannerStart;
    };
    // A missing text and an empty text give the same banner. A single space is not empty, so it
    // goes on to parsing and fails there. Text one byte over kMaxPlanBytes is refused by size
    // first.
    const Case cases[] = {
        {"no text", std::nullopt, empty},
        {"empty text", std::string(), empty},
        {"a single space goes to the import", std::string(" "), std::string("Could not read that plan JSON: ")},
        {"more than a plan may hold", std::string(kMaxPlanBytes + 1, ' '),
         std::string("That plan is larger than 8 MB.")},
        {"a plan", std::string(kPlan), std::nullopt},
    };
    for (const auto& c : cases) {
        h.clipboard.setText(c.content);
        store->setLastError(std::nullopt);
        store->importPlanFromClipboard();
        settle();
        if (c.bannerStart) {
            ASSERT_TRUE(store->lastError()) << c.name;
            EXPECT_TRUE(store->lastError()->starts_with(*c.bannerStart)) << c.name << ": " << *store->lastError();
        } else {
            EXPECT_FALSE(store->lastError()) << c.name;
            EXPECT_EQ(store->project().chunks.size(), 2u) << c.name;
        }
    }

    // With no clipboard at all, the banner is read right after the call without waiting for idle.
    // So this failure has to be reported before importPlanFromClipboard returns.
    StoreContext noClipboard = h.context();
    noClipboard.clipboard = nullptr;
    ProjectStore bare(ProjectStore::defaultNewProject(), {}, noClipboard);
    bare.importPlanFromClipboard();
    EXPECT_EQ(bare.lastError(), std::optional<std::string>(empty));
}

// While the program holding the clipboard keeps its answer, the store's own work goes
// on; once it answers, the plan goes in only where and when it was asked for.
TEST_F(PlanImport, AClipboardAnswerCountsOnlyForTheNewestImportOfItsProject)
{
    const auto otherPlan = h.folder.path() / "other.json";
    // The file plan has one chunk and the motif "boats", so the final chunk count and motif show
    // which import won.
    std::ofstream(otherPlan) << R"({"frames": [{"chunkNumber": 1}], "motif": "boats"})";
    struct Case {
        const char* name;
        std::function<void(ProjectStore&)> meanwhile; // while the first reading is held
        std::optional<std::string> motif;             // of the open project's plan, at the end
        bool inAskingProject;                         // the clipboard's plan went into the project it was asked in
        int readings = 1;                             // of the clipboard, in all
    };
    // After "a new project", the late answer lands nowhere: the new project has no plan and opens
    // at intake. Asking again in the new project brings "kites" there instead. A file import made
    // while the reading is held wins over it.
    const Case cases[] = {
        {"nothing", [](ProjectStore&) {}, "kites", true},
        {"asked again", [](ProjectStore& s) { s.importPlanFromClipboard(); }, "kites", true, 2},
        {"a new project", [](ProjectStore& s) { s.newProject(); }, std::nullopt, false},
        {"a new project, asked there again",
         [](ProjectStore& s) {
             s.newProject();
             s.importPlanFromClipboard();
         },
         "kites", false, 2},
        {"a plan from a file", [&](ProjectStore& s) { s.importPlanFromFile(otherPlan.string()); }, "boats", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clipboard and store per case, so a reading still held from one case cannot leak
        // into the next.
        HeldClipboard held;
        held.memory.setText(kPlan);
        auto s = storeOver(held);
        ASSERT_TRUE(StoreHarness::waitForIdle(*s));
        s->setSelectedStage(PipelineStage::storyboard);
        const Uuid asking = s->project().id;
        s->importPlanFromClipboard();
        // Waits until the clipboard is actually holding the reading, so the case's action really
        // happens during it.
        ASSERT_TRUE(waitUntil([&] { return held.held() == 1; }));
        c.meanwhile(*s);
        // Far below the held reading's own end: only a reading off the workers lets them rest.
        EXPECT_TRUE(waitUntil([&] { return s->workers().activeCount() == 0; }, 30000))
            << "the store's workers wait for the clipboard";

        // Even when the case asks again, the second reading must not start while the first is
        // held.
        EXPECT_EQ(held.started(), 1) << "one reading at a time";

        held.release();
        if (c.readings == 2) {
            // Asked again meanwhile: read afresh once the first reading has ended.
            ASSERT_TRUE(waitUntil([&] { return held.started() == 2 && held.held() == 1; }));
            held.release();
        }
        ASSERT_TRUE(StoreHarness::waitForIdle(*s));
        EXPECT_EQ(held.started(), c.readings);
        EXPECT_EQ(held.held(), 0);
        EXPECT_FALSE(s->lastError());
        const Project& open = s->project();
        // The expected stage is frames whenever any plan went in. Otherwise it stays at storyboard
        // in the asking project, or is intake in a new one.
        EXPECT_EQ(open.plan ? std::optional<std::string>(open.plan->motif) : std::nullopt, c.motif);
        EXPECT_EQ(open.planImported, c.motif.has_value());
        EXPECT_EQ(s->selectedStage(), c.motif ? PipelineStage::frames
                                              : (open.id == asking ? PipelineStage::storyboard : PipelineStage::intake));
        if (open.id != asking) {
            // The asking project is no longer open, so it is saved first and then loaded from disk
            // to confirm that the late answer did not write into it.
            s->flushAutosave();
            const auto left = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(asking);
            ASSERT_TRUE(left);
            EXPECT_FALSE(left->plan) << "the project it was asked in";
            EXPECT_TRUE(left->chunks.empty());
        } else {
            // Two chunks mean kPlan from the clipboard landed. One chunk means the file's plan
            // replaced it.
            EXPECT_EQ(open.chunks.size(), c.inAskingProject ? 2u : 1u);
        }
    }
}

// The store goes while the program holding the clipboard keeps a plan's reading waiting:
// it goes at once, and the late answer lands nowhere.
TEST_F(PlanImport, TeardownNeverWaitsForAClipboardReading)
{
    HeldClipboard held;
    held.memory.setText(kPlan);
    auto s = storeOver(held);
    s->importPlanFromClipboard();
    ASSERT_TRUE(waitUntil([&] { return held.held() == 1; }));

    // The reading is still held while the store is destroyed, so the teardown can only finish
    // promptly if it does not wait for it.
    EXPECT_TRUE(endsWithoutWaitingForTheReading(held, [&] { s.reset(); }))
        << "the teardown waited for the reading";
    EXPECT_EQ(held.held(), 1);

    // The reading is let go only after the store is gone, so its answer arrives with no store to
    // receive it.
    held.release();
    ASSERT_TRUE(waitUntil([&] { return held.held() == 0; }));
    // Runs any queued Qt events now, while the test's objects are still alive, so a delivery for
    // the late answer happens inside the test.
    QCoreApplication::processEvents();
}

TEST_F(PlanImport, FromAFile)
{
    const auto file = h.folder.path() / "plan.json";
    std::ofstream(file) << kPlan;
    store->importPlanFromFile(file.string());
    settle();
    EXPECT_FALSE(store->lastError());
    EXPECT_EQ(store->project().chunks.size(), 2u);

    // An empty path is treated as a cancelled choice: no banner and no change.
    store->importPlanFromFile(""); // the picker was cancelled
    settle();
    EXPECT_FALSE(store->lastError());

    store->importPlanFromFile((h.folder.path() / "missing.json").string());
    settle();
    ASSERT_TRUE(store->lastError());
    EXPECT_TRUE(store->lastError()->starts_with("Could not read that file: ")) << *store->lastError();
    // The failed read keeps the two chunks from the first import.
    EXPECT_EQ(store->project().chunks.size(), 2u);
}

TEST_F(PlanImport, OnlyAPlainFileUnderTheCapIsRead)
{
    // Each of these once froze the window: a FIFO for good, a device or a huge file
    // while it was read whole. Each is refused before a byte is read, and says why.
    const auto folder = h.folder.path() / "plans";
    // A folder named like a plan file, so the name alone cannot let it through.
    std::filesystem::create_directories(folder / "a folder.json");
    const auto fifo = folder / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = folder / "huge.json";
    std::ofstream(huge) << "{}";
    // One byte over the cap, so the size check alone must refuse it.
    std::filesystem::resize_file(huge, kMaxPlanBytes + 1); // sparse: nothing is written

    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string banner;
    };
    const Case cases[] = {
        {"a folder", folder / "a folder.json", "Could not read that file: it is a folder."},
        {"a FIFO", fifo, "Could not read that file: it is not a plain file."},
        {"an endless device", "/dev/zero", "Could not read that file: it is not a plain file."},
        {"a file over the cap", huge, "Could not read that file: it is larger than 8 MB."},
        {"a missing file", folder / "missing.json", "Could not read that file: No such file or directory."},
    };
    // The banner is cleared before each case so a leftover message cannot satisfy the next
    // expectation.
    for (const auto& c : cases) {
        store->setLastError(std::nullopt);
        const auto before = store->project();
        store->importPlanFromFile(c.file.string());
        settle();
        EXPECT_EQ(store->lastError(), std::optional<std::string>(c.banner)) << c.name;
        EXPECT_EQ(store->project(), before) << c.name;
    }
}

TEST_F(PlanImport, APlanBeyondItsBoundsNeverReachesTheProject)
{
    // A one-second song: times are checked against its real length.
    const auto song = h.song("song.wav", 1.0);
    ASSERT_FALSE(song.empty());
    store->editProject([&](Project& p) { p.audioPath = song.string(); });

    // Builds count chunks, each running from 0 to the given end time.
    auto chunks = [](std::size_t count, double end) {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i)
            list.push_back({{"chunkNumber", i + 1}, {"startTime", 0}, {"endTime", end}});
        return list;
    };
    struct Case {
        const char* name;
        nlohmann::json plan;
        std::optional<std::string> banner; // none: accepted
    };
    // An end of 1 s plus kPlanTimeSlackSeconds sits exactly at the limit and is accepted. 1e308
    // and -2 fall outside 0 to 1 s, and the banner names the offending chunk number.
    const Case cases[] = {
        {"times within the song and its slack", {{"frames", chunks(3, 1.0 + kPlanTimeSlackSeconds)}}, std::nullopt},
        {"a time far past the song", {{"frames", chunks(1, 1e308)}},
         "That plan's chunk 1 is timed at 1e+308 s, outside the song (0 to 1 s)."},
        {"a negative time", {{"frames", {{{"chunkNumber", 4}, {"startTime", -2}}}}},
         "That plan's chunk 4 is timed at -2 s, outside the song (0 to 1 s)."},
        {"too many chunks", {{"frames", chunks(kMaxPlanChunks + 1, 0.5)}},
         "That plan has 2001 chunks; a plan may have at most 2000."},
        {"a text too long", {{"frames", {{{"chunkNumber", 2}, {"imagePrompt", std::string(kMaxPlanTextBytes + 1, 'a')}}}}},
         "That plan's chunk 2 image prompt is longer than 8192 bytes."},
    };
    for (const auto& c : cases) {
        // Chunks and plan are cleared before each case, so after it the chunk list is non-empty
        // only if that plan was accepted.
        store->editProject([](Project& p) { p.chunks.clear(); p.plan.reset(); });
        store->setLastError(std::nullopt);
        store->applyPlan(c.plan.dump());
        settle();
        // Compared as optionals, so an accepted plan must leave no banner at all.
        EXPECT_EQ(store->lastError(), c.banner) << c.name;
        EXPECT_EQ(store->project().chunks.empty(), c.banner.has_value()) << c.name;
    }

    // Text beyond the cap is refused before it is parsed at all.
    store->applyPlanText(std::string(kMaxPlanBytes + 1, ' '));
    settle();
    EXPECT_EQ(store->lastError(), std::optional<std::string>("That plan is larger than 8 MB."));
}
