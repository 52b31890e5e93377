/*
 * Tests onboarding in two parts. OnboardingController shows the sheet until the stored onboarding
 * version reaches 2. OnboardingModel runs the three pages, finishes from the last page and copies
 * an installer-provided export folder into an empty project setting. It also rereads the keyring
 * when the key sheet closes. The Guide fixture builds a store from the sample project and a model
 * over in-memory secrets and settings. It waits for the store's first key check before any test
 * step runs.
 */
#include "cloud/FalKeyStore.h"
#include "cloud/MemorySecretStore.h"
#include "model/ProjectJson.h"
#include "pipeline/StoreHarness.h"
#include "screens/onboarding/OnboardingController.h"
#include "screens/onboarding/OnboardingModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace vl;
using namespace vl::screens;
using vl::testing::kTestKey;
using vl::testing::StoreHarness;

TEST(Onboarding, ShowsUntilTheCurrentVersionIsFinished)
{
    // Versions absent or 1 show the sheet; 2 and above hide it.
    const std::vector<std::pair<std::optional<long long>, bool>> cases = {
        {std::nullopt, true}, {1, true}, {2, false}, {5, false}};
    for (const auto& [stored, shown] : cases) {
        MemorySettings defaults;
        if (stored)
            defaults.setInteger("sharewareOnboardingVersion", *stored);
        OnboardingController onboarding(defaults);
        EXPECT_EQ(onboarding.isPresented(), shown) << stored.value_or(-1);
    }

    MemorySettings defaults;
    OnboardingController onboarding(defaults);
    std::optional<long long> storedWhenHidden;
    // The handler records what settings hold at the moment the presented flag changes, proving the
    // write comes first.
    QObject::connect(&onboarding, &OnboardingController::isPresentedChanged,
                     [&] { storedWhenHidden = defaults.integer("sharewareOnboardingVersion"); });
    onboarding.complete();
    EXPECT_FALSE(onboarding.isPresented());
    EXPECT_EQ(storedWhenHidden, 2) << "the version is written before the sheet starts to close";
    // A fresh controller over the same settings stands for a relaunch.
    EXPECT_FALSE(OnboardingController(defaults).isPresented()) << "a relaunch stays closed";
}

namespace {

// The model holds raw pointers to the store, secrets and both settings objects. It is declared
// last among the members, so it is destroyed before any of them.
struct Guide {
    Guide()
    {
        store = h.make(ProjectStore::sampleProject());
        model = std::make_unique<OnboardingModel>(store.get(), &secrets, &h.settings, &shared);
        // The start's reading of the key (on a worker) has landed.
        EXPECT_TRUE(vl::testing::waitUntil([&] { return store->keyState() != KeyState::checking; }));
    }
    // The saved project.json, or an empty path when nothing was saved.
    std::filesystem::path projectFile() const
    {
        // The error_code overload makes a projects root that does not exist yield no entries,
        // returning the empty path instead of throwing.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(h.projectsRoot(), ec))
            if (std::filesystem::exists(entry.path() / "project.json"))
                return entry.path() / "project.json";
        return {};
    }

    StoreHarness h;
    MemorySecretStore secrets;
    MemorySettings shared;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<OnboardingModel> model;
};

} // namespace

TEST(Onboarding, PagesMoveWithBackAndNext)
{
    Guide g;
    struct Row {
        int page;
        const char* step;
        bool back;
        const char* next;
    };
    // The step label, Back button and forward text for each of the three pages.
    const std::vector<Row> rows = {{0, "1 OF 3", false, "Next"}, {1, "2 OF 3", true, "Next"},
                                   {2, "3 OF 3", true, "Start Creating"}};
    g.model->start();
    for (const Row& r : rows) {
        EXPECT_EQ(g.model->page(), r.page);
        EXPECT_EQ(g.model->stepText(), r.step);
        EXPECT_EQ(g.model->showsBack(), r.back);
        EXPECT_EQ(g.model->nextText(), r.next);
        g.model->next();
    }
    // The third next() call on the last page leaves it there.
    EXPECT_EQ(g.model->page(), 2) << "no page past the last";
    g.model->back();
    EXPECT_EQ(g.model->page(), 1);
    g.model->start();
    EXPECT_EQ(g.model->page(), 0) << "every showing starts on the first page";
}

TEST(Onboarding, TheForwardButtonMovesOnAndFinishesOnlyOnTheLastPage)
{
    Guide g;
    QSignalSpy finished(g.model.get(), &OnboardingModel::finished);
    // On the last page, advance stays put and emits finished on every press, so the count goes 1
    // then 2.
    const struct {
        int from, to;
        int finishedAfter;
    } steps[] = {{0, 1, 0}, {1, 2, 0}, {2, 2, 1}, {2, 2, 2}};
    g.model->start();
    for (const auto& s : steps) {
        ASSERT_EQ(g.model->page(), s.from);
        g.model->advance();
        EXPECT_EQ(g.model->page(), s.to) << "from page " << s.from;
        EXPECT_EQ(finished.count(), s.finishedAfter) << "from page " << s.from;
    }
}

TEST(Onboarding, TheInstallersExportFolderFillsOnlyAnEmptyOne)
{
    {
        SCOPED_TRACE("a folder already set stays and nothing is written");
        Guide g;
        // A folder already set wins over the shared value, and no project.json is written.
        g.store->editProject([](Project& p) { p.exportSettings.destinationFolder = "/mine"; });
        g.shared.setString("defaultExportDestination", "/from/installer");
        g.model->start();
        EXPECT_EQ(g.store->project().exportSettings.destinationFolder, "/mine");
        EXPECT_TRUE(g.projectFile().empty());
    }
    {
        SCOPED_TRACE("an empty shared value does nothing");
        Guide g;
        // An empty shared string counts as no value.
        g.shared.setString("defaultExportDestination", "");
        g.model->start();
        EXPECT_EQ(g.store->project().exportSettings.destinationFolder, "");
        EXPECT_TRUE(g.projectFile().empty());
    }
    {
        SCOPED_TRACE("a path is set and saved at once");
        Guide g;
        g.shared.setString("defaultExportDestination", "/home/ada/Videos");
        g.model->start();
        EXPECT_EQ(g.store->project().exportSettings.destinationFolder, "/home/ada/Videos");
        ASSERT_FALSE(g.projectFile().empty());
        std::ifstream in(g.projectFile());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The saved file holds the copied path, so the setting outlasts the session.
        EXPECT_NE(text.find("/home/ada/Videos"), std::string::npos);
    }
    {
        SCOPED_TRACE("an unwritable projects folder: no banner");
        Guide g;
        std::filesystem::create_directories(g.h.projectsRoot());
        // Without write access to the projects root, saving fails; the folder is still set in
        // memory and no error reaches lastError.
        std::filesystem::permissions(g.h.projectsRoot(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        g.shared.setString("defaultExportDestination", "/home/ada/Videos");
        g.model->start();
        EXPECT_EQ(g.store->project().exportSettings.destinationFolder, "/home/ada/Videos");
        EXPECT_FALSE(g.store->lastError().has_value());
        // Write access is restored so the folder's entries can be removed later.
        std::filesystem::permissions(g.h.projectsRoot(), std::filesystem::perms::owner_all);
    }
}

TEST(Onboarding, TheKeyFlagFollowsTheKeyringWhenTheKeySheetCloses)
{
    Guide g;
    // The flag says a key exists while the keyring holds none.
    g.store->setHasFalAPIKey(true);
    g.model->keySheetClosed();
    // Closing the sheet rereads the keyring on a worker, so the test waits until the state turns
    // missing.
    EXPECT_TRUE(vl::testing::waitUntil([&] { return g.store->keyState() == KeyState::missing; }));
    EXPECT_FALSE(g.model->hasKey());
    // Once a key is saved, the next close brings hasKey back to true.
    FalKeyStore(g.secrets).saveKey(kTestKey);
    g.model->keySheetClosed();
    EXPECT_TRUE(vl::testing::waitUntil([&] { return g.model->hasKey(); }));
}
