/*
 * Tests the preview page in two layers. The free function previewState turns a project, a song
 * length, an optional selected chunk id, the recorded clips and, optionally, the seconds played so
 * far into the texts and flags the page shows: acceptance chip, export flag, stage, shown chunk,
 * clock, length and each thumbnail's start in the video. PreviewTimelineModel is then driven over
 * a real store through the Page fixture. renderClips must run before any check that expects a
 * player, because it gives frames pictures and waits for the motion step to write the clips. Tests
 * then empty, delete or invalidate those clips and check whether the model plays the clip or falls
 * back to the still.
 */
#include "app/AppFixtures.h"
#include "fakes/FakeDesktop.h"
#include "screens/ScreenServices.h"
#include "design/Intent.h"
#include "screens/PreviewTimelineModel.h"

#include "screens/lists/ChunkListModel.h"
#include "pipeline/ClipFixtures.h"
#include "screens/MotionControlsModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>

using namespace vl;
using namespace vl::screens;
using vl::testing::projectWithChunks;
using vl::testing::recordedClips;
using vl::testing::StoreHarness;

namespace {

// One preview page per test: a harness-made store whose only pipeline service is the stub motion
// renderer, ScreenServices over that store with fake picker and desktop, and the model under test
// reading those services.
struct Page {
    explicit Page(Project project)
    {
        PipelineServices pipeline;
        pipeline.motion = vl::testing::stubRenderer();
        // The harness builds the store from the given project and pipeline; the services and the
        // model below are both made from it.
        store = h.make(std::move(project), std::move(pipeline));
        services = std::make_unique<screens::ScreenServices>(*store, picker, desktop);
        model = std::make_unique<PreviewTimelineModel>(*services);
    }
    // Reads the store's current project, so it follows edits made after construction; the text is
    // the form select() and selectedChunkIDText() use.
    QString idOf(std::size_t i) const { return QString::fromStdString(store->project().chunks[i].id.text()); }
    // Gives every frame a picture on disk and makes the clips as the motion step does.
    void renderClips()
    {
        // Only chunks that already carry a frame get a picture path, so a frameless chunk still
        // has no clip after rendering.
        store->editProject([&](Project& p) {
            for (std::size_t i = 0; i < p.chunks.size(); ++i)
                if (p.chunks[i].frame)
                    p.chunks[i].frame->localPath = h.picture("frame" + std::to_string(i) + ".png");
        });
        // The render finishes in the background; clip paths are read only after waitForIdle
        // succeeds and no error was left behind.
        store->renderMotion();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        ASSERT_FALSE(store->lastError()) << *store->lastError();
    }
    // Empty text when the chunk's clip was never recorded; the chunk must have a frame, because
    // frame is dereferenced without a check.
    std::string clipOf(std::size_t i) const { return store->project().chunks[i].frame->motionClipPath.value_or(""); }
    // A file URL in the same form as the model's clipUrl(), so the two can be compared directly.
    QUrl clipUrlOf(std::size_t i) const { return QUrl::fromLocalFile(QString::fromStdString(clipOf(i))); }
    StoreHarness h;
    test::FakeFilePicker picker;
    test::FakeDesktop desktop;
    // Declared after the harness and fakes and before services and model, so destruction runs
    // model, services, store and then the rest: each object goes before what it was built over.
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<screens::ScreenServices> services;
    std::unique_ptr<PreviewTimelineModel> model;
};

// Appends one transcript segment from 0 to end, so the transcript of the returned copy reaches
// that time.
Project withTranscriptEnd(Project p, double end)
{
    TranscriptSegment segment;
    segment.text = "last";
    segment.start = 0;
    segment.end = end;
    p.transcript.push_back(segment);
    return p;
}

} // namespace

TEST(PreviewTimelineModel, ChipAndExportFollowTheFrames)
{
    // total chunks, how many of them have a frame, the expected chip text and intent, and whether
    // export is allowed.
    struct Case {
        int total, framed;
        const char* chip;
        int intent;
        bool canExport;
    } cases[] = {
        {0, 0, "0/0 accepted", design::Intent::Pending, false},
        {3, 0, "0/3 accepted", design::Intent::Pending, false},
        {4, 2, "2/4 accepted", design::Intent::Pending, true},
        {4, 4, "Sequence complete", design::Intent::Good, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        // No song length, no selection and no clips, so only the frame counts decide the result:
        // export needs at least one frame, and the Good intent with "Sequence complete" needs
        // every chunk framed and at least one chunk.
        const PreviewState s = previewState(projectWithChunks(c.total, c.framed), 0, std::nullopt, {});
        EXPECT_EQ(s.chipText.toStdString(), c.chip);
        EXPECT_EQ(s.chipIntent, c.intent);
        EXPECT_EQ(s.canExport, c.canExport);
    }
}

TEST(PreviewTimelineModel, NoChunksShowNothingToPreview)
{
    const PreviewState s = previewState(projectWithChunks(0, 0), 0, std::nullopt, {});
    EXPECT_EQ(s.stage, PreviewState::Stage::empty);
    EXPECT_TRUE(s.shownChunkID.isEmpty());
    // The clock shows hundredths and the length whole seconds, which is why the two zero texts
    // differ.
    EXPECT_EQ(s.timeText, "0:00.00");
    EXPECT_EQ(s.durationText, "0:00");
}

TEST(PreviewTimelineModel, NoOrAStaleSelectionShowsTheFirstChunkAtZero)
{
    Project p = projectWithChunks(3, 3);
    // Given a nonzero start only to show that it never reaches the clock while no chunk is
    // selected.
    p.chunks[0].start = 12.5;
    const Uuid gone = Uuid::random();
    // Both an absent selection and an id that no chunk has fall back to the first chunk.
    for (const std::optional<Uuid>& selection : {std::optional<Uuid>(), std::optional<Uuid>(gone)}) {
        const PreviewState s = previewState(p, 0, selection, {});
        EXPECT_EQ(s.shownChunkID.toStdString(), p.chunks[0].id.text());
        EXPECT_EQ(s.stage, PreviewState::Stage::still);
        EXPECT_EQ(s.timeText, "0:00.00") << "only a selected chunk's start is shown";
    }
}

TEST(PreviewTimelineModel, TimesOfTheSelectedChunkAndTheSong)
{
    Project p = withTranscriptEnd(projectWithChunks(2, 1), 200);
    p.chunks[1].start = 75.5;
    p.chunks[1].end = 200;
    // The selected chunk starts at 75.5 s, which reads "1:15.50"; 200 s reads "3:20".
    const PreviewState s = previewState(p, 0, p.chunks[1].id, {});
    EXPECT_EQ(s.shownChunkID.toStdString(), p.chunks[1].id.text());
    EXPECT_EQ(s.timeText, "1:15.50");
    EXPECT_EQ(s.durationText, "3:20");
    EXPECT_FALSE(s.shownHasFrame);
    // The fixture text of the second chunk; that chunk has no frame, so it is shown as a still.
    EXPECT_EQ(s.shownText, "LINE 2");
    EXPECT_EQ(s.stage, PreviewState::Stage::still);
}

TEST(PreviewTimelineModel, TheClockAndLengthAreTheVideosAsTheClipsLayItOut)
{
    // A 10 s intro and a pause: the first clip starts the video, the last ends it.
    Project p = withTranscriptEnd(projectWithChunks(3, 3), 240);
    // Start and end in seconds for each chunk: the first clip starts at 10, and a gap runs from 14
    // to 20.
    const double times[][2] = {{10, 12}, {12, 14}, {20, 95.4}};
    for (std::size_t i = 0; i < 3; ++i) {
        p.chunks[i].start = times[i][0];
        p.chunks[i].end = times[i][1];
    }
    // The recorded path points to no file, so the third chunk is shown as a still, not as a
    // playing clip.
    p.chunks[2].frame->motionClipPath = "/clips/missing.mov"; // no file: the still
    // The last chunk ends at 95.4 s, shown as "1:35"; the transcript's 240 s does not count.
    EXPECT_EQ(previewState(p, 0, std::nullopt, recordedClips(p)).durationText, "1:35") << "the video's length, not the song's";
    struct Case {
        std::size_t chunk;
        double played;
        const char* clock;
    } cases[] = {
        {0, 0, "0:00.00"},  // the first clip covers the intro
        {1, 0, "0:12.00"},
        {2, 0, "0:20.00"},
        {2, 3.25, "0:20.00"}, // a still does not play
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chunk << " + " << c.played);
        // The fifth argument is the seconds already played in the shown clip; for the still in the
        // last case it is ignored.
        EXPECT_EQ(previewState(p, 0, p.chunks[c.chunk].id, recordedClips(p), c.played).timeText.toStdString(), c.clock);
    }
}

TEST(PreviewTimelineModel, EachThumbnailTellsWhereItsClipStartsInTheVideo)
{
    // A 10 s intro, a pause, and a plan running on past the song.
    Project p = projectWithChunks(6, 6);
    // Chunks four and five overlap (70 to 75 and 72 to 76), and the last one ends at 85 s.
    const double times[][2] = {{10, 12}, {14, 15.4}, {20, 64.6}, {70, 75}, {72, 76}, {80, 85}};
    for (std::size_t i = 0; i < 6; ++i)
        std::tie(p.chunks[i].start, p.chunks[i].end) = std::pair(times[i][0], times[i][1]);
    // The song's length, each chunk's expected thumbnail text in order, and the expected video
    // length.
    struct Case {
        double song;
        std::vector<const char*> tiles;
        const char* duration;
    } cases[] = {
        // The first clip covers the intro; a chunk at or after the song's end has no clip.
        {72, {"0:00", "0:14", "0:20", "1:10", "past the end", "past the end"}, "1:12"},
        {72.4, {"0:00", "0:14", "0:20", "1:10", "1:12", "past the end"}, "1:12"},
        {0, {"0:00", "0:14", "0:20", "1:10", "1:12", "1:20"}, "1:25"}, // the song's length unknown
        {95.2, {"0:00", "0:14", "0:20", "1:10", "1:12", "1:20"}, "1:35"}, // the last picture holds the outro
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.song);
        // With a song 72 s long, the chunk starting at exactly 72 and the one at 80 read "past the
        // end"; at 72.4 only the one at 80 does; with length 0 every tile gets its start; at 95.2
        // the video outlasts the last chunk's 85 s end.
        const PreviewState s = previewState(p, c.song, std::nullopt, {});
        // Thumbnails are keyed by chunk id text, so each one is looked up by its chunk, not by
        // position.
        ASSERT_EQ(s.tileTimes.size(), 6);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(s.tileTimes.value(QString::fromStdString(p.chunks[i].id.text())).toStdString(),
                      c.tiles[i])
                << i;
        EXPECT_EQ(s.durationText.toStdString(), c.duration);
    }
    // A chunk past the end shows its still where the video ends.
    EXPECT_EQ(previewState(p, 72, p.chunks[5].id, {}).timeText, "1:12.00");
}

TEST(PreviewTimelineModel, TheClockFollowsThePlayingClip)
{
    Page page(projectWithChunks(3, 3));
    page.renderClips();
    // Chunk 0's clip is dropped from the project, so it is the only still in the first three
    // chunks.
    page.store->editProject([&](Project& p) { p.chunks[0].frame->motionClipPath.reset(); });
    page.model->select(page.idOf(1));
    ASSERT_TRUE(page.model->showsPlayer());
    // In this fixture the second chunk's clip starts 4 s into the video.
    EXPECT_EQ(page.model->timeText(), "0:04.00");

    QSignalSpy changes(page.model.get(), &ScreenModel::changed);
    // Positions are in milliseconds: 1500 ms added to the 4 s start reads "0:05.50", and each
    // position sets off exactly one changed signal.
    page.model->setPlaybackPosition(1500);
    EXPECT_EQ(page.model->timeText(), "0:05.50");
    EXPECT_EQ(changes.count(), 1);
    page.model->setPlaybackPosition(2254);
    // 2254 ms gives 6.254 s, shown to hundredths as "0:06.25".
    EXPECT_EQ(page.model->timeText(), "0:06.25");

    // Another clip starts at its beginning.
    page.model->select(page.idOf(2));
    // Selecting another clip starts it from position 0, so the clock shows only its own start, 8
    // s.
    EXPECT_EQ(page.model->playbackPosition(), 0);
    EXPECT_EQ(page.model->timeText(), "0:08.00");
    // A still shows where it sits, whatever a player reported last.
    page.model->setPlaybackPosition(900);
    // The last reported 900 ms is ignored here: chunk 0 has no clip, so its clock is just where it
    // sits, 0:00.
    page.model->select(page.idOf(0));
    EXPECT_TRUE(page.model->showsStill());
    EXPECT_EQ(page.model->timeText(), "0:00.00");
}

TEST(PreviewTimelineModel, OnlyAClipWithContentIsPlayed)
{
    Page page(projectWithChunks(3, 3));
    page.renderClips();
    // Emptied and removed after they were made.
    std::ofstream(page.clipOf(0), std::ios::trunc).close();
    // Clip 0 was cut to zero bytes just above and clip 2's file is deleted, while both paths stay
    // recorded in the project.
    std::filesystem::remove(page.clipOf(2));
    // A 0-byte clip: the still frame.
    page.model->select(page.idOf(0));
    EXPECT_FALSE(page.model->showsPlayer());
    EXPECT_TRUE(page.model->showsStill());
    EXPECT_TRUE(page.model->clipUrl().isEmpty());
    // With no playable clip, the still shown is the frame's own picture file.
    EXPECT_EQ(page.model->shownLocalPath().toStdString(), page.store->project().chunks[0].frame->localPath);

    page.model->select(page.idOf(1));
    EXPECT_TRUE(page.model->showsPlayer());
    EXPECT_EQ(page.model->clipUrl(), page.clipUrlOf(1));

    page.model->select(page.idOf(2));
    EXPECT_TRUE(page.model->showsStill()) << "a missing clip falls back to the still";
}

TEST(PreviewTimelineModel, TheClipUrlIsSignalledOnlyWhenItChanges)
{
    Page page(projectWithChunks(2, 2));
    page.renderClips();
    QSignalSpy clipChanges(page.model.get(), &PreviewTimelineModel::clipUrlChanged);
    // Chunk 0 is already the one on show, so selecting it again must not change the clip URL.
    page.model->select(page.idOf(0)); // the first chunk was shown already
    page.store->editProject([](Project& p) { p.title = "Another title"; });
    page.store->editProject([](Project& p) { p.chunks[1].renderedText = "CHANGED"; });
    // The title edit and the text edit on chunk 1 both redraw the page without touching the clip
    // URL.
    EXPECT_EQ(clipChanges.count(), 0) << "redraws for other reasons keep the player's source";

    page.model->select(page.idOf(1));
    EXPECT_EQ(clipChanges.count(), 1);
    EXPECT_EQ(page.model->clipUrl(), page.clipUrlOf(1));
    // select() writes the selection to the store; the model's reads go through the store.
    EXPECT_EQ(page.store->selectedChunkIDText(), page.idOf(1)) << "the selection lives in the store";
}

TEST(PreviewTimelineModel, ExportLeadsToTheExportPageOnlyWithAFrame)
{
    Page none(projectWithChunks(2, 0));
    // With no frame at all, goToExport leaves the store's stage as it was.
    none.model->goToExport();
    EXPECT_NE(none.store->selectedStage(), PipelineStage::exportVideo);
    Page some(projectWithChunks(2, 1));
    some.model->goToExport();
    EXPECT_EQ(some.store->selectedStage(), PipelineStage::exportVideo);
}

TEST(PreviewTimelineModel, AStaleClipIsNeitherCountedNorPlayedNorBadgedUntilMadeAgain)
{
    struct Case {
        const char* what;
        std::function<void(Project&)> change;
        // Whether each chunk's clip still counts as current once the change has been made.
        std::vector<bool> current; // per chunk, after the change
    } cases[] = {
        {"a new title", [](Project& p) { p.title = "Another"; }, {true, true, true}},
        {"another resolution", [](Project& p) { p.exportSettings.resolution = ExportResolution::p1440; },
         {false, false, false}},
        {"the second chunk starts later", [](Project& p) { p.chunks[1].start += 1; }, {false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Page page(projectWithChunks(3, 3));
        // The motion controls and chunk rows are built before rendering, so both follow the store
        // from the first clip onwards.
        MotionControlsModel motion(*page.services);
        ChunkListModel rows(page.store.get());
        page.renderClips();

        const auto follows = [&](const std::vector<bool>& current) {
            // Counts the chunks expected to be current; clipText says "All clips rendered" only
            // when all 3 are current.
            const auto fresh = std::count(current.begin(), current.end(), true);
            EXPECT_EQ(motion.clipsRendered(), fresh);
            EXPECT_EQ(motion.clipText().toStdString(),
                      fresh == 3 ? "All clips rendered" : std::to_string(fresh) + " of 3 clips rendered");
            for (std::size_t i = 0; i < current.size(); ++i) {
                // Each chunk is selected in turn, so the player and still flags are read for every
                // chunk.
                page.model->select(page.idOf(i));
                EXPECT_EQ(page.model->showsPlayer(), current[i]) << i;
                EXPECT_EQ(page.model->showsStill(), !current[i]) << i;
                EXPECT_EQ(rows.get(static_cast<int>(i), "hasCurrentClip").toBool(), current[i]) << i;
            }
        };
        follows({true, true, true});

        // Checked at once, then again after the store is idle, so the result holds whatever work
        // the edit sets off in the store.
        page.store->editProject(c.change);
        follows(c.current);
        ASSERT_TRUE(StoreHarness::waitForIdle(*page.store));
        follows(c.current);

        // A fresh render makes every clip current again in each case.
        page.store->renderMotion();
        ASSERT_TRUE(StoreHarness::waitForIdle(*page.store));
        follows({true, true, true});
    }
}
