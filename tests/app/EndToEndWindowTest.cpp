// The whole way from the window alone, as a musician walks it: a new project, a song
// with an intro, a pause between its lines and an outro picked in the file dialog,
// timing, a character, the storyboard, every frame (with a switch to a new project
// while the vendor still works on them), the project opened again from the menu,
// motion, the preview and the export, each started from its page's controls against
// the fake vendor and the standard engines. What comes out is an H.264 MP4 as long as
// the song, showing each line's picture while that line is sung, and it is the file
// the window showed in the file manager.

#include "PageWindow.h"

#include "fakes/VendorReplies.h"
#include "model/MediaLibrary.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <array>
#include <cstdio>

using namespace vl;
using vl::testing::PageWindow;
using vl::testing::StoreHarness;

namespace {

// Five seconds of intro before the first line, a second's pause after the second
// and an outro after the last.
constexpr double kSongSeconds = 9.0;
struct Line {
    const char* sung;
    const char* rendered;
    double start;
    double end;
};
constexpr std::array<Line, 4> kLines{{
    {"light the paper lanterns", "LIGHT THE PAPER LANTERNS", 2.0, 3.0},
    {"let them drift away", "LET THEM DRIFT AWAY", 3.0, 4.0},
    {"over the black water", "OVER THE BLACK WATER", 5.0, 6.0},
    {"till the morning day", "TILL THE MORNING DAY", 6.0, 7.0},
}};

fakes::Reply transcriptAnswer()
{
    nlohmann::json lyrics = nlohmann::json::array();
    for (const Line& line : kLines)
        lyrics.push_back({{"text", line.sung}, {"startTime", line.start}, {"endTime", line.end}});
    return fakes::Reply::json({{"output", {{"lyrics", lyrics}}}});
}

fakes::Reply plannerAnswer()
{
    nlohmann::json frames = nlohmann::json::array();
    for (std::size_t i = 0; i < kLines.size(); ++i)
        frames.push_back({{"chunkNumber", i + 1},
                          {"startTime", kLines[i].start},
                          {"endTime", kLines[i].end},
                          {"lyricExcerpt", kLines[i].sung},
                          {"renderedText", kLines[i].rendered},
                          {"primaryCharacterInFrame", i % 2 == 0},
                          {"elementIdsUsed", {"lantern"}}});
    const nlohmann::json plan = {
        {"motif", "paper lanterns on dark water"},
        {"elementIds", {{{"id", "lantern"}, {"type", "prop"}, {"textToImagePrompt", "a red paper lantern"}}}},
        {"frames", frames}};
    return fakes::Reply::json({{"output", plan.dump()}});
}

// A picture of one colour (BGR) in the frame's own shape, as PNG bytes.
std::string solidPicture(const cv::Scalar& colour)
{
    const cv::Mat image(160, 90, CV_8UC3, colour);
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return {bytes.begin(), bytes.end()};
}

// The mean colour (BGR) of a picture file.
cv::Scalar meanOfPicture(const std::string& path)
{
    const cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    return image.empty() ? cv::Scalar(-1000, -1000, -1000) : cv::mean(image);
}

// The mean colour (BGR) of the movie's picture at `seconds`, as a player shows it:
// one frame grabbed by ffmpeg and averaged down to a single pixel.
std::optional<cv::Scalar> meanOfMovieAt(const std::filesystem::path& movie, double seconds)
{
    const std::string command = "ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i "
        + StoreHarness::quoted(movie.string())
        + " -frames:v 1 -vf scale=1:1:flags=area -f rawvideo -pix_fmt bgr24 -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    unsigned char pixel[3] = {};
    const std::size_t read = fread(pixel, 1, sizeof pixel, pipe);
    if (pclose(pipe) != 0 || read != sizeof pixel)
        return std::nullopt;
    return cv::Scalar(pixel[0], pixel[1], pixel[2]);
}

double distance(const cv::Scalar& a, const cv::Scalar& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace

TEST(EndToEndWindow, FromNewProjectToAnExportedVideo)
{
    PageWindow w(std::nullopt, PipelineServices::standard());
    ASSERT_NE(w.window, nullptr);
    const auto idle = [&] { return StoreHarness::waitForIdle(*w.store, 400000); };
    const auto stage = [&](int row) { w.tap(w.item(("stageRow" + std::to_string(row)).c_str())); w.settle(); };

    // New Project, then the song through the file dialog; timing starts by itself.
    w.window->requestActivate();
    QTest::keyClick(w.window, Qt::Key_N, Qt::ControlModifier);
    w.settle();
    const Uuid projectID = w.store->project().id;
    EXPECT_EQ(w.store->selectedStage(), PipelineStage::intake);
    const auto song = w.h.song("lanterns.m4a", kSongSeconds, {"title=Paper Lanterns", "artist=The Marker Kids"});
    ASSERT_FALSE(song.empty());
    w.h.vendor.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, transcriptAnswer()});
    w.picker.answers = {QString::fromStdString(song.string())};
    w.tapInStage("dropZone");
    ASSERT_TRUE(vl::testing::waitUntil(
        [&] { return !w.store->timingInProgress() && w.store->project().transcript.size() == kLines.size(); },
        60000));
    ASSERT_TRUE(idle());
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    EXPECT_EQ(w.store->project().title, "Paper Lanterns");
    // A small video keeps the run short; the size is the export page's setting.
    stage(8);
    QMetaObject::invokeMethod(w.item("resolutionPicker"), "activated", Q_ARG(int, 0));
    ASSERT_EQ(w.store->project().exportSettings.resolution, ExportResolution::p720);

    // Timing, then a character with a reference picture the vendor processes.
    stage(1);
    w.tapInStage("continueButton");
    ASSERT_EQ(w.store->selectedStage(), PipelineStage::characters);
    w.settle();
    w.tapInStage("newNameField");
    for (char c : std::string("Mara"))
        QTest::keyClick(w.window, c);
    w.tapInStage("addButton");
    ASSERT_EQ(w.store->project().characters.size(), 1u);
    w.settle();
    const auto reference = vl::testing::writePicture(w.h.folder.path() / "mara.png", 120);
    w.picker.answers = {QString::fromStdString(reference)};
    w.tapInStage("referenceButton");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->project().characters[0].processedImageURL.has_value(); },
                                       60000));
    ASSERT_TRUE(idle());
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();

    // The storyboard: planned, its element rendered, then the frames page.
    w.settle();
    w.h.vendor.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, plannerAnswer()});
    w.tapInStage("storyboardButton");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->project().chunks.size() == kLines.size(); }, 60000));
    ASSERT_TRUE(idle());
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();

    // Every frame is asked for; while the vendor still works on them the musician
    // starts a new project. Each frame job answers with a picture of its own colour.
    stage(4);
    EXPECT_EQ(w.text("framesCount"), "0/4 generated");
    const std::array<cv::Scalar, 4> colours{cv::Scalar(40, 40, 220), cv::Scalar(40, 200, 40),
                                            cv::Scalar(220, 60, 40), cv::Scalar(30, 210, 230)};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::string path = "/media/colour" + std::to_string(i) + ".png";
        w.h.vendor.serveFile(path, fakes::Reply::text(solidPicture(colours[i]), 200, "image/png"));
        fakes::FakeVendor::JobScript job;
        job.result = fakes::replies::imageResult(w.h.vendor.url(path));
        job.held = true;
        w.h.vendor.scriptNextJob(std::move(job));
    }
    const std::size_t submittedBefore = w.h.vendor.requests(fakes::Route::submit).size();
    w.tapInStage("generateMissingButton");
    ASSERT_TRUE(vl::testing::waitUntil(
        [&] { return w.h.vendor.requests(fakes::Route::submit).size() == submittedBefore + colours.size(); },
        60000));
    QTest::keyClick(w.window, Qt::Key_N, Qt::ControlModifier);
    w.settle();
    ASSERT_NE(w.store->project().id, projectID) << "Ctrl+N starts a new project";
    w.h.vendor.releaseAll();
    ASSERT_TRUE(idle());
    // The pictures go into the left project's file on the store's writer; the banner
    // says so once all four are there.
    const std::string kept = "Kept in \u201CPaper Lanterns\u201D, the project they were made for: 4 new frames.";
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->lastError() == std::optional<std::string>(kept); },
                                       60000))
        << w.store->lastError().value_or("no banner");
    // Nothing of the left project lands in the new one; the pictures were paid for
    // and are kept in the project they were made for, on disk.
    EXPECT_EQ(w.store->project().framedCount(), 0u);
    EXPECT_TRUE(w.store->project().chunks.empty());
    const auto saved = ProjectLibrary(w.h.projectsRoot(), w.h.settings).loadProject(projectID);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->framedCount(), 4u) << "the frames made after the switch are in their project's file";

    // The musician opens the project again from File ▸ Open Project.
    QObject* openMenu = w.object("openProjectMenu");
    ASSERT_NE(openMenu, nullptr);
    QObject* row = nullptr;
    ASSERT_TRUE(vl::testing::waitUntil(
        [&] {
            for (auto* item : openMenu->findChildren<QObject*>())
                if (item->property("text").toString() == QStringLiteral("Paper Lanterns \u2014 4/4 frames")
                    && item->metaObject()->indexOfSignal("triggered()") >= 0)
                    row = item;
            return row != nullptr;
        },
        30000));
    QMetaObject::invokeMethod(row, "triggered");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->project().id == projectID; }, 30000));
    w.settle();
    stage(4);
    w.settle("e2e-frames");
    EXPECT_EQ(w.text("framesCount"), "4/4 generated");

    // Motion, the preview, and on to the export.
    w.tapInStage("setUpMotionButton");
    ASSERT_EQ(w.store->selectedStage(), PipelineStage::motion);
    w.settle();
    w.tapInStage("renderMotionButton");
    ASSERT_TRUE(idle());
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    w.settle();
    EXPECT_EQ(w.text("clipText"), "All clips rendered");
    w.tapInStage("previewTimelineButton");
    w.settle("e2e-preview");
    EXPECT_NE(w.item("clipPlayer"), nullptr) << "the first chunk's clip is on the stage";
    EXPECT_EQ(w.text("previewChip"), "Sequence complete");
    w.tapInStage("previewExportButton");
    ASSERT_EQ(w.store->selectedStage(), PipelineStage::exportVideo);
    w.settle();
    w.tapInStage("exportButton");
    ASSERT_TRUE(idle());
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    w.settle("e2e-export");

    ASSERT_EQ(w.desktop.revealed.size(), 1);
    const std::filesystem::path video = w.desktop.revealed[0].toStdString();
    EXPECT_EQ(video.filename(), "Paper_Lanterns.mp4");
    EXPECT_EQ(w.text("exportedText"), "Exported to Paper_Lanterns.mp4");
    EXPECT_EQ(w.store->project().id, projectID);

    // The whole song, outro included, in picture and sound.
    const auto movie = vl::testing::probeMovie(video);
    ASSERT_TRUE(movie);
    const auto videoStreams = movie->of("video");
    const auto audioStreams = movie->of("audio");
    ASSERT_EQ(videoStreams.size(), 1u);
    ASSERT_EQ(audioStreams.size(), 1u) << "the song is in the video";
    EXPECT_EQ(videoStreams[0].codec, "h264");
    EXPECT_NEAR(movie->seconds, kSongSeconds, 0.1);
    EXPECT_NEAR(videoStreams[0].seconds, kSongSeconds, 0.1);
    EXPECT_NEAR(audioStreams[0].seconds, kSongSeconds, 0.1);

    // Each line's picture is on screen while it is sung; the intro holds the first
    // line's picture, the pause the line before it, the outro the last.
    const auto& chunks = w.store->project().chunks;
    ASSERT_EQ(chunks.size(), kLines.size());
    std::vector<cv::Scalar> pictures;
    for (const auto& chunk : chunks) {
        ASSERT_TRUE(chunk.frame.has_value());
        pictures.push_back(meanOfPicture(chunk.frame->localPath));
    }
    struct Moment {
        double seconds;
        std::size_t chunk;
        const char* what;
    };
    const Moment moments[] = {{1.0, 0, "the intro"},   {2.5, 0, "the first line"}, {3.5, 1, "the second line"},
                              {4.5, 1, "the pause"},   {5.5, 2, "the third line"}, {6.5, 3, "the last line"},
                              {8.5, 3, "the outro"}};
    for (const Moment& moment : moments) {
        const auto shown = meanOfMovieAt(video, moment.seconds);
        ASSERT_TRUE(shown) << moment.what;
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < pictures.size(); ++i)
            if (distance(*shown, pictures[i]) < distance(*shown, pictures[nearest]))
                nearest = i;
        EXPECT_EQ(nearest, moment.chunk) << moment.what << " at " << moment.seconds << " s shows chunk "
                                         << nearest + 1;
    }
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}
