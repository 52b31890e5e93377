/*
 * Tests the model that turns a pipeline store's project, selected stage and last error into what
 * the workspace shows: a summary bar, a status capsule, nine stage rows and the Go menu. Each test
 * builds a store through StoreHarness from projectWithChunks(total, framed), wraps it in a
 * WorkspaceModel, then changes the store or calls the model and checks what the model reports.
 * QSignalSpy counts show that the model signals only when a shown value really changes. The
 * keyring test keeps a key read waiting with a held secret store, so the capsule's waiting text
 * can be seen.
 */
#include "AppFixtures.h"

#include "app/WorkspaceModel.h"
#include "cloud/FalKeyStore.h"
#include "fakes/HeldSecretStore.h"
#include "design/Intent.h"
#include "design/Palette.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vl;
using namespace vl::app;
using vl::testing::HeldOperation;
using vl::testing::projectWithChunks;
using vl::testing::StoreHarness;

TEST(WorkspaceModel, SummaryOfTheOpenProject)
{
    struct Case {
        const char* name;
        Project project;
        const char* title;
        const char* artist;
        long long framed, total;
        double meter;
        const char* chip;
        int intent;
    };
    const Case cases[] = {
        {"empty title and artist", projectWithChunks(0, 0, "", ""), "Untitled project", "\u2014", 0, 0, 0.0,
         "In progress", design::Intent::Pending},
        {"no chunks", projectWithChunks(0, 0), "Night Drive", "Static Harbour", 0, 0, 0.0, "In progress",
         design::Intent::Pending},
        {"half framed", projectWithChunks(12, 6), "Night Drive", "Static Harbour", 6, 12, 0.5, "In progress",
         design::Intent::Pending},
        {"one frame missing", projectWithChunks(3, 2), "Night Drive", "Static Harbour", 2, 3, 2.0 / 3.0,
         "In progress", design::Intent::Pending},
        {"all framed", projectWithChunks(4, 4), "Night Drive", "Static Harbour", 4, 4, 1.0, "Ready to export",
         design::Intent::Good},
        {"spaces are a title", projectWithChunks(1, 1, " ", " "), " ", " ", 1, 1, 1.0, "Ready to export",
         design::Intent::Good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = WorkspaceModel::summaryOf(c.project);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.artist, c.artist);
        EXPECT_EQ(s.framed, c.framed);
        EXPECT_EQ(s.total, c.total);
        // DOUBLE_EQ allows the rounding in 2/3.
        EXPECT_DOUBLE_EQ(s.meterValue, c.meter);
        EXPECT_EQ(s.chipText, c.chip);
        EXPECT_EQ(s.chipIntent, c.intent);
    }
}

TEST(WorkspaceModel, FollowsTheStoreAndSignalsOnlyRealSummaryChanges)
{
    StoreHarness h;
    auto store = h.make(projectWithChunks(12, 6));
    WorkspaceModel model(store.get());
    // The model reads the store at once when it is built, without waiting for a change.
    EXPECT_EQ(model.frameCountText(), "6/12");

    QSignalSpy summary(&model, &WorkspaceModel::summaryChanged);
    // Changing rendered text leaves the framed and total counts as they were, so the spy must stay
    // at zero.
    store->editProject([](Project& p) { p.chunks[0].renderedText = "typed"; });
    EXPECT_EQ(summary.count(), 0) << "an edit that changes no count must not redraw the bar";

    // Giving every chunk a frame moves the count from 6/12 to 12/12, which is exactly one summary
    // change.
    store->editProject([](Project& p) {
        for (auto& c : p.chunks)
            c.frame = GeneratedFrame{};
    });
    EXPECT_EQ(summary.count(), 1);
    EXPECT_EQ(model.frameCountText(), "12/12");
    EXPECT_EQ(model.chipText(), "Ready to export");

    // Replacing the whole project is followed by the same model, falling back to the empty-title
    // text and a zero meter.
    store->setProject(projectWithChunks(0, 0, "", ""));
    EXPECT_EQ(model.title(), "Untitled project");
    EXPECT_EQ(model.frameCountText(), "0/0");
    EXPECT_EQ(model.meterValue(), 0.0);
}

// The capsule shows the error only while no operation runs; a running operation's label wins over
// any error.
TEST(WorkspaceModel, CapsuleShowsTheRunningOperationOverTheError)
{
    StoreHarness h;
    auto store = h.make(projectWithChunks(2, 0));
    WorkspaceModel model(store.get());
    EXPECT_EQ(model.capsule(), WorkspaceModel::Capsule::hidden);
    EXPECT_EQ(model.capsuleMessage(), "");

    store->setLastError("The planner failed.");
    EXPECT_EQ(model.capsule(), WorkspaceModel::Capsule::error);
    EXPECT_EQ(model.capsuleMessage(), "The planner failed.");

    // HeldOperation keeps the store busy under this label until release is called.
    HeldOperation op(*store, "Generating 2 frames");
    EXPECT_EQ(model.capsule(), WorkspaceModel::Capsule::running);
    // An error raised while the operation still runs stays behind its label.
    store->setLastError("Couldn't render 1 element (boat). Tap \u201cRender elements\u201d to retry.");
    EXPECT_EQ(model.capsule(), WorkspaceModel::Capsule::running);
    EXPECT_EQ(model.capsuleMessage(), "Generating 2 frames");
    EXPECT_TRUE(model.showsRunning());
    EXPECT_FALSE(model.showsError());

    QSignalSpy capsule(&model, &WorkspaceModel::capsuleChanged);
    // When the operation ends and the store goes idle, the error raised during the run comes to
    // the front. At least one capsule change is required, since the step may signal more than
    // once.
    op.release();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_GE(capsule.count(), 1);
    EXPECT_EQ(model.capsule(), WorkspaceModel::Capsule::error);
    EXPECT_EQ(model.capsuleMessage(),
              "Couldn't render 1 element (boat). Tap \u201cRender elements\u201d to retry.");
}

// The status line says what an operation waits for while the keyring keeps its reading
// of the key waiting, and no longer once the keyring answered.
TEST(WorkspaceModel, CapsuleSaysWhenAnOperationWaitsOnTheKeyring)
{
    StoreHarness h;
    // The hold lasts ten minutes, so within the test only release ends the wait.
    fakes::HeldSecretStore keyring(std::chrono::minutes(10)); // only the test lets go
    keyring.memory.write(FalKeyStore::kService, FalKeyStore::kAccount, vl::testing::kTestKey);
    // Key loads go through FalKeyStore, reading the held keyring rather than a real one.
    h.keyLoader = [&] { return FalKeyStore(keyring).loadKey(); };
    auto store = h.make(projectWithChunks(2, 0));
    // Waiting for idle here lets the load at start finish before the keyring is held.
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    WorkspaceModel model(store.get());
    // Holding before generating makes that operation's key read wait on the keyring.
    keyring.hold();
    store->generateMissingFrames();
    const std::string waiting = "Waiting for the system keyring\u2026";
    // The message changes on the store's own schedule, so the test polls for it instead of
    // checking once.
    EXPECT_TRUE(vl::testing::waitUntil([&] { return model.capsuleMessage() == waiting; }, 60000))
        << model.capsuleMessage();
    EXPECT_EQ(model.capsule(), WorkspaceModel::Capsule::running);
    keyring.release();
    // Once the keyring answers, the capsule must move past the waiting text.
    ASSERT_TRUE(vl::testing::waitUntil([&] { return model.capsuleMessage() != waiting; }, 60000));
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_NE(model.capsuleMessage(), waiting);
}

TEST(WorkspaceModel, DismissAndStageChangesClearTheErrorOnlyWhenTheyShould)
{
    StoreHarness h;
    auto store = h.make(projectWithChunks(2, 1));
    WorkspaceModel model(store.get());
    store->setSelectedStage(PipelineStage::frames);
    // This snapshot shows afterwards that dismissing an error leaves the project untouched.
    const Project before = store->project();

    // Reselecting the stage that is already selected leaves the error.
    store->setLastError("Could not open that project \u2014 its file may be missing.");
    // Selecting the stage that is already selected is not a change, so the error stays.
    model.selectStage(static_cast<int>(PipelineStage::frames));
    EXPECT_EQ(model.capsule(), WorkspaceModel::Capsule::error);

    // Another stage clears it and is selected.
    QSignalSpy stageSpy(&model, &WorkspaceModel::selectedStageChanged);
    model.selectStage(static_cast<int>(PipelineStage::style));
    EXPECT_EQ(store->selectedStage(), PipelineStage::style);
    EXPECT_EQ(stageSpy.count(), 1);
    EXPECT_EQ(model.selectedStageLabel(), "Style");
    EXPECT_FALSE(store->lastError().has_value());

    // Dismiss clears the error and nothing else.
    store->setLastError("The planner failed.");
    // Dismissing clears the error only: both the stage and the project stay as they were.
    model.dismissError();
    EXPECT_FALSE(store->lastError().has_value());
    EXPECT_EQ(store->selectedStage(), PipelineStage::style);
    EXPECT_EQ(store->project(), before);

    // A stage number outside the nine is ignored.
    store->setLastError("The planner failed.");
    // The valid stages are 0 to 8; -1, 9 and 100 must change neither the selection nor the error.
    for (int bad : {-1, 9, 100}) {
        model.selectStage(bad);
        EXPECT_EQ(store->selectedStage(), PipelineStage::style);
        EXPECT_TRUE(store->lastError().has_value());
    }
}

TEST(WorkspaceModel, StageRowsFollowTheProjectAndTheSelection)
{
    StoreHarness h;
    auto store = h.make(projectWithChunks(0, 0));
    WorkspaceModel model(store.get());
    store->setSelectedStage(PipelineStage::timing);

    const auto rows = model.rows();
    // There is one row per stage, in kAllPipelineStages order, and only the selected stage is
    // marked.
    ASSERT_EQ(rows.size(), 9u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].stage, kAllPipelineStages[i]);
        EXPECT_EQ(rows[i].isSelected, rows[i].stage == PipelineStage::timing);
    }

    // The motion row is always in progress and the export row never complete, whatever
    // the frames; the list model hands QML the matching dot colour.
    const QColor todo = design::Palette::faded(design::Palette::muted(), 0.5);
    const QColor amber = design::Palette::amber();
    const QColor green = design::Palette::goodGreen();
    struct Case {
        int total, framed;
        StageStatus motion, exportRow, frames;
    };
    const Case cases[] = {
        {0, 0, StageStatus::inProgress, StageStatus::todo, StageStatus::todo},
        {12, 6, StageStatus::inProgress, StageStatus::todo, StageStatus::inProgress},
        {3, 3, StageStatus::inProgress, StageStatus::inProgress, StageStatus::complete},
    };
    auto* stages = model.stages();
    // Roles are looked up by the names QML uses, so the test reads the data just as the view does.
    const int statusRole = stages->roleOf("status");
    const int dotRole = stages->roleOf("dotColor");
    // The same status-to-colour mapping the list model is expected to use.
    auto colourOf = [](StageStatus s, QColor t, QColor a, QColor g) {
        return s == StageStatus::todo ? t : s == StageStatus::inProgress ? a : g;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.framed) + "/" + std::to_string(c.total));
        store->setProject(projectWithChunks(c.total, c.framed));
        const auto now = model.rows();
        // Rows are indexed by the stage's numeric value, so stage order and row order must agree.
        EXPECT_EQ(now[static_cast<int>(PipelineStage::motion)].status, c.motion);
        EXPECT_EQ(now[static_cast<int>(PipelineStage::exportVideo)].status, c.exportRow);
        EXPECT_EQ(now[static_cast<int>(PipelineStage::frames)].status, c.frames);
        for (auto [stage, status] : {std::pair{PipelineStage::motion, c.motion},
                                     std::pair{PipelineStage::exportVideo, c.exportRow}}) {
            const QModelIndex at = stages->index(static_cast<int>(stage));
            EXPECT_EQ(stages->data(at, statusRole).toInt(), static_cast<int>(status));
            EXPECT_EQ(stages->data(at, dotRole).value<QColor>(), colourOf(status, todo, amber, green));
        }
        EXPECT_NE(stages->data(stages->index(static_cast<int>(PipelineStage::motion)), dotRole).value<QColor>(), todo);
        EXPECT_NE(stages->data(stages->index(static_cast<int>(PipelineStage::exportVideo)), dotRole).value<QColor>(),
                  green);
    }
}

// Changing the selection signals dataChanged for the row that lost it and the row that gained it,
// naming only the isSelected role, and never resets the model.
TEST(WorkspaceModel, SelectingAStageRedrawsOnlyTheTwoRowsInvolved)
{
    StoreHarness h;
    auto store = h.make(projectWithChunks(4, 2));
    WorkspaceModel model(store.get());
    auto* stages = model.stages();
    QSignalSpy changed(stages, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(stages, &QAbstractItemModel::modelReset);

    model.selectStage(static_cast<int>(PipelineStage::preview));
    ASSERT_EQ(changed.count(), 2);
    std::set<int> rows;
    for (const auto& args : changed) {
        rows.insert(args.at(0).toModelIndex().row());
        // The third argument of dataChanged is the list of changed roles.
        EXPECT_EQ(args.at(2).value<QList<int>>(), QList<int>{stages->roleOf("isSelected")});
    }
    // The stage selected before this is intake, so intake and preview are the two rows redrawn.
    EXPECT_EQ(rows, (std::set<int>{static_cast<int>(PipelineStage::intake), static_cast<int>(PipelineStage::preview)}));
    EXPECT_EQ(reset.count(), 0);
}

TEST(WorkspaceModel, EachStageShowsItsOwnScreen)
{
    using S = WorkspaceModel::Screen;
    // Each of the nine stages maps to its own screen.
    const std::pair<PipelineStage, S> cases[] = {
        {PipelineStage::intake, S::IntakeScreen},
        {PipelineStage::timing, S::TimingScreen},
        {PipelineStage::characters, S::CharactersScreen},
        {PipelineStage::storyboard, S::StoryboardScreen},
        {PipelineStage::frames, S::FramesScreen},
        {PipelineStage::style, S::StyleScreen},
        {PipelineStage::motion, S::MotionScreen},
        {PipelineStage::preview, S::PreviewScreen},
        {PipelineStage::exportVideo, S::ExportScreen},
    };
    StoreHarness h;
    auto store = h.make(projectWithChunks(2, 1));
    WorkspaceModel model(store.get());
    QSignalSpy changed(&model, &WorkspaceModel::selectedStageChanged);
    for (const auto& [stage, screen] : cases) {
        SCOPED_TRACE(std::string(title(stage)));
        EXPECT_EQ(WorkspaceModel::screenFor(stage), screen);
        // QML names the stage by the registered enumeration: the same screen.
        EXPECT_EQ(WorkspaceModel::screenFor(static_cast<WorkspaceModel::Stage>(static_cast<int>(stage))), screen);
        model.selectStage(static_cast<int>(stage));
        EXPECT_EQ(model.selectedScreen(), screen);
        EXPECT_EQ(model.property("selectedScreen").toInt(), static_cast<int>(screen));
    }
    // At least 8 changes out of 9 selections, since the first stage may already be selected and
    // then gives no signal.
    EXPECT_GE(changed.count(), 8);
    // A value that is no stage falls back to the placeholder screen.
    EXPECT_EQ(WorkspaceModel::screenFor(static_cast<WorkspaceModel::Stage>(42)), S::PlaceholderScreen)
        << "a stage the sidebar does not know shows the placeholder";
    // The names QML uses are registered.
    const QMetaEnum stages = QMetaEnum::fromType<WorkspaceModel::Stage>();
    // Key names must match what QML writes, for example Frames and Export.
    EXPECT_EQ(stages.keyToValue("Frames"), static_cast<int>(PipelineStage::frames));
    EXPECT_EQ(stages.keyToValue("Export"), static_cast<int>(PipelineStage::exportVideo));
}

// stepStage moves by the step given but stops at the first and last stage. The error is cleared
// only when the stage really moves, so stepping back from intake keeps it.
TEST(WorkspaceModel, UpAndDownStepThroughTheStagesAndStopAtEitherEnd)
{
    StoreHarness h;
    auto store = h.make(projectWithChunks(2, 1));
    WorkspaceModel model(store.get());
    struct Case {
        PipelineStage from;
        int by;
        PipelineStage to;
        bool clearsError;
    };
    const Case cases[] = {
        {PipelineStage::intake, 1, PipelineStage::timing, true},
        {PipelineStage::timing, -1, PipelineStage::intake, true},
        {PipelineStage::frames, 1, PipelineStage::style, true},
        {PipelineStage::intake, -1, PipelineStage::intake, false},
        {PipelineStage::exportVideo, 1, PipelineStage::exportVideo, false},
        {PipelineStage::preview, 1, PipelineStage::exportVideo, true},
    };
    for (const Case& c : cases) {
        store->setSelectedStage(c.from);
        store->setLastError("The planner failed.");
        model.stepStage(c.by);
        EXPECT_EQ(store->selectedStage(), c.to) << static_cast<int>(c.from) << " by " << c.by;
        EXPECT_EQ(store->lastError().has_value(), !c.clearsError) << static_cast<int>(c.from) << " by " << c.by;
    }
}

TEST(WorkspaceModel, TheGoMenuListsTheStagesInSidebarOrderWithTheirKeys)
{
    StoreHarness h;
    auto store = h.make(projectWithChunks(2, 1));
    // The Go menu must list the same stages as the sidebar rows, in the same order.
    const std::vector<StageRow> rows = stageRows(*store);
    const std::vector<StageMenuEntry> entries = stageMenuEntries();
    ASSERT_EQ(entries.size(), rows.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].stage, rows[i].stage) << i;
        EXPECT_EQ(entries[i].text, title(rows[i].stage)) << i;
        // The first nine entries get Ctrl+1 to Ctrl+9. With nine stages, the last one is Ctrl+9.
        EXPECT_EQ(entries[i].shortcut, i < 9 ? "Ctrl+" + std::to_string(i + 1) : "") << i;
    }
    EXPECT_EQ(entries.front().text, "Project");
    EXPECT_EQ(entries.back().shortcut, "Ctrl+9");

    // Gives QML the same entries as a list of maps keyed stage, text and shortcut; entry 1 is
    // Timing with Ctrl+2.
    const QVariantList menu = WorkspaceModel::stageMenu();
    ASSERT_EQ(menu.size(), static_cast<qsizetype>(entries.size()));
    EXPECT_EQ(menu[1].toMap().value("stage").toInt(), static_cast<int>(PipelineStage::timing));
    EXPECT_EQ(menu[1].toMap().value("text").toString(), "Timing");
    EXPECT_EQ(menu[1].toMap().value("shortcut").toString(), "Ctrl+2");
}
