/*
 * Tests the export page from two sides. One side is the pure exportState function, which turns a
 * project, a running flag and an optional progress into the gate, the notice, the counts, the
 * duration and the button text. The other is ExportModel, which reads and edits a ProjectStore.
 * The Page fixture builds a store with a recording renderer and a real VideoExporter, wraps it in
 * ScreenServices with a fake picker and desktop, and hangs the model on that. Tests drive the
 * model, then wait for the store to go idle before checking results. One test exports real movies
 * and checks that the summary, the preview timeline, the rendered frame count and the probed video
 * length all agree.
 */
#include "app/AppFixtures.h"
#include "fakes/FakeDesktop.h"
#include "screens/ScreenServices.h"
#include "media/export/VideoExporter.h"
#include "pipeline/ClipFixtures.h"
#include "screens/ExportModel.h"
#include "screens/PreviewTimelineModel.h"
#include "support/Formatters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vl;
using namespace vl::screens;
using vl::testing::HeldOperation;
using vl::testing::projectWithChunks;
using vl::testing::StoreHarness;

namespace fs = std::filesystem;

namespace {

// Members are built in declaration order, so h, renderer, desktop and picker exist before the
// constructor body uses them. They are destroyed in reverse, so the model and services go before
// the store they refer to.
struct Page {
    explicit Page(Project project)
    {
        PipelineServices engines;
        // The recording renderer takes the place of motion rendering, so tests can count its calls
        // and make a chosen call fail.
        engines.motion = renderer;
        engines.exporter = std::make_shared<VideoExporter>();
        store = h.make(std::move(project), std::move(engines));
        services = std::make_unique<screens::ScreenServices>(*store, picker, desktop);
        model = std::make_unique<ExportModel>(*services);
    }
    // Chunks of half a second whose first `framed` have real pictures.
    static Project renderable(StoreHarness& h, int total, int framed)
    {
        // For total 3 and framed 2, the chunks span 0–0.5, 0.5–1 and 1–1.5 s, and only the first
        // two get a picture file (f0.png, f1.png) in the harness folder.
        Project p = projectWithChunks(total, framed, "Night Drive");
        for (int i = 0; i < total; ++i) {
            auto& c = p.chunks[static_cast<std::size_t>(i)];
            c.start = i * 0.5;
            c.end = c.start + 0.5;
            // Only chunks that projectWithChunks gave a frame get a file written; the rest stay
            // without a picture.
            if (c.frame)
                c.frame->localPath =
                    vl::testing::writePicture(h.folder.path() / ("f" + std::to_string(i) + ".png"), 40 * i);
        }
        return p;
    }
    StoreHarness h;
    std::shared_ptr<vl::testing::RecordingRenderer> renderer = std::make_shared<vl::testing::RecordingRenderer>();
    test::FakeDesktop desktop;
    test::FakeFilePicker picker;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<screens::ScreenServices> services;
    std::unique_ptr<ExportModel> model;
};

} // namespace

// Locked means no frame at all, whether there are no chunks or none of them is framed. Partial
// means some frames are missing and carries the notice. None means every chunk is framed.
TEST(ExportModel, GateNoticeAndSummary)
{
    struct Case {
        int total, framed;
        ExportState::Gate gate;
        const char* notice;
        bool canExport;
        const char* gateSymbol;
        const char* gateText;
    } cases[] = {
        {0, 0, ExportState::Gate::locked, "", false, "lock.fill", "Export unlocks once at least one frame exists."},
        {5, 0, ExportState::Gate::locked, "", false, "lock.fill", "Export unlocks once at least one frame exists."},
        {5, 3, ExportState::Gate::partial,
         "Exporting with 3/5 frames — missing frames use rotating instrumental clips.", true, "info.circle.fill",
         "Exporting with 3/5 frames — missing frames use rotating instrumental clips."},
        {5, 5, ExportState::Gate::none, "", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.framed << "/" << c.total);
        const ExportState s = exportState(projectWithChunks(c.total, c.framed), 0, false, std::nullopt);
        EXPECT_EQ(s.gate, c.gate);
        EXPECT_EQ(s.noticeText.toStdString(), c.notice);
        EXPECT_EQ(s.canExport, c.canExport);
        EXPECT_EQ(s.gateSymbol.toStdString(), c.gateSymbol);
        EXPECT_EQ(s.gateText.toStdString(), c.gateText);
        // The chunk and accepted counts are the plain totals whatever the gate is.
        EXPECT_EQ(s.chunksText, QString::number(c.total));
        EXPECT_EQ(s.acceptedText, QString::number(c.framed));
        EXPECT_EQ(s.buttonText, "Export lyric video");
    }

    Project p = projectWithChunks(2, 2);
    // The last chunk ends at 125.4 s, which is 2 min 5.4 s and shows as "2:05".
    p.chunks[1].end = 125.4;
    TranscriptSegment last;
    last.end = 125.4;
    p.transcript = {last};
    const ExportState s = exportState(p, 0, false, std::nullopt);
    EXPECT_EQ(s.durationText, "2:05");
    EXPECT_EQ(s.outputText, "1080p · MP4 (H.264)");
    EXPECT_EQ(s.destinationText, "Not chosen");
    EXPECT_FALSE(s.hasDestination);
    // With no chunks the duration is "0:00".
    EXPECT_EQ(exportState(projectWithChunks(0, 0), 0, false, {}).durationText, "0:00");
}

// Each case shows the duration following the end of the last chunk as listed, counted from zero,
// with any intro included. The transcript's end plays no part.
TEST(ExportModel, DurationIsTheLengthOfTheVideoTheClipsMake)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> chunks;
        double transcriptEnd;
        const char* duration;
    } cases[] = {
        // The song runs on past the last passage; the video ends with it.
        {"an intro and pauses", {{10, 12}, {14, 15.4}, {20, 64.6}}, 200, "1:05"},
        {"the last passage ends before the transcript", {{0, 5.4}}, 6.2, "0:05"},
        {"out of time order", {{30, 31}, {0, 2}}, 0, "0:02"},
        {"a short last passage gets half a second", {{0, 59.7}, {59.7, 59.8}}, 0, "1:00"},
        {"no chunks", {}, 125.4, "0:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No chunk is framed; only the spans matter here, and they are overwritten just below.
        Project p = projectWithChunks(static_cast<int>(c.chunks.size()), 0);
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            std::tie(p.chunks[i].start, p.chunks[i].end) = c.chunks[i];
        TranscriptSegment last;
        last.end = c.transcriptEnd;
        p.transcript = {last};
        // For example, {30,31},{0,2} gives "0:02" and not "0:31", because the listed last chunk
        // ends at 2. And {59.7,59.8} is held to half a second, ending at 60.2 and showing "1:00".
        EXPECT_EQ(exportState(p, 0, false, std::nullopt).durationText.toStdString(), c.duration);
    }
}

// The same project is run through the export summary, the preview model and a real export. The
// duration text, the frame count and the probed movie length must all match.
TEST(ExportModel, TheSummaryThePreviewAndTheExportAgreeOnTheVideosLength)
{
    struct Case {
        const char* what;
        std::optional<double> song; // none: no song; 0: a song that cannot be read, laid out as none
        std::vector<std::pair<double, double>> chunks;
        const char* duration;
        std::size_t pastTheEnd = 0; // chunks starting at or after the song's end: no clip of theirs is made
        const char* songFile = "song.wav";
    } cases[] = {
        // Plans may run on past the song's end; the video stops with the song.
        {"a plan running past a 20 s song", 20, {{0, 10}, {10, 45}}, "0:20"},
        {"two chunks wholly past a 20 s song", 20, {{0, 10}, {10, 15}, {35, 40}, {40, 45}}, "0:20", 2},
        {"a chunk starting at the song's end", 20, {{0, 10}, {10, 20}, {20, 25}}, "0:20", 1},
        // Its sound is 20 s; the encoder's delay and padding add 0.1 s to its packets.
        {"a chunk in an MP3's padding", 20, {{0, 10}, {10, 20}, {20.05, 25}}, "0:20", 1, "song.mp3"},
        {"a last passage held past the length kept without a song", 185, {{0, 1}, {1, 185}}, "3:05"},
        // The last picture stays on through the outro: the movie is as long as the song.
        {"the song running on after the last passage", 30, {{0, 4}, {4, 12}}, "0:30"},
        {"an intro, a gap and an outro", 20, {{2, 6}, {7, 12}, {13, 15}}, "0:20"},
        {"no song", std::nullopt, {{2, 4}, {6, 9.5}}, "0:10"},
        {"a song that cannot be read counts as none", 0, {{0, 10}, {10, 45}}, "0:45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreHarness scratch;
        // Every chunk is framed, so each chunk that starts before the song ends reaches the
        // renderer.
        Project p = Page::renderable(scratch, static_cast<int>(c.chunks.size()), static_cast<int>(c.chunks.size()));
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            std::tie(p.chunks[i].start, p.chunks[i].end) = c.chunks[i];
        if (c.song)
            p.audioPath = *c.song > 0 ? scratch.song(c.songFile, *c.song).string()
                                      : (scratch.folder.path() / "unmounted" / "song.wav").string();
        Page page(p);
        // The preview is built on the same services, so it reads the same store as the export
        // model.
        PreviewTimelineModel preview(*page.services);
        ASSERT_TRUE(StoreHarness::waitForIdle(*page.store)); // the song's length is read on a worker
        EXPECT_EQ(page.model->durationText().toStdString(), c.duration);
        EXPECT_EQ(preview.durationText().toStdString(), c.duration);

        std::optional<fs::path> exported;
        // The callback records the written file; it stays empty if the export never reaches it.
        page.store->exportVideo([&](const fs::path& file) { exported = file; });
        // This wait is longer than the others because a real movie is rendered and encoded.
        ASSERT_TRUE(StoreHarness::waitForIdle(*page.store, 300000));
        ASSERT_FALSE(page.store->lastError()) << *page.store->lastError();
        ASSERT_TRUE(exported);
        std::int64_t frames = 0;
        for (const auto& call : page.renderer->calls())
            frames += frameCount(call.motion);
        // For example, four chunks with two starting at or after a 20 s song's end give two render
        // calls.
        EXPECT_EQ(page.renderer->calls().size(), c.chunks.size() - c.pastTheEnd);
        EXPECT_EQ(support::formatMinutesSeconds(static_cast<double>(frames) / 30).toStdString(), c.duration);
        const auto movie = vl::testing::probeMovie(*exported);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->of("video").size(), 1u);
        // The probed video track may differ from frames/30 by at most 0.05 s.
        EXPECT_NEAR(movie->of("video")[0].seconds, static_cast<double>(frames) / 30, 0.05);
        if (c.song && *c.song > 0) {
            // The movie's picture ends with the song, not a frame later.
            EXPECT_LE(frames, std::llround(*c.song * 30));
            EXPECT_LE(movie->of("video")[0].seconds, *c.song + 0.001);
        }
    }
}

TEST(ExportModel, AnyRunDisablesExportAndShowsItsProgress)
{
    const Project p = projectWithChunks(3, 3);
    ExportState s = exportState(p, 0, true, std::nullopt);
    EXPECT_FALSE(s.canExport);
    EXPECT_EQ(s.buttonText, "Exporting…");
    EXPECT_FALSE(s.showsMeter);
    s = exportState(p, 0, true, 0.6);
    EXPECT_TRUE(s.showsMeter);
    EXPECT_DOUBLE_EQ(s.progress, 0.6);
    EXPECT_FALSE(exportState(p, 0, false, 0.6).showsMeter);
}

// Each setter writes into the project's exportSettings through the store. Out-of-range or
// unchanged values write nothing.
TEST(ExportModel, SettingsAreEditsOfTheProject)
{
    Page page(projectWithChunks(2, 2));
    ExportModel& m = *page.model;
    EXPECT_EQ(ExportModel::resolutionOptions(), (QStringList{"720p", "1080p", "1440p", "4K"}));
    EXPECT_EQ(ExportModel::containerOptions(), (QStringList{"MP4 (H.264)", "MOV (ProRes)"}));
    // The default index 1 is "1080p" in the options list.
    EXPECT_EQ(m.resolutionIndex(), 1);

    // The spy counts store edits, so it proves which setter calls reached the project.
    QSignalSpy projectChanges(page.store.get(), &ProjectStore::projectChanged);
    m.setResolutionIndex(1); // what a picker reports back on its own
    // There are only four resolutions, so 9 is ignored.
    m.setResolutionIndex(9);
    EXPECT_EQ(projectChanges.count(), 0);

    // Index 3 maps to ExportResolution::p2160 ("4K") and container index 1 to mov. Each of the
    // three calls below fires one projectChanged.
    m.setResolutionIndex(3);
    m.setContainerIndex(1);
    m.setIncludeOriginalAudio(false);
    const ExportSettings& s = page.store->project().exportSettings;
    EXPECT_EQ(s.resolution, ExportResolution::p2160);
    EXPECT_EQ(s.container, ExportContainer::mov);
    EXPECT_FALSE(s.includeOriginalAudio);
    EXPECT_EQ(m.outputText(), "4K · MOV (ProRes)");
    EXPECT_EQ(projectChanges.count(), 3);

    // "Choose…": folders only; a cancel keeps the destination.
    page.picker.answers = {QString(), QStringLiteral("/home/me/Videos")};
    // The first queued answer is empty, meaning a cancel. spin lets the picker's asynchronous
    // answer arrive before the checks.
    m.chooseDestination();
    vl::testing::spin(30);
    ASSERT_EQ(page.picker.requests.size(), 1u);
    EXPECT_EQ(page.picker.requests[0].mode, support::FileRequest::Mode::Folder);
    EXPECT_TRUE(page.store->project().exportSettings.destinationFolder.empty());
    m.chooseDestination();
    // The second answer is the folder; wait until the model reports it.
    ASSERT_TRUE(vl::testing::waitUntil([&] { return m.hasDestination(); }));
    EXPECT_EQ(m.destinationText(), "/home/me/Videos");
    // The title "Night Drive" becomes Night_Drive, with the extension of the chosen MOV container.
    EXPECT_EQ(m.savedToText(), "/home/me/Videos/Night_Drive.mov") << "the summary names the file to be written";

    page.store->setLastError("Old failure.");
    // Going back to frames selects that stage and clears the old banner.
    m.reviewFrames();
    EXPECT_EQ(page.store->selectedStage(), PipelineStage::frames);
    EXPECT_FALSE(page.store->lastError());
}

TEST(ExportModel, ASuccessfulExportIsNamedAndRevealedOnceAFailureKeepsIt)
{
    StoreHarness scratch;
    // Three chunks, two of them framed, so the export runs in the partial state.
    Page page(Page::renderable(scratch, 3, 2));
    ExportModel& m = *page.model;
    EXPECT_FALSE(m.hasLastExport());
    EXPECT_EQ(m.destinationText(), "Not chosen");
    // With no destination chosen, the output goes to an exports folder with the default MP4
    // extension.
    const QString target = QString::fromStdString(page.store->exportOutputPath().string());
    EXPECT_TRUE(target.endsWith("/exports/Night_Drive.mp4")) << target.toStdString();
    EXPECT_EQ(m.savedToText(), target);

    m.exportVideo();
    // The model shows the running state as soon as exportVideo returns, before the run finishes.
    EXPECT_EQ(m.buttonText(), "Exporting…");
    EXPECT_FALSE(m.canExport());
    ASSERT_TRUE(StoreHarness::waitForIdle(*page.store, 60000));
    ASSERT_FALSE(page.store->lastError()) << *page.store->lastError();
    ASSERT_TRUE(m.hasLastExport());
    EXPECT_EQ(m.exportedText(), "Exported to Night_Drive.mp4");
    EXPECT_TRUE(fs::exists(m.lastExport().toStdString()));
    EXPECT_EQ(m.savedToText(), m.lastExport()) << "no destination chosen: the summary names where the file went";
    // A success reveals the file once, on its own.
    EXPECT_EQ(page.desktop.revealed, QStringList{m.lastExport()}) << "shown in the file manager at once, once";

    // An explicit reveal adds a second entry to the fake desktop's list.
    m.revealLastExport();
    EXPECT_EQ(page.desktop.revealed.size(), 2);

    // A failing export: the banner has it, the row stays as it was, nothing is revealed.
    const QString before = m.lastExport();
    page.store->editProject([](Project& p) { p.chunks[0].frame->localPath = "/nowhere/gone.png"; });
    // failOnCall is set to the current call count, so the next render call fails.
    page.renderer->failOnCall = page.renderer->calls().size();
    m.exportVideo();
    ASSERT_TRUE(StoreHarness::waitForIdle(*page.store, 60000));
    EXPECT_TRUE(page.store->lastError());
    EXPECT_EQ(m.lastExport(), before);
    // The model keeps the earlier success's path and text after the failure.
    EXPECT_EQ(m.exportedText(), "Exported to Night_Drive.mp4");
    EXPECT_EQ(page.desktop.revealed.size(), 2);
    EXPECT_EQ(m.buttonText(), "Export lyric video");
}

TEST(ExportModel, APageGoneMidExportIsNoCrashAndTheFileIsStillShown)
{
    StoreHarness scratch;
    Page page(Page::renderable(scratch, 2, 2));
    page.model->exportVideo();
    // The model is destroyed while the export is still running. The store must still finish the
    // run and reveal the file without it.
    page.model.reset(); // the user left the page
    ASSERT_TRUE(StoreHarness::waitForIdle(*page.store, 60000));
    ASSERT_FALSE(page.store->lastError()) << *page.store->lastError();
    ASSERT_TRUE(page.store->lastExportPath());
    EXPECT_EQ(page.desktop.revealed, QStringList{QString::fromStdString(page.store->lastExportPath()->string())});

    // A new page starts without a result of its own.
    ExportModel fresh(*page.services);
    EXPECT_FALSE(fresh.hasLastExport());
}

TEST(ExportModel, ExportDoesNothingWhileAnotherRunIsUnderWay)
{
    StoreHarness scratch;
    Page page(Page::renderable(scratch, 2, 2));
    // The held operation keeps the store busy, so the export request below must be dropped, not
    // queued.
    HeldOperation op(*page.store, "Generating frame 1");
    page.model->exportVideo();
    op.release();
    ASSERT_TRUE(StoreHarness::waitForIdle(*page.store));
    EXPECT_FALSE(page.store->lastExportPath());
    // Once the held operation is released, no export runs and nothing is rendered.
    EXPECT_TRUE(page.renderer->calls().empty());
}
