/*
 * Turns the ProjectStore's state into what the workspace QML binds to: sidebar rows, Go menu
 * entries, top bar summary, status capsule and the selected stage's screen. stageRows and
 * stageMenuEntries walk kAllPipelineStages in order. WorkspaceModel caches only a Summary,
 * recomputed on projectChanged and announced only when it differs; the capsule, stage label and
 * screen are worked out from the store on each read. Its writes go back to the store: choosing or
 * stepping the stage, and dismissing the last error.
 */
#include "app/WorkspaceModel.h"

#include "app/StageInfo.h"
#include "design/Intent.h"

#include <algorithm>
#include <cstddef>

namespace vl::app {

std::vector<StageRow> stageRows(const ProjectStore& store)
{
    std::vector<StageRow> rows;
    for (PipelineStage stage : kAllPipelineStages)
        rows.push_back({stage, store.project().status(stage), stage == store.selectedStage()});
    return rows;
}

std::vector<StageMenuEntry> stageMenuEntries()
{
    std::vector<StageMenuEntry> entries;
    for (PipelineStage stage : kAllPipelineStages) {
        // Numbers count from 1 in stage order: the first stage gets Ctrl+1, the ninth Ctrl+9, and
        // any later one an empty shortcut.
        const std::size_t number = entries.size() + 1;
        entries.push_back({stage, std::string(title(stage)), number <= 9 ? "Ctrl+" + std::to_string(number) : ""});
    }
    return entries;
}

// ---- StageListModel ----------------------------------------------------------------------

StageListModel::StageListModel(ProjectStore* store, QObject* parent)
    : ProjectListModel(store, {"stage", "label", "systemImage", "description", "status", "dotColor", "isSelected"},
                       parent)
{
    // isSelected depends on the selected stage, so its change rebuilds the rows too; the sync()
    // that follows fills them at construction.
    connect(store, &ProjectStore::selectedStageChanged, this, &StageListModel::sync);
    sync();
}

// Each row is keyed by the stage's number as text, and its values follow the role names given to
// ProjectListModel, in the same order.
std::vector<StageListModel::Row> StageListModel::rowsNow() const
{
    std::vector<Row> rows;
    for (const StageRow& row : stageRows(store())) {
        const StageInfo& info = stageInfo(row.stage);
        const int stage = static_cast<int>(row.stage);
        rows.push_back({QString::number(stage),
                        {stage, QString::fromUtf8(title(row.stage).data(), static_cast<qsizetype>(title(row.stage).size())),
                         QString::fromUtf8(info.systemImage.data(), static_cast<qsizetype>(info.systemImage.size())),
                         QString::fromUtf8(info.description.data(), static_cast<qsizetype>(info.description.size())),
                         static_cast<int>(row.status), statusDotColor(row.status), row.isSelected}});
    }
    return rows;
}

// ---- WorkspaceModel ----------------------------------------------------------------------

static_assert(static_cast<int>(WorkspaceModel::Stage::Intake) == static_cast<int>(PipelineStage::intake));
// Stage and PipelineStage are cast to each other through int in selectStage, selectedStage and
// screenFor, so the first, a middle and the last values are pinned to match.
static_assert(static_cast<int>(WorkspaceModel::Stage::Frames) == static_cast<int>(PipelineStage::frames));
static_assert(static_cast<int>(WorkspaceModel::Stage::Export) == static_cast<int>(PipelineStage::exportVideo));

WorkspaceModel::Screen WorkspaceModel::screenFor(PipelineStage stage)
{
    switch (stage) {
    case PipelineStage::intake: return Screen::IntakeScreen;
    case PipelineStage::timing: return Screen::TimingScreen;
    case PipelineStage::characters: return Screen::CharactersScreen;
    case PipelineStage::storyboard: return Screen::StoryboardScreen;
    case PipelineStage::frames: return Screen::FramesScreen;
    case PipelineStage::style: return Screen::StyleScreen;
    case PipelineStage::motion: return Screen::MotionScreen;
    case PipelineStage::preview: return Screen::PreviewScreen;
    case PipelineStage::exportVideo: return Screen::ExportScreen;
    }
    // Reached only by a value outside PipelineStage's named ones.
    return Screen::PlaceholderScreen;
}

WorkspaceModel::Screen WorkspaceModel::screenFor(Stage stage)
{
    const auto known = pipelineStageFromRaw(static_cast<int>(stage));
    return known ? screenFor(*known) : Screen::PlaceholderScreen;
}

WorkspaceModel::WorkspaceModel(ProjectStore* store, QObject* parent)
    : QObject(parent), store_(store), summary_(summaryOf(store->project())), stages_(store)
{
    // Only the summary is cached, so only projectChanged goes through refreshSummary; the capsule
    // and stage signals are passed straight on, since those properties read the store live.
    connect(store, &ProjectStore::projectChanged, this, &WorkspaceModel::refreshSummary);
    connect(store, &ProjectStore::runningTaskChanged, this, &WorkspaceModel::capsuleChanged);
    connect(store, &ProjectStore::lastErrorChanged, this, &WorkspaceModel::capsuleChanged);
    connect(store, &ProjectStore::selectedStageChanged, this, &WorkspaceModel::selectedStageChanged);
}

WorkspaceModel::Summary WorkspaceModel::summaryOf(const Project& project)
{
    Summary s;
    s.title = project.title.empty() ? "Untitled project" : project.title;
    s.artist = project.artist.empty() ? "\u2014" : project.artist;
    s.framed = static_cast<long long>(project.framedCount());
    s.total = static_cast<long long>(project.chunks.size());
    // No chunks gives 0 rather than a division by zero; 3 framed of 12 gives 0.25.
    s.meterValue = s.total == 0 ? 0.0 : static_cast<double>(s.framed) / static_cast<double>(s.total);
    // Ready only when there is at least one chunk and all are framed: 0 of 0 stays "In progress".
    const bool readyToExport = s.total > 0 && s.framed == s.total;
    s.chipText = readyToExport ? "Ready to export" : "In progress";
    s.chipIntent = readyToExport ? design::Intent::Good : design::Intent::Pending;
    return s;
}

void WorkspaceModel::refreshSummary()
{
    // Most project changes are edits that leave the summary alone; say nothing then.
    Summary next = summaryOf(store_->project());
    // Summary's defaulted == compares every field, so summaryChanged fires only when one of them
    // differs.
    if (next == summary_)
        return;
    summary_ = std::move(next);
    emit summaryChanged();
}

WorkspaceModel::Capsule WorkspaceModel::capsule() const
{
    // A running operation wins over an error still set from before.
    if (store_->runningTask())
        return Capsule::running;
    // With no task running, a set error shows as news or as an error, as lastErrorIsNews says.
    if (store_->lastError())
        return store_->lastErrorIsNews() ? Capsule::news : Capsule::error;
    return Capsule::hidden;
}

std::string WorkspaceModel::capsuleMessage() const
{
    switch (capsule()) {
    // capsule() returned running only because runningTask() holds a value, so it is read directly;
    // the same holds for lastError below.
    case Capsule::running: return *store_->runningTask();
    case Capsule::error:
    case Capsule::news: return *store_->lastError();
    case Capsule::hidden: break;
    }
    return {};
}

QString WorkspaceModel::capsuleSymbol() const
{
    switch (capsule()) {
    case Capsule::error: return QStringLiteral("exclamationmark.triangle.fill");
    case Capsule::news: return QStringLiteral("checkmark.circle.fill");
    case Capsule::running:
    case Capsule::hidden: break;
    }
    return {};
}

// The intent follows the symbol: Bad with the warning, Good with the tick, Neutral otherwise.
int WorkspaceModel::capsuleIntent() const
{
    switch (capsule()) {
    case Capsule::error: return design::Intent::Bad;
    case Capsule::news: return design::Intent::Good;
    case Capsule::running:
    case Capsule::hidden: break;
    }
    return design::Intent::Neutral;
}

QString WorkspaceModel::frameCountText() const
{
    return QStringLiteral("%1/%2").arg(summary_.framed).arg(summary_.total);
}

QString WorkspaceModel::selectedStageLabel() const
{
    const std::string_view label = vl::title(store_->selectedStage());
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

QString WorkspaceModel::selectedStageDescription() const
{
    const std::string_view text = stageInfo(store_->selectedStage()).description;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void WorkspaceModel::markWindowShown()
{
    if (windowShown_)
        return;
    windowShown_ = true;
    emit windowShownChanged();
}

// An int outside the known stages changes nothing.
void WorkspaceModel::selectStage(int stage)
{
    if (auto value = pipelineStageFromRaw(stage))
        store_->setSelectedStage(*value);
}

void WorkspaceModel::stepStage(int by)
{
    const auto& stages = kAllPipelineStages;
    const auto selected = std::find(stages.begin(), stages.end(), store_->selectedStage());
    // With index 2 selected, by -1 gives index 1; by -3 gives -1, below the start, so the
    // selection stays.
    const auto index = (selected - stages.begin()) + by;
    if (selected != stages.end() && index >= 0 && index < static_cast<std::ptrdiff_t>(stages.size()))
        store_->setSelectedStage(stages[static_cast<std::size_t>(index)]);
}

// Built anew from stageMenuEntries on each read, with the stage as the int value selectStage
// takes.
QVariantList WorkspaceModel::stageMenu()
{
    QVariantList list;
    for (const StageMenuEntry& entry : stageMenuEntries())
        list.append(QVariantMap{{"stage", static_cast<int>(entry.stage)},
                                {"text", QString::fromStdString(entry.text)},
                                {"shortcut", QString::fromStdString(entry.shortcut)}});
    return list;
}

void WorkspaceModel::dismissError()
{
    store_->dismissLastError();
}

} // namespace vl::app
