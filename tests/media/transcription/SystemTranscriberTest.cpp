/*
 * Checks how SystemTranscriber chooses between local Whisper and on-device speech. Whisper runs
 * first when the sandbox holds a fake whisper script. Speech takes over when Whisper fails, and
 * noEngineAvailable is thrown when neither can run. FakeSpeech replays a scripted series of
 * availability answers and counts its runs. EngineChoice builds a fresh SystemTranscriber for each
 * call from the sandbox's lookup paths and the shared FakeSpeech, and collects every progress line
 * so a test can compare the whole sequence. The last test pins the exact sentence each
 * TranscriptionError gives.
 */
#include "TranscriptionTestSupport.h"

#include "media/transcription/SpeechTranscriber.h"
#include "media/transcription/SystemTranscriber.h"
#include "media/transcription/TranscriptionError.h"
#include "model/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

namespace vl {
namespace {

namespace fs = std::filesystem;

// On-device speech as the engine choice sees it: an availability that can
// change between one question and the next, and a canned result.
class FakeSpeech : public Transcriber {
public:
    std::vector<bool> answers{true}; // successive isAvailable() answers; the last one repeats
    mutable std::atomic<int> asked = 0;
    mutable std::atomic<int> transcriptions = 0;

    std::string name() const override { return SpeechTranscriber::displayName; }
    bool isAvailable() const override
    {
        // asked++ yields the count before this call, so the first question reads answers[0]. With
        // {true, false}, the third question reads index min(2, 1) = 1, which is false.
        const auto i = static_cast<std::size_t>(asked++);
        return answers[std::min(i, answers.size() - 1)];
    }
    TranscriptionResult transcribe(const fs::path&, const TranscriptionProgress& onProgress,
                                   std::stop_token) const override
    {
        // The text sent here is one no test expects. Any test that compares the full progress list
        // would fail if SystemTranscriber handed the caller's callback straight to the engine.
        ++transcriptions;
        if (onProgress)
            onProgress("the engine itself must not get the callback");
        // The engine label is left empty. The tests expect "On-device Speech" in the result, so
        // the label must be filled in by SystemTranscriber.
        return {"spoken words", {{"spoken words", 0, 1}}, ""};
    }
};

class EngineChoice : public ::testing::Test {
protected:
    test::LookupSandbox box;
    // The venv inside the runtime folder is the first place the Whisper search looks, so a script
    // installed here wins.
    fs::path fake = box.runtimeFolder() / "venv/bin/whisper";
    fs::path audio = box.root.path() / "song.wav";
    std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
    std::vector<std::string> progress;

    void SetUp() override { std::ofstream(audio) << "audio"; }

    // A new locator reads the sandbox's paths on each call, so a script installed after SetUp is
    // looked up by the next system() call. No lookup made by an earlier call carries over.
    SystemTranscriber system() const
    {
        return SystemTranscriber(LocalWhisperTranscriber("base", std::make_shared<WhisperLocator>(box.paths)), speech);
    }

    // The default stop token is never stopped, so only the cancelling test can interrupt a run.
    TranscriptionResult transcribe()
    {
        return system().transcribe(audio, [this](const std::string& text) { progress.push_back(text); }, {});
    }
};

TEST_F(EngineChoice, nothingInstalled)
{
    // With no Whisper script and speech answering no, the error must come before any progress line
    // is written.
    speech->answers = {false};
    EXPECT_EQ(system().name(), "None");
    EXPECT_FALSE(system().isAvailable());
    try {
        transcribe();
        FAIL() << "transcribed without an engine";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error, TranscriptionError::noEngineAvailable());
    }
    EXPECT_TRUE(progress.empty());
}

TEST_F(EngineChoice, whisperWinsWhenInstalled)
{
    test::installFakeWhisper(fake, "succeed");
    EXPECT_EQ(system().name(), "Local Whisper");
    EXPECT_TRUE(system().isAvailable());
    const auto result = transcribe();
    EXPECT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.engineLabel, "Local Whisper");
    EXPECT_EQ(progress, std::vector<std::string>{"Transcribing with Local Whisper"});
    // Speech is available here too, so this shows Whisper is preferred, not merely the only
    // choice.
    EXPECT_EQ(speech->transcriptions, 0);
}

TEST_F(EngineChoice, speechWithoutWhisper)
{
    EXPECT_EQ(system().name(), "On-device Speech");
    EXPECT_EQ(transcribe().text, "spoken words");
    EXPECT_EQ(progress, std::vector<std::string>{"Transcribing with On-device Speech"});
}

TEST_F(EngineChoice, failingWhisperFallsBackToSpeech)
{
    const struct {
        const char* mode;
        std::string reason;
    } cases[] = {
        {"fail", "Whisper produced no output. Whisper said: \u201cRuntimeError: model not found\u201d"},
        {"cannot-decode",
         "Whisper produced no output. Whisper said: \u201cSkipping " + audio.string()
             + " due to FileNotFoundError: [Errno 2] No such file or directory: 'ffmpeg'\u201d"},
        {"silent", "Whisper produced no output."},
    };
    test::installFakeWhisper(fake);
    for (const auto& c : cases) {
        test::setFakeMode(fake, c.mode);
        progress.clear();
        ::testing::internal::CaptureStderr();
        const auto result = transcribe();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.text, "spoken words") << c.mode;
        // Whisper is still installed, so the name asked now is its; the result names its maker.
        EXPECT_EQ(result.engineLabel, "On-device Speech") << c.mode;
        // The expected reason comes from the fake's mode: "fail" and "cannot-decode" quote
        // Whisper's own line, and "silent" has nothing to quote.
        const std::string fallback =
            "Local Whisper failed (Transcription failed: " + c.reason + "); falling back to On-device Speech";
        EXPECT_EQ(progress,
                  (std::vector<std::string>{"Transcribing with Local Whisper", fallback,
                                            "Transcribing with On-device Speech"}))
            << c.mode;
        // Callers that pass no progress callback (the timing pipeline) still find the reason in the log.
        EXPECT_NE(log.find("[Transcription] " + fallback + "\n"), std::string::npos) << c.mode << ": " << log;
    }
}

TEST_F(EngineChoice, failingWhisperWithoutSpeechKeepsWhispersError)
{
    test::installFakeWhisper(fake, "fail");
    // With speech unavailable, the caller gets Whisper's failure itself and not noEngineAvailable.
    // Progress stops after the first line.
    speech->answers = {false};
    try {
        transcribe();
        FAIL() << "Whisper's failure was swallowed";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error,
                  TranscriptionError::failed(
                      "Whisper produced no output. Whisper said: \u201cRuntimeError: model not found\u201d"));
    }
    EXPECT_EQ(progress, std::vector<std::string>{"Transcribing with Local Whisper"});
}

TEST_F(EngineChoice, speechGoneBetweenTheFallbackTextAndItsRun)
{
    test::installFakeWhisper(fake, "fail");
    // Speech says yes once, so the fallback is announced and both lines appear. It then says no,
    // so nothing runs and noEngineAvailable is thrown.
    speech->answers = {true, false};
    try {
        transcribe();
        FAIL() << "ran an engine that had gone";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error, TranscriptionError::noEngineAvailable());
    }
    EXPECT_EQ(progress.size(), 2u);
    EXPECT_EQ(speech->transcriptions, 0);
}

TEST_F(EngineChoice, cancellingWhisperDoesNotFallBack)
{
    test::installFakeWhisper(fake, "sleep");
    std::stop_source stop;
    const auto engine = system();
    // The run is on another thread so this one can wait for the script's ready mark and then
    // request the stop. engine is captured by reference and outlives the future, which is joined
    // by run.get().
    auto run = std::async(std::launch::async, [&] { return engine.transcribe(audio, {}, stop.get_token()); });
    ASSERT_TRUE(test::waitForFile(fake.parent_path() / "ready"));
    stop.request_stop();
    EXPECT_THROW(run.get(), Cancelled);
    EXPECT_EQ(speech->transcriptions, 0);
    // A cancelled run must not fall back to speech, and it must also end the Whisper process the
    // script recorded.
    EXPECT_FALSE(test::processAlive(test::recordedPid(fake)));
}

TEST_F(EngineChoice, theStandardEngineUsesBaseAndTheInstalledModel)
{
    // A default-built SystemTranscriber uses the "base" model and the real on-device speech
    // engine.
    const SystemTranscriber standard;
    EXPECT_EQ(standard.local().model(), "base");
    EXPECT_EQ(standard.speech().name(), "On-device Speech");
}

TEST(TranscriptionError, sentences)
{
    const struct {
        TranscriptionError error;
        const char* message;
    } cases[] = {
        {TranscriptionError::failed("Could not read the audio file."),
         "Transcription failed: Could not read the audio file."},
        {TranscriptionError::noEngineAvailable(),
         "No transcription engine available. Install Whisper, or install the speech model package "
         "pocketsphinx-en-us."},
        {TranscriptionError::notAuthorized(),
         "The on-device speech model is missing. Install the speech model package pocketsphinx-en-us."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.error.what(), c.message);
    // Errors of the same kind with different messages must compare unequal, so the EXPECT_EQ
    // checks above compare messages too.
    EXPECT_NE(TranscriptionError::failed("a"), TranscriptionError::failed("b"));
}

} // namespace
} // namespace vl
