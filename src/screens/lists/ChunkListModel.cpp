/*
 * Presents the project's storyboard chunks as list rows keyed by chunk id, with one row per chunk
 * and values in the field order given to the base model. rowsNow records which chunks, and which
 * current-clip flags, the rows were built from. valuesOf turns that record into values when a row
 * is read, changedRows compares the store against it to name only the positions that differ, and
 * rowNow refreshes a single position. write accepts edits to two text fields only.
 */
#include "screens/lists/ChunkListModel.h"

#include "design/Intent.h"
#include "screens/lists/RowValues.h"

#include <algorithm>

namespace vl::screens {

using namespace lists;

ChunkListModel::ChunkListModel(ProjectStore* store, QObject* parent)
    : ProjectListModel(store,
                       {"chunkID", "index", "chunkNumber", "start", "end", "lyricExcerpt", "renderedText", "surface",
                        "primaryCharacterInFrame", "elementIdsUsed", "imagePrompt", "videoPrompt", "characterID",
                        "hasFrame", "frameImagePath", "canUndo", "canRedo", "frameRemoteURL", "frameEditRequest",
                        "undoCount", "redoCount", "motionClipPath", "frameChipText", "frameChipIntent", "generateText",
                        "hasCurrentClip"},
                       parent)
{
    // The hasCurrentClip value comes from the store's current clips and not from the chunk itself,
    // so a change there must resync too; without this connection the play badge would stay stale
    // after the clips change.
    connect(store, &ProjectStore::currentClipsChanged, this, &ProjectListModel::sync);
    sync();
}

std::vector<ProjectListModel::Row> ChunkListModel::rowsNow() const
{
    const std::vector<StoryboardChunk>& chunks = store().project().chunks;
    std::vector<Row> rows;
    rows.reserve(chunks.size());
    // The two vectors are refilled together, in row order and to the same length, because
    // valuesOf, changedRows and rowNow all index them by row position.
    builtFrom_.assign(chunks.begin(), chunks.end());
    builtWithCurrentClip_.clear();
    for (const StoryboardChunk& c : chunks) {
        builtWithCurrentClip_.push_back(store().hasCurrentClip(c.id));
        rows.push_back({idText(c.id), {}}); // the values when first read (valuesOf)
    }
    return rows;
}

QList<QVariant> ChunkListModel::valuesOf(int row, const QString& id) const
{
    const auto made = [&](std::size_t i) { return rowOf(builtFrom_[i], builtWithCurrentClip_[i]).values; };
    const auto at = static_cast<std::size_t>(row);
    // The usual read takes the fast path by position; the id check catches a row that has shifted
    // since it was built.
    if (row >= 0 && at < builtFrom_.size() && idText(builtFrom_[at].id) == id)
        return made(at);
    // Read while rows move (a view answering a removal): found by id.
    for (std::size_t i = 0; i < builtFrom_.size(); ++i)
        if (idText(builtFrom_[i].id) == id)
            return made(i);
    // An id no longer among the built chunks yields no values.
    return {};
}

std::optional<std::vector<int>> ChunkListModel::changedRows() const
{
    // Rows shown are the chunks last built from, position by position; an edit that
    // keeps every chunk in place only needs the ones that differ turned into text again.
    const std::vector<StoryboardChunk>& chunks = store().project().chunks;
    return changedPositions(chunks, builtFrom_, [&](std::size_t i) {
        // A chunk equal to the one it was built from still counts as changed when the store's
        // current-clip answer for it has flipped.
        return store().hasCurrentClip(chunks[i].id) != builtWithCurrentClip_[i];
    });
}

ProjectListModel::Row ChunkListModel::rowNow(int row) const
{
    const StoryboardChunk& c = store().project().chunks[static_cast<std::size_t>(row)];
    // Overwriting the record here means the next changedRows compares against what this row now
    // shows. The row must lie within both the chunks and the record.
    builtFrom_[static_cast<std::size_t>(row)] = c;
    builtWithCurrentClip_[static_cast<std::size_t>(row)] = store().hasCurrentClip(c.id);
    return rowOf(c, builtWithCurrentClip_[static_cast<std::size_t>(row)]);
}

// Values follow the constructor's field names one for one, so hasCurrentClip is the 26th and last.
// For example, a chunk with a frame and a motion clip path whose clip the store no longer finds
// current gets no play badge.
ProjectListModel::Row ChunkListModel::rowOf(const StoryboardChunk& c, bool currentClip)
{
    return {idText(c.id),
            {idText(c.id), QVariant::fromValue<qlonglong>(c.index), QVariant::fromValue<qlonglong>(c.chunkNumber),
             c.start, c.end, text(c.lyricExcerpt), text(c.renderedText), text(c.surface), c.primaryCharacterInFrame,
             textList(c.elementIdsUsed), text(c.imagePrompt), text(c.videoPrompt),
             c.characterID ? idText(*c.characterID) : QString(), c.frame.has_value(),
             c.frame ? text(c.frame->localPath) : QString(), !c.undoStack.empty(), !c.redoStack.empty(),
             c.frame ? optionalText(c.frame->remoteURL) : QVariant(QString()),
             c.frame ? optionalText(c.frame->editRequest) : QVariant(QString()),
             QVariant::fromValue<qlonglong>(static_cast<qlonglong>(c.undoStack.size())),
             QVariant::fromValue<qlonglong>(static_cast<qlonglong>(c.redoStack.size())),
             c.frame ? optionalText(c.frame->motionClipPath) : QVariant(QString()),
             // The storyboard card's chip and button.
             c.frame ? QStringLiteral("Generated") : QStringLiteral("Not generated"),
             static_cast<int>(c.frame ? design::Intent::Good : design::Intent::Neutral),
             c.frame ? QStringLiteral("Regenerate") : QStringLiteral("Generate"),
             // The play badge: a recorded clip that is still the frame's at this size and length.
             c.frame.has_value() && c.frame->motionClipPath.has_value() && currentClip}};
}

// Returns false for an unknown id, for a value that plainText does not turn into text, and for any
// field other than renderedText and imagePrompt.
bool ChunkListModel::write(Project& project, const QString& id, int field, const QVariant& value) const
{
    auto* found = findByID(project.chunks, id);
    const auto newText = plainText(value);
    if (!found || !newText)
        return false;
    // The screens edit these two; everything else of a chunk comes from the planner.
    if (field == fieldIndex("renderedText"))
        found->renderedText = *newText;
    else if (field == fieldIndex("imagePrompt"))
        found->imagePrompt = *newText;
    else
        return false;
    return true;
}

} // namespace vl::screens
