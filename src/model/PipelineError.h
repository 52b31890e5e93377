#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vl {

// Failures the pipeline operations raise themselves. Each case carries the one
// sentence the workspace shows; the cases carry no values.
class PipelineError : public std::exception {
public:
    enum class Code {
        missingAudio,
        emptyLyrics,
        missingCharacter,
        noChunks,
        noReferenceImage,
        notReviewed,
        unreadableSong,
        // Lyrics over kMaxLyricsBytes: cut as a project given in memory opens, as a
        // song's tags are read, anywhere else; refused in the editor. A stored project
        // that opens with them cut says so with keptLyricsMessage.
        lyricsCutOnOpen,
        lyricsCutFromSong,
        lyricsCut,
        lyricsTooLong,
        // A paste or an import from the clipboard (or the selection) that another
        // program did not hand over in time, or handed over as something not text.
        clipboardUnanswered,
        clipboardNotText,
        // A paste over kMaxPasteBytes into a field that has no limit of its own.
        pasteTooLarge,
    };
    using enum Code;

    explicit PipelineError(Code code) noexcept : code_(code) {}

    Code code() const noexcept { return code_; }
    const char* what() const noexcept override { return message(code_).data(); }

    // The user-facing sentence (null-terminated).
    static std::string_view message(Code code) noexcept;

    // What the workspace shows once the whole lyrics of a project that opened with
    // them cut are kept in `fileName`, in its folder.
    static std::string keptLyricsMessage(std::string_view fileName);

    friend bool operator==(const PipelineError& a, const PipelineError& b) noexcept { return a.code_ == b.code_; }

private:
    Code code_;
};

} // namespace vl
