/*
 * Tests the motion-controls screen in two ways. The first is the pure motionState function. It
 * turns a project, a song length in seconds (0 when unknown), the set of chunk ids whose clips are
 * current, a running flag and an optional progress fraction into a notice, texts, counts and
 * button flags. The second is MotionControlsModel, which reads the same values from a live store.
 * Store-backed tests build the store through StoreHarness and install a stub renderer. They call
 * renderMotion and wait for the store to go idle before reading the model, because the work runs
 * off the calling thread.
 */
#include "app/AppFixtures.h"
#include "fakes/FakeDesktop.h"
#include "screens/ScreenServices.h"
#include "screens/MotionControlsModel.h"
#include "pipeline/ClipFixtures.h"
#include "pipeline/ClipPlan.h"

#include <gtest/gtest.h>

using namespace vl;
using namespace vl::screens;
using vl::testing::HeldOperation;
using vl::testing::projectWithChunks;
using vl::testing::recordedClips;
using vl::testing::StoreHarness;

namespace {

// `clips` of the framed chunks carry a recorded clip path (no file behind it).
Project withClips(int total, int framed, int clips)
{
    // The path goes on the first `clips` chunks. Every case keeps clips at or below framed, so
    // each chunk written to carries a frame.
    Project p = projectWithChunks(total, framed);
    for (int i = 0; i < clips; ++i)
        p.chunks[static_cast<std::size_t>(i)].frame->motionClipPath = "/clips/missing-" + std::to_string(i) + ".mov";
    return p;
}

} // namespace

TEST(MotionControlsModel, NoticesCountsAndButtonsFollowTheFramesAndClips)
{
    using Notice = MotionState::Notice;
    // One row per project shape. For example, {5, 3, 1} has three of five chunks framed and one
    // clip recorded. That gives someMissing, "3 frames" and "1 of 3 clips rendered". "All clips
    // rendered" appears only when the clips equal a non-zero framed count, so {0, 0, 0} still
    // reads "0 of 0".
    struct Case {
        int total, framed, clips;
        Notice notice;
        const char* noticeText;
        const char* framesText;
        const char* clipText;
        bool canRender;
    } cases[] = {
        {0, 0, 0, Notice::nothingFramed, "Generate or import at least one frame first — 0/0 so far.",
         "0 frames · each clip's length matches its timing", "0 of 0 clips rendered", false},
        {5, 0, 0, Notice::nothingFramed, "Generate or import at least one frame first — 0/5 so far.",
         "0 frames · each clip's length matches its timing", "0 of 0 clips rendered", false},
        {5, 3, 1, Notice::someMissing,
         "3/5 frames generated. Missing frames will be filled with rotating instrumental (no-lyric) clips so the "
         "full song still exports.",
         "3 frames · each clip's length matches its timing", "1 of 3 clips rendered", true},
        {5, 3, 3, Notice::someMissing,
         "3/5 frames generated. Missing frames will be filled with rotating instrumental (no-lyric) clips so the "
         "full song still exports.",
         "3 frames · each clip's length matches its timing", "All clips rendered", true},
        {5, 5, 0, Notice::none, "", "5 frames · each clip's length matches its timing", "0 of 5 clips rendered",
         true},
        {12, 12, 11, Notice::none, "", "12 frames · each clip's length matches its timing",
         "11 of 12 clips rendered", true},
        {4, 4, 4, Notice::none, "", "4 frames · each clip's length matches its timing", "All clips rendered", true},
    };
    // The clip text names each case in a failure report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clipText);
        const Project p = withClips(c.total, c.framed, c.clips);
        // Song length 0 leaves every chunk counted. recordedClips marks each recorded path as
        // current. With no run and no fraction, the meter stays hidden and preview follows render.
        const MotionState s = motionState(p, 0, recordedClips(p), false, std::nullopt);
        EXPECT_EQ(s.notice, c.notice);
        EXPECT_EQ(s.noticeText.toStdString(), c.noticeText);
        EXPECT_EQ(s.framesText.toStdString(), c.framesText);
        EXPECT_EQ(s.clipText.toStdString(), c.clipText);
        EXPECT_EQ(s.canRender, c.canRender);
        EXPECT_EQ(s.canPreview, c.canRender);
        EXPECT_FALSE(s.showsMeter);
    }
    // A project with nothing framed warns with the triangle, while one with only some frames
    // missing gets the info symbol.
    EXPECT_EQ(motionState(withClips(1, 0, 0), 0, {}, false, {}).noticeSymbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(motionState(withClips(2, 1, 0), 0, {}, false, {}).noticeSymbol, "info.circle.fill");
}

TEST(MotionControlsModel, AClipPathOnlyCountsOnAFramedChunk)
{
    // Chunks 0 and 1 carry clip paths; chunk 2 has a frame but no path.
    Project p = withClips(3, 3, 2);
    std::set<Uuid> current = recordedClips(p);
    // Being in the current set is not enough, so the rendered count stays at 2.
    current.insert(p.chunks[2].id); // current, but its frame names no clip
    const MotionState s = motionState(p, 0, current, false, {});
    EXPECT_EQ(s.clipsRendered, 2);
    EXPECT_EQ(s.clipText, "2 of 3 clips rendered");
}

TEST(MotionControlsModel, AllClipsAreRenderedOnceEveryFramedChunkHasOneThoughSomeChunksLackAFrame)
{
    StoreHarness h;
    Project p = projectWithChunks(3, 1);
    p.chunks[0].frame->localPath = h.picture("frame.png");
    PipelineServices engines;
    engines.motion = vl::testing::stubRenderer();
    auto store = h.make(std::move(p), std::move(engines));
    test::FakeFilePicker picker;
    test::FakeDesktop desktop;
    screens::ScreenServices services(*store, picker, desktop);
    MotionControlsModel model(services);
    // One framed chunk and no clip yet gives "0 of 1". The two frameless chunks are not counted.
    EXPECT_EQ(model.clipText(), "0 of 1 clips rendered");

    store->renderMotion();
    // renderMotion returns before the work is done, so the test waits for idle before reading
    // results.
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    // The streamed message dereferences lastError only when the assertion fails, that is, when it
    // holds a value.
    ASSERT_FALSE(store->lastError()) << *store->lastError();
    EXPECT_EQ(model.clipText(), "All clips rendered") << "the frameless chunks' clips borrow that one picture";
}

TEST(MotionControlsModel, AChunkPastTheSongsEndIsNeitherRenderedNorCountedAsMissing)
{
    // Four chunks of 4 s; an 8 s song ends where the third starts.
    {
        // The current set and the song length vary while the project stays the same.
        const Project p = withClips(4, 4, 4);
        const std::set<Uuid> first{p.chunks[0].id};
        struct Case {
            double song;
            std::set<Uuid> current;
            long long clips, rendered;
            const char* clipText;
        } cases[] = {
            {8, recordedClips(p), 2, 2, "All clips rendered"}, // clips left from a longer song do not count
            {8, first, 2, 1, "1 of 2 clips rendered"},
            {8, {}, 2, 0, "0 of 2 clips rendered"},
            {0, first, 4, 1, "1 of 4 clips rendered"}, // the song's length unknown
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.clipText);
            const MotionState s = motionState(p, c.song, c.current, false, {});
            EXPECT_EQ(s.clips, c.clips);
            EXPECT_EQ(s.clipsRendered, c.rendered);
            EXPECT_EQ(s.clipText.toStdString(), c.clipText);
        }
    }

    // The same rule is checked through a real store, with an 8 s song file so that only chunks 0
    // and 1 fall inside it.
    StoreHarness h;
    Project p = projectWithChunks(4, 4);
    for (std::size_t i = 0; i < p.chunks.size(); ++i)
        p.chunks[i].frame->localPath = h.picture("frame" + std::to_string(i) + ".png");
    p.audioPath = h.song("song.wav", 8.0).string();
    auto renderer = vl::testing::stubRenderer();
    PipelineServices engines;
    engines.motion = renderer;
    auto store = h.make(std::move(p), std::move(engines));
    test::FakeFilePicker picker;
    test::FakeDesktop desktop;
    screens::ScreenServices services(*store, picker, desktop);
    MotionControlsModel model(services);
    // Until the length is read, the song counts as unknown and four clips would be expected.
    ASSERT_TRUE(StoreHarness::waitForIdle(*store)); // the song's length is read on a worker
    EXPECT_EQ(model.clipText(), "0 of 2 clips rendered");

    store->renderMotion();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    ASSERT_FALSE(store->lastError()) << *store->lastError();
    const auto calls = renderer->calls();
    ASSERT_EQ(calls.size(), 2u) << "no clip is made for a chunk past the song's end";
    // The two clips together span exactly the 8 s song at kClipFps frames per second.
    EXPECT_EQ(frameCount(calls[0].motion) + frameCount(calls[1].motion), 8 * kClipFps);
    EXPECT_EQ(model.clipText(), "All clips rendered");
    // Chunks past the end get no clip path, which is why they count as neither rendered nor
    // missing.
    EXPECT_FALSE(store->project().chunks[2].frame->motionClipPath);
    EXPECT_FALSE(store->project().chunks[3].frame->motionClipPath);
}

TEST(MotionControlsModel, TheMeterNeedsBothARunAndAFraction)
{
    // Four framed chunks with no clips, so render is otherwise allowed.
    const Project p = withClips(4, 4, 0);
    EXPECT_FALSE(motionState(p, 0, {}, true, std::nullopt).showsMeter);
    EXPECT_FALSE(motionState(p, 0, {}, false, 0.4).showsMeter) << "progress without a run shows no meter";
    const MotionState running = motionState(p, 0, {}, true, 0.4);
    EXPECT_TRUE(running.showsMeter);
    EXPECT_DOUBLE_EQ(running.progress, 0.4);
    // A run in progress blocks a new render.
    EXPECT_FALSE(running.canRender);
    EXPECT_TRUE(running.canPreview) << "previewing stays open while work runs";
}

TEST(MotionControlsModel, FollowsTheStoresRunAndNavigates)
{
    StoreHarness h;
    // Two of four chunks are framed, so render starts enabled.
    auto store = h.make(withClips(4, 2, 0));
    test::FakeFilePicker picker;
    test::FakeDesktop desktop;
    screens::ScreenServices services(*store, picker, desktop);
    MotionControlsModel model(services);
    EXPECT_TRUE(model.canRender());
    {
        // The held operation keeps the store busy until release, standing in for any run, not just
        // a motion render.
        HeldOperation op(*store, "Generating frame 3");
        EXPECT_FALSE(model.canRender());
        store->progressHandler(0.25);
        // Pending events are processed so the model has taken in the progress before it is read.
        QCoreApplication::processEvents();
        EXPECT_TRUE(model.showsMeter());
        EXPECT_DOUBLE_EQ(model.progress(), 0.25);
        op.release();
        // After release the store must finish the operation before the meter and render flags
        // settle back.
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    }
    EXPECT_FALSE(model.showsMeter());
    EXPECT_TRUE(model.canRender());

    // Navigating away clears an earlier error as well as selecting the stage.
    store->setLastError("Old failure.");
    model.goToPreview();
    EXPECT_EQ(store->selectedStage(), PipelineStage::preview);
    EXPECT_FALSE(store->lastError());
    model.goToFrames();
    EXPECT_EQ(store->selectedStage(), PipelineStage::frames);
}
