/*
 * Works out what the frames page and each of its cards show, and forwards the page's actions to
 * the project store. refresh() copies the store's framed count, chunk count, busy flag and
 * planImported into a Page snapshot and reports whether it changed. The page properties are read
 * from that snapshot. The free cardState() turns one card's inputs into its texts and flags, and
 * the QML-invokable overload wraps it into a map. The actions do nothing without a store, and most
 * also do nothing while the store is busy.
 */
#include "screens/FrameReviewModel.h"

#include "design/Intent.h"

namespace vl::screens {

// A pure function of its inputs. For example, chunk 3 with a frame, 2 undos and nothing running
// gives "Frame 3", "Generated", the version chip "v3", and Edit enabled if a remote URL exists.
CardState cardState(const CardInputs& in)
{
    CardState s;
    s.title = QStringLiteral("Frame ") + QString::number(in.chunkNumber);
    s.chipText = in.hasFrame ? QStringLiteral("Generated") : QStringLiteral("Not generated");
    s.chipIntent = in.hasFrame ? design::Intent::Good : design::Intent::Neutral;
    s.showsVersionChip = in.undoCount > 0;
    // The version counts the current frame as one past its undo history: undoCount 0 shows no chip
    // and leaves versionText empty.
    s.versionText = s.showsVersionChip ? QStringLiteral("v") + QString::number(in.undoCount + 1) : QString();
    s.showsHint = !in.hasFrame;
    // Edit needs a frame that has a remote URL, and is off while anything runs.
    s.editEnabled = !in.busy && in.hasFrame && in.hasRemoteURL;
    s.generateText = in.hasFrame ? QStringLiteral("Regenerate") : QStringLiteral("Generate");
    s.generateSymbol = in.hasFrame ? QStringLiteral("arrow.clockwise") : QStringLiteral("sparkles");
    s.generateEnabled = !in.busy;
    // Import is shown only for an imported plan, and even then it is enabled only while nothing
    // runs.
    s.showsImport = in.planImported;
    s.importText = in.hasFrame ? QStringLiteral("Replace image") : QStringLiteral("Import image");
    s.importEnabled = in.planImported && !in.busy;
    s.undoEnabled = in.undoCount > 0 && !in.busy;
    s.redoEnabled = in.redoCount > 0 && !in.busy;
    return s;
}

FrameReviewModel::FrameReviewModel(QObject* parent)
    : ScreenModel(parent)
{
}

FrameReviewModel::FrameReviewModel(ScreenServices& services, QObject* parent)
    : ScreenModel(parent)
{
    setServices(&services);
}

QString FrameReviewModel::countText() const
{
    // For example, framed 2 and total 5 give "2/5 generated".
    return QStringLiteral("%1/%2 generated").arg(QString::number(page_.framed), QString::number(page_.total));
}

QString FrameReviewModel::motionButtonText() const
{
    // Also true at 0/0, but showsMotionButton hides the button until at least one frame exists.
    return page_.framed == page_.total ? QStringLiteral("All frames generated — set up motion")
                                       : QStringLiteral("Set up motion — missing frames use instrumental clips");
}

QVariantMap FrameReviewModel::cardState(qlonglong chunkNumber, bool hasFrame, const QString& remoteURL,
                                        int undoCount, int redoCount, bool busy, bool planImported) const
{
    // The URL is reduced to whether it is set; the values follow the field order of CardInputs,
    // and undoCount and redoCount widen to long long.
    const CardState s = screens::cardState({chunkNumber, hasFrame, !remoteURL.isEmpty(), undoCount, redoCount, busy,
                                            planImported});
    // Each key is spelled exactly as its CardState field.
    return {
        {QStringLiteral("title"), s.title},
        {QStringLiteral("chipText"), s.chipText},
        {QStringLiteral("chipIntent"), s.chipIntent},
        {QStringLiteral("showsVersionChip"), s.showsVersionChip},
        {QStringLiteral("versionText"), s.versionText},
        {QStringLiteral("showsHint"), s.showsHint},
        {QStringLiteral("editEnabled"), s.editEnabled},
        {QStringLiteral("generateText"), s.generateText},
        {QStringLiteral("generateSymbol"), s.generateSymbol},
        {QStringLiteral("generateEnabled"), s.generateEnabled},
        {QStringLiteral("showsImport"), s.showsImport},
        {QStringLiteral("importText"), s.importText},
        {QStringLiteral("importEnabled"), s.importEnabled},
        {QStringLiteral("undoEnabled"), s.undoEnabled},
        {QStringLiteral("redoEnabled"), s.redoEnabled},
    };
}

// Without a store, page_ is left as it was and nothing is reported as changed.
bool FrameReviewModel::refresh()
{
    if (!store())
        return false;
    const Project& project = store()->project();
    const Page next{static_cast<long long>(project.framedCount()), static_cast<long long>(project.chunks.size()),
                    store()->isBusy(), project.planImported};
    // Returns true only when some part of the snapshot differs, so unchanged data reports no
    // change.
    if (next == page_)
        return false;
    page_ = next;
    return true;
}

void FrameReviewModel::generateMissing()
{
    // canGenerateMissing reads the last refreshed snapshot, not the store's live busy state.
    if (store() && canGenerateMissing())
        store()->generateMissingFrames();
}

void FrameReviewModel::generate(const QString& chunkID)
{
    // Unlike generateMissing, this checks the store's live busy state.
    if (store() && !store()->isBusy())
        store()->generateFrameById(chunkID);
}

void FrameReviewModel::importImage(const QString& chunkID)
{
    // Busy is checked live, but planImported comes from the snapshot, so importing is refused
    // until a refresh has seen the imported plan.
    if (!store() || store()->isBusy() || !page_.planImported)
        return;
    support::FileRequest request;
    request.mode = support::FileRequest::Mode::OpenFile;
    request.title = QStringLiteral("Choose an image to use for this frame.");
    request.acceptLabel = QStringLiteral("Import image");
    request.nameFilters = {support::pictureNameFilter()};
    // The answer may come after this page is gone; the store alone is needed then.
    services()->filePicker().pick(request, [store = QPointer<ProjectStore>(store()), chunkID](const QString& path) {
        // A store destroyed while the picker was open, or an empty path, leaves the frame
        // unchanged.
        if (store && !path.isEmpty())
            store->importFrameImageAt(path, chunkID);
    });
}

void FrameReviewModel::undo(const QString& chunkID)
{
    // Undo and redo are refused while any store operation runs, matching undoEnabled and
    // redoEnabled on the card.
    if (store() && !store()->isBusy())
        store()->undoFrameEditById(chunkID);
}

void FrameReviewModel::redo(const QString& chunkID)
{
    if (store() && !store()->isBusy())
        store()->redoFrameEditById(chunkID);
}

void FrameReviewModel::goToStoryboard()
{
    // Navigation is not gated on busy; it only changes the store's selected stage.
    if (store())
        store()->setSelectedStage(PipelineStage::storyboard);
}

void FrameReviewModel::goToMotion()
{
    if (store())
        store()->setSelectedStage(PipelineStage::motion);
}

} // namespace vl::screens
