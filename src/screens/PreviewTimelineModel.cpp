/*
 * Works out what the preview screen shows. previewState picks the shown chunk (the selected one,
 * else the first), shows its clip or its still, and builds the sequence clock, the tile times, the
 * completion chip and whether export is allowed. refresh rebuilds this from the store. When the
 * clip changes it resets the player position, counts a new revision when tile times change, and
 * emits clipUrlChanged once the new state is stored. Between refreshes, setPlaybackPosition
 * updates only the clock text from the cached state.
 */
#include "screens/PreviewTimelineModel.h"

#include "design/Intent.h"
#include "pipeline/ClipPlan.h"
#include "support/Formatters.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace vl::screens {

// A missing path, a directory or a zero-byte file counts as not playable.
bool clipPlayable(const std::string& path)
{
    const QFileInfo info(QString::fromStdString(path));
    return info.isFile() && info.size() > 0;
}

// Example: a clip placed at 12.5 s that has played 3.25 s reads 15.75 s. On the still, or with a
// non-finite or non-positive playback time, only the clip's start is shown.
QString sequenceClock(const PreviewState& state, double playbackSeconds)
{
    double seconds = state.clipStartSeconds;
    if (state.stage == PreviewState::Stage::player && std::isfinite(playbackSeconds) && playbackSeconds > 0)
        seconds += playbackSeconds;
    return support::formatMinutesSecondsHundredths(seconds);
}

PreviewState previewState(const Project& project, double songSeconds, const std::optional<Uuid>& selectedChunkID,
                          const std::set<Uuid>& currentClips, double playbackSeconds)
{
    PreviewState s;
    const StoryboardChunk* selected = selectedChunkID ? project.chunk(*selectedChunkID) : nullptr;
    // With no selection, or none found for the selected ID, the first chunk is shown; an empty
    // project shows nothing and keeps the defaults.
    const StoryboardChunk* shown = selected ? selected : (project.chunks.empty() ? nullptr : &project.chunks.front());
    if (shown) {
        s.shownChunkID = QString::fromStdString(shown->id.text());
        s.shownText = QString::fromStdString(shown->renderedText);
        if (shown->frame) {
            s.shownHasFrame = true;
            s.shownLocalPath = QString::fromStdString(shown->frame->localPath);
            s.shownRemoteURL = QString::fromStdString(shown->frame->remoteURL.value_or(std::string()));
        }
        const auto& clip = shown->frame ? shown->frame->motionClipPath : std::nullopt;
        // A stale clip (made from another frame, size or length) shows the still until made again.
        if (clip && currentClips.count(shown->id) > 0 && clipPlayable(*clip)) {
            s.stage = PreviewState::Stage::player;
            s.clipUrl = QUrl::fromLocalFile(QString::fromStdString(*clip));
        } else {
            s.stage = PreviewState::Stage::still;
        }
    }
    // The sequence's own clock: where the shown chunk's clip sits in the video (as the
    // export lays the clips), plus how far it has played.
    const std::vector<ClipSpan> places = videoPlacesOf(project.chunks, songSeconds);
    double videoSeconds = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        // The shown chunk is matched by address, which relies on `places` having one entry per
        // chunk in the same order.
        if (&project.chunks[i] == shown)
            s.clipStartSeconds = places[i].start;
        // The duration is the latest clip end in the layout, not the timing of the last chunk's
        // words.
        videoSeconds = std::max(videoSeconds, places[i].end);
        // A thumbnail tells where its clip plays, not where its chunk's words were timed.
        s.tileTimes.insert(QString::fromStdString(project.chunks[i].id.text()),
                           places[i].seconds() > 0 ? support::formatMinutesSeconds(places[i].start)
                                                   : QStringLiteral("past the end"));
    }
    s.timeText = sequenceClock(s, playbackSeconds);
    s.durationText = support::formatMinutesSeconds(videoSeconds);
    const long long total = static_cast<long long>(project.chunks.size());
    const long long framed = static_cast<long long>(project.framedCount());
    // Examples: 5 of 5 framed gives "Sequence complete" (Good); 3 of 5 gives "3/5 accepted"
    // (Pending); an empty project gives "0/0 accepted".
    if (total > 0 && framed == total) {
        s.chipText = QStringLiteral("Sequence complete");
        s.chipIntent = design::Intent::Good;
    } else {
        s.chipText = QStringLiteral("%1/%2 accepted").arg(QString::number(framed), QString::number(total));
        s.chipIntent = design::Intent::Pending;
    }
    // Export needs only one framed chunk, not a complete sequence.
    s.canExport = total > 0 && framed > 0;
    return s;
}

PreviewTimelineModel::PreviewTimelineModel(QObject* parent)
    : ScreenModel(parent)
{
}

PreviewTimelineModel::PreviewTimelineModel(ScreenServices& services, QObject* parent)
    : ScreenModel(parent)
{
    setServices(&services);
}

bool PreviewTimelineModel::refresh()
{
    if (!store())
        return false;
    PreviewState next = previewState(store()->project(), store()->songLength(), store()->selectedChunkID(),
                                     store()->currentClips(), static_cast<double>(playbackPosition_) / 1000.0);
    // The first pass used the old clip's position. When the clip changes, the state is rebuilt
    // without that position so the clock starts at the new clip's beginning.
    if (next.clipUrl != state_.clipUrl && playbackPosition_ != 0) {
        // Another clip starts at its beginning, whatever the last one had reached.
        playbackPosition_ = 0;
        next = previewState(store()->project(), store()->songLength(), store()->selectedChunkID(),
                            store()->currentClips());
        emit playbackPositionChanged();
    }
    if (next == state_)
        return false;
    const bool newClip = next.clipUrl != state_.clipUrl;
    // The revision counts changes to the tile-time map, so readers can tell a new map from the old
    // one.
    if (next.tileTimes != state_.tileTimes)
        ++tileTimesRevision_;
    state_ = std::move(next);
    // Emitted after state_ holds the new URL, so handlers read the new clip.
    if (newClip)
        emit clipUrlChanged();
    return true;
}

void PreviewTimelineModel::setPlaybackPosition(qint64 milliseconds)
{
    // Negative positions are clamped to zero before the comparison.
    milliseconds = std::max<qint64>(milliseconds, 0);
    if (milliseconds == playbackPosition_)
        return;
    playbackPosition_ = milliseconds;
    emit playbackPositionChanged();
    // A tick of the player moves the clock and nothing else: no project walk, no file check.
    const QString time = sequenceClock(state_, static_cast<double>(milliseconds) / 1000.0);
    // Ticks that format to the same hundredth do not emit changed.
    if (time != state_.timeText) {
        state_.timeText = time;
        emit changed();
    }
}

void PreviewTimelineModel::select(const QString& chunkID)
{
    // The shown chunk updates on the next refresh, not here.
    if (store())
        store()->setSelectedChunkIDText(chunkID);
}

void PreviewTimelineModel::goToExport()
{
    // Uses canExport from the last refresh.
    if (store() && state_.canExport)
        store()->setSelectedStage(PipelineStage::exportVideo);
}

} // namespace vl::screens
