/*
 * Exercises frame generation in the project store against a fake generation vendor: each test
 * builds a project through the harness, starts one frame or a batch of missing frames, waits for
 * the store to go idle, and then checks the submitted request bodies, the banner in lastError, the
 * task label and progress, and the frames on disk. Jobs scripted with a true last field stay open
 * until the test releases them by request id or all at once, which is how the tests decide when
 * completions happen. makeStore must run before `store` is used, and tests that build several
 * stores reset the old one first.
 */
#include "StoreHarness.h"

#include "cloud/FalCredentialError.h"
#include "cloud/FalError.h"
#include "cloud/FalKeyStore.h"
#include "fakes/HeldSecretStore.h"
#include "fakes/VendorReplies.h"
#include "model/MediaLibrary.h"
#include "model/PipelineError.h"
#include "pipeline/FramePrompt.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>

using namespace vl;
using namespace vl::testing;

namespace {

// Workflow path that h.submitted filters on, so the body checks below read only frame requests.
constexpr const char* kFrameWorkflow = "workflows/brindlecove/lyric-video-frames-character";

// Shared fixture; `store` stays null until makeStore runs.
struct Frames : ::testing::Test {
    StoreHarness h;
    std::unique_ptr<ProjectStore> store;

    // Every test starts with the test key stored; the all-fail test clears it in one case and puts
    // it back at the top of each case.
    void SetUp() override { h.storedKey = kTestKey; }

    // A project of `count` chunks, each showing a character the vendor already has.
    void makeStore(int count)
    {
        // Chunks are numbered 1 to count with text "line i", so chunk number i sits at index i-1;
        // failure summaries name numbers, so index 2 shows up as "(3)".
        Project project = ProjectStore::defaultNewProject();
        project.characters = {processedCharacter(h.vendor.url("/media/mara.png"))};
        for (int i = 1; i <= count; ++i)
            project.chunks.push_back(plannedChunk(i, "line " + std::to_string(i)));
        store = h.make(project);
    }

    // Counts only submit-route requests, so downloads of result pictures do not change the count.
    std::size_t submits() const { return h.vendor.requests(fakes::Route::submit).size(); }
};

} // namespace

// Thirty held jobs are released one at a time to show that the batch keeps at most twelve
// submissions open and starts one more per completion.
TEST_F(Frames, ABatchKeepsAtMostTwelveRequestsInFlight)
{
    makeStore(30);
    for (int i = 0; i < 30; ++i)
        h.vendor.scriptNextJob({{}, std::nullopt, true});
    PublishedLog log(*store);
    store->generateMissingFrames();
    // The label counts every missing frame, and progress starts at zero before anything completes.
    EXPECT_EQ(store->runningTask(), std::optional<std::string>("Generating 30 frames"));
    EXPECT_EQ(store->taskProgress(), std::optional<double>(0.0));

    ASSERT_TRUE(waitUntil([&] { return submits() == 12; }));
    // The pause gives a thirteenth submit time to appear if the limit were not kept.
    spin(150);
    EXPECT_EQ(submits(), 12u) << "the thirteenth waits for a free place";

    // Each completion makes room for exactly one more.
    for (int done = 1; done <= 18; ++done) {
        // Request ids follow submission order, so "req-1" is the first job sent; after 18
        // releases, 12 + 18 = 30 submits cover every chunk.
        h.vendor.release("req-" + std::to_string(done));
        ASSERT_TRUE(waitUntil([&] { return submits() == 12u + done; })) << done;
        // The first release gets a longer pause so that an extra submission beyond the one allowed
        // would show up.
        spin(done == 1 ? 150 : 10);
        ASSERT_EQ(submits(), 12u + done) << "after " << done << " completions";
    }
    // Releases the last twelve jobs still open, so every one of the 30 completes.
    h.vendor.releaseAll();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));

    EXPECT_EQ(store->project().framedCount(), 30u);
    EXPECT_FALSE(store->runningTask());
    EXPECT_FALSE(store->taskProgress());
    EXPECT_FALSE(store->lastError());
    // Labels count completed frames, from 1/30 up to 30/30.
    EXPECT_TRUE(log.showed("Generating frames (1/30)"));
    EXPECT_TRUE(log.showed("Generating frames (30/30)"));
    for (const auto& chunk : store->project().chunks) {
        ASSERT_TRUE(chunk.frame);
        // Each saved file is named from the chunk id and the frame id.
        EXPECT_EQ(std::filesystem::path(chunk.frame->localPath).filename().string(),
                  chunk.id.text() + "_" + chunk.frame->id.text() + ".png");
        EXPECT_TRUE(std::filesystem::exists(chunk.frame->localPath));
    }
}

TEST_F(Frames, FailuresAreSummedUpByChunkNumber)
{
    makeStore(4);
    // Chunk 3 shows nothing the vendor could use as a reference.
    store->editProject([](Project& p) { p.chunks[2].primaryCharacterInFrame = false; });
    PublishedLog log(*store);
    store->generateMissingFrames();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    // One of four chunks fails, and the summary names its chunk number, 3, not its index.
    EXPECT_EQ(store->lastError(), std::optional<std::string>("1 frame failed (3). Retry from the Frames tab."));
    ASSERT_GE(log.progress.size(), 2u);
    // The second-to-last progress value is 3 successes out of 4, which is 0.75; the failed chunk
    // does not advance it, and the last value clears the bar.
    EXPECT_EQ(log.progress[log.progress.size() - 2], std::optional<double>(0.75)) << "only successes move the bar";
    EXPECT_FALSE(log.progress.back());
    // The label still reaches 4/4, because failures count as handled.
    EXPECT_TRUE(log.showed("Generating frames (4/4)"));
    EXPECT_EQ(store->project().framedCount(), 3u);

    // A retry takes only what is missing.
    const auto sent = submits();
    // With the reference restored, the retry submits only chunk 3: one more request, and the
    // banner is cleared.
    store->editProject([](Project& p) { p.chunks[2].primaryCharacterInFrame = true; });
    store->generateMissingFrames();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_EQ(submits(), sent + 1);
    EXPECT_FALSE(store->lastError());

    // Nothing missing: no label, the banner stays.
    PublishedLog idle(*store);
    // A banner set before a run with nothing missing must survive it untouched.
    store->setLastError("kept");
    store->generateMissingFrames();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_TRUE(idle.labels.empty());
    EXPECT_EQ(store->lastError(), std::optional<std::string>("kept"));
}

TEST_F(Frames, AnElementFailureStaysReadableThroughTheBatch)
{
    makeStore(2);
    StoryboardPlan plan;
    PlanElement logo;
    logo.id = "logo";
    plan.elements = {logo};
    store->editProject([&](Project& p) { p.plan = plan; });
    // The element summary uses curly quotes around the button name, so the comparison needs those
    // exact characters.
    const std::string elementSummary = "Couldn't render 1 element (logo). Tap \u201CRender elements\u201D to retry.";

    struct Case {
        const char* name;
        bool frameFails;
        std::string banner;
    };
    const Case cases[] = {
        {"frames all made", false, elementSummary},
        {"a frame failed too", true, elementSummary + " 1 frame failed (2). Retry from the Frames tab."},
    };
    for (const auto& c : cases) {
        // Each case clears all frames; in the second case chunk 2 (index 1) loses its character
        // and with it its only reference, so it fails.
        store->editProject([&](Project& p) {
            for (auto& chunk : p.chunks)
                chunk.frame.reset();
            p.chunks[1].primaryCharacterInFrame = !c.frameFails;
        });
        // Elements render first, one at a time, so the first job is the logo's.
        h.vendor.scriptNextJob({{fakes::FakeVendor::status("FAILED")}, std::nullopt, false});
        store->generateMissingFrames();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name;
        // Waits for the task label to go as well as for idle, so the banner is read after the
        // batch has finished.
        ASSERT_TRUE(waitUntil([&] { return !store->runningTask(); })) << c.name;
        // In the second case the frame summary follows the element summary after one space.
        EXPECT_EQ(store->lastError(), std::optional<std::string>(c.banner)) << c.name;
        EXPECT_EQ(store->project().framedCount(), c.frameFails ? 1u : 2u) << c.name;
    }
}

TEST_F(Frames, OnlyTheElementsOwnFailureIsCarriedIntoTheBatch)
{
    makeStore(2);
    StoryboardPlan plan;
    PlanElement logo;
    logo.id = "logo";
    plan.elements = {logo};
    // Stands for another operation's error, set while the element renders; the batch must neither
    // keep it nor fold it into its own summary.
    const std::string otherBanner = "This frame has no reference image yet. Render the storyboard elements first.";

    struct Case {
        const char* name;
        bool frameFails;
        std::optional<std::string> banner;
    };
    const Case cases[] = {
        {"frames all made", false, std::nullopt},
        {"a frame failed", true, "1 frame failed (2). Retry from the Frames tab."},
    };
    for (const auto& c : cases) {
        store->editProject([&](Project& p) {
            p.plan = plan;
            for (auto& chunk : p.chunks)
                chunk.frame.reset();
            p.chunks[1].primaryCharacterInFrame = !c.frameFails;
        });
        // Submits add up across cases, so the wait is measured from this case's starting count.
        const std::size_t before = submits();
        h.vendor.scriptNextJob({{}, std::nullopt, true});
        store->generateMissingFrames();
        // The held element job has been submitted; only then is the other banner set, while the
        // element is still open.
        ASSERT_TRUE(waitUntil([&] { return submits() == before + 1; })) << c.name;
        // While the element renders, another operation's error comes up; the element
        // itself then renders fine.
        store->setLastError(otherBanner);
        h.vendor.release(h.vendor.lastRequestID());
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !store->runningTask(); })) << c.name;
        // In the second case the banner holds only the frame count; the other operation's sentence
        // is dropped.
        EXPECT_EQ(store->lastError(), c.banner) << c.name;
        EXPECT_EQ(store->project().framedCount(), c.frameFails ? 1u : 2u) << c.name;
    }
}

TEST_F(Frames, ReferencesComeCharacterFirstEachOnce)
{
    makeStore(1);
    // The character's picture URL is the same as the "portrait" element's URL, which tests
    // duplicate removal.
    const std::string character = h.vendor.url("/media/mara.png");
    const std::string kite = h.vendor.url("/media/kite.png");
    StoryboardPlan plan;
    plan.ideogramStylePreset = "JAZZY";
    auto element = [](std::string id, std::optional<std::string> url) {
        PlanElement e;
        e.id = std::move(id);
        e.imageRemoteURL = std::move(url);
        return e;
    };
    plan.elements = {element("kite", kite), element("portrait", character), element("unrendered", std::nullopt)};
    store->editProject([&](Project& p) {
        p.plan = plan;
        // The chunk's element list includes an element with no picture and an id with no element;
        // neither adds a reference.
        p.chunks[0].elementIdsUsed = {"kite", "unrendered", "nowhere", "portrait"};
    });

    struct Case {
        const char* name;
        bool characterInFrame;
        nlohmann::json references;
    };
    const Case cases[] = {
        {"character first, the element repeating it dropped", true, nlohmann::json::array({character, kite})},
        {"elements alone, in the chunk's order", false, nlohmann::json::array({kite, character})},
    };
    for (const auto& c : cases) {
        store->editProject([&](Project& p) { p.chunks[0].primaryCharacterInFrame = c.characterInFrame; });
        // Each run replaces the frame, so the last submitted body belongs to this case.
        store->generateFrame(store->project().chunks[0].id);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        const auto bodies = h.submitted(kFrameWorkflow);
        ASSERT_FALSE(bodies.empty());
        EXPECT_EQ(bodies.back()["reference_image_urls"], c.references) << c.name;
        EXPECT_EQ(bodies.back()["style_preset"], "JAZZY") << c.name;
    }
}

TEST_F(Frames, ThePromptIsTheChunksOwnOrTheFramePromptWithoutCharacter)
{
    makeStore(1);
    struct Case {
        const char* name;
        std::string imagePrompt;
    };
    // A prompt of spaces counts as the chunk's own prompt; only an empty one falls back to the
    // frame prompt.
    const Case cases[] = {{"blanks are a prompt of their own", "   "}, {"empty: the frame prompt", ""}};
    for (const auto& c : cases) {
        store->editProject([&](Project& p) { p.chunks[0].imagePrompt = c.imagePrompt; });
        const StoryboardChunk chunk = store->project().chunks[0];
        store->generateFrame(chunk.id);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        const std::string expected =
            c.imagePrompt.empty() ? framePrompt(chunk, store->project().style, nullptr) : c.imagePrompt;
        EXPECT_EQ(h.submitted(kFrameWorkflow).back()["image_prompt"], expected) << c.name;
        // makeStore sets no plan, so the style preset is sent as an empty string.
        EXPECT_EQ(h.submitted(kFrameWorkflow).back()["style_preset"], "") << c.name << ": no plan, no preset";
        EXPECT_EQ(store->project().chunks[0].frame->prompt, expected) << c.name;
    }
}

TEST_F(Frames, OneFrameKeepsTheOldOneOnTheUndoStack)
{
    makeStore(1);
    // Chunk number 7 should appear in the label as "Generating frame 7".
    store->editProject([](Project& p) { p.chunks[0].chunkNumber = 7; });
    const Uuid id = store->project().chunks[0].id;

    PublishedLog log(*store);
    // Takes the chunk id as a QString, as built from the id text.
    store->generateFrameById(QString::fromStdString(id.text()));
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_TRUE(log.showed("Generating frame 7"));
    const GeneratedFrame first = *store->project().chunks[0].frame;
    EXPECT_EQ(first.remoteURL, std::optional<std::string>(h.vendor.defaultImageURL()));
    EXPECT_FALSE(first.editRequest);
    // The frame file is saved in the "frames" folder under the project library root.
    EXPECT_EQ(std::filesystem::path(first.localPath).parent_path(),
              ProjectLibrary(h.projectsRoot(), h.settings).library(store->project().id).root() / "frames");

    // A seeded redo stack checks that a new frame empties it.
    store->editProject([&](Project& p) { p.chunks[0].redoStack = {frameAt("redo.png")}; });
    store->generateFrame(id);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    const auto& chunk = store->project().chunks[0];
    EXPECT_NE(chunk.frame->id, first.id);
    // The previous frame moves onto the undo stack whole.
    EXPECT_EQ(chunk.undoStack, std::vector<GeneratedFrame>{first});
    EXPECT_TRUE(chunk.redoStack.empty());
    EXPECT_TRUE(std::filesystem::exists(first.localPath)) << "the old picture's file stays";

    // No such chunk: the label names number 0 and nothing is sent.
    const auto sent = submits();
    PublishedLog unknown(*store);
    // An unknown chunk id yields the label "Generating frame 0", sends nothing and raises no
    // banner.
    store->generateFrame(Uuid::random());
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_TRUE(unknown.showed("Generating frame 0"));
    EXPECT_EQ(submits(), sent);
    EXPECT_FALSE(store->lastError());
}

TEST_F(Frames, AResultPictureThatDoesNotDecodeIsRefusedAtOnce)
{
    makeStore(1);
    const Uuid id = store->project().chunks[0].id;
    const std::string png = fakes::FakeVendor::pngBytes();
    // Cut inside the header, and cut inside the pixels (the header still reads).
    for (const std::string& bytes : {png.substr(0, 20), png.substr(0, 45)}) {
        // Serves the truncated bytes at the path the fake vendor uses for result pictures.
        h.vendor.serveFile("/media/frame.png", fakes::Reply::text(bytes, 200, "image/png"));
        store->generateFrame(id);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        EXPECT_EQ(store->lastError(),
                  std::optional<std::string>("The picture from the generation service is damaged or incomplete."));
        EXPECT_FALSE(store->project().chunks[0].frame);
        const auto frames = ProjectLibrary(h.projectsRoot(), h.settings).library(store->project().id).root() / "frames";
        // Nothing is saved: the frames folder is either absent or empty.
        EXPECT_TRUE(!std::filesystem::exists(frames) || std::filesystem::is_empty(frames));
    }
}

TEST_F(Frames, WithoutReferencesNothingIsSent)
{
    makeStore(1);
    // The character is this chunk's only reference, so turning it off leaves the frame with none.
    store->editProject([](Project& p) { p.chunks[0].primaryCharacterInFrame = false; });
    store->generateFrame(store->project().chunks[0].id);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_EQ(store->lastError(),
              std::optional<std::string>("This frame has no reference image yet. Render the storyboard elements first."));
    // requestCount covers every route, so zero means nothing at all reached the vendor.
    EXPECT_EQ(h.vendor.requestCount(), 0u);
}

TEST_F(Frames, ABatchDeliversOnlyToTheProjectItStartedIn)
{
    // Fourteen chunks against a limit of twelve leaves two unsent when the project is switched.
    makeStore(14);
    Project other = store->project();
    // Saves a copy under a new id, so the same chunk ids exist in a second project.
    other.id = Uuid::random(); // the same chunks under another project
    ProjectLibrary(h.projectsRoot(), h.settings).save(other);
    for (int i = 0; i < 14; ++i)
        h.vendor.scriptNextJob({{}, std::nullopt, true});

    const Uuid startedIn = store->project().id;
    store->generateMissingFrames();
    ASSERT_TRUE(waitUntil([&] { return submits() == 12; }));
    // Switches projects while all twelve jobs are still held.
    store->openProject(other.id);
    h.vendor.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !store->runningTask(); }));
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));

    EXPECT_EQ(store->project().id, other.id);
    EXPECT_EQ(store->project().framedCount(), 0u);
    // The two chunks that were never sent are not submitted for the project opened in its place.
    EXPECT_EQ(submits(), 12u) << "no request starts for a project that is no longer open";
    // The twelve made are kept in the project they were made for, and the banner says so.
    const std::optional<std::string> kept = "Kept in \u201CUntitled\u201D, the project they were made for: 12 new frames.";
    // Generous timeout, because the banner is published only after the frames are saved to the
    // first project.
    EXPECT_TRUE(waitUntil([&] { return store->lastError() == kept; }, 60000)) << store->lastError().value_or("no banner");
    // Reloads the first project from disk to confirm it holds the twelve frames.
    const auto started = ProjectLibrary(h.projectsRoot(), h.settings).loadProject(startedIn);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->framedCount(), 12u);
}

// Every read of the key waits out a silent keyring's deadline: the batch reads it once,
// before anything is sent, saying meanwhile what it waits for, and a keyring that does
// not answer ends the batch there with its own sentence, whether the frames come first
// or an element renders before them.
TEST_F(Frames, ASilentKeyringEndsTheBatchAtOnceWithItsSentence)
{
    struct Case {
        const char* name;
        bool elementFirst;
    };
    const Case cases[] = {
        {"frames only", false},
        {"an element to render first", true},
    };
    for (const auto& c : cases) {
        // The keyring answers only once the test lets its deadline pass, so each read blocks until
        // then.
        fakes::HeldSecretStore keyring(std::chrono::minutes(10)); // a deadline only the test lets pass
        keyring.memory.write(FalKeyStore::kService, FalKeyStore::kAccount, kTestKey);
        std::atomic<int> reads = 0;
        // Counts every key read through the harness loader.
        h.keyLoader = [&] {
            ++reads;
            return FalKeyStore(keyring).loadKey();
        };
        // Drops the previous case's store before building one that reads through this case's
        // keyring.
        store.reset();
        makeStore(200);
        if (c.elementFirst) {
            StoryboardPlan plan;
            PlanElement logo;
            logo.id = "logo";
            plan.elements = {logo};
            store->editProject([&](Project& p) { p.plan = plan; });
        }
        // Should the batch still wait on the keyring when the test ends, let it go first.
        auto cleanup = qScopeGuard([&] {
            keyring.release();
            store.reset();
        });
        // Store start-up reads the key itself; that read finishes before the count is reset and
        // the keyring held.
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name << ": the start's own reading";
        reads = 0;
        keyring.hold();

        store->generateMissingFrames();
        // A read is now blocked in the keyring, and the label should say so.
        ASSERT_TRUE(waitUntil([&] { return keyring.waiting() > 0; })) << c.name;
        EXPECT_TRUE(waitUntil([&] { return store->runningTask() == "Waiting for the system keyring\u2026"; }, 60000))
            << c.name << ": " << store->runningTask().value_or("no label");
        // An expired deadline makes the read fail with the keyring's no-answer error.
        keyring.letDeadlinePass();
        // Either the batch ends, or a further request asks the keyring again.
        ASSERT_TRUE(waitUntil([&] { return !store->runningTask() || reads > 1; }, 60000)) << c.name;
        EXPECT_FALSE(store->runningTask()) << c.name;
        // Exactly one read: the batch must not read the key again per chunk.
        EXPECT_EQ(reads, 1) << c.name;
        EXPECT_EQ(store->lastError(), std::optional<std::string>(FalCredentialError::keyringNoAnswer().what()))
            << c.name;
        EXPECT_EQ(h.vendor.requestCount(), 0u) << c.name << ": nothing went out";
        EXPECT_EQ(store->project().framedCount(), 0u) << c.name;
    }
}

// A batch that makes nothing, all for one reason, says that reason once after its count;
// one with reasons of several kinds, or that made something, keeps to the count.
TEST_F(Frames, ABatchThatFailsWholeSaysWhyOnce)
{
    // The base summary lists all eight chunk numbers.
    const std::string count8 = "8 frames failed (1, 2, 3, 4, 5, 6, 7, 8). Retry from the Frames tab.";
    struct Case {
        const char* name;
        std::function<void(Project&, StoreHarness&)> arrange;
        std::string banner;
    };
    // Turns off the character from index `from` onward, leaving those chunks without references.
    const auto noCharacter = [](Project& p, std::size_t from) {
        for (std::size_t i = from; i < p.chunks.size(); ++i)
            p.chunks[i].primaryCharacterInFrame = false;
    };
    const std::vector<Case> cases = {
        {"no reference picture", [&](Project& p, StoreHarness&) { noCharacter(p, 0); },
         count8 + " " + PipelineError(PipelineError::noReferenceImage).what()},
        {"no key", [](Project&, StoreHarness& h) { h.storedKey.reset(); },
         count8 + " " + FalError::missingAPIKey().what()},
        {"the vendor refusing",
         [](Project&, StoreHarness& h) { h.vendor.inject(fakes::Route::submit, fakes::replies::refusal(401), 8); },
         count8 + " " + FalError::unauthorized("no").what()},
        {"mixed reasons",
         [&](Project& p, StoreHarness& h) {
             // Chunks 5 to 8 lack references, and the first four submits are refused with 401, so
             // there are two kinds of reason and only the count remains.
             noCharacter(p, 4);
             h.vendor.inject(fakes::Route::submit, fakes::replies::refusal(401), 4);
         },
         count8},
        {"one made, the rest for one reason", [&](Project& p, StoreHarness&) { noCharacter(p, 1); },
         "7 frames failed (2, 3, 4, 5, 6, 7, 8). Retry from the Frames tab."},
    };
    for (const auto& c : cases) {
        // Restores the key that the "no key" case cleared.
        h.storedKey = kTestKey;
        store.reset();
        makeStore(8);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name;
        Project project = store->project();
        c.arrange(project, h);
        // Applies the arranged copy in one step before the batch starts.
        store->setProject(project);
        store->generateMissingFrames();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !store->runningTask(); })) << c.name;
        EXPECT_EQ(store->lastError(), std::optional<std::string>(c.banner)) << c.name;
    }
}
