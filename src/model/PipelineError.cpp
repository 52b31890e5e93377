/*
 * Turns each pipeline failure code into the one sentence the workspace shows, and builds the
 * longer notice for lyrics kept whole in a file of the project's folder. The static assertions tie
 * the sizes written into the sentences, "100 KB" and "1 MB", to kMaxLyricsBytes and
 * kMaxPasteBytes, so changing either limit stops the build until the wording follows.
 */
#include "model/PipelineError.h"

#include "model/LyricsLimit.h"
#include "model/PasteLimit.h"

namespace vl {

// The lyrics sentences name the limit in words.
static_assert(kMaxLyricsBytes == 100'000, "say the new limit in the lyrics sentences");
// The pasteTooLarge sentence states "1 MB" to match this limit.
static_assert(kMaxPasteBytes == 1'000'000, "say the new limit in the paste sentence");

// Every case returns a string literal, so data() is null-terminated and lives for the whole
// program, which what() relies on.
std::string_view PipelineError::message(Code code) noexcept
{
    switch (code) {
    case missingAudio: return "Import an audio track before running timing.";
    case emptyLyrics: return "Add lyrics before planning the storyboard.";
    case missingCharacter:
        return "Add a character with a reference image before planning \u2014 the plan is built around it.";
    case noChunks: return "The planner returned no frames. Check the transcript and try again.";
    case noReferenceImage: return "This frame has no reference image yet. Render the storyboard elements first.";
    case notReviewed: return "Every frame must pass the readability review before export.";
    case unreadableSong: return "That file is not a readable song. Choose an audio file such as MP3, M4A, WAV or FLAC.";
    case lyricsCutOnOpen:
        return "This project's lyrics were longer than the 100 KB a project keeps, so only their first 100 KB were kept.";
    case lyricsCutFromSong:
        return "The song's lyrics were longer than the 100 KB a project keeps, so only their first 100 KB were taken.";
    case lyricsCut: return "The lyrics were longer than the 100 KB a project keeps, so only their first 100 KB were kept.";
    case lyricsTooLong: return "Lyrics can be at most 100 KB long, so that text was not added.";
    case clipboardUnanswered:
        return "The program holding the clipboard did not answer in time \u2014 copy the text again.";
    case clipboardNotText: return "What is on the clipboard is not text \u2014 copy the text again.";
    case pasteTooLarge:
        return "What is on the clipboard is larger than the 1 MB a text field takes \u2014 copy a shorter text.";
    }
    // Reached only by a Code value that names none of the cases, such as one cast from an
    // out-of-range integer.
    return "The pipeline failed.";
}

// Unlike message, this builds a new string on each call because it embeds the file name, e.g.
// "lyrics-original-2.txt" between the curly quotes.
std::string PipelineError::keptLyricsMessage(std::string_view fileName)
{
    return "This project's lyrics were longer than the 100 KB a project keeps, so only their first 100 KB are open. "
           "The whole text is kept in “"
           + std::string(fileName) + "” in the project's folder.";
}

} // namespace vl
