/*
 * Drives the installer's QML window from start to finish. A WindowHarness loads the real
 * InstallerShell over a model in a sandbox, then tests turn pages through the model, the shell's
 * controller, taps or key presses, and find items by object name. Most tests end by requiring that
 * no QML warning was recorded. The checks cover the page sequence and footer buttons, running,
 * stopped and refused installs, the rights note, sidebar layout and font sizes, keyboard focus and
 * its ring, the Whisper failure line, the folder dialog, and two runs of the built installer as a
 * separate process.
 */
#include "ModelHarness.h"
#include "fakes/FocusRings.h"

#include "fakes/FakeDesktop.h"
#include "fakes/WindowHarness.h"
#include "installer/AppCopy.h"
#include "installer/SafeWay.h"
#include "installer/view/InstallerShell.h"

#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "fakes/SmokeEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

// Links the statically built QML modules into the test so that the engine can resolve their
// imports.
Q_IMPORT_QML_PLUGIN(Verseloom_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Verseloom_InstallerPlugin)

namespace vl::installer {
namespace {

namespace fs = std::filesystem;
using Step = InstallerModel::Step;
using vl::testing::ringShownFor;

// The installer window as the program loads it, over a model in the sandbox. With
// WINDOW_SHOTS set, settle() leaves pictures there.
struct WindowHarness : test::ModelHarness, vl::test::WindowHarness {
    vl::test::FakeDesktop desktop;
    // Set as the shell's file picker right after loading, unless realFolderDialog is set.
    vl::test::FakeFilePicker picker;
    bool realFolderDialog = false; // the installer's own, rather than `picker`
    // Counts the calls of the quit callback handed to the shell.
    int quits = 0;
    // Created by open(); reset in the destructor only after the window has been unloaded.
    std::unique_ptr<InstallerShell> shell;

    void open()
    {
        // The shell is rebuilt over the current model on each open, with the quit callback
        // counting into quits.
        shell = std::make_unique<InstallerShell>(*model, desktop, [this] { ++quits; });
        load([this](QQmlApplicationEngine& e) {
            // The picker is swapped in inside the load callback, right after shell->load gives the
            // window.
            QQuickWindow* loaded = shell->load(e);
            if (!realFolderDialog)
                shell->setFilePicker(&picker);
            return loaded;
        });
    }

    // The folder dialog on screen, once it is.
    static QQuickWindow* folderDialog()
    {
        // Polls the top-level windows until one named folderDialog is visible; if waitUntil gives
        // up first, found stays null and null is returned.
        QQuickWindow* found = nullptr;
        test::waitUntil([&found] {
            for (QWindow* candidate : QGuiApplication::topLevelWindows())
                if (candidate->objectName() == QLatin1String("folderDialog") && candidate->isVisible())
                    found = qobject_cast<QQuickWindow*>(candidate);
            return found != nullptr;
        });
        return found;
    }

    ~WindowHarness()
    {
        unload(); // before the shell and the model it binds to
        shell.reset();
    }

    void settle(const QString& shotName = {}) const
    {
        // Shot names get an "installer-" prefix; an empty name is passed on as it is.
        vl::test::WindowHarness::settle(window, shotName.isEmpty() ? shotName : "installer-" + shotName);
    }

    // Opens the window, walks to the last page and presses Install: false when no
    // window could be loaded.
    bool openAndInstall()
    {
        open();
        if (!window)
            return false;
        // Pages are turned on the model directly, not through the window's buttons.
        while (model->step() != Step::parallax)
            model->advance();
        shell->controller().install();
        return true;
    }

    // Walks from the welcome page to a running install as the user does: Continue on each
    // page, its box ticked where it has one, the speech option titled `speech` picked, and
    // Install. False when a control the user needs is not on screen.
    bool installByHand(const QString& speech)
    {
        // Settles first so that the control is laid out, then taps it only when it is shown and
        // enabled; a missing or disabled control ends the whole walk with false.
        const auto press = [this](const char* name) {
            settle();
            QQuickItem* control = findShownItem(window->contentItem(), name);
            if (!control || !control->isEnabled())
                return false;
            tap(control);
            return true;
        };
        while (model->step() != Step::parallax) {
            const Step before = model->step();
            // A page that shows an acceptance box has it ticked before Continue.
            if (findShownItem(window->contentItem(), "acceptance") && !press("acceptance"))
                return false;
            if (before == Step::whisper) {
                bool picked = false;
                // The options are tried as whisperOption0, 1, and so on until item() gives null,
                // and each one whose title equals `speech` is tapped.
                for (int i = 0; QQuickItem* option = item(("whisperOption" + std::to_string(i)).c_str()); ++i) {
                    if (option->property("title").toString() == speech) {
                        tap(option);
                        picked = true;
                    }
                }
                if (!picked)
                    return false;
            }
            // Each Continue must change the step within 5000 ms, so a page that will not turn ends
            // the walk with false instead of looping forever.
            if (!press("continueButton") || !test::waitUntil([&] { return model->step() != before; }, 5000))
                return false;
        }
        return press("installButton");
    }

    std::vector<std::string> footer() const
    {
        // Names of the footer buttons now shown, in this fixed order, so that tests compare the
        // whole list at once.
        std::vector<std::string> names;
        for (const char* name : {"backButton", "continueButton", "installButton", "tryAgainButton", "quitButton",
                                 "revealButton", "openAppButton"})
            if (shown(name))
                names.push_back(name);
        return names;
    }
};

// Walks the nine pages from welcome to parallax, meeting each page's requirement on the model and
// taking a picture of each, then installs and checks the complete page.
TEST(InstallerWindow, walksEveryPageToAFinishedInstall)
{
    WindowHarness w;
    // Name and email start empty, so the profile page is met blank and filled in when the loop
    // reaches it.
    w.model->setFirstName({});
    w.model->setEmail({});
    w.open();
    ASSERT_NE(w.window, nullptr);
    EXPECT_TRUE(w.exposed);
    // The window opens at a fixed 1000 by 640, with equal minimum and maximum sizes.
    EXPECT_EQ(w.window->width(), 1000);
    EXPECT_EQ(w.window->height(), 640);
    EXPECT_EQ(w.window->minimumSize(), w.window->maximumSize()) << "the window cannot be resized";
    EXPECT_EQ(w.window->title(), "Install Verseloom");

    const char* shots[] = {"01-welcome", "02-license", "03-terms", "04-privacy", "05-location", "06-profile",
                           "07-save-folder", "08-whisper", "09-parallax"};
    // Step values run from 0 to parallax in page order, and each turn of the loop first confirms
    // that the model is on the page the loop expects.
    for (int page = 0; page <= static_cast<int>(Step::parallax); ++page) {
        ASSERT_EQ(static_cast<int>(w.model->step()), page);
        EXPECT_EQ(w.item("pageTitle")->property("text").toString(), pageTitle(static_cast<Step>(page)));
        switch (static_cast<Step>(page)) {
        case Step::license: w.model->setAcceptedLicense(true); break;
        case Step::terms: w.model->setAcceptedTerms(true); break;
        case Step::privacy: w.model->setAcceptedPrivacy(true); break;
        case Step::installLocation:
            EXPECT_EQ(w.item("destinationText")->property("text").toString().toStdString(),
                      (w.box.destination / "verseloom").string())
                << "the folder the program itself lands in";
            break;
        case Step::profile:
            w.model->setFirstName("Ann");
            w.model->setEmail("ann@example.org");
            break;
        default: break;
        }
        w.settle(shots[page]);
        // Continue is pressed on every page but the last, where the footer is checked next.
        if (page < static_cast<int>(Step::parallax))
            w.shell->controller().continueOn();
    }
    EXPECT_EQ(w.footer(), (std::vector<std::string>{"backButton", "installButton"}));
    // Rows follow the step order, so row 7, the Whisper page, is done and row 8, this page, is
    // active.
    EXPECT_EQ(w.item("stepRow7")->property("isDone").toBool(), true);
    EXPECT_EQ(w.item("stepRow8")->property("isActive").toBool(), true);

    w.shell->controller().install();
    ASSERT_TRUE(w.waitForEnd());
    // The Whisper summary is filled in after the run ends, so the test waits for it before taking
    // the picture.
    ASSERT_TRUE(test::waitUntil([&] { return !w.model->whisperSummary().isEmpty(); }));
    w.settle("11-complete");
    EXPECT_EQ(w.model->step(), Step::complete);
    EXPECT_EQ(w.footer(), (std::vector<std::string>{"quitButton", "revealButton", "openAppButton"}));
    EXPECT_EQ(w.item("installedTo")->property("text").toString(),
              "Installed to " + QString::fromStdString(w.box.destination.string()));
    // The default choice leaves transcription to on-device speech, which the summary states first.
    EXPECT_TRUE(w.item("whisperSummary")->property("text").toString().startsWith("Transcription uses On-device"));
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

TEST(InstallerWindow, showsARunInProgressAndAStoppedRun)
{
    WindowHarness w;
    // Every folder reports as not writable and pkexec would exit with 126, but the run is checked
    // before it reaches the copy.
    w.box.context.canWrite = [](const fs::path&) { return false; };
    w.box.context.pkexecProgram = w.box.pkexecThatExits(126);
    w.model->pickWhisperChoice(InstallerModel::WhisperChoice::install);
    // The run is held at the profile step by a server that does not answer, and the test waits for
    // its single request before looking.
    w.server.setSilent(true); // the profile step waits
    ASSERT_TRUE(w.openAndInstall());
    ASSERT_TRUE(test::waitUntil([&] { return w.server.requests().size() == 1; }));
    w.settle("10-installing");
    EXPECT_TRUE(w.footer().empty()) << "no button while the run is under way";
    // Picking the Whisper install adds card 5, which is marked optional while card 0 is not; card
    // 1 shows a spinner while the run waits.
    EXPECT_TRUE(w.shown("componentCard5"));
    EXPECT_TRUE(w.findItem(w.item("componentCard1"), "spinner")->isVisible());
    EXPECT_TRUE(w.findItem(w.item("componentCard5"), "optionalChip")->isVisible());
    EXPECT_FALSE(w.findItem(w.item("componentCard0"), "optionalChip")->isVisible());
    EXPECT_EQ(w.item("statusLine")->property("text").toString(), "Saving your update and export preferences\u2026");
    EXPECT_FALSE(w.shown("failureText"));
    // Rows 0 to 8, one for each page, are done, and row 9, the install, is active.
    for (int row = 0; row < 9; ++row)
        EXPECT_TRUE(w.item(("stepRow" + std::to_string(row)).c_str())->property("isDone").toBool());
    EXPECT_TRUE(w.item("stepRow9")->property("isActive").toBool());
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

// With the folder not writable, the copy goes through pkexec, which exits with 126. The run then
// ends showing kCancelledMessage, and the footer offers Back and Try Again.
TEST(InstallerWindow, aDismissedPromptShowsItsFailureWithBackAndTryAgain)
{
    WindowHarness w;
    w.box.context.canWrite = [](const fs::path&) { return false; };
    w.box.context.pkexecProgram = w.box.pkexecThatExits(126);
    ASSERT_TRUE(w.openAndInstall());
    ASSERT_TRUE(w.waitForEnd());
    w.settle("10-stopped");
    EXPECT_EQ(w.footer(), (std::vector<std::string>{"backButton", "tryAgainButton"}));
    EXPECT_TRUE(w.shown("failureText"));
    EXPECT_EQ(w.item("failureText")->property("text").toString(), QString::fromUtf8(kCancelledMessage));
    EXPECT_EQ(w.item("statusLine")->property("text").toString(), "Installation stopped.");
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

// The Location page shows the model's word on rights: the warning where pkexec is missing,
// no talk of authorization where none will be asked for.
TEST(InstallerWindow, theLocationPageSaysWhatRightsTheCopyNeeds)
{
    const struct {
        const char* what;
        // canWrite is what the context answers for any path; pkexec picks between a pkexec that
        // runs and a path where none exists.
        bool canWrite;
        bool pkexec;
        // Inside a folder everyone may write, which root's copy refuses.
        bool refused;
        const char* shot;
    } cases[] = {
        {"a folder of its own", true, false, false, "05-location-direct"},
        {"pkexec asks", false, true, false, "05-location-asks"},
        {"no pkexec to ask", false, false, false, "05-location-no-pkexec"},
        {"root's copy would refuse", false, true, true, "05-location-refused"},
    };
    for (const auto& c : cases) {
        WindowHarness w;
        w.box.context.canWrite = [canWrite = c.canWrite](const fs::path&) { return canWrite; };
        w.box.context.pkexecProgram = c.pkexec ? w.box.pkexecThatRuns() : w.box.root.path() / "no/pkexec";
        // The refused case puts the destination inside a folder that allows everyone everything,
        // then calls make() again with the new destination before the window opens.
        if (c.refused) {
            const fs::path shared = w.box.root.path() / "shared";
            fs::create_directories(shared);
            fs::permissions(shared, fs::perms::all);
            w.box.context.destination = shared / "apps";
            w.make();
        }
        w.open();
        ASSERT_NE(w.window, nullptr);
        w.model->setAcceptedLicense(true);
        w.model->setAcceptedTerms(true);
        w.model->setAcceptedPrivacy(true);
        // The agreements are ticked first so that Continue can reach the Location page.
        while (w.model->step() != Step::installLocation)
            w.shell->controller().continueOn();
        w.settle(c.shot);
        ASSERT_TRUE(w.shown("rightsNote")) << c.what;
        EXPECT_EQ(w.text(w.window, "rightsNote"), w.model->rightsNote()) << c.what;
        // The wordings exclude each other. "may request" appears only when pkexec will be asked,
        // the advice to pick a folder only root can change only when refused, and the
        // missing-pkexec warning only when neither writing nor asking is possible.
        EXPECT_EQ(w.text(w.window, "rightsNote").contains("may request"), !c.canWrite && c.pkexec && !c.refused)
            << c.what;
        EXPECT_EQ(w.text(w.window, "rightsNote").contains("Choose a folder only root can change"), c.refused)
            << c.what;
        EXPECT_EQ(w.model->rightsUnavailable(), c.refused || (!c.canWrite && !c.pkexec)) << c.what;
        EXPECT_EQ(w.text(w.window, "rightsNote").contains("pkexec is not installed"), !c.canWrite && !c.pkexec)
            << c.what;
        EXPECT_TRUE(w.warnings.isEmpty()) << c.what << ": " << w.warnings.join('\n').toStdString();
    }
}

// Only root can set up these owners. Each case makes a destination that root's copy refuses at one
// step, and the failure text must equal openStepRefusal for that destination and step.
TEST(InstallerWindow, aWayRootWouldRefuseIsSaidWithTheLinkOrTheUserToRunAs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's copy judges the way only when run as root";
    const struct {
        const char* shot;
        // Arranges the folders under `above`; answers the destination and the step refused.
        std::function<std::pair<fs::path, OpenStep>(const fs::path& above)> arrange;
    } cases[] = {
        {"10-refused-users-link",
         [](const fs::path& above) {
             // A tmp folder that allows everyone everything, with the sticky bit, holds a link to
             // etc whose owner is changed with lchown; the refusal names that link inside tmp.
             fs::create_directories(above / "etc");
             fs::create_directories(above / "tmp");
             fs::permissions(above / "tmp", fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(above / "etc", above / "tmp/x");
             EXPECT_EQ(::lchown((above / "tmp/x").c_str(), 65534, 65534), 0);
             return std::pair(above / "tmp/x", OpenStep::linkIn(above / "tmp", above / "tmp/x"));
         }},
        {"10-refused-users-folder",
         [](const fs::path& above) {
             // A destination folder whose owner is changed with chown, refused as the destination
             // of "nobody".
             fs::create_directories(above / "srv/apps");
             EXPECT_EQ(::chown((above / "srv/apps").c_str(), 65534, 65534), 0);
             return std::pair(above / "srv/apps", OpenStep::destinationOf(above / "srv/apps", "nobody"));
         }},
    };
    for (const auto& c : cases) {
        WindowHarness w;
        const auto [destination, refused] = c.arrange(w.box.root.path() / "above");
        w.box.context.destination = destination;
        // Writing is reported as allowed, so the copy goes ahead without pkexec and meets root's
        // checks on the way.
        w.box.context.canWrite = [](const fs::path&) { return true; };
        ASSERT_TRUE(w.openAndInstall()) << c.shot;
        ASSERT_TRUE(w.waitForEnd()) << c.shot;
        w.settle(c.shot);
        EXPECT_TRUE(w.shown("failureText")) << c.shot;
        EXPECT_EQ(w.item("failureText")->property("text").toString().toStdString(),
                  openStepRefusal(destination, refused))
            << c.shot;
        // Nothing is copied into a refused destination.
        EXPECT_FALSE(fs::exists(destination / "verseloom")) << c.shot;
        EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
    }
}

// The pixel size a Text item's font is drawn at here (a point size is turned into pixels at
// the screen's logical resolution, in whole dots per inch).
double drawnPixelSize(QQuickItem* text)
{
    const QFont font = text->property("font").value<QFont>();
    // A font set in pixels is returned as it is. Otherwise points convert at the rounded logical
    // DPI over 72, so 9.375 pt at 96 dpi gives 12.5 px.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY()) / 72.0;
}

// The five capability chips must fit inside the sidebar in rows of three and two, and two of the
// small texts must be drawn at 12.5 px.
TEST(InstallerWindow, theSidebarChipsSitInTwoRowsAndTheSmallTextsAreTwelveAndAHalf)
{
    WindowHarness w;
    w.open();
    ASSERT_NE(w.window, nullptr);
    w.model->advance(); // the licence page
    w.settle("02-license-sidebar");

    QQuickItem* sidebar = w.item("sidebar");
    ASSERT_NE(sidebar, nullptr);
    std::vector<QRectF> chips;
    for (int i = 0; i < 5; ++i) {
        QQuickItem* chip = w.item(("capabilityChip" + std::to_string(i)).c_str());
        ASSERT_NE(chip, nullptr) << i;
        // Each chip's rectangle is mapped into sidebar coordinates so that the bounds checks
        // compare against the sidebar's width.
        chips.push_back(chip->mapRectToItem(sidebar, QRectF(0, 0, chip->width(), chip->height())));
        EXPECT_GE(chips.back().left(), 0) << i << ": inside the sidebar";
        EXPECT_LE(chips.back().right(), sidebar->width()) << i << ": inside the sidebar";
    }
    // Three in the first row, two in the second, left to right, each row on one line.
    EXPECT_EQ(chips[1].center().y(), chips[0].center().y());
    EXPECT_EQ(chips[2].center().y(), chips[0].center().y());
    EXPECT_EQ(chips[4].center().y(), chips[3].center().y());
    for (int i : {0, 1, 2})
        EXPECT_GT(chips[3].top(), chips[i].bottom()) << i;
    EXPECT_LT(chips[0].right(), chips[1].left());
    EXPECT_LT(chips[1].right(), chips[2].left());
    EXPECT_LT(chips[3].right(), chips[4].left());
    QQuickItem* shortChip = w.item("capabilityChip1");
    // Chip 1 is given its implicit width, so it was not squeezed.
    EXPECT_EQ(shortChip->width(), shortChip->implicitWidth()) << "a chip with room keeps its whole word";
    // A chip short of room wraps its words rather than cutting them.
    for (int i = 0; i < 5; ++i) {
        QQuickItem* chip = w.item(("capabilityChip" + std::to_string(i)).c_str());
        QQuickItem* text = w.findItem(chip, "chipText");
        ASSERT_NE(text, nullptr) << i;
        EXPECT_FALSE(text->property("truncated").toBool()) << i << ": " << text->property("text").toString().toStdString();
        // A text that wrapped must still fit within its chip's height.
        EXPECT_LE(text->property("contentHeight").toReal(), chip->height()) << i;
    }

    EXPECT_DOUBLE_EQ(drawnPixelSize(w.findItem(w.item("stepRow4"), "title")), 12.5);
    EXPECT_DOUBLE_EQ(drawnPixelSize(w.item("documentText")), 12.5);
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}


// Tab goes round every page of the installer: each control it reaches wears the ring,
// the page's own controls among them.
TEST(InstallerWindow, tabReachesEveryControlOfEachPageAndShowsTheRing)
{
    // On each page, Tab is pressed until the focus comes back to the first item it reached. Every
    // item reached must show the ring, and each listed control must be among them.
    WindowHarness w;
    w.open();
    ASSERT_NE(w.window, nullptr);
    // Keys go to the active window, so the test waits for activation before pressing Tab.
    w.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
    struct Page {
        Step step;
        std::vector<std::string> controls; // reached by Tab, by name
    };
    const Page pages[] = {
        {Step::welcome, {"continueButton"}},
        {Step::license, {"acceptance", "backButton", "continueButton"}},
        {Step::terms, {"acceptance", "backButton", "continueButton"}},
        {Step::privacy, {"acceptance", "backButton", "continueButton"}},
        {Step::installLocation, {"backButton", "continueButton"}},
        {Step::profile, {"firstNameField", "emailField", "backButton", "continueButton"}},
        {Step::exportFolder, {"chooseFolderButton", "useDefaultButton", "backButton", "continueButton"}},
        {Step::whisper, {"whisperOption0", "whisperOption1", "backButton", "continueButton"}},
        {Step::parallax, {"backButton", "installButton"}},
    };
    for (const auto& page : pages) {
        // All the gates are met before each advance, so the model can turn every page up to the
        // target.
        while (w.model->step() != page.step) {
            w.model->setAcceptedLicense(true);
            w.model->setAcceptedTerms(true);
            w.model->setAcceptedPrivacy(true);
            w.model->setFirstName("Ann");
            w.model->setEmail("ann@example.org");
            w.model->advance();
        }
        w.settle();
        const std::string name(pageTitle(page.step).toStdString());
        std::vector<std::string> reached;
        QQuickItem* first = nullptr;
        // The cap of 40 presses keeps a focus chain that never comes back from hanging the test;
        // the check after the loop catches that case.
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(w.window, Qt::Key_Tab);
            QQuickItem* focused = w.window->activeFocusItem();
            ASSERT_NE(focused, nullptr) << name;
            if (focused == first)
                break; // round the page
            if (!first)
                first = focused;
            // Unnamed items are described by their class, so that a failure message still says
            // what was reached.
            const std::string described =
                focused->objectName().isEmpty() ? focused->metaObject()->className() : focused->objectName().toStdString();
            reached.push_back(described);
            EXPECT_TRUE(ringShownFor(w.window->contentItem(), focused)) << name << ": no ring on " << described;
        }
        EXPECT_EQ(w.window->activeFocusItem(), first) << name << ": Tab goes round the page";
        for (const auto& control : page.controls)
            EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end())
                << name << ": Tab never reaches " << control;
        // Pictures of the ring are taken on two sample pages.
        if (page.step == Step::whisper)
            w.settle("tab-ring-whisper");
        if (page.step == Step::license)
            w.settle("tab-ring-license");
    }
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

// Each agreement page is met in page order, the page turned by Return on Continue or by a
// click on it: the document is where the keys start (ringed as the keys turn the page; the
// first Tab after a click rings it rather than skipping it), the next Tab goes to its box,
// which Space ticks. The document, longer than its box, shows its scroll bar.
TEST(InstallerWindow, anAgreementPageStartsTheKeysOnItsTextAndShowsItGoesOn)
{
    // Each agreement page is turned once by Tab to Continue followed by Return, and once by a tap
    // on Continue.
    for (const bool byKeys : {true, false}) {
        const std::string how = byKeys ? "turned by keys" : "turned by a click";
        WindowHarness w;
        w.open();
        ASSERT_NE(w.window, nullptr);
        w.window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
        const auto focusedName = [&w] {
            QQuickItem* focused = w.window->activeFocusItem();
            return focused ? focused->objectName().toStdString() : std::string("nothing");
        };
        const auto turnPage = [&](Step from) {
            if (byKeys) {
                // Tab is pressed at most ten times looking for Continue, so a chain that never
                // reaches it fails the check instead of looping.
                for (int press = 0; press < 10 && focusedName() != "continueButton"; ++press)
                    QTest::keyClick(w.window, Qt::Key_Tab);
                ASSERT_EQ(focusedName(), "continueButton") << how;
                QTest::keyClick(w.window, Qt::Key_Return);
            } else {
                w.tap(w.item("continueButton"));
            }
            ASSERT_TRUE(test::waitUntil([&] { return w.model->step() != from; })) << how;
            w.settle();
        };
        turnPage(Step::welcome);
        for (const Step page : {Step::license, Step::terms, Step::privacy}) {
            const std::string name = pageTitle(page).toStdString() + ", " + how;
            ASSERT_EQ(w.model->step(), page) << name;
            // After a tap, one Tab is needed to put the focus on the document.
            if (!byKeys)
                QTest::keyClick(w.window, Qt::Key_Tab);
            EXPECT_EQ(focusedName(), "documentBox") << name << ": where the keys start";
            EXPECT_TRUE(ringShownFor(w.window->contentItem(), w.window->activeFocusItem())) << name;

            QQuickItem* box = w.item("documentBox");
            // The document box exposes its scroll view as the scroller property. Its vertical
            // ScrollBar is found among the view's children by class and orientation.
            auto* scroller = qvariant_cast<QQuickItem*>(box->property("scroller"));
            ASSERT_NE(scroller, nullptr) << name;
            ASSERT_GT(scroller->property("contentHeight").toReal(), scroller->height()) << name << ": a long text";
            QQuickItem* bar = nullptr;
            for (QQuickItem* child : scroller->childItems())
                if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
                    bar = child;
            ASSERT_NE(bar, nullptr) << name;
            auto* handle = qvariant_cast<QQuickItem*>(bar->property("contentItem"));
            ASSERT_NE(handle, nullptr) << name;
            // A handle opacity above 0.5 shows the bar is drawn at rest, not only while scrolling.
            EXPECT_TRUE(bar->isVisible() && handle->opacity() > 0.5) << name << ": the scroll bar shows at rest";
            if (page == Step::privacy && byKeys)
                w.settle("agreement-privacy-by-keys");

            QTest::keyClick(w.window, Qt::Key_Tab);
            ASSERT_EQ(focusedName(), "acceptance") << name << ": the next Tab";
            // Space ticks the box, which has to enable Continue before the page can turn.
            QTest::keyClick(w.window, Qt::Key_Space);
            ASSERT_TRUE(w.shell->controller().continueEnabled()) << name;
            turnPage(page);
        }
        EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
    }
}

// An option card picked by Return or Space keeps the focus and its ring, with the mark
// moved to it; the next Tab goes on to the card after it, and past the last to Back.
TEST(InstallerWindow, aWhisperCardPickedByKeysKeepsTheFocusAndTabGoesOn)
{
    // Both Return and Space must pick a card the same way.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        const std::string what = key == Qt::Key_Return ? "Return" : "Space";
        WindowHarness w;
        w.model->setAcceptedLicense(true);
        w.model->setAcceptedTerms(true);
        w.model->setAcceptedPrivacy(true);
        w.model->setFirstName("Ann");
        w.model->setEmail("ann@example.org");
        w.open();
        ASSERT_NE(w.window, nullptr);
        while (w.model->step() != Step::whisper)
            w.model->advance();
        w.window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window));
        w.settle();
        const auto focusedName = [&w] {
            QQuickItem* focused = w.window->activeFocusItem();
            return focused ? focused->objectName().toStdString() : std::string("nothing");
        };
        // Tab until the first card has the focus, at most ten presses.
        for (int press = 0; press < 10 && focusedName() != "whisperOption0"; ++press)
            QTest::keyClick(w.window, Qt::Key_Tab);
        ASSERT_EQ(focusedName(), "whisperOption0") << what;
        const char* const order[] = {"whisperOption0", "whisperOption1", "backButton"};
        // For each of the two cards, the key picks the focused card, then Tab moves to the next
        // name in order, ending at Back after the second card.
        for (int card = 0; card < 2; ++card) {
            const std::string at = what + " on " + order[card];
            // The choice before the key is kept so that the first press can be shown to change it.
            const InstallerModel::WhisperChoice before = w.model->whisperChoice();
            QTest::keyClick(w.window, key);
            w.settle();
            QQuickItem* focused = w.window->activeFocusItem();
            ASSERT_NE(focused, nullptr) << at;
            EXPECT_EQ(focusedName(), order[card]) << at << ": the card keeps the focus";
            EXPECT_TRUE(focused->property("selected").toBool()) << at << ": and is picked";
            EXPECT_TRUE(ringShownFor(w.window->contentItem(), focused)) << at;
            if (card == 0) {
                EXPECT_NE(w.model->whisperChoice(), before) << at;
            }
            QTest::keyClick(w.window, Qt::Key_Tab);
            EXPECT_EQ(focusedName(), order[card + 1]) << at << ": the next Tab";
        }
        EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
    }
}

// The run leaves the installation page as soon as it completes, so a Whisper build that
// failed is told on the last page, saying in words what went wrong, beside the summary.
TEST(InstallerWindow, aFailedWhisperBuildIsSaidOnTheLastPage)
{
    // Each case breaks a different step of the Whisper build. It expects the complete page, a last
    // state of whisper:skipped, the on-device summary, and a failure line that starts "Whisper was
    // not installed: " followed by the reason.
    const struct {
        const char* what;
        std::function<void(test::Sandbox&)> arrange;
        const char* shot;
        std::string reason;
    } cases[] = {
        {"no package index",
         [](test::Sandbox& box) {
             box.fakePython();
             box.setPipMode(test::PipMode::fail);
         },
         "11-complete-whisper-not-found", "the Python package index could not be reached."},
        {"a wheel that does not build",
         [](test::Sandbox& box) {
             box.fakePython();
             box.setPipMode(test::PipMode::buildFails);
         },
         "11-complete-whisper-build-failed",
         "openai-whisper could not be built on this computer: a C compiler is missing (apt install build-essential)."},
        {"no python3-venv", [](test::Sandbox& box) { box.fakePython(true, 1); }, "11-complete-whisper-no-venv",
         "python3\u2019s venv module is not installed (apt install python3.11-venv)."},
    };
    for (const auto& c : cases) {
        WindowHarness w;
        c.arrange(w.box);
        w.open();
        ASSERT_NE(w.window, nullptr);
        // The install is reached the way a user reaches it, so the Whisper download is chosen on
        // its own page.
        ASSERT_TRUE(w.installByHand("Download and install Whisper")) << c.what;
        ASSERT_TRUE(w.waitForEnd()) << c.what;
        ASSERT_TRUE(test::waitUntil([&] { return !w.model->whisperSummary().isEmpty(); })) << c.what;
        w.settle(c.shot);
        EXPECT_EQ(w.model->step(), Step::complete) << c.what;
        EXPECT_EQ(w.states().back(), "whisper:skipped") << c.what;

        QQuickItem* summary = w.item("whisperSummary");
        QQuickItem* failure = w.item("whisperFailure");
        ASSERT_NE(failure, nullptr);
        EXPECT_TRUE(summary->property("text").toString().startsWith("Transcription uses On-device")) << c.what;
        EXPECT_EQ(failure->property("text").toString().toStdString(), "Whisper was not installed: " + c.reason)
            << c.what;
        // Whole, and on the page as it opens, without scrolling.
        QQuickItem* page = w.item("pageArea");
        // Both texts must be visible, not truncated, and within the page area's height once mapped
        // into it.
        for (QQuickItem* text : {summary, failure}) {
            EXPECT_TRUE(text->isVisible()) << c.what;
            EXPECT_FALSE(text->property("truncated").toBool()) << c.what;
            const QRectF shown = text->mapRectToItem(page, QRectF(0, 0, text->width(), text->height()));
            EXPECT_GE(shown.top(), 0) << c.what;
            EXPECT_LE(shown.bottom(), page->height()) << c.what;
        }
        EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
    }

    // A Whisper that came, or none chosen, leaves no such line.
    for (const bool chosen : {true, false}) {
        WindowHarness w;
        w.box.fakePython();
        w.open();
        ASSERT_TRUE(w.installByHand(chosen ? "Download and install Whisper" : "Use On-device Speech"));
        ASSERT_TRUE(w.waitForEnd());
        ASSERT_TRUE(test::waitUntil([&] { return !w.model->whisperSummary().isEmpty(); }));
        w.settle();
        EXPECT_EQ(w.model->step(), Step::complete);
        EXPECT_FALSE(w.shown("whisperFailure")) << chosen;
    }
}

// The export folder's dialog: after Up, Choose takes the folder the path bar shows, not the
// one the user came from; a folder picked in the list is taken instead; a typed folder
// that is not there is said, and nothing is chosen.
TEST(InstallerWindow, theFolderDialogChoosesTheFolderItShowsAndSaysWhatIsNotThere)
{
    WindowHarness w;
    // Set before open(), so the installer's own dialog is used instead of the picker.
    w.realFolderDialog = true;
    const fs::path videos = w.box.home / "Videos";
    for (const char* name : {"Archive", "Exports"})
        fs::create_directories(videos / name);
    const auto text = [](const fs::path& path) { return QString::fromStdString(path.string()); };
    // The destination starts at Videos/Exports, so the dialog opens there and Up leads to Videos.
    w.model->setExportDestination(text(videos / "Exports"));
    w.open();
    ASSERT_NE(w.window, nullptr);
    while (w.model->step() != Step::exportFolder)
        w.model->advance();
    w.settle();

    // Taps the choose button and waits for the dialog window, which is null if it never shows.
    const auto openDialog = [&w]() -> QQuickWindow* {
        w.tap(w.item("chooseFolderButton"));
        return WindowHarness::folderDialog();
    };
    const auto pathShown = [](QQuickWindow* dialog) {
        return WindowHarness::item(dialog, "pathField")->property("text").toString();
    };

    QQuickWindow* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return pathShown(dialog) == text(videos / "Exports"); }))
        << pathShown(dialog).toStdString();
    WindowHarness::tap(dialog, WindowHarness::item(dialog, "upButton"));
    ASSERT_TRUE(test::waitUntil([&] { return pathShown(dialog) == text(videos); })) << pathShown(dialog).toStdString();
    vl::test::WindowHarness::settle(dialog, QStringLiteral("installer-07-folder-dialog-after-up"));
    WindowHarness::tap(dialog, WindowHarness::item(dialog, "chooseFolderConfirm"));
    ASSERT_TRUE(test::waitUntil([&] { return w.model->exportDestination() == text(videos); }))
        << w.model->exportDestination().toStdString();
    // The dialog must close once a folder is chosen, which shows as no visible top-level window
    // named folderDialog.
    ASSERT_TRUE(test::waitUntil([] {
        for (QWindow* candidate : QGuiApplication::topLevelWindows())
            if (candidate->objectName() == QLatin1String("folderDialog") && candidate->isVisible())
                return false;
        return true;
    })) << "the dialog closes once a folder is chosen";
    EXPECT_EQ(w.item("exportFolderText")->property("text").toString(), text(videos));

    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return pathShown(dialog) == text(videos); }));
    QQuickItem* field = WindowHarness::item(dialog, "pathField");
    // A typed path that does not exist: Choose must show the message, keep the dialog open and
    // leave the destination as it was.
    field->setProperty("text", text(videos / "Missing"));
    WindowHarness::tap(dialog, WindowHarness::item(dialog, "chooseFolderConfirm"));
    ASSERT_TRUE(test::waitUntil([&] { return WindowHarness::shown(dialog, "folderMessage"); }));
    vl::test::WindowHarness::settle(dialog, QStringLiteral("installer-07-folder-dialog-missing"));
    EXPECT_EQ(WindowHarness::text(dialog, "folderMessage"),
              "There is no folder at " + text(videos / "Missing") + ".");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(w.model->exportDestination(), text(videos)) << "nothing chosen";

    // Return in the path bar goes there; a folder picked in the list is the one taken.
    field->setProperty("text", text(videos));
    field->forceActiveFocus();
    // Return in the path field goes to the typed folder, which clears the message and lists its
    // folders.
    QTest::keyClick(dialog, Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !WindowHarness::shown(dialog, "folderMessage"); }));
    QQuickItem* archive = nullptr;
    // folderRow0 is Archive, the first of the two folders under Videos in the listing.
    ASSERT_TRUE(test::waitUntil([&] { return (archive = WindowHarness::item(dialog, "folderRow0")) != nullptr; }));
    WindowHarness::tap(dialog, archive);
    WindowHarness::tap(dialog, WindowHarness::item(dialog, "chooseFolderConfirm"));
    ASSERT_TRUE(test::waitUntil([&] { return w.model->exportDestination() == text(videos / "Archive"); }))
        << w.model->exportDestination().toStdString();

    // Cancel keeps the folder chosen before.
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    WindowHarness::tap(dialog, WindowHarness::item(dialog, "cancelFolderButton"));
    // A 100 ms wait on a condition that is never true, so that a late change has time to show
    // before the check.
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(w.model->exportDestination(), text(videos / "Archive"));
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

// Starts the built installer with the smoke environment and an empty home; it must quit by itself
// with exit code 0 and print no QML error on stderr.
TEST(Program, startsOffscreenShowsItsWindowAndQuits)
{
    test::Sandbox box;
    QProcessEnvironment env = vl::test::smokeEnvironment(box.root.path());
    {
        const fs::path home = box.root.path() / "home";
        fs::create_directories(home);
        env.insert("HOME", QString::fromStdString(home.string()));
    }
    env.insert("PATH", "/nonexistent"); // the Whisper detection finds nothing of this machine's
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VL_INSTALLER_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // The start, the first frame and the quit together have two minutes.
    ASSERT_TRUE(program.waitForFinished(120000)) << "the installer did not quit after its first frame";
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
    EXPECT_FALSE(errors.contains(".qml:")) << errors.toStdString();
}

// The --destination argument is judged before the window opens. A folder of the sandbox is
// accepted with 0; "/", an empty value, a ~user path and a folder inside one others may change are
// rejected with 2 and a message on stderr.
TEST(Program, takesADestinationOfTheUsersOwn)
{
    test::Sandbox box;
    // A folder this user may not write (so root's copy, through pkexec, or root's own),
    // inside one everyone may write: refused before the window opens.
    const fs::path shared = box.root.path() / "shared";
    // shared allows everyone everything, while locked inside it lets only its owner read and
    // enter.
    fs::create_directories(shared / "locked");
    fs::permissions(shared, fs::perms::all);
    fs::permissions(shared / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Said as root's copy would say it: run by another user, the sandbox is theirs, and so
    // it is named first.
    const std::string sharedRefusal = ::geteuid() == 0
        ? changeableByOthers(shared / "locked/apps", shared)
        : destinationRefusal(shared / "locked/apps", uid_t{0}).value_or("");
    const struct {
        QString destination;
        int exitCode;
    } cases[] = {
        {QString::fromStdString((box.root.path() / "apps").string()), 0},
        {QStringLiteral("/"), 2},
        {QString(), 2},
        {QStringLiteral("~bob/apps"), 2},
        {QString::fromStdString((shared / "locked/apps").string()), 2},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env = vl::test::smokeEnvironment(box.root.path());
        env.insert("HOME", QString::fromStdString(box.home.string()));
        env.insert("PATH", "/nonexistent");
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VL_INSTALLER_BINARY), {QStringLiteral("--destination"), c.destination});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(program.waitForFinished(120000)) << c.destination.toStdString();
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        EXPECT_EQ(program.exitCode(), c.exitCode) << c.destination.toStdString() << errors.toStdString();
        // A rejected case passes when stderr holds any one of the known messages.
        if (c.exitCode != 0) {
            EXPECT_TRUE(errors.contains("the location must be an absolute folder other than /") ||
                        errors.contains("--destination needs a folder") || errors.contains("\u201c~bob/apps\u201d") ||
                        errors.contains(QString::fromStdString(sharedRefusal)))
                << errors.toStdString();
        }
    }
}

} // namespace
} // namespace vl::installer
