/*
 * Tests how the project store handles characters, run against a fake vendor: adding one, choosing
 * the primary one, deleting, taking in reference pictures, and processing the newest reference
 * into a stored picture. Each test gets a store from a harness that already holds the test key.
 * Helpers add characters through the store, look them up by id, and work out where a processed
 * picture lands in a project's library folder. Processing tests script the vendor's next job,
 * often holding it until the test releases it. That lets the test act while a run is under way,
 * then wait for the store to go idle before checking.
 */
#include "StoreHarness.h"

#include "fakes/PictureBytes.h"

#include "model/Files.h"
#include "model/MediaLibrary.h"

#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>

using namespace vl;
using namespace vl::testing;

namespace {

struct Characters : ::testing::Test {
    StoreHarness h;
    std::unique_ptr<ProjectStore> store;

    void SetUp() override
    {
        // The key is set before make, so the store built on the next line is created with it.
        h.storedKey = kTestKey;
        store = h.make(ProjectStore::defaultNewProject());
    }

    std::string picture(const std::string& name) { return h.picture(name); }

    // A character with the given reference pictures, added through the store.
    Uuid character(const std::string& name, const std::vector<std::string>& pictures)
    {
        store->addCharacter(name);
        // The new character is read back as the last element, since addCharacter appends.
        const Uuid id = store->project().characters.back().id;
        // References go through the same entry point the screen uses, so they pass the same
        // checks; the return value is dropped, so a refused picture just leaves the list shorter.
        for (const auto& p : pictures)
            store->addCharacterReference(QString::fromStdString(id.text()), QString::fromStdString(p));
        return id;
    }

    // Returns a pointer into the store's current project, or null when no character has that id.
    const CharacterReference* find(const Uuid& id) const
    {
        for (const auto& c : store->project().characters)
            if (c.id == id)
                return &c;
        return nullptr;
    }

    std::filesystem::path processedFile(const Uuid& projectID, const Uuid& characterID)
    {
        // Built from the given project id rather than the open project, so a test can check the
        // library of a project that is no longer open.
        return ProjectLibrary(h.projectsRoot(), h.settings).library(projectID).root() / "characters"
            / (characterID.text() + ".png");
    }

    // The next job waits until the test releases it, then completes.
    void holdNextJob() { h.vendor.scriptNextJob({{fakes::FakeVendor::status("COMPLETED")}, std::nullopt, true}); }
};

} // namespace

TEST_F(Characters, AddChooseAndDelete)
{
    // Reads updatedAt again on each call, so it shows the stamp left by the latest change.
    const auto stamp = [&] { return store->project().updatedAt; };
    // Resetting to a default Date makes any later stamp compare greater.
    store->editProject([](Project& p) { p.updatedAt = Date{}; });
    store->addCharacter("  Ada  ");
    const Uuid ada = store->project().characters[0].id;
    EXPECT_EQ(store->project().characters[0].name, "  Ada  ") << "names are stored as given";
    EXPECT_EQ(store->project().primaryCharacterID, ada) << "the first character becomes the primary one";
    EXPECT_GT(stamp(), Date{});

    store->addCharacter("Bo");
    store->addCharacter("Cy");
    const Uuid bo = store->project().characters[1].id;
    const Uuid cy = store->project().characters[2].id;
    EXPECT_EQ(store->project().primaryCharacterID, ada);

    store->setPrimaryCharacter(cy);
    EXPECT_EQ(store->project().primaryCharacterID, cy);

    store->deleteCharacter(cy);
    // Ada is at index 0 once Cy is gone, so she is the first remaining character.
    EXPECT_EQ(store->project().primaryCharacterID, ada) << "the first remaining character takes over";
    store->deleteCharacter(bo);
    EXPECT_EQ(store->project().primaryCharacterID, ada) << "deleting another one keeps the primary";

    store->editProject([](Project& p) { p.updatedAt = Date{}; });
    // A random id matches no character, so nothing is removed.
    store->deleteCharacter(Uuid::random());
    EXPECT_GT(stamp(), Date{}) << "an unknown id still stamps the project";
    EXPECT_EQ(store->project().characters.size(), 1u);

    store->deleteCharacter(ada);
    EXPECT_TRUE(store->project().characters.empty());
    // With the last character gone, no primary id is left.
    EXPECT_FALSE(store->project().primaryCharacterID);
}

TEST_F(Characters, ProcessingSendsTheNewestReferenceAndKeepsTheResult)
{
    const Uuid id = character("Ada", {picture("first.png"), picture("second.png"), picture("third.png")});
    const QString idText = QString::fromStdString(id.text());
    EXPECT_EQ(find(id)->referenceImagePaths.size(), 3u);
    // Holding the job keeps the run in flight, so the second call below arrives while the first is
    // still going.
    holdNextJob();

    QSignalSpy processingChanged(store.get(), &ProjectStore::processingCharacterIDsChanged);
    store->processCharacterById(idText);
    EXPECT_EQ(store->processingCharacterIDs(), std::set<Uuid>{id});
    EXPECT_EQ(store->runningTask(), std::optional<std::string>("Processing character"));
    // A status poll means the job was already submitted.
    ASSERT_TRUE(waitUntil([&] { return !h.vendor.requests(fakes::Route::status).empty(); }));
    store->processCharacter(id); // a second tap while the first run goes on
    h.vendor.releaseAll();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));

    EXPECT_FALSE(store->lastError()) << *store->lastError();
    EXPECT_TRUE(store->processingCharacterIDs().empty());
    // Two signals, one when the id was added and one when it was removed; the second tap added
    // none.
    EXPECT_EQ(processingChanged.count(), 2);
    EXPECT_FALSE(store->runningTask());

    const auto uploads = h.vendor.requests(fakes::Route::fileUpload);
    ASSERT_EQ(uploads.size(), 1u);
    // Only the newest of the three pictures is uploaded, and it is named third.jpg although its
    // source was third.png.
    EXPECT_EQ(uploads[0].header("x-fal-file-name"), std::optional<std::string>("third.jpg"));
    const auto submits = h.vendor.requests(fakes::Route::submit);
    ASSERT_EQ(submits.size(), 1u) << "one run per character at a time";
    EXPECT_TRUE(submits[0].path.ends_with(PipelineConfig{}.characterWorkflow)) << submits[0].path;
    EXPECT_EQ(nlohmann::json::parse(submits[0].body),
              (nlohmann::json{{"image_urls", {h.vendor.url("/media/uploads/third.jpg")}}}));

    const auto file = processedFile(store->project().id, id);
    EXPECT_EQ(files::readAll(file), fakes::FakeVendor::pngBytes());
    EXPECT_EQ(find(id)->processedImageURL, h.vendor.defaultImageURL());
    EXPECT_EQ(find(id)->processedImagePath, file.string());
}

TEST_F(Characters, NothingToProcess)
{
    const Uuid bare = character("No picture", {});
    // Waiting first means the zero worker count below reflects only the two calls that follow.
    ASSERT_TRUE(StoreHarness::waitForIdle(*store, 30000)); // the saved projects listed at start
    store->processCharacter(bare);
    // An unknown id is ignored just like a character without pictures.
    store->processCharacter(Uuid::random());
    EXPECT_TRUE(store->processingCharacterIDs().empty());
    EXPECT_FALSE(store->runningTask());
    EXPECT_EQ(store->workers().activeCount(), 0);
    // No requests at all: neither call reached the vendor.
    EXPECT_EQ(h.vendor.requestCount(), 0u);
}

TEST_F(Characters, AFailureIsShownAndLeavesTheCharacterAsItWas)
{
    const Uuid id = character("Ada", {picture("ada.png")});
    // An old URL is seeded so the test can show a failed run leaves it untouched.
    store->editProject([&](Project& p) { p.characters[0].processedImageURL = "https://cdn.example/old.png"; });
    // The job reports FAILED and is not held, so it ends on its first status.
    h.vendor.scriptNextJob({{fakes::FakeVendor::status("FAILED")}, std::nullopt, false});
    store->processCharacter(id);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_TRUE(store->lastError());
    EXPECT_EQ(find(id)->processedImageURL, std::optional<std::string>("https://cdn.example/old.png"));
    EXPECT_FALSE(find(id)->processedImagePath);
    EXPECT_TRUE(store->processingCharacterIDs().empty());
}

TEST_F(Characters, AResultLandsInTheProjectItStartedInOrNowhere)
{
    struct Case {
        const char* name;
        std::function<void(ProjectStore&, const Uuid&)> meanwhile;
        std::optional<std::string> banner;
    };
    const Case cases[] = {
        {"the character was deleted", [](ProjectStore& s, const Uuid& id) { s.deleteCharacter(id); }, std::nullopt},
        {"another project was opened", [](ProjectStore& s, const Uuid&) { s.newProject(); },
         "Kept in \u201CUntitled\u201D, the project they were made for: 1 processed character."},
    };
    for (const auto& c : cases) {
        // A fresh store for each case keeps one case's project and banner out of the next.
        store = h.make(ProjectStore::defaultNewProject());
        const Uuid startedIn = store->project().id;
        const Uuid id = character("Ada", {picture("ada.png")});
        holdNextJob();
        // Earlier polls are counted, so the wait below is for this run's first status request.
        const auto polled = h.vendor.requests(fakes::Route::status).size();
        store->processCharacter(id);
        ASSERT_TRUE(waitUntil([&] { return h.vendor.requests(fakes::Route::status).size() > polled; })) << c.name;
        c.meanwhile(*store, id);
        // A snapshot taken after the interruption; the open project must equal it afterwards,
        // which shows the result was not written into it.
        const Project openNow = store->project();
        h.vendor.releaseAll();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store)) << c.name;

        // The processed picture is still saved in the library of the project the run started in.
        EXPECT_TRUE(std::filesystem::exists(processedFile(startedIn, id))) << c.name;
        if (store->project().id != startedIn) {
            EXPECT_FALSE(std::filesystem::exists(processedFile(store->project().id, id))) << c.name;
        }
        EXPECT_EQ(store->project(), openNow) << c.name;
        // The banner can arrive after the store goes idle, so the test waits for it.
        if (c.banner) {
            ASSERT_TRUE(waitUntil([&] { return store->lastError().has_value(); })) << c.name;
        }
        EXPECT_EQ(store->lastError(), c.banner) << c.name;
        EXPECT_TRUE(store->processingCharacterIDs().empty()) << c.name;
    }
}

TEST_F(Characters, ReferencesFromTheScreenAppendWithoutStamping)
{
    const Uuid id = character("Ada", {});
    store->editProject([](Project& p) { p.updatedAt = Date{}; });
    const QString idText = QString::fromStdString(id.text());
    const std::string one = picture("one.png");
    const std::string two = picture("two.png");
    // Both a file URL and a plain path are taken in, and they are stored as the plain path.
    EXPECT_TRUE(store->addCharacterReference(idText, QUrl::fromLocalFile(QString::fromStdString(one)).toString()));
    EXPECT_TRUE(store->addCharacterReference(idText, QString::fromStdString(two)));
    // A reference for an unknown character is refused.
    EXPECT_FALSE(store->addCharacterReference(QString::fromStdString(Uuid::random().text()),
                                              QString::fromStdString(picture("lost.png"))));
    EXPECT_EQ(find(id)->referenceImagePaths, (std::vector<std::string>{one, two}));
    // updatedAt stays at the default Date, so adding references does not stamp the project.
    EXPECT_EQ(store->project().updatedAt, Date{});
}

TEST_F(Characters, OnlyPicturesWeTakeInBecomeReferences)
{
    struct Case {
        const char* file;
        std::string bytes;
        const char* refusal; // empty: taken in
    };
    // Accepted formats have an empty refusal; the last case is a PNG whose header claims 20000 by
    // 20000 pixels.
    const Case cases[] = {
        {"ada.png", fakes::FakeVendor::pngBytes(), ""},
        {"ada.jpg", kJpegHeader, ""},
        {"ada.webp", kWebpHeader, ""},
        {"ada.gif", "GIF89a\x01\x00\x01\x00\x80\x00\x00", "The picture \u201cada.gif\u201d is not a PNG, JPEG or WebP picture."},
        {"ada.bmp", "BM" + std::string(52, '\0'), "The picture \u201cada.bmp\u201d is not a PNG, JPEG or WebP picture."},
        {"ada.tiff", std::string("II*\0\x08\0\0\0", 8), "The picture \u201cada.tiff\u201d is not a PNG, JPEG or WebP picture."},
        {"ada.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0", 16), "The picture \u201cada.heic\u201d is not a PNG, JPEG or WebP picture."},
        {"huge.png", pngClaiming(20000, 20000), "The picture \u201chuge.png\u201d is too large"},
    };
    for (const Case& c : cases) {
        // Each case starts from a new store with one existing reference, so the accepted picture
        // should end up last in the list.
        store = h.make(ProjectStore::defaultNewProject());
        const Uuid id = character("Ada", {picture("first.png")});
        const auto path = h.folder.path() / c.file;
        // The bytes are written under the case's file name, so the store judges the file by its
        // content.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const Project before = store->project();

        const bool taken = store->addCharacterReference(QString::fromStdString(id.text()),
                                                        QString::fromStdString(path.string()));
        if (std::string(c.refusal).empty()) {
            EXPECT_TRUE(taken) << c.file;
            EXPECT_EQ(find(id)->referenceImagePaths.back(), path.string()) << c.file;
            EXPECT_FALSE(store->lastError()) << c.file;
        } else {
            EXPECT_FALSE(taken) << c.file;
            EXPECT_TRUE(store->project() == before) << c.file << ": a refused file changes nothing";
            ASSERT_TRUE(store->lastError()) << c.file;
            // rfind at position 0 checks that the banner starts with the refusal, which leaves
            // room for further words, as with "too large".
            EXPECT_EQ(store->lastError()->rfind(c.refusal, 0), 0u) << *store->lastError();
        }
    }
    // A file that is not there is refused the same way.
    EXPECT_FALSE(store->addCharacterReference(QString::fromStdString(store->project().characters[0].id.text()),
                                              QString::fromStdString((h.folder.path() / "gone.png").string())));
    // A missing file leaves a banner as well.
    EXPECT_TRUE(store->lastError());
}
