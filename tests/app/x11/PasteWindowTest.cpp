// The window's pastes against other programs holding the clipboard on a real X server:
// whatever such a program does (drip its copy, hand it over in pieces of no announced
// size, answer with something not text, or never answer), the window keeps turning and
// says what became of the paste.

#include "app/PageWindow.h"

#include "app/SingleInstance.h"
#include "fakes/LetGoAfter.h"
#include "model/Files.h"
#include "model/LyricsLimit.h"
#include "model/PasteLimit.h"
#include "model/PipelineError.h"
#include "model/PlanLimits.h"
#include "pipeline/SystemClipboard.h"
#include "pipeline/X11ClipboardOwner.h"

#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace vl;
using namespace std::chrono_literals;
using vl::test::ClipboardOwner;
using vl::testing::PageWindow;

namespace {

Project songProject()
{
    Project p = ProjectStore::defaultNewProject();
    p.title = "Neon Overpass";
    p.audioPath = "/music/neon-overpass.mp3";
    p.rawLyrics = "a short song";
    return p;
}

std::string sentence(PipelineError::Code code) { return std::string(PipelineError::message(code)); }

std::string displayName() { return qEnvironmentVariable("DISPLAY").toStdString(); }

// Counts the turns of the window's event loop.
struct LoopTurns {
    LoopTurns()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++count; });
        timer.start(10);
    }
    QTimer timer;
    int count = 0;
};

// The intake page over the desktop's clipboard, with a short patience for other programs,
// and one of its fields (the lyrics editor unless said) focused.
struct PasteWindow {
    enum class PasteSource { keyboard, shiftInsert, middleButton };

    explicit PasteWindow(std::chrono::milliseconds patience = 1500ms, const char* field = "lyricsEditor")
        : clipboard(patience), w(songProject(), clipboard)
    {
        if (!w.window)
            return;
        w.window->requestActivate();
        active = QTest::qWaitForWindowActive(w.window);
        editor = w.item(field);
        if (editor)
            editor->forceActiveFocus();
    }

    // The middle button clicks near the field's top left corner, or its right end.
    void paste(PasteSource source, bool atTheEnd = false)
    {
        w.store->setLastError(std::nullopt);
        if (source == PasteSource::keyboard) {
            QTest::keySequence(w.window, QKeySequence::Paste);
        } else if (source == PasteSource::shiftInsert) {
            QTest::keyClick(w.window, Qt::Key_Insert, Qt::ShiftModifier);
        } else {
            const QPointF at = atTheEnd ? QPointF(editor->width() - 4, editor->height() / 2) : QPointF(10, 10);
            QTest::mouseClick(w.window, Qt::MiddleButton, Qt::NoModifier, editor->mapToScene(at).toPoint());
        }
    }
    // Waits until every reading the paste (or the plan import) started has landed.
    bool settled() { return w.pastesLanded() && vl::testing::StoreHarness::waitForIdle(*w.store, 60000); }
    int readings() const { return w.shell->pasteReadsUnderWay(); }
    std::string banner() const { return w.store->lastError().value_or(""); }
    std::string lyrics() const { return w.store->project().rawLyrics; }

    SystemClipboard clipboard;
    PageWindow w;
    bool active = false;
    QQuickItem* editor = nullptr;
};

// How many times the owner was asked for its text (not what forms it offers).
int textReadingsAsked(const ClipboardOwner& owner)
{
    int asked = 0;
    for (const std::string& property : owner.askedInto())
        asked += property == "VL_CLIPBOARD_TEXT";
    return asked;
}

// Runs `leave` (the program going) on this thread. True when it returned while the
// owner still held every answer; should it wait for them, the owner answers after a
// ceiling far below the readings' own patience, and the answer is false.
bool leavesWhileTheOwnerHolds(ClipboardOwner& owner, const std::function<void()>& leave)
{
    return vl::testing::returnsWithoutLettingGo(std::chrono::seconds(60), leave, [&owner] { owner.release(); });
}

#define SKIP_WITHOUT_X11()                                                                                             \
    if (QGuiApplication::platformName() != QLatin1String("xcb"))                                                        \
    GTEST_SKIP() << "no Xvfb to run an X server"

} // namespace

TEST(PasteWindow, EveryPasteIntoTheLyricsSaysWhatBecameOfIt)
{
    SKIP_WITHOUT_X11();
    using Source = PasteWindow::PasteSource;
    const std::string fits(50 * 1000, 'f');
    const std::string tooMuch(300 * 1000, 't');
    const auto pieces = [](std::string text, bool primary = false) {
        return ClipboardOwner::Offer{.text = std::move(text), .unannounced = true, .primary = primary};
    };
    // One byte every 50 ms: every piece well within the patience, the whole never.
    const ClipboardOwner::Offer drip{
        .text = std::string(1000, 'd'), .announced = 1000u, .pieceBytes = 1, .pieceDelay = 50ms};
    const ClipboardOwner::Offer integer{.text = "1234", .answerType = "INTEGER"};
    const ClipboardOwner::Offer silent{.text = "never", .silent = true};
    const ClipboardOwner::Offer silentSelection{.text = "never", .silent = true, .primary = true};
    struct Case {
        const char* name;
        ClipboardOwner::Offer offer;
        Source source;
        std::string lyrics; // after the paste
        std::string banner;
    };
    const std::string before = "a short song";
    const Case cases[] = {
        {"in pieces of no announced size, within the limit", pieces(fits), Source::keyboard, fits, ""},
        {"in pieces of no announced size, past the limit", pieces(tooMuch), Source::keyboard, before,
         sentence(PipelineError::lyricsTooLong)},
        {"in pieces of no announced size, empty", pieces(""), Source::keyboard, before, ""},
        {"a byte now and then: one deadline for all of it", drip, Source::keyboard, before,
         sentence(PipelineError::clipboardUnanswered)},
        {"an answer that is no text", integer, Source::keyboard, before, sentence(PipelineError::clipboardNotText)},
        {"an owner that never answers", silent, Source::keyboard, before, sentence(PipelineError::clipboardUnanswered)},
        {"the middle button's selection, in pieces", pieces("middle words", true), Source::middleButton,
         "middle words" + before, ""},
        {"a selection whose owner never answers", silentSelection, Source::middleButton, before,
         sentence(PipelineError::clipboardUnanswered)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasteWindow p;
        ASSERT_NE(p.w.window, nullptr);
        ASSERT_TRUE(p.active);
        ASSERT_NE(p.editor, nullptr);
        if (c.source == Source::keyboard)
            QMetaObject::invokeMethod(p.editor, "selectAll");
        ClipboardOwner owner(displayName(), c.offer);
        ASSERT_TRUE(owner.owned());
        p.paste(c.source);
        ASSERT_TRUE(p.settled());
        EXPECT_EQ(p.lyrics(), c.lyrics);
        EXPECT_EQ(p.banner(), c.banner);
    }
}

TEST(PasteWindow, EveryPasteIntoAFieldWithoutALimitOfItsOwnSaysWhatBecameOfIt)
{
    SKIP_WITHOUT_X11();
    using Source = PasteWindow::PasteSource;
    const std::string fits(30 * 1000, 'f'); // within the 32767 characters a text field holds
    const std::string tooMuch(kMaxPasteBytes + 1, 't');
    const auto pieces = [](std::string text, bool primary = false) {
        return ClipboardOwner::Offer{.text = std::move(text), .unannounced = true, .primary = primary};
    };
    // One byte every 50 ms: every piece well within the patience, the whole never.
    const ClipboardOwner::Offer drip{
        .text = std::string(1000, 'd'), .announced = 1000u, .pieceBytes = 1, .pieceDelay = 50ms};
    const ClipboardOwner::Offer integer{.text = "1234", .answerType = "INTEGER"};
    const ClipboardOwner::Offer announcedTooMuch{.text = tooMuch, .announced = static_cast<std::uint32_t>(tooMuch.size())};
    struct Case {
        const char* name;
        ClipboardOwner::Offer offer;
        Source source;
        std::string title; // after the paste
        std::string banner;
        bool slow = false;          // the owner takes the whole patience
        bool nothingFetched = false; // not one piece is asked for
    };
    const std::string before = "Neon Overpass";
    const Case cases[] = {
        {"in pieces of no announced size", pieces(fits), Source::keyboard, fits, ""},
        {"Shift+Insert", pieces("inserted words"), Source::shiftInsert, "inserted words", ""},
        {"a byte now and then: one deadline for all of it", drip, Source::keyboard, before,
         sentence(PipelineError::clipboardUnanswered), true},
        {"an answer that is no text", integer, Source::keyboard, before, sentence(PipelineError::clipboardNotText)},
        {"a size past the ceiling, announced", announcedTooMuch, Source::keyboard, before,
         sentence(PipelineError::pasteTooLarge), false, true},
        {"in pieces of no announced size, past the ceiling", pieces(tooMuch), Source::keyboard, before,
         sentence(PipelineError::pasteTooLarge)},
        {"the middle button's selection, in pieces", pieces(" at night", true), Source::middleButton,
         before + " at night", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasteWindow p(1500ms, "titleField");
        ASSERT_NE(p.w.window, nullptr);
        ASSERT_TRUE(p.active);
        ASSERT_NE(p.editor, nullptr);
        ASSERT_TRUE(p.settled());
        if (c.source != Source::middleButton)
            QMetaObject::invokeMethod(p.editor, "selectAll");
        ClipboardOwner owner(displayName(), c.offer);
        ASSERT_TRUE(owner.owned());
        // Turns of the window's loop while the paste is being read.
        int turnsWhileReading = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] { turnsWhileReading += p.readings() > 0; });
        turn.start(10);
        p.paste(c.source, true);
        ASSERT_TRUE(p.settled());
        const std::string title = p.w.store->project().title;
        EXPECT_TRUE(title == c.title) << title.size() << " bytes: " << title.substr(0, 40);
        EXPECT_EQ(p.banner(), c.banner);
        if (c.slow) {
            EXPECT_GE(turnsWhileReading, 5) << "the window turned while the owner dripped";
        }
        if (c.nothingFetched) {
            EXPECT_EQ(owner.piecesAskedInAll(), 0);
        }
    }
}

TEST(PasteWindow, TheWindowKeepsTurningWhileTheClipboardsOwnerHoldsItsAnswer)
{
    SKIP_WITHOUT_X11();
    // Long enough that only the owner's answer can end the reading.
    PasteWindow p(60s);
    ASSERT_NE(p.w.window, nullptr);
    ASSERT_TRUE(p.active);
    ASSERT_NE(p.editor, nullptr);
    QMetaObject::invokeMethod(p.editor, "selectAll");
    ClipboardOwner owner(displayName(), {.text = "held words", .held = true});
    ASSERT_TRUE(owner.owned());
    LoopTurns turns;
    p.paste(PasteWindow::PasteSource::keyboard);
    const int atPaste = turns.count;
    ASSERT_TRUE(vl::testing::waitUntil([&] { return turns.count >= atPaste + 5; }, 30000));
    // Still reading: the owner has not answered, and the window turned meanwhile.
    EXPECT_EQ(p.readings(), 1);
    EXPECT_EQ(p.banner(), "");
    EXPECT_EQ(p.lyrics(), "a short song") << "nothing is pasted before the owner answers";
    owner.release();
    ASSERT_TRUE(vl::testing::waitUntil([&] { return p.lyrics() == std::string("held words"); }, 30000));
    EXPECT_EQ(p.banner(), "");
}

TEST(PasteWindow, AProgramThatTakesTheClipboardAndNeverAnswersIsNotAskedFromTheWindow)
{
    SKIP_WITHOUT_X11();
    PasteWindow p;
    ASSERT_NE(p.w.window, nullptr);
    ASSERT_TRUE(p.active);
    ASSERT_NE(p.editor, nullptr);
    const long long changes = p.clipboard.changeCount();

    LoopTurns turns;
    std::optional<ClipboardOwner> owner(std::in_place, displayName(),
                                        ClipboardOwner::Offer{.text = "never", .silent = true});
    ASSERT_TRUE(owner->owned());
    // The first question it gets; then the window goes on turning.
    ASSERT_TRUE(vl::testing::waitUntil([&] { return !owner->askedInto().empty(); }, 30000));
    const int atQuestion = turns.count;
    ASSERT_TRUE(vl::testing::waitUntil([&] { return turns.count >= atQuestion + 5; }, 30000));
    // Every question came from a reader of ours on a worker, none from the window's
    // text fields through Qt.
    for (const std::string& property : owner->askedInto())
        EXPECT_TRUE(property.starts_with("VL_")) << property;

    // A paste then says the owner did not answer.
    p.paste(PasteWindow::PasteSource::keyboard);
    ASSERT_TRUE(p.settled());
    EXPECT_EQ(p.lyrics(), "a short song");
    EXPECT_EQ(p.banner(), sentence(PipelineError::clipboardUnanswered));
    for (const std::string& property : owner->askedInto())
        EXPECT_TRUE(property.starts_with("VL_")) << property;
    // Its copy was never announced; one whose owner answers is.
    EXPECT_EQ(p.clipboard.changeCount(), changes);
    owner.reset();
    ClipboardOwner answering(displayName(), ClipboardOwner::Offer{.text = "answered"});
    ASSERT_TRUE(answering.owned());
    ASSERT_TRUE(vl::testing::waitUntil([&] { return p.clipboard.changeCount() > changes; }, 30000));
}

TEST(PasteWindow, APlanCopiedInPiecesOfNoAnnouncedSizeIsImported)
{
    SKIP_WITHOUT_X11();
    // As xclip hands over a large copy; padded past what goes in one piece.
    const std::string plan = R"({"frames": [{"chunkNumber": 1, "lyricExcerpt": "one"}, {"chunkNumber": 2}]})"
        + std::string(300 * 1024, ' ');
    const auto pieces = [](std::string text) {
        return ClipboardOwner::Offer{.text = std::move(text), .unannounced = true, .pieceBytes = 1 << 20};
    };
    const ClipboardOwner::Offer silent{.text = plan, .silent = true};
    struct Case {
        const char* name;
        ClipboardOwner::Offer offer;
        std::size_t chunks; // after the import
        std::string banner;
        std::chrono::milliseconds patience = 1500ms;
    };
    const Case cases[] = {
        {"a plan within the limit", pieces(plan), 2, ""},
        {"a copy past the limit", pieces(std::string(kMaxPlanBytes + 1, ' ')), 0,
         "That plan is larger than 8 MB."},
        // Steadily, in pieces of 4 KB: far more pieces than the patience takes, each prompt.
        {"300 MB in small pieces of no announced size",
         ClipboardOwner::Offer{.text = std::string(std::size_t(300) << 20, ' '), .unannounced = true, .pieceBytes = 4096},
         0, "That plan is larger than 8 MB.", 300ms},
        {"an empty copy", pieces(""), 0, "The clipboard is empty \u2014 copy the plan JSON first."},
        {"an owner that never answers", silent, 0, sentence(PipelineError::clipboardUnanswered)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PasteWindow p(c.patience);
        ASSERT_NE(p.w.window, nullptr);
        ClipboardOwner owner(displayName(), c.offer);
        ASSERT_TRUE(owner.owned());
        p.w.store->setLastError(std::nullopt);
        p.w.shell->menuCommands().importPlanFromClipboard();
        ASSERT_TRUE(p.settled());
        EXPECT_EQ(p.w.store->project().chunks.size(), c.chunks);
        EXPECT_EQ(p.banner(), c.banner);
    }
}

// Ctrl+V pressed again and again while the owner keeps its answer: the field asks it
// once, and once it answers, the last paste goes in, once.
TEST(PasteWindow, ManyPastesIntoOneFieldReadTheClipboardOneAtATime)
{
    SKIP_WITHOUT_X11();
    // Long enough that only the owner's answer can end a reading.
    PasteWindow p(60s);
    ASSERT_NE(p.w.window, nullptr);
    ASSERT_TRUE(p.active);
    ASSERT_NE(p.editor, nullptr);
    p.editor->setProperty("cursorPosition", p.editor->property("length"));
    ClipboardOwner owner(displayName(), {.text = " held words", .held = true});
    ASSERT_TRUE(owner.owned());
    LoopTurns turns;
    for (int i = 0; i < 10; ++i)
        p.paste(PasteWindow::PasteSource::keyboard);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return textReadingsAsked(owner) >= 1; }, 30000));
    const int atFirstReading = turns.count;
    ASSERT_TRUE(vl::testing::waitUntil([&] { return turns.count >= atFirstReading + 5; }, 30000));
    EXPECT_EQ(textReadingsAsked(owner), 1) << "one reading at a time";
    EXPECT_EQ(p.readings(), 1);
    EXPECT_EQ(p.lyrics(), "a short song");

    owner.release();
    ASSERT_TRUE(p.settled());
    EXPECT_EQ(p.lyrics(), "a short song held words");
    EXPECT_EQ(p.banner(), "");
}

// A paste waiting for its text is dropped once its field is no longer as it was: the
// late answer goes nowhere, and an owner that never answers is not mentioned either.
TEST(PasteWindow, APasteWhoseFieldChangedMeanwhileIsDropped)
{
    SKIP_WITHOUT_X11();
    struct Meanwhile {
        const char* name;
        std::function<void(PasteWindow&)> change;
        std::string lyrics; // after it
    };
    const Meanwhile changes[] = {
        {"the field was given another value",
         [](PasteWindow& p) { p.w.store->editProject([](Project& project) { project.rawLyrics = "rewritten"; }); },
         "rewritten"},
        {"a letter was typed", [](PasteWindow& p) { QTest::keyClick(p.w.window, Qt::Key_X); }, "a short songx"},
        {"the focus went to another field", [](PasteWindow& p) { p.w.item("titleField")->forceActiveFocus(); },
         "a short song"},
    };
    struct Owner {
        const char* name;
        ClipboardOwner::Offer offer;
        std::chrono::milliseconds patience;
    };
    const Owner owners[] = {
        {"an owner that answers late", {.text = "held words", .held = true}, 60s},
        {"an owner that never answers", {.text = "never", .silent = true}, 1500ms},
    };
    for (const Owner& o : owners) {
        for (const Meanwhile& c : changes) {
            SCOPED_TRACE(std::string(o.name) + ", " + c.name);
            PasteWindow p(o.patience);
            ASSERT_NE(p.w.window, nullptr);
            ASSERT_TRUE(p.active);
            ASSERT_NE(p.editor, nullptr);
            p.editor->setProperty("cursorPosition", p.editor->property("length"));
            ClipboardOwner owner(displayName(), o.offer);
            ASSERT_TRUE(owner.owned());
            // The change comes before the loop turns again, so before any reading lands.
            p.paste(PasteWindow::PasteSource::keyboard);
            c.change(p);
            ASSERT_TRUE(vl::testing::waitUntil([&] { return textReadingsAsked(owner) == 1; }, 30000));
            owner.release();
            ASSERT_TRUE(p.settled());
            EXPECT_EQ(textReadingsAsked(owner), 1);
            EXPECT_EQ(p.lyrics(), c.lyrics);
            EXPECT_EQ(p.w.store->project().title, "Neon Overpass");
            EXPECT_EQ(p.banner(), "") << "a dropped paste says nothing";
        }
    }
}

// A paste into Concept guidance, then File ▸ New Project before the owner answers: its
// answer lands in neither project, although the field shows the same (empty) text in both.
TEST(PasteWindow, APasteFollowedByANewProjectStaysOutOfIt)
{
    SKIP_WITHOUT_X11();
    PasteWindow p(60s);
    ASSERT_NE(p.w.window, nullptr);
    ASSERT_TRUE(p.active);
    p.w.select(PipelineStage::characters);
    QQuickItem* conceptField = p.w.item("conceptField");
    ASSERT_NE(conceptField, nullptr);
    conceptField->forceActiveFocus();
    conceptField->setProperty("cursorPosition", conceptField->property("length"));
    const Uuid before = p.w.store->project().id;
    ClipboardOwner owner(displayName(), {.text = " pasted words", .held = true});
    ASSERT_TRUE(owner.owned());
    p.paste(PasteWindow::PasteSource::keyboard);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return textReadingsAsked(owner) == 1; }, 30000));

    QTest::keyClick(p.w.window, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return p.w.store->project().id != before; })) << "no new project";
    owner.release();
    ASSERT_TRUE(p.settled());
    EXPECT_EQ(p.w.store->project().conceptPrompt, "");
    EXPECT_EQ(p.banner(), "");
    p.w.store->flushAutosave();
    const auto old = ProjectLibrary(p.w.h.projectsRoot(), p.w.h.settings).loadProject(before);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->conceptPrompt, "");
}

// Ctrl+Q with pastes in three fields waiting on an owner that does not answer: the
// loop ends, the window, the shell and the store go and the instance lock is free for
// the next start, all while the owner still holds its answers.
TEST(PasteWindow, QuittingNeverWaitsForPastesUnderWay)
{
    SKIP_WITHOUT_X11();
    files::TemporaryDirectory runtime("x11-quit");
    const QString runtimeFolder = QString::fromStdString(runtime.path().string());
    auto instance = std::make_unique<app::SingleInstance>(runtimeFolder);
    ASSERT_EQ(instance->begin({}), app::SingleInstance::Role::first);
    // A patience no test waits out: only the owner could end the readings.
    auto p = std::make_unique<PasteWindow>(10min);
    ASSERT_NE(p->w.window, nullptr);
    ASSERT_TRUE(p->active);
    ClipboardOwner owner(displayName(), {.text = "held words", .held = true});
    ASSERT_TRUE(owner.owned());
    for (const char* field : {"lyricsEditor", "titleField", "artistField"}) {
        QQuickItem* editor = p->w.item(field);
        ASSERT_NE(editor, nullptr) << field;
        editor->forceActiveFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keySequence(p->w.window, QKeySequence::Paste);
    }
    ASSERT_TRUE(vl::testing::waitUntil([&] { return textReadingsAsked(owner) == 3; }, 30000));
    EXPECT_EQ(p->readings(), 3);

    // Quit as the user does; the loop runs until it ends (or a ceiling says it did not).
    QTimer ceiling;
    ceiling.setSingleShot(true);
    QObject::connect(&ceiling, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    ceiling.start(120000);
    QTimer::singleShot(0, p->w.window, [&] { QTest::keyClick(p->w.window, Qt::Key_Q, Qt::ControlModifier); });
    EXPECT_EQ(QGuiApplication::exec(), 0) << "Ctrl+Q did not end the loop";
    ceiling.stop();

    // Then the program's objects go in its order: the window, the shell, the store.
    EXPECT_TRUE(leavesWhileTheOwnerHolds(owner, [&] { p.reset(); })) << "leaving waited for the readings";
    instance.reset();
    app::SingleInstance next(runtimeFolder);
    EXPECT_EQ(next.begin({}), app::SingleInstance::Role::first) << "the lock is still held";
}
