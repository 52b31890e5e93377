#include "media/transcription/SpeechRecognizer.h"
#include "media/transcription/SpeechTranscriber.h"
#include "media/transcription/TranscriptionError.h"
#include "model/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sphinxbase/cmd_ln.h>

namespace {

// The references left on each configuration after its latest release, as seen
// while a test records.
struct ConfigReleases {
    std::mutex mutex;
    bool recording = false;
    std::map<const void*, int> left;

    static ConfigReleases& instance()
    {
        // Never destroyed: loads left running may release configurations at exit.
        static auto* releases = new ConfigReleases;
        return *releases;
    }
};

} // namespace

// Stands in front of the library's own release, which it calls, so the test sees
// what every release leaves: the recogniser's and the library's alike.
extern "C" int cmd_ln_free_r(cmd_ln_t* config)
{
    using Release = int (*)(cmd_ln_t*);
    static const auto real = reinterpret_cast<Release>(::dlsym(RTLD_NEXT, "cmd_ln_free_r"));
    if (!real)
        std::abort();
    const int left = real(config);
    auto& releases = ConfigReleases::instance();
    std::lock_guard lock(releases.mutex);
    if (releases.recording && config)
        releases.left[config] = left;
    return left;
}

namespace vl {
namespace {

namespace fs = std::filesystem;

bool waitForLoadsToEnd()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (SpeechRecognizer::loadsInFlight() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(SpeechRecognizerConfig, everyConfigurationIsReleasedToTheLastReference)
{
    const fs::path model = SpeechTranscriber::defaultModelFolder();
    // The real acoustic model and dictionary, and a language model the decoders cannot read.
    files::TemporaryDirectory broken("broken-model");
    fs::create_directory_symlink(model / "en-us", broken.path() / "en-us");
    fs::create_symlink(model / "cmudict-en-us.dict", broken.path() / "cmudict-en-us.dict");
    std::ofstream(broken.path() / "en-us.lm.bin") << "not a language model";

    const struct {
        const char* label;
        fs::path folder;
        std::size_t configurations; // one per decoder, and the splitter's when it gets that far
    } cases[] = {
        {"a recogniser that ran", model, 3},
        {"decoders whose language model cannot be read", broken.path(), 2},
    };
    auto& releases = ConfigReleases::instance();
    for (const auto& c : cases) {
        ASSERT_TRUE(waitForLoadsToEnd()) << c.label;
        {
            std::lock_guard lock(releases.mutex);
            releases.left.clear();
            releases.recording = true;
        }
        try {
            SpeechRecognizer recognizer(c.folder, 2);
            recognizer.feed(std::vector<std::int16_t>(SpeechRecognizer::sampleRate, 0));
            recognizer.finish();
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(error, TranscriptionError::noEngineAvailable()) << c.label;
        }
        std::lock_guard lock(releases.mutex);
        releases.recording = false;
        EXPECT_EQ(releases.left.size(), c.configurations) << c.label;
        for (const auto& [config, left] : releases.left)
            EXPECT_EQ(left, 0) << c.label << ": a configuration kept " << left << " reference(s)";
    }
}

} // namespace
} // namespace vl
