/*
 * Works out what the motion page shows and lets it act on that. motionState turns the project, the
 * song's length, the set of current clips and the store's busy flag and progress into counts, a
 * notice, texts and button states. refresh rebuilds that state from the store and reports a change
 * only when some field differs. The action methods check the cached state before calling the
 * store, so they follow the last refresh.
 */
#include "screens/MotionControlsModel.h"

#include "pipeline/ClipPlan.h"

namespace vl::screens {

MotionState motionState(const Project& project, double songSeconds, const std::set<Uuid>& currentClips, bool busy,
                        std::optional<double> progress)
{
    MotionState s;
    s.total = static_cast<long long>(project.chunks.size());
    s.framed = static_cast<long long>(project.framedCount());
    // A chunk that starts at or after the song's end has no clip to make: it is neither
    // counted as missing one nor as having one.
    const std::vector<std::int64_t> frames = clipFramesOf(project.chunks, songSeconds);
    for (std::size_t i = 0; i < project.chunks.size(); ++i) {
        const StoryboardChunk& chunk = project.chunks[i];
        // Frameless chunks and chunks whose clip gets zero frames are skipped, so `clips` counts
        // only framed chunks that get footage. `frames` is read by the chunk's index, one entry
        // per chunk.
        if (!chunk.frame || frames[i] == 0)
            continue;
        ++s.clips;
        // A recorded path alone is not enough: the chunk must also be in `currentClips`.
        if (chunk.frame->motionClipPath && currentClips.count(chunk.id) > 0)
            ++s.clipsRendered;
    }
    const QString counts = QString::number(s.framed) + QLatin1Char('/') + QString::number(s.total);
    // Examples: no chunks gives "0/0" and nothingFramed; 3 of 5 framed gives "3/5 frames
    // generated…" and someMissing. When every chunk is framed the notice stays none and its symbol
    // and text stay empty.
    if (s.total == 0 || s.framed == 0) {
        s.notice = MotionState::Notice::nothingFramed;
        s.noticeSymbol = QStringLiteral("exclamationmark.triangle.fill");
        s.noticeText = QStringLiteral("Generate or import at least one frame first — %1 so far.").arg(counts);
    } else if (s.framed < s.total) {
        s.notice = MotionState::Notice::someMissing;
        s.noticeSymbol = QStringLiteral("info.circle.fill");
        s.noticeText = counts
            + QStringLiteral(" frames generated. Missing frames will be filled with rotating instrumental "
                             "(no-lyric) clips so the full song still exports.");
    }
    s.framesText = QString::number(s.framed) + QStringLiteral(" frames · each clip's length matches its timing");
    // Counted against the chunks that can have a clip of their own: a frameless chunk's
    // clip borrows another picture and has no frame to be recorded on.
    s.clipText = s.clipsRendered == s.clips && s.clips > 0
        ? QStringLiteral("All clips rendered")
        : QStringLiteral("%1 of %2 clips rendered").arg(QString::number(s.clipsRendered), QString::number(s.clips));
    // Rendering is refused while the store is busy; previewing is not.
    s.canRender = s.total > 0 && s.framed >= 1 && !busy;
    s.canPreview = s.total > 0 && s.framed >= 1;
    s.showsMeter = busy && progress.has_value();
    // Progress is zeroed whenever the meter is hidden, so a leftover progress value cannot make
    // two otherwise equal states differ.
    s.progress = s.showsMeter ? *progress : 0;
    return s;
}

MotionControlsModel::MotionControlsModel(QObject* parent)
    : ScreenModel(parent)
{
}

MotionControlsModel::MotionControlsModel(ScreenServices& services, QObject* parent)
    : ScreenModel(parent)
{
    setServices(&services);
}

bool MotionControlsModel::refresh()
{
    if (!store())
        return false;
    auto next = motionState(store()->project(), store()->songLength(), store()->currentClips(), store()->isBusy(),
                            store()->taskProgress());
    // Returns false when nothing differs, so an unchanged store produces no update.
    if (next == state_)
        return false;
    state_ = std::move(next);
    return true;
}

void MotionControlsModel::renderMotion()
{
    // Uses canRender from the last refresh, which already excludes an empty project, no frames and
    // a busy store.
    if (store() && state_.canRender)
        store()->renderMotion();
}

void MotionControlsModel::goToFrames()
{
    if (store())
        store()->setSelectedStage(PipelineStage::frames);
}

void MotionControlsModel::goToPreview()
{
    // Ignored when nothing is framed.
    if (store() && state_.canPreview)
        store()->setSelectedStage(PipelineStage::preview);
}

} // namespace vl::screens
