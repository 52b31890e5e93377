#include "InstallerTestSupport.h"

#include "installer/view/FolderBrowser.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

// A home with a videos folder: two subfolders, a hidden one, a file and a link to a folder.
struct Folders {
    files::TemporaryDirectory root{"folder-browser-test"};
    fs::path home = root.path() / "home";
    fs::path videos = home / "Videos";

    Folders()
    {
        for (const char* name : {"Exports", "alpha", ".cache"})
            fs::create_directories(videos / name);
        test::writeText(videos / "notes.txt", "x");
        fs::create_directory_symlink(videos / "alpha", videos / "linked");
    }
};

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

struct Browsing {
    FolderBrowser browser;
    QSignalSpy chosen{&browser, &FolderBrowser::chosen};

    explicit Browsing(const Folders& folders, FolderBrowser::Lister lister = listFolder,
                      std::chrono::milliseconds patience = std::chrono::seconds(20))
        : browser(text(folders.home), patience, std::move(lister))
    {
    }

    // Waits until the browser has answered the last thing asked of it.
    bool settled() { return test::waitUntil([this] { return !browser.busy(); }); }
    bool shows(const fs::path& folder)
    {
        return settled() && browser.folder() == text(folder);
    }
    QString chosenPath() const { return chosen.isEmpty() ? QString() : chosen.last().at(0).toString(); }
};

TEST(FolderBrowser, listsSubfoldersInNameOrderAndSaysWhyItCannot)
{
    Folders f;
    const FolderListing videos = listFolder(f.videos);
    EXPECT_EQ(videos.kind, FolderListing::Kind::folder);
    EXPECT_EQ(videos.subfolders, (std::vector<std::string>{"alpha", "Exports", "linked"}))
        << "no files, nothing hidden; a link to a folder counts";
    EXPECT_EQ(listFolder(f.videos / "alpha").subfolders, std::vector<std::string>{});
    EXPECT_EQ(listFolder(f.videos / "missing").kind, FolderListing::Kind::missing);
    EXPECT_EQ(listFolder(f.videos / "notes.txt/inner").kind, FolderListing::Kind::missing);
    EXPECT_EQ(listFolder(f.videos / "notes.txt").kind, FolderListing::Kind::notFolder);
}

// Going up shows the folder above and picks nothing in it: Choose takes the folder shown,
// not the one the user came from, until a subfolder is picked.
TEST(FolderBrowser, choosesTheFolderItShowsOrTheOnePickedInIt)
{
    Folders f;
    Browsing b(f);
    b.browser.start(text(f.videos / "Exports"));
    ASSERT_TRUE(b.shows(f.videos / "Exports"));
    EXPECT_TRUE(b.browser.subfolders().isEmpty());

    b.browser.goUp();
    ASSERT_TRUE(b.shows(f.videos));
    EXPECT_EQ(b.browser.subfolders(), (QStringList{"alpha", "Exports", "linked"}));
    EXPECT_EQ(b.browser.selectedIndex(), -1);
    b.browser.choose(b.browser.folder()); // the path bar as it stands
    EXPECT_EQ(b.chosenPath(), text(f.videos));

    b.browser.select(1);
    EXPECT_EQ(b.browser.choice(), text(f.videos / "Exports"));
    b.browser.choose(b.browser.folder());
    EXPECT_EQ(b.chosenPath(), text(f.videos / "Exports"));
    b.browser.select(7);
    EXPECT_EQ(b.browser.selectedIndex(), -1) << "no such row: nothing picked";

    b.browser.select(0);
    b.browser.enter(0);
    ASSERT_TRUE(b.shows(f.videos / "alpha"));
    EXPECT_EQ(b.browser.selectedIndex(), -1) << "a folder gone into has nothing picked";
    EXPECT_EQ(b.browser.choice(), text(f.videos / "alpha"));

    for (int i = 0; i < 6; ++i)
        b.browser.goUp();
    ASSERT_TRUE(b.settled());
    while (b.browser.canGoUp()) {
        b.browser.goUp();
        ASSERT_TRUE(b.settled());
    }
    EXPECT_EQ(b.browser.folder(), "/");
}

TEST(FolderBrowser, aTypedPathIsGoneToOrSaidToBeNoFolder)
{
    Folders f;
    const QString missing = text(f.videos / "Missing");
    const struct {
        const char* what;
        QString typed;
        bool choose;              // Choose with it rather than Return
        fs::path shown;           // the folder shown afterwards
        QString chosen;           // what Choose returned; empty: nothing
        QString message;
    } cases[] = {
        {"home", "~", false, f.home, {}, {}},
        {"under home", "~/Videos/alpha", false, f.videos / "alpha", {}, {}},
        {"relative to the folder shown", "Exports/", false, f.videos / "Exports", {}, {}},
        {"absolute, with a closing slash", text(f.videos / "alpha") + "/", false, f.videos / "alpha", {}, {}},
        {"a missing folder", "~/Videos/Missing", false, f.videos, {},
         "There is no folder at " + missing + "."},
        {"a missing folder, chosen", missing, true, f.videos, {}, "There is no folder at " + missing + "."},
        {"a file", "notes.txt", true, f.videos, {}, text(f.videos / "notes.txt") + " is a file, not a folder."},
        {"a folder typed and chosen", "~/Videos/alpha", true, f.videos, text(f.videos / "alpha"), {}},
        {"the folder shown, as it stands", text(f.videos), true, f.videos, text(f.videos), {}},
        {"an empty path bar", "", true, f.videos, text(f.videos), {}},
    };
    for (const auto& c : cases) {
        Browsing b(f);
        b.browser.start(text(f.videos));
        ASSERT_TRUE(b.shows(f.videos)) << c.what;
        if (c.choose)
            b.browser.choose(c.typed);
        else
            b.browser.goTo(c.typed);
        ASSERT_TRUE(b.settled()) << c.what;
        EXPECT_EQ(b.browser.folder(), text(c.shown)) << c.what;
        EXPECT_EQ(b.chosenPath(), c.chosen) << c.what;
        EXPECT_EQ(b.browser.message(), c.message) << c.what;
    }

    // Said until the user gets somewhere.
    Browsing b(f);
    b.browser.start(text(f.videos));
    ASSERT_TRUE(b.shows(f.videos));
    b.browser.goTo(missing);
    ASSERT_TRUE(b.settled());
    EXPECT_FALSE(b.browser.message().isEmpty());
    b.browser.enter(0);
    ASSERT_TRUE(b.shows(f.videos / "alpha"));
    EXPECT_EQ(b.browser.message(), "");
}

TEST(FolderBrowser, opensAtTheNearestFolderThatIsThere)
{
    Folders f;
    for (const fs::path& start : {f.videos / "Gone/Deeper", f.videos / "notes.txt"}) {
        Browsing b(f);
        b.browser.start(text(start));
        EXPECT_TRUE(b.shows(f.videos)) << start;
        EXPECT_EQ(b.browser.message(), "") << start;
    }
    Browsing b(f);
    b.browser.start(QString());
    EXPECT_TRUE(b.shows(f.home)) << "no folder given: the home folder";
}

// A folder whose file system does not answer until the test lets it. The reads keep the
// gate alive however long they outlive the test.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int finished = 0;

    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    int readsFinished()
    {
        std::lock_guard lock(mutex);
        return finished;
    }
};

FolderBrowser::Lister stuckAt(const fs::path& stuck, const std::shared_ptr<Gate>& gate)
{
    return [stuck, gate](const fs::path& folder) {
        if (folder != stuck)
            return listFolder(folder);
        std::unique_lock lock(gate->mutex);
        gate->opened.wait(lock, [&] { return gate->open; });
        ++gate->finished;
        return listFolder(folder);
    };
}

// A folder whose file system does not answer holds up nothing: the window's loop turns, the
// dialog says so once the deadline has passed, and an answer that comes later is dropped.
TEST(FolderBrowser, aFolderThatDoesNotAnswerIsSaidAndItsLateAnswerDropped)
{
    Folders f;
    const fs::path stuck = f.videos / "alpha";
    const QString said = text(stuck) + " did not answer. Try another folder.";
    {
        auto gate = std::make_shared<Gate>();
        Browsing b(f, stuckAt(stuck, gate), std::chrono::milliseconds(200));
        b.browser.start(text(f.videos));
        ASSERT_TRUE(b.shows(f.videos));
        b.browser.enter(0);
        EXPECT_TRUE(b.browser.busy());
        ASSERT_TRUE(b.settled());
        EXPECT_EQ(b.browser.message(), said);
        EXPECT_EQ(b.browser.folder(), text(f.videos));

        gate->release();
        ASSERT_TRUE(test::waitUntil([&] { return gate->readsFinished() == 1; }));
        test::waitUntil([] { return false; }, 50);
        EXPECT_EQ(b.browser.folder(), text(f.videos)) << "the late answer is not shown";
        EXPECT_EQ(b.browser.message(), said);

        // Another folder may be asked for meanwhile; only the last one asked is shown.
        b.browser.goTo(text(f.home));
        ASSERT_TRUE(b.shows(f.home));
        EXPECT_EQ(b.browser.message(), "");
    }

    // The browser may go while a read is under way; its worker then answers no one.
    auto gate = std::make_shared<Gate>();
    {
        Browsing b(f, stuckAt(stuck, gate));
        b.browser.start(text(stuck));
        EXPECT_TRUE(b.browser.busy());
    }
    gate->release();
    ASSERT_TRUE(test::waitUntil([&] { return gate->readsFinished() == 1; }));
    test::waitUntil([] { return false; }, 50);
}

} // namespace
} // namespace vl::installer
