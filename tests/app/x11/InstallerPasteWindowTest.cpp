// The installer's name and e-mail fields against another program holding the clipboard
// on a real X server: their pastes are read as the application's are, off the window's
// thread and one at a time, while the window keeps turning.

#include "fakes/EventLoopWait.h"
#include "fakes/FakeDesktop.h"
#include "fakes/WindowHarness.h"
#include "installer/InstallerModel.h"
#include "installer/InstallerTestSupport.h"
#include "installer/view/InstallerShell.h"
#include "pipeline/SystemClipboard.h"
#include "pipeline/X11ClipboardOwner.h"

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vl;
using namespace std::chrono_literals;
using vl::test::ClipboardOwner;

namespace {

// The installer window on its profile page over a sandbox, reading the desktop's
// clipboard with a patience only the owner's answer can end.
struct InstallerWindow : vl::test::WindowHarness {
    InstallerWindow()
    {
        model = std::make_unique<installer::InstallerModel>(box.context);
        while (model->step() != installer::InstallerModel::Step::profile)
            model->advance();
        shell = std::make_unique<installer::InstallerShell>(*model, desktop, [] {}, &clipboard);
        load([this](QQmlApplicationEngine& e) { return shell->load(e); });
        if (window) {
            window->requestActivate();
            active = QTest::qWaitForWindowActive(window);
        }
    }
    ~InstallerWindow()
    {
        unload(); // before the shell and the model the window binds to
        shell.reset();
    }

    installer::test::Sandbox box;
    SystemClipboard clipboard{60s};
    std::unique_ptr<installer::InstallerModel> model;
    vl::test::FakeDesktop desktop;
    std::unique_ptr<installer::InstallerShell> shell;
    bool active = false;
};

int textReadingsAsked(const ClipboardOwner& owner)
{
    int asked = 0;
    for (const std::string& property : owner.askedInto())
        asked += property == "VL_CLIPBOARD_TEXT";
    return asked;
}

} // namespace

TEST(InstallerPasteWindow, TheNameAndEmailFieldsReadTheClipboardOffTheWindowsThread)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no Xvfb to run an X server";
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    struct Case {
        const char* field;
        QString (installer::InstallerModel::*value)() const;
    };
    for (const Case c : {Case{"firstNameField", &installer::InstallerModel::firstName},
                         Case{"emailField", &installer::InstallerModel::email}}) {
        SCOPED_TRACE(c.field);
        InstallerWindow w;
        ASSERT_NE(w.window, nullptr);
        ASSERT_TRUE(w.active);
        QQuickItem* field = w.item(c.field);
        ASSERT_NE(field, nullptr);
        field->forceActiveFocus();
        ClipboardOwner owner(display, {.text = "held words", .held = true});
        ASSERT_TRUE(owner.owned());
        int turns = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        turn.start(10);

        for (int i = 0; i < 5; ++i)
            QTest::keySequence(w.window, QKeySequence::Paste);
        ASSERT_TRUE(vl::testing::waitUntil([&] { return textReadingsAsked(owner) >= 1; }, 30000));
        const int atFirstReading = turns;
        ASSERT_TRUE(vl::testing::waitUntil([&] { return turns >= atFirstReading + 5; }, 30000));
        // Asked by one reader of ours at a time, never through Qt's clipboard on the
        // window's thread.
        EXPECT_EQ(textReadingsAsked(owner), 1);
        EXPECT_EQ(w.shell->pasteReadsUnderWay(), 1);
        for (const std::string& property : owner.askedInto())
            EXPECT_TRUE(property.starts_with("VL_")) << property;
        EXPECT_EQ(((*w.model).*c.value)(), QString());

        owner.release();
        ASSERT_TRUE(vl::testing::waitUntil([&] { return ((*w.model).*c.value)() == "held words"; }, 30000));
        ASSERT_TRUE(vl::testing::waitUntil([&] { return w.shell->pasteReadsUnderWay() == 0; }, 30000));
        EXPECT_EQ(field->property("text").toString(), QStringLiteral("held words"));
    }
}
