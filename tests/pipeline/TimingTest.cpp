/*
 * Tests how a ProjectStore times a song's words. Importing audio reads the song's tags into the
 * project and clears the old transcript and chunks. A timing run then asks the cloud vendor first
 * and turns to the local FakeTranscriber engine when that fails, while alignTiming spreads lyric
 * lines evenly over the song. Each test builds a store through the StoreHarness with the fake
 * engine as its transcriber, starts an import or alignment, and spins the event loop with
 * waitForIdle before reading the project, the banner and any captured stderr. Several tests hold
 * the fake engine on one song so that a second import, a new project or an edit meets a run still
 * under way, and they check that only the latest run's result lands.
 */
#include "FakeTranscriber.h"
#include "StoreHarness.h"

#include "cloud/FalError.h"
#include "fakes/VendorReplies.h"
#include "media/transcription/SystemTranscriber.h"
#include "media/transcription/TranscriptionError.h"
#include "model/LyricsLimit.h"
#include "model/PipelineError.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace vl;
using namespace vl::testing;

namespace {

// The fallback log line wraps the cloud error's own text in these two halves; cases that can't
// know the exact error look only for the prefix.
const std::string kFallbackPrefix = "[Transcription] fal transcription failed (";
const std::string kFallbackSuffix = "); falling back to the local engine.";
// Logged when the vendor's job completes but its body holds no transcript the store can read, such
// as a JSON object whose lyrics field is a plain string.
const std::string kUnparseable =
    "[Transcription] fal returned an unparseable response; falling back to the local engine.";

// The vendor's timed transcript for the given lines, one second each.
fakes::Reply cloudTranscript(const std::vector<std::string>& texts)
{
    // Every case builds the vendor's reply through this one helper; the second argument fills the
    // reply's whole-text field.
    return fakes::replies::timedTranscript(texts, "whole text");
}

// Reduces segments to their words, so expectations ignore the random ids and the timings.
std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments)
{
    std::vector<std::string> out;
    for (const auto& s : segments)
        out.push_back(s.text);
    return out;
}

// Lists entries in the system temporary directory whose names begin with vl-stt-. A test snapshots
// this before a run and compares afterwards, so copies already there don't count.
std::set<std::filesystem::path> speechCopies()
{
    std::set<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        if (entry.path().filename().string().starts_with("vl-stt-"))
            found.insert(entry.path());
    return found;
}

// A fresh harness and fake engine per test; a test may replace `engine` before calling makeStore,
// which reads it at that moment.
struct Timing : ::testing::Test {
    StoreHarness h;
    std::shared_ptr<FakeTranscriber> engine = std::make_shared<FakeTranscriber>();
    std::unique_ptr<ProjectStore> store;

    // Without a project the store opens on the default new project; the fixture's engine is always
    // installed as the transcriber, so no test here reaches a real engine through this path.
    void makeStore(std::optional<Project> project = std::nullopt)
    {
        PipelineServices services;
        services.transcriber = engine;
        store = h.make(project ? std::move(project) : std::optional<Project>(ProjectStore::defaultNewProject()),
                       std::move(services));
    }

    // A failed ASSERT inside this helper returns only from the helper, so the calling test goes on
    // with whatever the store holds.
    void importAndSettle(const std::filesystem::path& song)
    {
        store->importAudio(song);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    }
};

} // namespace

// Every case imports over the same typed project, so each expectation shows what an import
// overwrites, keeps or clears. The old banner is set first, so a case with no banner shows that
// the import cleared it.
TEST_F(Timing, ImportTakesTheTagsAndClearsWhatBelongedToTheOldSong)
{
    Project before = ProjectStore::defaultNewProject();
    before.title = "Typed title";
    before.artist = "Typed artist";
    before.rawLyrics = "typed words";
    before.lyricsSource = LyricsSource::manual;
    before.transcriptionEngine = "Old engine";
    // A transcript and a chunk are filled in only so that clearing them is visible.
    before.transcript = {{Uuid::random(), "old", 0, 1}};
    before.chunks = {StoryboardChunk{}};
    before.updatedAt = Date{};

    // Lyrics past the project's limit, in one argument of a command line (at most 128 KiB).
    std::string longLyrics;
    for (int line = 1; longLyrics.size() < kMaxLyricsBytes + 10'000; ++line)
        longLyrics += (line > 1 ? "\n" : "") + std::string("line ") + std::to_string(line) + " of the long song";
    // The expected text comes from capLyrics itself, so the test follows the limit instead of
    // restating its cut rule.
    std::string longLyricsKept = longLyrics;
    capLyrics(longLyricsKept);
    // The banner the store raises when a song's lyrics were cut to the limit.
    const std::string cutFromSong(PipelineError::message(PipelineError::lyricsCutFromSong));

    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> tags;
        std::string title, artist, lyrics;
        std::optional<LyricsSource> source;
        // No banner unless a case names one, because the import clears the old banner.
        std::optional<std::string> banner = std::nullopt;
    };
    // In the first case the section label goes, the double space becomes one, and the source is
    // embedded-unverified. Without a lyrics tag the typed lyrics are emptied and the source
    // cleared, while a missing title or artist keeps the typed one.
    const std::vector<Case> cases = {
        {"all tags", "tagged.m4a", {"title=Song A", "artist=Band A", "lyrics=[Chorus]\nOne  line\nTwo"},
         "Song A", "Band A", "One line\nTwo", LyricsSource::embeddedUnverified},
        {"a missing artist keeps the typed one", "title-only.m4a", {"title=Song B"}, "Song B", "Typed artist", "",
         std::nullopt},
        {"lyrics of only section labels are none", "labels.m4a", {"lyrics=[Intro]\n[Outro]"}, "Typed title",
         "Typed artist", "", std::nullopt},
        {"lyrics past the limit lose their last lines", "long.m4a", {"lyrics=" + longLyrics}, "Typed title",
         "Typed artist", longLyricsKept, LyricsSource::embeddedUnverified, cutFromSong},
    };
    // Replaced before the loop so every makeStore below installs the unavailable engine.
    engine = std::make_shared<FakeTranscriber>("Fake Engine", false); // timing ends without writing
    for (const auto& c : cases) {
        // A fresh store per case, since each import changes the project the next case must start
        // from.
        makeStore(before);
        store->setLastError("an old banner");
        std::filesystem::path song;
        if (c.tags.empty()) {
            song = h.folder.path() / c.file;
            std::ofstream(song) << "not a song";
        } else {
            // Half a second of sound is enough to carry tags. An empty path means ffmpeg failed,
            // and the ASSERT ends the whole test.
            song = h.song(c.file, 0.5, c.tags);
            ASSERT_FALSE(song.empty()) << c.name;
        }
        importAndSettle(song);
        const Project& p = store->project();
        EXPECT_EQ(p.audioPath, song.string()) << c.name;
        EXPECT_EQ(p.title, c.title) << c.name;
        EXPECT_EQ(p.artist, c.artist) << c.name;
        EXPECT_EQ(p.rawLyrics, c.lyrics) << c.name;
        EXPECT_EQ(p.lyricsSource, c.source) << c.name;
        EXPECT_TRUE(p.transcript.empty()) << c.name;
        EXPECT_TRUE(p.chunks.empty()) << c.name;
        // The engine label survives the import: only a written transcript replaces it, and none is
        // written here.
        EXPECT_EQ(p.transcriptionEngine, std::optional<std::string>("Old engine")) << c.name;
        EXPECT_GT(p.updatedAt, before.updatedAt) << c.name;
        EXPECT_EQ(store->lastError(), c.banner) << c.name;
        EXPECT_FALSE(store->timingInProgress()) << c.name;
    }
}

// Each file fails the song check before timing starts, so the project still equals the copy taken
// after the store opened, and the engine is never called.
TEST_F(Timing, AFileThatIsNoReadableSongIsRefusedAndTheProjectKept)
{
    Project before = ProjectStore::defaultNewProject();
    before.title = "Typed title";
    before.audioPath = "/music/old.mp3";
    before.rawLyrics = "typed words";
    before.lyricsSource = LyricsSource::manual;
    before.transcript = {{Uuid::random(), "old", 0, 1}};
    before.chunks = {StoryboardChunk{}};

    const auto folder = h.folder.path();
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    // A real song whose header claims, before its sound, a LIST chunk of a gigabyte.
    const auto claiming = h.song("claiming.wav", 0.5);
    ASSERT_FALSE(claiming.empty());
    {
        std::string bytes = files::readAll(claiming);
        // The search starts at 12 to pass the RIFF header, so it finds the sound chunk's tag. The
        // 12 inserted bytes are a chunk id, a four-byte size and the INFO list type.
        const auto sound = bytes.find("data", 12);
        ASSERT_NE(sound, std::string::npos);
        bytes.insert(sound, std::string("LIST\x80\xf0\x01\x3bINFO", 12));
        std::ofstream(claiming, std::ios::binary | std::ios::trunc) << bytes;
    }
    // A directory with an audio extension, to show that a name alone does not make a song.
    std::filesystem::create_directory(folder / "folder.mp3");

    // A text file, an empty file, a directory, a path that does not exist, and a WAV whose chunk
    // size runs past the file's end.
    const std::filesystem::path files[] = {
        write("noise.m4a", "not a song"), write("empty.mp3", ""), folder / "folder.mp3", folder / "missing.mp3",
        claiming,
    };
    engine = std::make_shared<FakeTranscriber>("Fake Engine", false);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        makeStore(before);
        store->setLastError("an old banner");
        const Project kept = store->project();
        importAndSettle(file);
        EXPECT_EQ(store->project(), kept);
        EXPECT_EQ(store->lastError(), std::string(PipelineError::message(PipelineError::unreadableSong)));
        EXPECT_FALSE(store->timingInProgress());
        EXPECT_TRUE(engine->calls().empty()) << "a file that is no song was sent to timing";
    }
}

// With a key the run asks the vendor first. On any cloud failure it writes a fallback line to
// stderr and uses the local engine. The cases check which result lands, the engine label it
// carries, and whether the lyrics are filled.
TEST_F(Timing, CloudFirstThenTheLocalEngine)
{
    struct Case {
        const char* name;
        bool key;
        std::function<void(fakes::FakeVendor&)> vendor;
        bool engineAvailable;
        std::exception_ptr engineError;
        TranscriptionResult local;
        std::vector<std::string> transcript; // empty: nothing written
        std::optional<std::string> engineLabel;
        std::string log; // a line the run must write
    };
    const auto cloudAnswer = [](fakes::FakeVendor& v) {
        // The job's only status is COMPLETED. The blank middle line is expected to be dropped,
        // leaving two lines.
        v.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, cloudTranscript({"first line", " ", "second line"})});
    };
    const auto uploadRefused = [](fakes::FakeVendor& v) {
        // Refused for longer than the upload is tried again.
        v.inject(fakes::Route::fileUpload, fakes::replies::refusal(500), 100);
    };
    // Without a key the cloud step fails with the missing-key error, and that error's text sits
    // between the two fallback halves.
    const std::string missingKey = kFallbackPrefix + FalError::missingAPIKey().what() + kFallbackSuffix;
    // The engine fell back inside (Whisper failed, on-device speech made it): its
    // result names the engine that made it, whatever the engine's name says now.
    TranscriptionResult madeByAnother = lines({"spoken"});
    madeByAnother.engineLabel = "On-device Speech";
    const std::vector<Case> cases = {
        {"the vendor's transcript", true, cloudAnswer, true, nullptr, lines({"unused"}),
         {"first line", "second line"}, "fal.ai", ""},
        {"no key: the local engine", false, cloudAnswer, true, nullptr, lines({"local one", "local two"}),
         {"local one", "local two"}, "Fake Engine", missingKey},
        {"upload refused: the local engine", true, uploadRefused, true, nullptr, lines({"local"}), {"local"},
         "Fake Engine", kFallbackPrefix},
        {"unreadable answer: the local engine", true,
         [](fakes::FakeVendor& v) {
             // A completed job whose body has a lyrics string in place of timed lines, which the
             // store can't parse.
             v.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, fakes::Reply::json({{"lyrics", "none"}})});
         },
         true, nullptr, lines({"local"}), {"local"}, "Fake Engine", kUnparseable},
        {"a fallback inside the local engine: the engine that made it", false, cloudAnswer, true, nullptr,
         madeByAnother, {"spoken"}, "On-device Speech", missingKey},
        {"no local engine: nothing", false, cloudAnswer, false, nullptr, lines({"unused"}), {}, std::nullopt,
         missingKey},
        {"the local engine fails: nothing", false, cloudAnswer, true,
         std::make_exception_ptr(TranscriptionError::failed("broken")), {}, {}, std::nullopt, missingKey},
        {"only blank chunks: nothing", false, cloudAnswer, true, nullptr, lines({"  ", "\t"}), {}, std::nullopt,
         missingKey},
    };
    // Each case gets a fresh harness, so a vendor script, stored key or request log never carries
    // over to the next.
    for (const auto& c : cases) {
        StoreHarness harness;
        harness.storedKey = c.key ? std::optional<std::string>(kTestKey) : std::nullopt;
        c.vendor(harness.vendor);
        // The engine's name is fixed for every case; the madeByAnother case shows that the label
        // carried by the result wins over it.
        auto local = std::make_shared<FakeTranscriber>("Fake Engine", c.engineAvailable);
        local->answer(c.local);
        if (c.engineError)
            local->fail(c.engineError);
        PipelineServices services;
        services.transcriber = local;
        auto s = harness.make(ProjectStore::defaultNewProject(), std::move(services));
        const auto song = harness.song("song.wav", 1.0);
        ASSERT_FALSE(song.empty());

        ::testing::internal::CaptureStderr();
        s->importAudio(song);
        // Waiting for the flag to rise first keeps waitForIdle from returning before the run has
        // begun.
        ASSERT_TRUE(waitUntil([&] { return s->timingInProgress(); })) << c.name;
        ASSERT_TRUE(StoreHarness::waitForIdle(*s)) << c.name;
        const std::string log = ::testing::internal::GetCapturedStderr();

        const Project& p = s->project();
        EXPECT_EQ(texts(p.transcript), c.transcript) << c.name;
        EXPECT_EQ(p.transcriptionEngine, c.engineLabel) << c.name;
        // Cases that write nothing leave the lyrics empty and their source unset.
        if (c.transcript.empty()) {
            EXPECT_TRUE(p.rawLyrics.empty()) << c.name;
            EXPECT_FALSE(p.lyricsSource) << c.name;
        } else {
            // The song has no lyrics of its own: the recognised lines become them.
            EXPECT_EQ(p.rawLyrics, p.transcript.size() == 1 ? c.transcript[0]
                                                           : c.transcript[0] + "\n" + c.transcript[1])
                << c.name;
            EXPECT_EQ(p.lyricsSource, LyricsSource::transcribed) << c.name;
        }
        // No case raises a banner: every failure here is logged and then absorbed by the fallback.
        EXPECT_FALSE(s->lastError()) << c.name;
        EXPECT_FALSE(s->timingInProgress()) << c.name;
        EXPECT_FALSE(s->runningTask()) << c.name;
        if (!c.log.empty()) {
            EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
        }
        // A cloud success means the local engine never ran and no transcription line was logged at
        // all.
        if (c.engineLabel == "fal.ai") {
            EXPECT_TRUE(local->calls().empty()) << c.name;
            EXPECT_EQ(log.find("[Transcription]"), std::string::npos) << c.name;
        } else if (c.engineAvailable) {
            // The local engine hears the song itself, never the speech copy.
            ASSERT_EQ(local->calls().size(), 1u) << c.name;
            // The recorded call is the exact path passed to importAudio.
            EXPECT_EQ(local->calls()[0], song) << c.name;
        }
    }
}

TEST_F(Timing, TheCloudGetsASmallSpeechCopyThatIsRemovedAfterwards)
{
    h.storedKey = kTestKey;
    h.vendor.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, cloudTranscript({"one"})});
    makeStore();
    // Two seconds of WAV leave room for the size comparison below.
    const auto song = h.song("big.wav", 2.0);
    const auto copiesBefore = speechCopies();

    // importAudioFile takes a URL string; the test builds it from the local path and expects that
    // same path stored.
    store->importAudioFile(QUrl::fromLocalFile(QString::fromStdString(song.string())).toString());
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_EQ(store->project().audioPath, song.string());
    EXPECT_EQ(texts(store->project().transcript), std::vector<std::string>{"one"});

    const auto uploads = h.vendor.requests(fakes::Route::fileUpload);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("x-fal-file-name"), std::optional<std::string>("song.m4a"));
    EXPECT_EQ(uploads[0].header("content-type"), std::optional<std::string>("audio/mp4"));
    // An MPEG-4 file carries the ftyp box type at byte offset 4.
    EXPECT_EQ(uploads[0].body.substr(4, 4), "ftyp") << "an MPEG-4 audio copy is sent";
    // Under a third of the WAV's size shows that a re-encoded copy was sent, not the original
    // bytes.
    EXPECT_LT(uploads[0].body.size(), std::filesystem::file_size(song) / 3);

    const auto submits = h.vendor.requests(fakes::Route::submit);
    ASSERT_EQ(submits.size(), 1u);
    // The submission goes to the configured transcription workflow and names the URL the fake
    // vendor gave the uploaded copy.
    EXPECT_TRUE(submits[0].path.ends_with(PipelineConfig{}.transcriptionWorkflow)) << submits[0].path;
    EXPECT_EQ(nlohmann::json::parse(submits[0].body)["song_audio_file"],
              h.vendor.url("/media/uploads/song.m4a"));

    // Only copies made during this test count; anything already in the snapshot is ignored.
    std::set<std::filesystem::path> left;
    for (const auto& copy : speechCopies())
        if (!copiesBefore.contains(copy))
            left.insert(copy);
    EXPECT_TRUE(left.empty()) << left.begin()->string();
}

// Lyrics embedded in the song are not replaced by the transcribed lines, and their source stays
// embedded-unverified.
TEST_F(Timing, EmbeddedLyricsStayWhenTheTranscriptArrives)
{
    h.storedKey = kTestKey;
    h.vendor.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, cloudTranscript({"heard words"})});
    makeStore();
    importAndSettle(h.song("lyrics.m4a", 0.5, {"lyrics=Written words"}));
    EXPECT_EQ(texts(store->project().transcript), std::vector<std::string>{"heard words"});
    EXPECT_EQ(store->project().rawLyrics, "Written words");
    EXPECT_EQ(store->project().lyricsSource, LyricsSource::embeddedUnverified);
}

TEST_F(Timing, AQueuedCloudJobShowsItsPlaceAndLeavesNoLabelBehind)
{
    h.storedKey = kTestKey;
    // Fifteen queue polls at position 3, then completion, so the queue label stays published long
    // enough for the wait below to see it.
    std::vector<fakes::Reply> statuses(15, fakes::FakeVendor::status("IN_QUEUE", 3));
    statuses.push_back(fakes::FakeVendor::status("COMPLETED"));
    h.vendor.scriptNextJob({statuses, cloudTranscript({"queued"})});
    makeStore();
    store->importAudio(h.song("queued.wav"));
    EXPECT_TRUE(waitUntil([&] { return store->runningTask() == std::optional<std::string>("In queue (position 3)"); }));
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_EQ(texts(store->project().transcript), std::vector<std::string>{"queued"});
    // The label must clear once the result has landed.
    EXPECT_FALSE(store->runningTask()) << "the queue text outlived the run";
}

// A queue text belongs to the cloud request: once it has failed, or answered with
// nothing that reads, the on-device engine times the song under no queue text.
TEST_F(Timing, TheLocalEngineRunsUnderNoQueueText)
{
    struct Case {
        const char* name;
        fakes::Reply last; // after the job waited in the queue
        std::optional<fakes::Reply> result;
    };
    const Case cases[] = {
        {"the job failed", fakes::FakeVendor::status("FAILED"), std::nullopt},
        {"an answer that does not read", fakes::FakeVendor::status("COMPLETED"),
         fakes::Reply::json({{"lyrics", "none"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreHarness harness;
        harness.storedKey = kTestKey;
        // Five polls at position 1 before the last status, so the log records the queue label
        // first.
        std::vector<fakes::Reply> statuses(5, fakes::FakeVendor::status("IN_QUEUE", 1));
        statuses.push_back(c.last);
        harness.vendor.scriptNextJob({statuses, c.result});
        auto local = std::make_shared<FakeTranscriber>();
        local->answer(lines({"heard on the device"}));
        PipelineServices services;
        services.transcriber = local;
        auto s = harness.make(ProjectStore::defaultNewProject(), std::move(services));
        const auto song = harness.song("queued.wav");
        ASSERT_FALSE(song.empty());
        // Holding the engine on this song keeps the local run open while the label is checked.
        local->hold(song);
        // Connected before the import so every label published during the run is recorded.
        PublishedLog published(*s);

        ::testing::internal::CaptureStderr();
        s->importAudio(song);
        // A long wait, because the cloud side must fail or return an unreadable body before the
        // local engine is called.
        ASSERT_TRUE(waitUntil([&] { return !local->calls().empty(); }, 60000));
        EXPECT_TRUE(published.showed("In queue (position 1)")) << "the cloud job waited in the queue";
        // While the engine is held, the store must already have cleared its label yet still report
        // that timing is in progress.
        EXPECT_TRUE(waitUntil([&] { return !s->runningTask(); }))
            << "while the local engine runs: " << s->runningTask().value_or("");
        EXPECT_TRUE(s->timingInProgress());
        local->release(song);
        ASSERT_TRUE(StoreHarness::waitForIdle(*s));
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(texts(s->project().transcript), std::vector<std::string>{"heard on the device"});
        EXPECT_FALSE(s->runningTask());
    }
}

TEST_F(Timing, ASecondImportDiscardsTheFirstRunAndOwnsTheInProgressFlag)
{
    makeStore(); // no key: both runs go straight to the local engine
    const auto first = h.song("first.wav");
    const auto second = h.song("second.wav");
    // Each song gets its own answer, so the landed transcript shows which run wrote it.
    engine->answer(first, lines({"from the first song"}));
    engine->answer(second, lines({"from the second song"}));
    engine->hold(first);
    engine->hold(second);

    store->importAudio(first);
    // The second import starts only once the first run has reached the engine, so both runs are
    // inside the engine at once.
    ASSERT_TRUE(waitUntil([&] { return engine->calls().size() == 1; }));
    store->importAudio(second);
    ASSERT_TRUE(waitUntil([&] { return engine->calls().size() == 2; }));

    // The first engine run ignores the stop and ends before the second.
    engine->release(first);
    // Spinning the event loop lets the released first run return and deliver its result, which the
    // store must drop.
    spin(200);
    EXPECT_TRUE(store->project().transcript.empty()) << "a superseded run wrote its result";
    EXPECT_TRUE(store->timingInProgress()) << "a superseded run ended the newer run's progress";

    engine->release(second);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_EQ(texts(store->project().transcript), std::vector<std::string>{"from the second song"});
    EXPECT_EQ(store->project().audioPath, second.string());
    EXPECT_FALSE(store->timingInProgress());
}

TEST_F(Timing, ARunStoppedDuringTheCloudAttemptNeverStartsTheLocalEngine)
{
    h.storedKey = kTestKey;
    // The first job stays in progress so that it is still under way when the second import stops
    // it; the second job completes with the expected line.
    h.vendor.scriptNextJob({{fakes::FakeVendor::status("IN_PROGRESS")}, cloudTranscript({"never"}), true});
    h.vendor.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, cloudTranscript({"second"})});
    makeStore();
    engine->answer(lines({"local"}));

    ::testing::internal::CaptureStderr();
    store->importAudio(h.song("first.wav"));
    // Two status polls show that the first run is inside the cloud attempt when the second import
    // arrives.
    ASSERT_TRUE(waitUntil([&] { return h.vendor.requests(fakes::Route::status).size() >= 2; }));
    store->importAudio(h.song("second.wav"));
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(texts(store->project().transcript), std::vector<std::string>{"second"});
    EXPECT_TRUE(engine->calls().empty()) << "the stopped run fell back to the local engine";
    // No fallback line: a stopped run ends without treating the stop as a cloud failure.
    EXPECT_EQ(log.find(kFallbackPrefix), std::string::npos) << log;
    EXPECT_FALSE(store->lastError());
}

TEST_F(Timing, TheImportChosenLastWinsWhateverOrderTheTagsArrive)
{
    makeStore();
    // A named pipe keeps the first tag read waiting until the test writes to it.
    const auto slow = h.folder.path() / "slow.m4a";
    // mkfifo makes a named pipe; opening it for reading blocks until a writer opens it, so the
    // first import's tag read hangs.
    ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
    const auto quick = h.song("quick.m4a", 0.5, {"title=Quick"});

    store->importAudio(slow);
    store->importAudio(quick);
    // The second import's tags land while the first read is still blocked.
    ASSERT_TRUE(waitUntil([&] { return store->project().audioPath == quick.string(); }));

    // Let the first read finish: every open of the pipe meets a writer that closes at once.
    std::atomic<bool> done = false;
    // A non-blocking write open fails while no reader is waiting, so the loop retries every 5 ms
    // until the store's reader has opened and then meets end of file.
    std::thread writer([&] {
        while (!done) {
            const int fd = ::open(slow.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The writer is stopped and joined before the ASSERT, since a failed ASSERT would return with
    // the thread still joinable and std::thread's destructor would terminate the process.
    const bool idle = StoreHarness::waitForIdle(*store);
    done = true;
    writer.join();
    ASSERT_TRUE(idle);
    // The late first tag read must not overwrite the audio path or the title.
    EXPECT_EQ(store->project().audioPath, quick.string());
    EXPECT_EQ(store->project().title, "Quick");
}

// alignTiming gives each non-blank lyric line an equal share of the song's length, keeps an
// existing transcript, and refuses when there is no audio or no words.
TEST_F(Timing, EvenAlignment)
{
    const auto fourSeconds = h.song("four.wav", 4.0);
    const auto notAudio = h.folder.path() / "not-audio.wav";
    std::ofstream(notAudio) << "nothing to hear";
    const std::vector<TranscriptSegment> existing = {{Uuid::random(), "kept", 5, 6}};

    struct Case {
        const char* name;
        std::string audio;
        std::string lyrics;
        std::vector<TranscriptSegment> transcript;
        std::vector<std::pair<double, double>> spans; // expected segments, when no error
        std::optional<PipelineError::Code> error;
    };
    // In the first case CRLF and the Unicode line separator both count as breaks and blank lines
    // are skipped, leaving a, b, c and d over four seconds, one second each. An unreadable length
    // gives three seconds a line, so two lines span 0 to 6.
    const std::vector<Case> cases = {
        {"four lines share the song", fourSeconds.string(), "a\r\nb\n\n  \nc\u2028d", {},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, std::nullopt},
        {"an unreadable length gives three seconds a line", notAudio.string(), "a\nb", {}, {{0, 3}, {3, 6}},
         std::nullopt},
        {"an existing transcript stays", fourSeconds.string(), "a\nb", existing, {{5, 6}}, std::nullopt},
        {"no audio, even with a transcript", "", "a", existing, {}, PipelineError::missingAudio},
        {"lyrics of only blanks", fourSeconds.string(), " \t\n\u3000\n", {}, {}, PipelineError::emptyLyrics},
        {"no lyrics", fourSeconds.string(), "", {}, {}, PipelineError::emptyLyrics},
    };
    for (const auto& c : cases) {
        Project project = ProjectStore::defaultNewProject();
        project.audioPath = c.audio;
        project.rawLyrics = c.lyrics;
        project.transcript = c.transcript;
        makeStore(project);
        store->alignTiming();
        // The label is published as soon as alignTiming is called, before the event loop runs.
        EXPECT_EQ(store->runningTask(), std::optional<std::string>("Aligning timing")) << c.name;
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name;
        EXPECT_FALSE(store->runningTask()) << c.name;
        if (c.error) {
            EXPECT_EQ(store->lastError(), std::optional<std::string>(PipelineError::message(*c.error))) << c.name;
            // A refused alignment leaves the transcript as it was.
            EXPECT_EQ(store->project().transcript, c.transcript) << c.name;
            continue;
        }
        EXPECT_FALSE(store->lastError()) << c.name;
        std::vector<std::pair<double, double>> spans;
        for (const auto& s : store->project().transcript)
            spans.emplace_back(s.start, s.end);
        ASSERT_EQ(spans.size(), c.spans.size()) << c.name;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            // Compared within 0.05 seconds, since the song's length is read back from the encoded
            // file.
            EXPECT_NEAR(spans[i].first, c.spans[i].first, 0.05) << c.name << " #" << i;
            EXPECT_NEAR(spans[i].second, c.spans[i].second, 0.05) << c.name << " #" << i;
        }
        // Even alignment sets no lyrics source and no engine label, unlike a transcription.
        EXPECT_FALSE(store->project().lyricsSource) << c.name;
        EXPECT_FALSE(store->project().transcriptionEngine) << c.name;
    }
}

TEST_F(Timing, AnAlignmentOfLyricsReplacedMeanwhileIsDropped)
{
    Project project = ProjectStore::defaultNewProject();
    project.audioPath = h.song("song.wav").string();
    project.rawLyrics = "old line";
    makeStore(project);
    store->alignTiming();
    // The edit lands before the alignment's result does; the store must drop segments made for the
    // lyrics that were replaced.
    store->editProject([](Project& p) { p.rawLyrics = "new line"; });
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_TRUE(store->project().transcript.empty());
}

TEST_F(Timing, AResultLandsOnlyInTheProjectTheRunStartedOn)
{
    makeStore();
    const auto song = h.song("song.wav");
    engine->answer(lines({"words"}));
    engine->hold(song);
    store->importAudio(song);
    ASSERT_TRUE(waitUntil([&] { return engine->calls().size() == 1; }));
    // A new project opens while the engine is held: the released run's result must not land in it,
    // and the in-progress flag must still clear.
    store->newProject();
    engine->release(song);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_TRUE(store->project().transcript.empty());
    EXPECT_FALSE(store->timingInProgress());
}

// Checks the standard services without transcribing anything: a SystemTranscriber whose local
// engine uses the base model and whose speech engine is named On-device Speech.
TEST(PipelineServicesStandard, TimesWithWhisperBaseThenOnDeviceSpeech)
{
    const auto* system = dynamic_cast<const SystemTranscriber*>(PipelineServices::standard().transcriber.get());
    ASSERT_TRUE(system);
    EXPECT_EQ(system->local().model(), "base");
    EXPECT_EQ(system->speech().name(), "On-device Speech");
}

// Renders filling every CPU worker must block neither an import's tag read nor even alignment.
TEST_F(Timing, ImportAndAlignmentDoNotWaitForRendersHoldingEveryCpuWorker)
{
    engine = std::make_shared<FakeTranscriber>("Fake Engine", false); // timing ends without writing
    makeStore();
    // Renders and exports that hold every CPU worker for as long as the test lasts.
    auto released = std::make_shared<std::atomic<bool>>(false);
    const int cpuWorkers = store->workers().maxThreadCount(Workers::Pool::cpu);
    // One job per CPU worker; each spins until released or stopped, then returns an empty apply
    // function, so nothing lands in the project.
    for (int i = 0; i < cpuWorkers; ++i)
        store->run("Rendering motion", Workers::Pool::cpu, [released](RunReporter& r) -> ApplyFn {
            while (!*released && !r.stop().stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return {};
        });

    const auto song = h.song("tagged.m4a", 2.0, {"title=Lane Song", "artist=Side Road"});
    ASSERT_FALSE(song.empty());
    store->importAudio(song);
    EXPECT_TRUE(waitUntil([&] { return store->project().title == "Lane Song"; }, 30000))
        << "the song's tags waited for the renders";
    EXPECT_EQ(store->project().audioPath, song.string());
    // Timing ends without writing, because the engine is unavailable and no key is stored.
    ASSERT_TRUE(waitUntil([&] { return !store->timingInProgress(); }, 30000));

    // The transcript is cleared first, since alignment keeps an existing one and would have
    // nothing to write.
    store->editProject([](Project& p) {
        p.transcript.clear();
        p.rawLyrics = "one\ntwo";
    });
    store->alignTiming();
    EXPECT_TRUE(waitUntil([&] { return store->project().transcript.size() == 2; }, 30000))
        << "even alignment waited for the renders";

    *released = true;
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
}
