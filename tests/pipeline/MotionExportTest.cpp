/*
 * Tests for how lyric chunks become clips and for the store's motion render and video export. The
 * first group calls the planning functions directly with tables of cases: spans, whole-frame
 * counts, length limits, drawn camera moves and the clip manifest. The second group uses the
 * MotionExport fixture. It builds a project from (seconds, shade, lyric) triples, opens a
 * ProjectStore wired to a RecordingRenderer and a real VideoExporter, and starts renderMotion,
 * exportVideo or another store call. It then waits with settle and checks the recorded render
 * calls, the clip files, the manifest and what each chunk records. Each test must call open before
 * using the store, and renderer->forget clears the recorded calls between phases so later counts
 * start from zero.
 */
#include "ClipFixtures.h"
#include "StoreHarness.h"
#include "../media/motion/MovieReader.h"

#include "media/export/VideoExporter.h"
#include "model/MediaLibrary.h"
#include "model/PipelineError.h"
#include "pipeline/ClipPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <numeric>
#include <set>

using namespace vl;
using namespace vl::testing;
namespace fs = std::filesystem;

namespace {

// The exact error text the store reports when no chunk has a frame to animate; several tests
// compare lastError against it word for word.
const std::string kNotReviewed = "Every frame must pass the readability review before export.";

// A source that hands out the given values in turn, then 0.5 for ever.
RandomSource scripted(std::vector<double> values)
{
    // The values go into a shared deque, so every copy of the returned source pops from the same
    // queue: scripted({0.2}) yields 0.2, then 0.5 on each later call.
    auto queue = std::make_shared<std::deque<double>>(values.begin(), values.end());
    return [queue] {
        if (queue->empty())
            return 0.5;
        const double v = queue->front();
        queue->pop_front();
        return v;
    };
}

// A clip whose start and end zoom are equal counts as not zooming in; tests use this to check that
// consecutive clips turn the zoom round.
bool zoomsIn(const ClipMotion& m) { return m.zoomEnd > m.zoomStart; }

// Chunks in list order, each given as (index, start, end).
std::vector<StoryboardChunk> chunksAt(std::initializer_list<std::tuple<std::int64_t, double, double>> laid)
{
    // Only index, start and end are set and list order is kept, so a test can list chunks out of
    // index order and check that layout follows the index.
    std::vector<StoryboardChunk> chunks;
    for (const auto& [index, start, end] : laid) {
        StoryboardChunk c;
        c.index = index;
        c.start = start;
        c.end = end;
        chunks.push_back(c);
    }
    return chunks;
}

} // namespace

// ---- Clip lengths and moves ------------------------------------------------------

TEST(ClipPlan, EachChunkIsOnScreenFromItsStartUntilTheNextOne)
{
    // NaN and infinity stand in for times that cannot be used, to show they are clamped rather
    // than carried into the spans.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    using Spans = std::vector<ClipSpan>;
    // A song length of 0 or NaN means the length is unknown. Example "a pause stays on the earlier
    // picture": each span runs from where the previous one ended to the next chunk's start, so
    // (0,1),(3,4),(4.5,5) become (0,3),(3,4.5),(4.5,5). The last span keeps its own end because no
    // song length caps it.
    struct Case {
        const char* what;
        Spans chunks; // each chunk's own (start, end), in layout order
        double song;
        Spans expected;
    } cases[] = {
        {"no chunks", {}, 0, {}},
        {"no gaps: the chunks' own lengths", {{0, 2}, {2, 2.5}, {2.5, 6}}, 0, {{0, 2}, {2, 2.5}, {2.5, 6}}},
        {"the first clip covers the intro", {{10, 12}, {12, 13}}, 0, {{0, 12}, {12, 13}}},
        {"a pause stays on the earlier picture", {{0, 1}, {3, 4}, {4.5, 5}}, 0, {{0, 3}, {3, 4.5}, {4.5, 5}}},
        {"an overlap is cut", {{0, 3}, {2, 4}}, 0, {{0, 2}, {2, 4}}},
        {"a short chunk gets half a second, the next gives it back",
         {{0, 2}, {2, 2.2}, {2.2, 3.2}, {3.2, 4.2}}, 0, {{0, 2}, {2, 2.5}, {2.5, 3.2}, {3.2, 4.2}}},
        {"zero-length chunks", {{1, 1}, {1, 1}, {1, 2}}, 0, {{0, 1}, {1, 1.5}, {1.5, 2}}},
        {"a single zero-length chunk", {{0, 0}}, 0, {{0, 0.5}}},
        {"out of time order", {{5, 6}, {1, 2}, {3, 4}}, 0, {{0, 1}, {1, 3}, {3, 4}}},
        {"negative times", {{-4, -2}, {-1, -0.5}, {-3, 2}}, 0, {{0, 0.5}, {0.5, 1}, {1, 2}}},
        {"end before start", {{5, 3}}, 0, {{0, 3}}},
        {"an end that is no number", {{0, nan}}, 0, {{0, 0.5}}},
        {"a start that is no number", {{0, 1}, {nan, 2}, {3, 4}}, 0, {{0, 0.5}, {0.5, 3}, {3, 4}}},
        {"an endless end", {{0, inf}}, 0, {{0, kMaxClipSecondsUnknownSong}}},
        {"an absurd end stops at the song's end", {{0, 1}, {1, 1e9}}, 200, {{0, 1}, {1, 200}}},
        {"and at a sane length when the song's is unknown", {{0, 1e9}}, 0, {{0, kMaxClipSecondsUnknownSong}}},
        {"a song length that is no number is unknown", {{0, 1e9}}, nan, {{0, kMaxClipSecondsUnknownSong}}},
        {"the floor yields to a very short song", {{0, 0.3}}, 0.2, {{0, 0.2}}},
        {"chunks after the song's end", {{0, 1}, {5, 6}, {7, 8}}, 3, {{0, 3}, {3, 3}, {3, 3}}},
        {"the floor stops at the song's end", {{0, 2.8}, {2.8, 2.9}}, 3, {{0, 2.8}, {2.8, 3}}},
        {"the last picture holds the outro", {{5, 10}, {10, 50}}, 58, {{0, 10}, {10, 58}}},
        {"and the intro, gaps and outro together", {{5, 9}, {12, 20}, {30, 41.5}}, 58, {{0, 12}, {12, 30}, {30, 58}}},
        {"a short last passage still holds the outro", {{0, 50}, {50, 50.1}}, 58, {{0, 50}, {50, 58}}},
        {"without the song's length, until its own end", {{5, 10}, {10, 50}}, 0, {{0, 10}, {10, 50}}},
    };
    // Each case is checked three ways: the exact spans, spans laid end to end from 0 with no gap
    // (tracked by cursor), and the half-second floor.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Spans spans = clipSpans(c.chunks, c.song);
        ASSERT_EQ(spans.size(), c.expected.size());
        double cursor = 0;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            EXPECT_DOUBLE_EQ(spans[i].start, c.expected[i].start) << i;
            EXPECT_DOUBLE_EQ(spans[i].end, c.expected[i].end) << i;
            EXPECT_DOUBLE_EQ(spans[i].start, cursor) << "laid end to end: " << i;
            // The floor is waived only for a span that ends exactly at the song's length. For
            // example, "chunks after the song's end" yields two (3,3) spans of zero length, and "a
            // very short song" yields a single 0.2 s span.
            if (spans[i].end != c.song) {
                EXPECT_GE(spans[i].seconds(), kMinClipSeconds) << "only the song's end cuts a span short: " << i;
            }
            cursor = spans[i].end;
        }
    }
}

TEST(ClipPlan, TheVideoEndsWithTheSongAndAChunkPastItsEndHasNoClip)
{
    using Frames = std::vector<std::int64_t>;
    // Frames are counted at 30 a second. In the first case (0,5) gives 150 frames and the second
    // clip holds from 5 s until the 20 s song ends, which is 450. In the "whole frames" case,
    // 20.02 s is 600.6 frames, so the video gets 600 and never outlasts its song.
    struct Case {
        const char* what;
        std::vector<ClipSpan> chunks; // each chunk's own (start, end), in layout order
        double song;
        Frames frames;
    } cases[] = {
        {"all before the end: the last clip holds until the song ends", {{0, 5}, {5, 10}}, 20, {150, 450}},
        {"an outro not a whole frame long", {{0, 5}, {5, 19.99}}, 20.01, {150, 450}},
        {"one across the end is cut there", {{0, 10}, {10, 45}}, 20, {300, 300}},
        {"one starting at the end has none", {{0, 10}, {10, 20}, {20, 25}}, 20, {300, 300, 0}},
        {"one after the end has none", {{0, 10}, {10, 15}, {35, 40}}, 20, {300, 300, 0}},
        {"two after the end add nothing", {{0, 10}, {10, 15}, {35, 40}, {40, 45}}, 20, {300, 300, 0, 0}},
        {"a span shorter than a frame at the end gets no frame", {{0, 19.99}, {19.99, 25}}, 20, {600, 0}},
        {"the half-second floor stops at the end", {{0, 19.8}, {19.8, 19.9}}, 20, {594, 6}},
        {"the floor may take the time of the chunk after it", {{0, 19.6}, {19.6, 19.7}, {19.7, 30}}, 20, {588, 12, 0}},
        {"whole frames within the song: 20.02 s holds 600", {{0, 10}, {10, 30}}, 20.02, {300, 300}},
        {"a song shorter than a frame still shows a picture", {{0, 1}, {1, 2}}, 0.01, {1, 0}},
        {"an unknown length keeps every chunk", {{0, 10}, {35, 36}}, 0, {1050, 30}},
    };
    // Three entry points must agree: sequenceClipFrames on raw spans, clipFramesOf on chunks whose
    // list position equals their index, and videoSecondsOf, which must equal the total frames
    // divided by the frame rate.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Frames frames = sequenceClipFrames(c.chunks, c.song);
        EXPECT_EQ(frames, c.frames);
        std::vector<StoryboardChunk> chunks;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            StoryboardChunk chunk;
            chunk.index = static_cast<std::int64_t>(i);
            chunk.start = c.chunks[i].start;
            chunk.end = c.chunks[i].end;
            chunks.push_back(chunk);
        }
        EXPECT_EQ(clipFramesOf(chunks, c.song), c.frames);
        const double video = videoSecondsOf(chunks, c.song);
        EXPECT_DOUBLE_EQ(video, static_cast<double>(std::accumulate(c.frames.begin(), c.frames.end(), std::int64_t{0}))
                                    / kClipFps);
        // The check is skipped for songs shorter than one frame, because such a song still gets
        // one picture: the 0.01 s case makes 1/30 s of video.
        if (c.song >= 1.0 / kClipFps) {
            EXPECT_LE(video, c.song) << "the video is never longer than its song";
        }
        // A chunk with no clip sits where the video ends, taking no time.
        const auto places = videoPlacesOf(chunks, c.song);
        // Zero-frame chunks occur only at the end of the video, so each must collapse to an empty
        // place at the video's total length.
        for (std::size_t i = 0; i < places.size(); ++i)
            if (c.frames[i] == 0) {
                EXPECT_DOUBLE_EQ(places[i].start, video) << i;
                EXPECT_DOUBLE_EQ(places[i].end, video) << i;
            }
    }
}

// Laid out by index, index 0 (2,4) covers the intro from 0 until index 1 starts at 5. Index 1
// (5,6) holds until 8, and index 2 ends at its own 9 because the song length is 0. Results come
// back in list order, so spans[1] belongs to index 0.
TEST(ClipPlan, AProjectsChunksAreLaidOutByIndexAndAnsweredInListOrder)
{
    // The list holds the chunks out of index order; the video lays them by index.
    const auto chunks = chunksAt({{2, 8, 9}, {0, 2, 4}, {1, 5, 6}});
    const auto spans = clipSpansOf(chunks, 0);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[1], (ClipSpan{0, 5}));
    EXPECT_EQ(spans[2], (ClipSpan{5, 8}));
    EXPECT_EQ(spans[0], (ClipSpan{8, 9}));
    EXPECT_TRUE(clipSpansOf({}, 0).empty());
}

TEST(ClipPlan, FramesAreRoundedOnTheRunningTotalSoTheVideoKeepsPaceWithTheSong)
{
    // At 30 frames a second, 2.0 s is 60 frames and 0.5 s is 15.
    EXPECT_EQ(clipFrameCounts({2.0, 0.5}), (std::vector<std::int64_t>{60, 15}));
    // Chunks past the song's end take no time, so no frame either.
    EXPECT_EQ(clipFrameCounts({2.0, 0.0, 0.0}), (std::vector<std::int64_t>{60, 0, 0}));

    // Forty lines of 1.01 s: truncating each would lose 0.3 of a frame per line.
    const std::vector<double> lines(40, 1.01);
    const auto frames = clipFrameCounts(lines);
    const auto total = std::accumulate(frames.begin(), frames.end(), std::int64_t{0});
    // Each line is 30.3 frames. Rounding the running total gives the k-th boundary at
    // round(30.3k), so each clip gets 30 or 31 frames and the 40 together give 1212. Truncating
    // each line would give only 1200.
    EXPECT_EQ(total, std::llround(40 * 1.01 * 30));
    for (auto f : frames)
        EXPECT_TRUE(f == 30 || f == 31) << f;

    // Whatever the lengths, every clip boundary stays within half a frame of the song.
    const std::vector<double> odd{0.51, 3.337, 0.5, 12.0101, 0.77, 4.4444};
    const auto oddFrames = clipFrameCounts(odd);
    double time = 0;
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < odd.size(); ++i) {
        time += odd[i];
        sum += oddFrames[i];
        // For every prefix, the frames given so far, turned back into seconds, must stay within
        // half a frame of the seconds asked for, with 1e-9 of slack for floating error.
        EXPECT_LE(std::fabs(sum / 30.0 - time), 0.5 / 30 + 1e-9) << i;
    }
}

TEST(ClipPlan, AClipLongerThanARendererMakesIsRefusedByItsChunk)
{
    // Rounds a length in seconds to the nearest whole frame at kClipFps.
    const auto framesOf = [](double seconds) { return std::llround(seconds * kClipFps); };
    struct Case {
        std::int64_t frames;
        // One frame over the limit is reported as 241 minutes while exactly the limit passes, so
        // the message rounds any part of a minute up.
        const char* refusal; // nullptr: the clip may be made
    } cases[] = {
        {framesOf(12 * 60), nullptr}, // a long intro of a long song
        {framesOf(kMaxClipSeconds), nullptr},
        {framesOf(kMaxClipSeconds) + 1,
         "Chunk 7 would stay on screen for 241 minutes, and one clip can last at most 240 minutes."},
        {framesOf(5 * 60 * 60), "Chunk 7 would stay on screen for 300 minutes, and one clip can last at most 240 minutes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        // A motion of the same frame count is built so the test can check that the renderers' own
        // check, checkClipMotion, accepts everything checkClipLength lets through.
        ClipMotion motion;
        motion.width = 720;
        motion.height = 1280;
        motion.durationSeconds = secondsForFrames(c.frames);
        if (!c.refusal) {
            EXPECT_NO_THROW(checkClipLength(7, c.frames));
            EXPECT_NO_THROW(checkClipMotion(motion)) << "what the pipeline lets through, the renderers take";
            continue;
        }
        // Over-long counts must throw ClipTooLongError with a message that names chunk 7 and both
        // lengths in minutes.
        try {
            checkClipLength(7, c.frames);
            ADD_FAILURE() << "let through";
        } catch (const ClipTooLongError& e) {
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

TEST(ClipPlan, TheVideoIsTheClipsWholeFramesLaidEndToEnd)
{
    // Out of index order in the list; the video lays them by index.
    const auto chunks = chunksAt({{2, 20, 95.4}, {0, 10, 12}, {1, 12.01, 14}});
    struct Case {
        double song;
        std::vector<ClipSpan> places; // in list order
    } cases[] = {
        // 12.01 s is 360.3 frames: the first clip gets 360, the second the rest of its span.
        {0, {{20, 95.4}, {0, 12}, {12, 20}}},
        {240, {{20, 240}, {0, 12}, {12, 20}}}, // the last picture holds the outro
        {60, {{20, 60}, {0, 12}, {12, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.song);
        const auto places = videoPlacesOf(chunks, c.song);
        ASSERT_EQ(places.size(), c.places.size());
        for (std::size_t i = 0; i < places.size(); ++i) {
            EXPECT_NEAR(places[i].start, c.places[i].start, 1e-9) << i;
            EXPECT_NEAR(places[i].end, c.places[i].end, 1e-9) << i;
        }
        const auto frames = clipFramesOf(chunks, c.song);
        EXPECT_DOUBLE_EQ(videoSecondsOf(chunks, c.song),
                         static_cast<double>(std::accumulate(frames.begin(), frames.end(), std::int64_t{0})) / kClipFps);
    }
    // With no chunks the video has no length, whatever the song's length.
    EXPECT_EQ(videoSecondsOf({}, 100), 0);
}

TEST(ClipPlan, SecondsForFramesGiveTheRenderersExactlyThatManyFrames)
{
    // secondsForFrames followed by frameCount must give back the same integer for every count up
    // to 20000, so floating-point error never adds or drops a frame.
    for (std::int64_t frames = 1; frames <= 20000; ++frames) {
        ClipMotion m;
        m.fps = kClipFps;
        m.durationSeconds = secondsForFrames(frames);
        ASSERT_EQ(frameCount(m), frames);
    }
}

TEST(ClipPlan, MovesAreDrawnInOrderWithinTheirRangesAndAlternateTheZoom)
{
    // a, b, sx, sy, parallax, steady, z, d, direction: lowest values and heads everywhere.
    const auto first = drawClipMotion({720, 1280}, 2.0, scripted({0, 0, 0, 0, 0, 0, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(first.width, 720);
    EXPECT_EQ(first.height, 1280);
    EXPECT_EQ(first.fps, 30);
    EXPECT_DOUBLE_EQ(first.durationSeconds, 2.0);
    EXPECT_DOUBLE_EQ(first.offsetStart.x, -0.12);
    EXPECT_DOUBLE_EQ(first.offsetStart.y, -0.04);
    EXPECT_DOUBLE_EQ(first.offsetEnd.x, 0.12);
    EXPECT_DOUBLE_EQ(first.offsetEnd.y, 0.04);
    EXPECT_DOUBLE_EQ(first.parallaxHeight, 0.22);
    EXPECT_DOUBLE_EQ(first.steady, 0.25);
    EXPECT_DOUBLE_EQ(first.zoomStart, 1.0);
    EXPECT_DOUBLE_EQ(first.zoomEnd, 1.05);

    // Highest values and tails: mirrored pan, widest ranges, zooming out.
    const auto high = drawClipMotion({720, 1280}, 2.0, scripted({1, 1, 1, 1, 1, 1, 1, 1, 1}), std::nullopt);
    EXPECT_DOUBLE_EQ(high.offsetStart.x, 0.26);
    EXPECT_DOUBLE_EQ(high.offsetEnd.y, -0.12);
    EXPECT_DOUBLE_EQ(high.parallaxHeight, 0.34);
    EXPECT_DOUBLE_EQ(high.steady, 0.40);
    EXPECT_DOUBLE_EQ(high.zoomStart, 1.13);
    EXPECT_DOUBLE_EQ(high.zoomEnd, 1.03);

    // Later clips draw no direction coin: they turn the previous one round.
    const RandomSource system = systemRandomSource();
    std::optional<ClipMotion> previous;
    for (int i = 0; i < 200; ++i) {
        const auto m = drawClipMotion({1080, 1920}, 1.0, system, previous);
        if (previous) {
            EXPECT_NE(zoomsIn(m), zoomsIn(*previous)) << i;
        }
        EXPECT_GE(std::fabs(m.offsetStart.x), 0.12);
        EXPECT_LE(std::fabs(m.offsetStart.x), 0.26);
        EXPECT_GE(std::fabs(m.offsetEnd.y), 0.04);
        EXPECT_LE(std::fabs(m.offsetEnd.y), 0.12);
        EXPECT_GE(std::min(m.zoomStart, m.zoomEnd), 1.0);
        EXPECT_LE(std::max(m.zoomStart, m.zoomEnd), 1.13);
        previous = m;
    }
}

TEST(ClipPlan, ManifestKnowsWhatEachClipWasMadeFromAndForgivesDamage)
{
    files::TemporaryDirectory folder("manifest");
    // A source pairs the picture with the motion it is rendered with; its frame count comes from
    // the motion's duration, 45 frames here.
    const auto image = writePicture(folder.path() / "a.png", 40);
    ClipMotion motion;
    motion.width = 720;
    motion.height = 1280;
    motion.durationSeconds = secondsForFrames(45);
    const auto source = ClipSource::of(image, motion);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->frames, 45);
    EXPECT_FALSE(ClipSource::of(folder.path() / "missing.png", motion));

    // The manifest lives in the clips folder and maps a chunk's id to the source its clip was made
    // from; an id never recorded has no source.
    const ClipManifest manifest(folder.path() / "clips");
    const Uuid chunk = Uuid::random();
    EXPECT_FALSE(manifest.source(chunk));
    manifest.record(chunk, *source);
    EXPECT_EQ(manifest.source(chunk), source);
    EXPECT_FALSE(manifest.source(Uuid::random()));

    // The same path with other contents is another source.
    writePicture(image, 200, 80, 80);
    EXPECT_NE(ClipSource::of(image, motion), source);

    // A manifest that is not valid JSON reads as having no sources instead of failing, and the
    // next record replaces the whole file.
    std::ofstream(manifest.file(), std::ios::trunc) << "{ not json";
    EXPECT_FALSE(manifest.source(chunk));
    manifest.record(chunk, *source); // starts afresh over the damaged file
    EXPECT_EQ(manifest.source(chunk), source);
}

// ---- The store's motion and export operations ---------------------------------------

namespace {

// The harness supplies the temporary folder, the projects root and the store context. The
// recording renderer lists each render call and can be made to fail, hold or stub its output.
struct MotionExport : ::testing::Test {
    StoreHarness h;
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    std::unique_ptr<ProjectStore> store;
    std::function<void()> releaseMemory; // empty: the allocator's own

    // Chunks of the given lengths laid end to end; a shade below 0 leaves the
    // chunk without a frame, a blank lyric makes it instrumental.
    Project project(const std::vector<std::tuple<double, int, std::string>>& chunks)
    {
        // Chunks run end to end from 0: lengths {2.0, 0.2} give (0,2) and (2,2.2). The index
        // counts from 0 and chunkNumber from 1, and each framed chunk gets its own picture file
        // named by position.
        Project p = ProjectStore::defaultNewProject();
        p.title = "Night Drive";
        // The date is set an hour back so that any save during the test makes updatedAt strictly
        // later, which some tests compare.
        p.updatedAt = currentDate() - std::chrono::hours(1); // dates keep whole seconds
        double t = 0;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto& [seconds, shade, lyric] = chunks[i];
            StoryboardChunk c;
            c.index = static_cast<std::int64_t>(i);
            c.chunkNumber = static_cast<std::int64_t>(i + 1);
            c.start = t;
            c.end = t + seconds;
            c.lyricExcerpt = lyric;
            t += seconds;
            if (shade >= 0) {
                GeneratedFrame f;
                f.localPath = writePicture(h.folder.path() / ("frame" + std::to_string(i) + ".png"), shade);
                c.frame = f;
            }
            p.chunks.push_back(c);
        }
        return p;
    }

    void open(std::optional<Project> p)
    {
        // Every call replaces the previous store. Passing nullopt makes the new store load the
        // project last saved instead of a given one.
        PipelineServices services;
        services.motion = renderer;
        services.exporter = std::make_shared<VideoExporter>();
        StoreContext context = h.context();
        context.releaseMemory = releaseMemory;
        store = std::make_unique<ProjectStore>(std::move(p), std::move(services), context);
    }

    // Saves, closes the store and starts another on the last project saved, as a new run does.
    void reopen()
    {
        // The autosave is flushed before the store is destroyed, so the next store reads the
        // latest state from disk.
        store->flushAutosave();
        store.reset();
        open(std::nullopt);
    }

    // Which chunks the store counts as having a current clip, in list order.
    std::vector<bool> currentClips() const
    {
        // The answer comes from the store's own view of each chunk id, which tests compare before
        // and after files change on disk.
        std::vector<bool> current;
        for (const StoryboardChunk& c : store->project().chunks)
            current.push_back(store->hasCurrentClip(c.id));
        return current;
    }

    std::vector<fs::path> renderedOutputs() const
    {
        std::vector<fs::path> outputs;
        for (const auto& call : renderer->calls())
            outputs.push_back(call.output);
        return outputs;
    }

    void song(Project& p, double seconds)
    {
        // ffmpeg writes a sine tone of the given length to song.wav in the test folder; the path
        // is single-quoted for the shell. A failing ASSERT here only leaves this helper, not the
        // test.
        p.audioPath = (h.folder.path() / "song.wav").string();
        const std::string line =
            "ffmpeg -v error -f lavfi -i sine=d=" + std::to_string(seconds) + " -y '" + p.audioPath + "'";
        ASSERT_EQ(std::system(line.c_str()), 0);
    }

    // Clips live under the project's media root as <chunk id>.mov, which is the file each render
    // call is expected to write.
    fs::path root() const { return MediaLibrary(store->project().id, h.projectsRoot()).root(); }
    fs::path clipOf(std::size_t i) const { return root() / "clips" / (store->project().chunks[i].id.text() + ".mov"); }

    // Waits for the store to finish its background work, failing the test if it is still busy
    // after 60000.
    void settle() { ASSERT_TRUE(StoreHarness::waitForIdle(*store, 60000)); }

    // The number of frames each render call was asked for, in call order, taken from the motion
    // handed to the renderer.
    std::vector<std::int64_t> renderedFrames() const
    {
        std::vector<std::int64_t> frames;
        for (const auto& call : renderer->calls())
            frames.push_back(frameCount(call.motion));
        return frames;
    }
};

} // namespace

TEST_F(MotionExport, RenderMotionMakesOneClipPerChunkAndRecordsItOnFramedChunks)
{
    // Two lyric frames, a frameless chunk and an instrumental one it borrows from.
    Project p = project({{2.0, 30, "first line"}, {0.2, -1, "second"}, {1.0, 90, " "}, {1.0, 150, "last"}});
    // The 2160 setting gives portrait clips of 2160 by 3840, as checked for each call below.
    p.exportSettings.resolution = ExportResolution::p2160;
    const Date before = p.updatedAt;
    open(p);
    std::vector<std::string> labels;
    // Only non-empty task names are collected; exactly one, "Rendering motion", must appear for
    // the whole run.
    QObject::connect(store.get(), &ProjectStore::runningTaskChanged, [&] {
        if (store->runningTask())
            labels.push_back(*store->runningTask());
    });
    std::optional<double> lastProgress;
    // Keeps the last progress value reported; a complete run must end on 1.0.
    QObject::connect(store.get(), &ProjectStore::taskProgressChanged, [&] {
        if (store->taskProgress())
            lastProgress = store->taskProgress();
    });

    store->renderMotion();
    settle();

    EXPECT_FALSE(store->lastError()) << *store->lastError();
    EXPECT_EQ(labels, std::vector<std::string>{"Rendering motion"});
    ASSERT_TRUE(lastProgress);
    EXPECT_NEAR(*lastProgress, 1.0, 1e-9);
    EXPECT_FALSE(store->runningTask());

    const auto calls = renderer->calls();
    ASSERT_EQ(calls.size(), 4u);
    const auto& chunks = store->project().chunks;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].output, clipOf(i));
        EXPECT_TRUE(fs::exists(clipOf(i)));
        EXPECT_EQ(calls[i].motion.width, 2160);
        EXPECT_EQ(calls[i].motion.height, 3840);
        if (i > 0) {
            EXPECT_NE(zoomsIn(calls[i].motion), zoomsIn(calls[i - 1].motion)) << i;
        }
    }
    EXPECT_EQ(calls[1].image.string(), chunks[2].frame->localPath) << "borrows the instrumental frame";
    // The 0.2 s chunk still gets half a second; the chunk after it gives the 0.3 s back.
    EXPECT_EQ(renderedFrames(), (std::vector<std::int64_t>{60, 15, 21, 30}));

    EXPECT_EQ(chunks[0].frame->motionClipPath, clipOf(0).string());
    EXPECT_FALSE(chunks[1].frame) << "a frameless chunk keeps only the file";
    EXPECT_EQ(chunks[3].frame->motionClipPath, clipOf(3).string());
    EXPECT_GT(store->project().updatedAt, before);
}

TEST_F(MotionExport, AClipBelongsToTheFrameItWasMadeFrom)
{
    open(project({{1.0, 30, "a"}}));
    const std::string clip = clipOf(0).string();
    const auto chunk = [&] { return store->project().chunks[0]; };
    const auto clipOfCurrent = [&] { return chunk().frame->motionClipPath; };
    store->renderMotion();
    settle();
    // The id of the frame the first clip was made from; the undo later in the test must bring this
    // frame back.
    const Uuid first = chunk().frame->id;
    ASSERT_EQ(clipOfCurrent(), clip);

    // A newer frame. Until its clip is made the file still holds the first frame's.
    store->editProject([&](Project& p) {
        GeneratedFrame f;
        f.localPath = writePicture(h.folder.path() / "newer.png", 200);
        p.chunks[0].setFrame(f);
    });
    const Uuid newer = chunk().frame->id;
    // Undoing to the first frame while its clip file is still untouched keeps that clip attached
    // to it.
    store->undoFrameEdit(chunk().id);
    EXPECT_EQ(clipOfCurrent(), clip) << "the first frame's clip is still on disk";
    store->redoFrameEdit(chunk().id);

    // The newer frame's clip overwrites the file: the first frame has none any more.
    store->renderMotion();
    settle();
    EXPECT_EQ(clipOfCurrent(), clip);
    // Once the newer frame's clip has overwritten the same file, undoing to the first frame must
    // drop its clip path.
    store->undoFrameEdit(chunk().id);
    EXPECT_EQ(chunk().frame->id, first);
    EXPECT_FALSE(clipOfCurrent()) << "after an undo the clip is stale: not rendered, not played";
    store->redoFrameEdit(chunk().id);
    EXPECT_EQ(clipOfCurrent(), clip);

    // An undo while the clip renders: the clip is the frame's it was made from.
    store->editProject([](Project& p) { p.chunks[0].frame->motionClipPath.reset(); });
    store->renderMotion(); // made from the newer frame
    store->undoFrameEdit(chunk().id);
    settle();
    EXPECT_EQ(chunk().frame->id, first);
    EXPECT_FALSE(clipOfCurrent());
    ASSERT_EQ(chunk().redoStack.size(), 1u);
    EXPECT_EQ(chunk().redoStack[0].id, newer);
    EXPECT_EQ(chunk().redoStack[0].motionClipPath, clip);
}

TEST_F(MotionExport, OnScreenAClipCountsOnlyWhileItStillMatchesWhatItWasMadeFrom)
{
    // Every case starts from a freshly rendered project of three 1 s chunks and lists which clips
    // still count after one change. Moving chunk 1's start changes both chunk 0's span and its
    // own. Extending the last end changes only the last clip, because no song caps it.
    struct Case {
        const char* what;
        std::function<void(ProjectStore&)> change;
        std::vector<bool> current; // per chunk, after the change
    } cases[] = {
        {"nothing clips are made from", [](ProjectStore& s) { s.editProject([](Project& p) { p.title = "Other"; }); },
         {true, true, true}},
        {"another resolution",
         [](ProjectStore& s) { s.editProject([](Project& p) { p.exportSettings.resolution = ExportResolution::p720; }); },
         {false, false, false}},
        // The first clip runs until the second starts, so both change length.
        {"the second chunk starts later", [](ProjectStore& s) { s.editProject([](Project& p) { p.chunks[1].start += 0.5; }); },
         {false, false, true}},
        {"the last chunk ends later", [](ProjectStore& s) { s.editProject([](Project& p) { p.chunks[2].end += 1; }); },
         {true, true, false}},
        {"an undo brings an older frame back",
         [](ProjectStore& s) { s.undoFrameEdit(s.project().chunks[0].id); }, {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p = project({{1.0, 30, "a"}, {1.0, 60, "b"}, {1.0, 90, "c"}});
        GeneratedFrame newer;
        newer.localPath = writePicture(h.folder.path() / "newer.png", 200);
        // Setting a newer frame before opening leaves the original on chunk 0's undo stack; the
        // last case's undo brings it back, and no clip was ever made from it.
        p.chunks[0].setFrame(newer);
        open(p);
        store->renderMotion();
        settle();
        ASSERT_FALSE(store->lastError()) << *store->lastError();
        ASSERT_EQ(currentClips(), (std::vector<bool>{true, true, true}));

        c.change(*store);
        // The same answer is required before and after settle, so the store must judge a clip
        // stale as soon as the change is made, not only after checking files on disk.
        EXPECT_EQ(currentClips(), c.current) << "at once";
        settle();
        EXPECT_EQ(currentClips(), c.current) << "and once the files were looked at";

        // The export makes again exactly the clips the screens count as stale.
        std::vector<fs::path> stale;
        for (std::size_t i = 0; i < c.current.size(); ++i)
            if (!c.current[i])
                stale.push_back(clipOf(i));
        renderer->forget();
        store->exportVideo();
        settle();
        ASSERT_FALSE(store->lastError()) << *store->lastError();
        EXPECT_EQ(renderedOutputs(), stale);
        EXPECT_EQ(currentClips(), (std::vector<bool>{true, true, true})) << "made again, they count";
        renderer->forget();
    }
}

TEST_F(MotionExport, ClipsLeftCurrentStayCurrentWhenTheProjectIsOpenedAgain)
{
    // The last chunk's end lies far past the song, so its length depends on the song's.
    Project p = project({{1.0, 30, "one"}, {1e7, 60, "two"}});
    song(p, 3);
    open(p);
    store->renderMotion();
    settle();
    ASSERT_FALSE(store->lastError()) << *store->lastError();
    ASSERT_EQ(currentClips(), (std::vector<bool>{true, true}));

    reopen();
    settle();
    EXPECT_EQ(currentClips(), (std::vector<bool>{true, true}));
    renderer->forget();
    store->exportVideo();
    settle();
    // Nothing is rendered, so the export reused every clip it found current after the reopen.
    EXPECT_TRUE(renderer->calls().empty());

    // A manifest written before clips recorded their rate: those clips are made again.
    const fs::path manifest = root() / "clips" / "manifest.json";
    nlohmann::json document = nlohmann::json::parse(files::readAll(manifest));
    // Removing "fps" from every entry makes each recorded source incomplete, so after reopening no
    // clip counts and the export renders both again.
    for (auto& [id, entry] : document["clips"].items())
        entry.erase("fps");
    files::writeAtomically(manifest, document.dump());
    reopen();
    settle();
    EXPECT_EQ(currentClips(), (std::vector<bool>{false, false}));
    store->exportVideo();
    settle();
    EXPECT_EQ(renderer->calls().size(), 2u);
    EXPECT_EQ(currentClips(), (std::vector<bool>{true, true}));
}

TEST_F(MotionExport, AnEmptyClipFileIsNoClip)
{
    open(project({{1.0, 30, "a"}, {1.0, 60, "b"}}));
    store->renderMotion();
    settle();
    // The clip is truncated to zero bytes and recheckClips is asked to look again; that chunk
    // alone must become stale and be rendered by the export.
    std::ofstream(clipOf(1), std::ios::trunc).close();
    store->recheckClips();
    settle();
    EXPECT_EQ(currentClips(), (std::vector<bool>{true, false}));
    renderer->forget();
    store->exportVideo();
    settle();
    EXPECT_FALSE(store->lastError()) << *store->lastError();
    EXPECT_EQ(renderedOutputs(), std::vector<fs::path>{clipOf(1)});
}

TEST_F(MotionExport, AnAbsurdEndTimeStopsAtTheSongsLength)
{
    Project p = project({{1.0, 30, "one"}, {1e7, 60, "two"}});
    p.audioPath = (h.folder.path() / "song.wav").string();
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=d=3 -y '" + p.audioPath + "'").c_str()), 0);
    open(p);
    store->renderMotion();
    settle();
    EXPECT_FALSE(store->lastError()) << *store->lastError();
    // The 1.0 s chunk is 30 frames; the second runs from 1 s to the 3 s song end, which is 60
    // frames.
    EXPECT_EQ(renderedFrames(), (std::vector<std::int64_t>{30, 60})) << "the last clip ends with the song";
}

TEST_F(MotionExport, RenderMotionWithoutAnyFrameAsksForReviewAndWritesNothing)
{
    // Both chunks lack a frame, so the store refuses with kNotReviewed before any render and
    // writes no manifest.
    open(project({{1.0, -1, "a"}, {1.0, -1, "b"}}));
    store->renderMotion();
    settle();
    EXPECT_EQ(store->lastError(), kNotReviewed);
    EXPECT_TRUE(renderer->calls().empty());
    EXPECT_FALSE(fs::exists(root() / "clips" / "manifest.json"));
}

TEST_F(MotionExport, ARendererFailureStopsTheRunAndKeepsEarlierClips)
{
    Project p = project({{1.0, 30, "a"}, {1.0, 60, "b"}, {1.0, 90, "c"}});
    const Date before = p.updatedAt;
    open(p);
    // The call at index 1 fails. Two calls are recorded, the failing one included, and the run
    // stops there.
    renderer->failOnCall = 1;
    store->renderMotion();
    settle();
    EXPECT_EQ(store->lastError(), std::string("Could not allocate a video frame buffer."));
    EXPECT_EQ(renderer->calls().size(), 2u) << "later clips are not made";
    const auto& chunks = store->project().chunks;
    EXPECT_EQ(chunks[0].frame->motionClipPath, clipOf(0).string());
    EXPECT_FALSE(chunks[1].frame->motionClipPath);
    EXPECT_FALSE(chunks[2].frame->motionClipPath);
    // The first clip stays recorded on its chunk, yet updatedAt must remain the value from before
    // the failed run.
    EXPECT_EQ(store->project().updatedAt, before);
}

TEST_F(MotionExport, ExportReusesOnlyClipsStillMadeFromTheCurrentFrameSizeAndLength)
{
    open(project({{1.0, 30, "a"}, {1.0, 60, "b"}, {1.0, 90, "c"}}));
    store->renderMotion();
    settle();
    renderer->forget();

    std::optional<fs::path> exported;
    store->exportVideo([&](const fs::path& file) { exported = file; });
    settle();
    EXPECT_FALSE(store->lastError()) << *store->lastError();
    EXPECT_TRUE(renderer->calls().empty()) << "fresh clips are reused";
    ASSERT_TRUE(exported);
    // The file name is the title with its space replaced by an underscore, placed in the project's
    // exports folder because no destination was chosen.
    EXPECT_EQ(*exported, root() / "exports" / "Night_Drive.mp4");
    EXPECT_EQ(store->lastExportPath(), exported);
    EXPECT_TRUE(fs::exists(*exported));

    // A new picture for the middle chunk: only its clip is stale.
    const std::string newer = writePicture(h.folder.path() / "newer.png", 220);
    store->editProject([&](Project& p) {
        GeneratedFrame f;
        f.localPath = newer;
        p.chunks[1].setFrame(f);
    });
    store->exportVideo();
    settle();
    ASSERT_EQ(renderer->calls().size(), 1u);
    EXPECT_EQ(renderer->calls()[0].image.string(), newer);
    EXPECT_EQ(store->project().chunks[1].frame->motionClipPath, clipOf(1).string());
    renderer->forget();

    // New timing for the last chunk: its clip has the wrong length now.
    store->editProject([](Project& p) { p.chunks[2].end = 4.0; });
    store->exportVideo();
    settle();
    ASSERT_EQ(renderer->calls().size(), 1u);
    EXPECT_EQ(renderer->calls()[0].output, clipOf(2));
    renderer->forget();

    // Another resolution: every clip is made again.
    store->editProject([](Project& p) { p.exportSettings.resolution = ExportResolution::p720; });
    store->exportVideo();
    settle();
    EXPECT_EQ(renderer->calls().size(), 3u);
    EXPECT_FALSE(store->lastError()) << *store->lastError();
}

static std::string repeated(const std::string& text, int times)
{
    // Joins `times` copies of `text`, used to build long multi-byte titles.
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST_F(MotionExport, ExportNamesTheFileAfterTheTitleInTheChosenFolder)
{
    // Expected names: a slash becomes "-" and spaces become "_", an empty title falls back to
    // lyric-video, and an absolute destination is used as it is. Names are cut to 150 bytes: "a"
    // plus 74 two-byte é is 149 bytes, and one more é would make 151.
    const fs::path chosen = h.folder.path() / "my videos";
    struct Case {
        std::string title;
        ExportContainer container;
        std::string destination;
        fs::path expected; // relative to the project folder unless absolute
    } cases[] = {
        {"My Song/Live", ExportContainer::mp4, "", "exports/My_Song-Live.mp4"},
        {"", ExportContainer::mov, "", "exports/lyric-video.mov"},
        {"Demo", ExportContainer::mp4, chosen.string(), chosen / "Demo.mp4"},
        // A title longer than a file name may be is cut on a character boundary.
        {std::string(300, 'a'), ExportContainer::mp4, "", "exports/" + std::string(150, 'a') + ".mp4"},
        {"a" + repeated("\u00E9", 300), ExportContainer::mov, "", "exports/a" + repeated("\u00E9", 74) + ".mov"},
    };
    for (const auto& c : cases) {
        Project p = project({{0.5, 30, "a"}});
        p.title = c.title;
        p.exportSettings.container = c.container;
        p.exportSettings.destinationFolder = c.destination;
        open(p);
        store->exportVideo();
        settle();
        EXPECT_FALSE(store->lastError()) << c.title << ": " << *store->lastError();
        const fs::path expected = c.expected.is_absolute() ? c.expected : root() / c.expected;
        EXPECT_EQ(store->lastExportPath(), expected) << c.title;
        EXPECT_TRUE(fs::exists(expected)) << expected;
        EXPECT_TRUE(store->project().chunks[0].frame->motionClipPath) << "clips made for the export are recorded";
    }
}

TEST_F(MotionExport, ExportNeedsAtLeastOneFrame)
{
    // Both an empty project and one whose only chunk has no frame are refused with kNotReviewed,
    // with no callback, no export path, no render and no exports folder.
    for (const auto& chunks : {std::vector<std::tuple<double, int, std::string>>{},
                               std::vector<std::tuple<double, int, std::string>>{{1.0, -1, "a"}}}) {
        open(project(chunks));
        bool called = false;
        store->exportVideo([&](const fs::path&) { called = true; });
        settle();
        EXPECT_EQ(store->lastError(), kNotReviewed);
        EXPECT_FALSE(called);
        EXPECT_FALSE(store->lastExportPath());
        EXPECT_TRUE(renderer->calls().empty());
        EXPECT_FALSE(fs::exists(root() / "exports"));
    }
}

// Four passages after a 10 s intro, each with a solid colour, so the colour of the exported
// movie's centre pixel tells which picture is on screen at a time.
TEST_F(MotionExport, EveryPictureAppearsWhenItsPassageStartsAfterAnIntroAndPauses)
{
    // A 10 s intro, then four passages with two pauses between them. Each frame is
    // one solid colour, so the exported movie says which frame is on screen when.
    struct Passage {
        double start, end;
        cv::Vec3b colour; // BGR
    } passages[] = {
        {10.0, 11.4, {40, 40, 220}},
        {11.4, 12.2, {40, 200, 40}},
        {13.53, 14.1, {220, 60, 40}}, // after a pause of 1.33 s
        {15.27, 16.0, {40, 220, 220}}, // after a pause of 1.17 s
    };
    Project p = ProjectStore::defaultNewProject();
    p.title = "Long Intro";
    for (std::size_t i = 0; i < std::size(passages); ++i) {
        StoryboardChunk c;
        c.index = static_cast<std::int64_t>(i);
        c.chunkNumber = c.index + 1;
        c.start = passages[i].start;
        c.end = passages[i].end;
        c.lyricExcerpt = "line " + std::to_string(i + 1);
        const fs::path image = h.folder.path() / ("solid" + std::to_string(i) + ".png");
        // Each image is 64 wide by 96 high and filled with the passage's BGR colour.
        cv::imwrite(image.string(), cv::Mat(96, 64, CV_8UC3, cv::Scalar(passages[i].colour)));
        GeneratedFrame f;
        f.localPath = image.string();
        c.frame = f;
        p.chunks.push_back(c);
    }
    p.audioPath = (h.folder.path() / "song.wav").string();
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=d=16.5 -y '" + p.audioPath + "'").c_str()), 0);
    open(p);

    std::optional<fs::path> exported;
    store->exportVideo([&](const fs::path& file) { exported = file; });
    settle();
    ASSERT_FALSE(store->lastError()) << *store->lastError();
    ASSERT_TRUE(exported);

    const test::Movie movie = test::readMovie(*exported);
    ASSERT_FALSE(movie.frames.empty());
    ASSERT_EQ(movie.frames.size(), movie.frameTimes.size());
    const double frame = 1.0 / kClipFps;
    // The picture a player shows at `t`: the last frame presented at or before it.
    const auto shownAt = [&](double t) -> int {
        std::size_t k = 0;
        for (std::size_t i = 0; i < movie.frameTimes.size(); ++i)
            if (movie.frameTimes[i] <= t + 1e-6)
                k = i;
        const cv::Mat& picture = movie.frames[k];
        const cv::Vec3b pixel = picture.at<cv::Vec3b>(picture.rows / 2, picture.cols / 2);
        for (int j = 0; j < static_cast<int>(std::size(passages)); ++j) {
            const cv::Vec3b& c = passages[j].colour;
            if (std::abs(pixel[0] - c[0]) < 40 && std::abs(pixel[1] - c[1]) < 40 && std::abs(pixel[2] - c[2]) < 40)
                return j;
        }
        return -1;
    };
    EXPECT_EQ(shownAt(0), 0) << "the first picture covers the intro";
    for (int i = 0; i < static_cast<int>(std::size(passages)); ++i) {
        SCOPED_TRACE(::testing::Message() << "passage " << i << " at " << passages[i].start << " s");
        // On screen within a frame of its start: not before, and by then.
        EXPECT_EQ(shownAt(passages[i].start + frame), i);
        if (i > 0) {
            EXPECT_EQ(shownAt(passages[i].start - frame), i - 1);
        }
    }
    // The last picture stays on through the outro, until the song ends.
    EXPECT_EQ(shownAt(16.5 - frame), 3);
    // The last frame's time plus one frame must reach the 16.5 s song end within half a frame.
    EXPECT_NEAR(movie.frameTimes.back() + frame, 16.5, 0.5 * frame);
}

TEST_F(MotionExport, TheMovieHoldsTheWholeSongWithOrWithoutItsSound)
{
    // A 4.5 s song: an intro, two passages with a gap between them, and an outro of 1.5 s.
    Project p = project({{1.0, 30, "one"}, {1.0, 90, "two"}});
    // The chunks are moved to (0.5,1.5) and (2,3). The first clip covers 0 to 2 s, 60 frames, and
    // the second runs from 2 s to the 4.5 s song end, 75 frames.
    std::tie(p.chunks[0].start, p.chunks[0].end) = std::pair(0.5, 1.5);
    std::tie(p.chunks[1].start, p.chunks[1].end) = std::pair(2.0, 3.0);
    song(p, 4.5);
    const double songSeconds = 4.5;
    open(p);
    struct Case {
        ExportContainer container;
        bool withSound;
    } cases[] = {{ExportContainer::mp4, true}, {ExportContainer::mp4, false}, {ExportContainer::mov, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << fileExtension(c.container) << (c.withSound ? " with" : " without")
                                          << " the song's sound");
        store->editProject([&](Project& project) {
            project.exportSettings.container = c.container;
            project.exportSettings.includeOriginalAudio = c.withSound;
        });
        renderer->forget();
        std::optional<fs::path> exported;
        store->exportVideo([&](const fs::path& file) { exported = file; });
        settle();
        ASSERT_FALSE(store->lastError()) << *store->lastError();
        ASSERT_TRUE(exported);
        // Container and sound settings leave the clips unchanged, so later cases may reuse clips;
        // the frame counts are checked only when something was rendered.
        if (!renderer->calls().empty()) {
            EXPECT_EQ(renderedFrames(), (std::vector<std::int64_t>{60, 75})) << "the last clip runs to the song's end";
        }
        const auto movie = probeMovie(*exported);
        ASSERT_TRUE(movie);
        ASSERT_EQ(movie->of("video").size(), 1u);
        // The video stream must match the song within 0.001 s, while audio and the whole file are
        // allowed 0.025 s.
        EXPECT_NEAR(movie->of("video")[0].seconds, songSeconds, 0.001) << "the picture lasts as long as the song";
        if (c.withSound) {
            ASSERT_EQ(movie->of("audio").size(), 1u);
            EXPECT_NEAR(movie->of("audio")[0].seconds, songSeconds, 0.025) << "the whole song is heard";
        } else {
            EXPECT_TRUE(movie->of("audio").empty());
        }
        EXPECT_NEAR(movie->seconds, songSeconds, 0.025);
    }
}

TEST_F(MotionExport, ALongSpanIsRenderedAsLongAsTheSongLetsIt)
{
    // A short line, then one picture held for over ten minutes until the song ends.
    Project p = project({{1.0, 30, "one"}, {700.0, 60, "two"}});
    song(p, 650);
    open(p);
    // stubClips keeps the renderer from making a real movie, so only the frame counts it was given
    // are checked.
    renderer->stubClips = true; // a movie this long would take minutes
    store->renderMotion();
    settle();
    EXPECT_FALSE(store->lastError()) << *store->lastError();
    // The second chunk runs from 1 s to the 650 s song end, 649 s or 19470 frames, well over ten
    // minutes yet within one clip's limit.
    EXPECT_EQ(renderedFrames(), (std::vector<std::int64_t>{30, 649 * 30}));
    EXPECT_EQ(currentClips(), (std::vector<bool>{true, true}));
}

TEST_F(MotionExport, APictureHeldLongerThanAnyClipIsRefusedByItsChunkBeforeAnythingIsRendered)
{
    // Chunk 2 runs from 1 s to 14500 s, and the song is 14500 s long, so its span is 14499 s,
    // about 241.65 minutes, shown as 242 and over the 240 allowed.
    Project p = project({{1.0, 30, "one"}, {14499.0, 60, "two"}});
    // A song of just over four hours, kept small: silence at a thousand bytes a second.
    p.audioPath = (h.folder.path() / "long.wav").string();
    // anullsrc gives silence, and 8-bit samples at 1000 a second keep four hours of audio at about
    // 14.5 MB.
    const std::string line = "ffmpeg -v error -f lavfi -i anullsrc=r=8000:cl=mono -t 14500 -c:a pcm_u8 -ar 1000 -y '"
        + p.audioPath + "'";
    ASSERT_EQ(std::system(line.c_str()), 0);
    open(p);
    const std::string refusal = "Chunk 2 would stay on screen for 242 minutes, and one clip can last at most 240 minutes.";
    store->renderMotion();
    settle();
    // Both renderMotion and exportVideo must refuse with the same message, and no render call may
    // have started.
    EXPECT_EQ(store->lastError(), refusal);
    store->exportVideo();
    settle();
    EXPECT_EQ(store->lastError(), refusal);
    EXPECT_TRUE(renderer->calls().empty());
}

TEST_F(MotionExport, ClipsNoChunkUsesAnyMoreAreRemovedAndNothingElse)
{
    const char* plan = R"({"frames": [
        {"chunkNumber": 1, "lyricExcerpt": "one", "startTime": 0, "endTime": 1},
        {"chunkNumber": 2, "lyricExcerpt": "two", "startTime": 1, "endTime": 2},
        {"chunkNumber": 3, "lyricExcerpt": "three", "startTime": 2, "endTime": 3},
        {"chunkNumber": 4, "lyricExcerpt": "four", "startTime": 3, "endTime": 4}]})";
    Project p = project({{1.0, 30, "one"}, {1.0, 60, "two"}, {1.0, 90, "three"}, {1.0, 120, "four"}});
    // An older frame of the first chunk still names a clip of a chunk long gone.
    const Uuid gone = Uuid::random();
    GeneratedFrame older;
    older.localPath = writePicture(h.folder.path() / "older.png", 10);
    older.motionClipPath = (MediaLibrary(p.id, h.projectsRoot()).root() / "clips" / clipFileName(gone)).string();
    p.chunks[0].undoStack.push_back(older);
    open(p);
    const fs::path clips = root() / "clips";
    fs::create_directories(clips);

    // What the program did not make, or still needs.
    const fs::path outside = h.folder.path() / "outside.mov";
    std::ofstream(outside) << "the user's";
    const Uuid other = Uuid::random();
    std::string lower = other.text();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::ofstream(clips / "notes.txt") << "mine";
    std::ofstream(clips / "My Song.mov") << "mine";
    std::ofstream(clips / (lower + ".mov")) << "mine";
    std::ofstream(clips / (other.text() + ".MOV")) << "mine";
    std::ofstream(clips / (other.text() + ".mov.txt")) << "mine";
    fs::create_directory(clips / clipFileName(Uuid::random()));
    fs::create_symlink(outside, clips / clipFileName(Uuid::random()));
    std::ofstream(older.motionClipPath.value()) << "an older frame's clip";
    const auto entries = [&] {
        std::set<fs::path> names;
        for (const auto& entry : fs::directory_iterator(clips))
            names.insert(entry.path().filename());
        return names;
    };
    const std::set<fs::path> keep = entries();

    // Each import gives every chunk a new id, so every run makes four new clips.
    for (int run = 0; run < 7; ++run) {
        store->applyPlanText(plan);
        settle();
        ASSERT_FALSE(store->lastError()) << *store->lastError();
        store->renderMotion();
        settle();
        ASSERT_FALSE(store->lastError()) << *store->lastError();
    }
    std::set<fs::path> expected = keep;
    std::set<std::string> recorded;
    for (const StoryboardChunk& c : store->project().chunks) {
        expected.insert(clipFileName(c.id));
        recorded.insert(c.id.text());
    }
    expected.insert("manifest.json");
    EXPECT_EQ(entries(), expected);
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_EQ(currentClips(), (std::vector<bool>{true, true, true, true}));
    std::set<std::string> inManifest;
    const auto manifest = nlohmann::json::parse(files::readAll(clips / "manifest.json"));
    for (const auto& [id, entry] : manifest["clips"].items())
        inManifest.insert(id);
    // The manifest's keys must be exactly the current chunks' ids, so removed clips lose their
    // entries too.
    EXPECT_EQ(inManifest, recorded) << "the records of removed clips go with them";

    // A clip of a chunk gone before the project was last closed goes when it opens.
    store->flushAutosave();
    store.reset();
    // A clip for an unknown id is written while no store is open; it must be gone when the next
    // store opens, checked straight after open without settle.
    std::ofstream(clips / clipFileName(Uuid::random())) << "left by an older run";
    open(std::nullopt);
    EXPECT_EQ(entries(), expected);
}

// A clips folder linked to one that other projects share (moved to a larger disk):
// opening the project, from the list or at start-up, and the end of a render remove
// nothing there, neither the other projects' clips nor leftovers, and forget nothing
// in its manifest.
TEST_F(MotionExport, AClipsFolderLinkedElsewhereIsNeverSwept)
{
    // A folder that stands for one shared with other projects: three of their clips, an old
    // temporary file and a manifest with one foreign entry.
    const fs::path shared = h.folder.path() / "larger disk" / "clips";
    fs::create_directories(shared);
    std::set<fs::path> othersClips;
    for (int i = 0; i < 3; ++i) {
        const fs::path clip = shared / clipFileName(Uuid::random());
        std::ofstream(clip) << "another project's clip";
        othersClips.insert(clip);
    }
    const fs::path leftover = shared / (".c.mov." + Uuid::random().text() + ".tmp");
    std::ofstream(leftover) << "another project's write under way";
    // The leftover is aged by an hour so it looks abandoned rather than still being written.
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::string manifest = R"({"clips": {")" + Uuid::random().text() + R"(": {"frames": 30}}})";
    std::ofstream(shared / "manifest.json") << manifest;
    const auto sharedEntries = [&] {
        std::set<fs::path> names;
        for (const auto& entry : fs::directory_iterator(shared))
            names.insert(entry.path().filename());
        return names;
    };

    Project p = project({{1.0, 30, "one"}, {1.0, 60, "two"}});
    song(p, 2.0);
    const MediaLibrary library(p.id, h.projectsRoot());
    fs::create_directories(library.root());
    // The project's clips folder is a symlink to the shared folder, so every sweep and manifest
    // write reaches it through the link.
    fs::create_directory_symlink(shared, library.root() / "clips");
    ProjectLibrary(h.projectsRoot(), h.settings).save(p);
    const std::set<fs::path> before = sharedEntries();

    // Opening a blank project and then picking p from the list takes the list path; the reopen
    // below takes the start-up path.
    open(ProjectStore::defaultNewProject());
    store->openProject(p.id);
    ASSERT_EQ(store->project().id, p.id);
    settle();
    EXPECT_EQ(sharedEntries(), before) << "opened from the list";
    reopen();
    ASSERT_EQ(store->project().id, p.id);
    settle();
    EXPECT_EQ(sharedEntries(), before) << "opened at start-up";

    store->renderMotion();
    settle();
    ASSERT_FALSE(store->lastError()) << *store->lastError();
    for (const fs::path& clip : othersClips)
        EXPECT_TRUE(fs::exists(clip)) << clip << " after a render";
    EXPECT_TRUE(fs::exists(leftover));
    const auto written = nlohmann::json::parse(files::readAll(shared / "manifest.json"));
    // Entries are added to the existing manifest, not written over it: the foreign one plus this
    // project's two.
    EXPECT_EQ(written["clips"].size(), 3u) << "the other project's entry and this one's two clips";
}

TEST_F(MotionExport, WhatRendersHeldIsGivenBackOnceTheLastClipRunEnds)
{
    // Shared: a release may outlive the test body when an assertion ends it early.
    const auto released = std::make_shared<std::atomic<int>>(0);
    releaseMemory = [released] { ++*released; };
    const auto releases = [&] { return released->load(); };
    open(project({{1.0, 30, "a"}, {1.0, 60, "b"}}));

    store->renderMotion();
    settle();
    EXPECT_EQ(releases(), 1) << "after a render";

    // Calls are never forgotten in this test, so indexes count from the fixture's start: the first
    // run recorded calls 0 and 1, and this run fails on call 2.
    renderer->failOnCall = 2;
    store->renderMotion();
    settle();
    EXPECT_TRUE(store->lastError());
    EXPECT_EQ(releases(), 2) << "a failed render held buffers too";
    renderer->failOnCall.reset();

    // An export that ends while a render still goes leaves that render's buffers
    // alone: the release comes once, when the render ends.
    store->editProject([&](Project& p) {
        GeneratedFrame f;
        f.localPath = writePicture(h.folder.path() / "newer.png", 220);
        p.chunks[0].setFrame(f);
    });
    std::promise<void> gate;
    renderer->hold = gate.get_future().share();
    // Call 3 is this run's first render call, the one that raises the recorded count to four; it
    // blocks until the gate opens.
    renderer->holdOnCall = 3;
    store->renderMotion();
    ASSERT_TRUE(waitUntil([&] { return renderer->calls().size() == 4; }, 60000));
    std::optional<fs::path> exported;
    // The export runs and finishes while the render is still held; the release count must stay at
    // 2 until that render ends.
    store->exportVideo([&](const fs::path& file) { exported = file; });
    ASSERT_TRUE(waitUntil([&] { return exported.has_value() || store->lastError(); }, 60000));
    EXPECT_FALSE(store->lastError()) << *store->lastError();
    EXPECT_EQ(releases(), 2) << "the render still goes";
    gate.set_value();
    settle();
    EXPECT_FALSE(store->lastError()) << *store->lastError();
    // Opening the gate lets the held render finish, and only then does the third release come.
    EXPECT_EQ(releases(), 3);
}

TEST_F(MotionExport, ASongThatCouldNotBeReadIsReadAgainAndItsClipsCountOnceItIs)
{
    // The last chunk runs far past the song, so its clip's length depends on the song's.
    Project p = project({{1.0, 30, "one"}, {100.0, 60, "two"}});
    song(p, 3);
    open(p);
    store->renderMotion();
    settle();
    ASSERT_EQ(currentClips(), (std::vector<bool>{true, true}));

    // The next start finds the song's drive not mounted yet.
    const fs::path audio = store->project().audioPath;
    // Moving the song away makes the next start lay out the chunks without its length; the second
    // clip's span then differs, so it no longer counts.
    fs::rename(audio, audio.string() + ".away");
    reopen();
    settle();
    EXPECT_EQ(currentClips(), (std::vector<bool>{true, false})) << "laid out without the song's length";

    fs::rename(audio.string() + ".away", audio);
    renderer->forget();
    // The song is back before the export, which reads it again; both clips then match and nothing
    // is rendered.
    store->exportVideo();
    settle();
    ASSERT_FALSE(store->lastError()) << *store->lastError();
    EXPECT_TRUE(renderer->calls().empty()) << "the clips were made for the song's length";
    EXPECT_EQ(currentClips(), (std::vector<bool>{true, true}));
}
