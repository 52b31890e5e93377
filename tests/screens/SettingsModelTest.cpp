/*
 * Tests for SettingsModel, the view model behind the settings screen. They check its transcription
 * engine row, its fal key panel, the key sheet and key removal, its version text and the relay
 * address field. SettingsPage builds a ProjectStore through StoreHarness with a FakeTranscriber, a
 * KeySetupController over an in-memory secret store, and a SettingsModel over both. It then waits
 * until the store's start-up key reading leaves KeyState::checking. Key reads, saves and removals
 * finish on a worker, so the tests poll with waitUntil instead of expecting results at once.
 */
#include "cloud/FalCredentialError.h"
#include "cloud/FalKeyStore.h"
#include "cloud/MemorySecretStore.h"
#include "design/Intent.h"
#include "pipeline/FakeTranscriber.h"
#include "pipeline/StoreHarness.h"
#include "screens/keysetup/KeySetupController.h"
#include "screens/settings/SettingsModel.h"

#include <gtest/gtest.h>

using namespace vl;
using namespace vl::screens;
using vl::testing::kTestKey;
using vl::testing::StoreHarness;

namespace {

struct SettingsPage {
    // The default engine name, "Local Whisper", is the one the engine row maps to Ready with the
    // Whisper explanation.
    explicit SettingsPage(std::string engine = "Local Whisper")
    {
        PipelineServices services;
        services.transcriber = std::make_shared<vl::testing::FakeTranscriber>(std::move(engine));
        store = h.make(ProjectStore::sampleProject(), services);
        KeySetupContext c;
        c.secrets = &secrets;
        c.http = &sharedHttpClient();
        c.endpoints = h.vendor.endpoints();
        c.clipboard = &clipboard;
        c.watchInterval = std::chrono::milliseconds(0);
        keys = std::make_unique<KeySetupController>(store.get(), c);
        model = std::make_unique<SettingsModel>(store.get(), &secrets, keys.get());
        // The start's reading of the key (on a worker) has landed.
        EXPECT_TRUE(vl::testing::waitUntil([&] { return store->keyState() != KeyState::checking; }));
    }
    // Polls the store's key state and returns false if waitUntil gives up before it equals
    // `state`.
    bool settlesAt(KeyState state)
    {
        return vl::testing::waitUntil([&] { return store->keyState() == state; });
    }

    // Members are destroyed in reverse order, so the model goes first, then the controller, then
    // the store, and only then the secret store they point into.
    StoreHarness h;
    MemorySecretStore secrets;
    MemoryClipboard clipboard;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<KeySetupController> keys;
    std::unique_ptr<SettingsModel> model;
};

} // namespace

TEST(SettingsModel, TheEngineRowFollowsTheEnginesName)
{
    // whisperText picks which of the two explanations a row expects. For example, "None" expects
    // the waveform symbol, Unavailable, Intent::Bad and the install hint.
    struct Case {
        std::string engine;
        const char* symbol;
        const char* chip;
        int intent;
        bool whisperText;
    };
    const std::vector<Case> cases = {
        {"Local Whisper", "cpu", "Ready", design::Intent::Good, true},
        {"On-device Speech", "waveform", "Ready", design::Intent::Good, false},
        {"None", "waveform", "Unavailable", design::Intent::Bad, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        // A fresh page per case, so the transcriber has its name before the model first reads it.
        SettingsPage s(c.engine);
        EXPECT_EQ(s.model->engineName().toStdString(), c.engine);
        EXPECT_EQ(s.model->engineSymbol(), c.symbol);
        EXPECT_EQ(s.model->engineChipText(), c.chip);
        EXPECT_EQ(s.model->engineChipIntent(), c.intent);
        if (c.whisperText)
            EXPECT_EQ(s.model->engineExplanation(), "Using your local Whisper install.");
        else
            EXPECT_EQ(s.model->engineExplanation(),
                      "Install Whisper (e.g. `pip install openai-whisper`) for higher-accuracy timing; otherwise "
                      "the built-in speech recognizer is used.");
    }
}

TEST(SettingsModel, WhileWatchingTheEngineIsLookedUpAgain)
{
    auto engine = std::make_shared<vl::testing::FakeTranscriber>("On-device Speech");
    PipelineServices engines;
    engines.transcriber = engine;
    StoreHarness h;
    auto store = h.make(ProjectStore::sampleProject(), engines);
    MemorySecretStore secrets;
    // There is no key controller here, and the lookup runs every 10 ms while watching; the model
    // starts out not watching.
    SettingsModel model(store.get(), &secrets, nullptr, std::chrono::milliseconds(10));
    EXPECT_FALSE(model.watching());

    // The name changes before watching starts, so the check right after setWatching(true) shows
    // the lookup happens at that call, with no wait.
    engine->setName("Local Whisper");
    model.setWatching(true);
    EXPECT_EQ(model.engineName().toStdString(), "Local Whisper") << "looked up at once when the window shows";
    engine->setName("None");
    // The new name only arrives through the periodic lookup, hence the poll.
    EXPECT_TRUE(vl::testing::waitUntil([&] { return model.engineName() == "None"; })) << "and again while it shows";

    model.setWatching(false);
    EXPECT_FALSE(model.watching());
    // Once watching stops, refresh() still reads the engine, and the last name, "None", is what it
    // finds.
    model.refresh();
    EXPECT_EQ(model.engineName().toStdString(), "None");
}

TEST(SettingsModel, TheKeyPanelFollowsTheStoresFlag)
{
    SettingsPage s;
    EXPECT_FALSE(s.model->hasKey());
    EXPECT_EQ(s.model->connectionChipText(), "Not connected");
    EXPECT_EQ(s.model->connectionChipIntent(), design::Intent::Warn);
    EXPECT_EQ(s.model->connectButtonText(), "Connect Fal");
    EXPECT_EQ(s.model->connectionExplanation(), "Connect an API-scoped fal.ai key before generating cloud assets.");

    // The key panel reads the store's flag directly, so no wait is needed after setting it.
    s.store->setHasFalAPIKey(true);
    EXPECT_TRUE(s.model->hasKey());
    EXPECT_EQ(s.model->connectionChipText(), "Connected");
    EXPECT_EQ(s.model->connectionChipIntent(), design::Intent::Good);
    EXPECT_EQ(s.model->connectButtonText(), "Replace Key");
    EXPECT_TRUE(s.model->connectionExplanation().contains("system keyring"));
}

TEST(SettingsModel, ClosingTheKeySheetRereadsTheKeyring)
{
    SettingsPage s;
    s.store->setHasFalAPIKey(true);
    s.model->keySheetClosed();
    // The flag says true but the keyring is empty, so the reread overrides the flag and settles at
    // missing.
    EXPECT_TRUE(s.settlesAt(KeyState::missing)) << "nothing is stored";
    FalKeyStore(s.secrets).saveKey(kTestKey);
    s.model->keySheetClosed();
    EXPECT_TRUE(s.settlesAt(KeyState::stored));
}

TEST(SettingsModel, AFailedRemovalShowsItsMessageUntilALaterSuccess)
{
    SettingsPage s;
    FalKeyStore(s.secrets).saveKey(kTestKey);
    s.store->setHasFalAPIKey(true);

    // Every removal now fails with accessDenied. The shown error must be exactly
    // FalCredentialError's text for that status.
    s.secrets.failRemovals(SecretStatus::accessDenied);
    s.model->removeKey();
    ASSERT_TRUE(vl::testing::waitUntil([&] { return s.model->hasCredentialError(); }));
    EXPECT_EQ(s.model->credentialError().toStdString(),
              FalCredentialError::keychainRemoval(SecretStatus::accessDenied).what());
    EXPECT_TRUE(s.store->hasFalAPIKey()) << "the flag stays as it was";

    // nullopt ends the forced failures, and a removal that succeeds clears the earlier message.
    s.secrets.failRemovals(std::nullopt);
    s.model->removeKey();
    EXPECT_TRUE(s.settlesAt(KeyState::missing));
    EXPECT_FALSE(s.model->hasCredentialError());

    // A key saved through the sheet also clears an old failure.
    s.secrets.failRemovals(SecretStatus::otherError);
    s.model->removeKey();
    ASSERT_TRUE(vl::testing::waitUntil([&] { return s.model->hasCredentialError(); }));
    s.keys->verifyAndSave(kTestKey);
    // The save runs on a worker, so the test waits for validation to end before checking the flag
    // and the error.
    ASSERT_TRUE(vl::testing::waitUntil([&] { return !s.keys->isValidating(); }));
    EXPECT_TRUE(s.store->hasFalAPIKey());
    EXPECT_FALSE(s.model->hasCredentialError());
}

TEST(SettingsModel, VersionComesFromTheBuild)
{
    // A null or empty build version both read as "Development", and any other string is returned
    // unchanged.
    EXPECT_EQ(SettingsModel::versionText(nullptr), "Development");
    EXPECT_EQ(SettingsModel::versionText(""), "Development");
    EXPECT_EQ(SettingsModel::versionText("1.4.2"), "1.4.2");
    SettingsPage s;
    EXPECT_FALSE(s.model->versionText().isEmpty());
}

// The relay field stores only an address the user typed, resolved once editing ends.
TEST(SettingsModel, TheRelayStoresWhatWasTypedWhenEditingEnds)
{
    SettingsPage s;
    // The store's address before any edit, which is the default a refused address falls back to.
    const std::string defaultRelay = s.store->proxyBaseURL();
    s.model->relayEditingFinished();
    EXPECT_FALSE(s.h.settings.string("proxyBaseURL")) << "an edit with nothing typed stores nothing";

    for (const char* typed : {"h", "https://relay.example.org/r/"}) {
        s.model->relayEdited(QString::fromUtf8(typed));
        EXPECT_EQ(s.store->proxyBaseURL(), typed) << "shown as typed";
        EXPECT_FALSE(s.h.settings.string("proxyBaseURL")) << "nothing stored while typing";
    }
    s.model->relayEditingFinished();
    EXPECT_EQ(s.h.settings.string("proxyBaseURL"), std::string("https://relay.example.org/r"));
    EXPECT_EQ(s.store->proxyBaseURL(), "https://relay.example.org/r");

    // A plain http address is refused, and the default is stored in its place.
    s.model->relayEdited("http://plain.example.org");
    s.model->relayEditingFinished();
    EXPECT_EQ(s.h.settings.string("proxyBaseURL"), defaultRelay) << "a refused address stores the default";
    EXPECT_EQ(s.store->proxyBaseURL(), defaultRelay);

    // After the stored entry is removed, finishing again stores nothing, because the previous
    // finish already used up the typed text.
    s.h.settings.remove("proxyBaseURL");
    s.model->relayEditingFinished();
    EXPECT_FALSE(s.h.settings.string("proxyBaseURL")) << "the next edit starts with nothing typed";
}
