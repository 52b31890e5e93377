/*
 * Checks how Whisper's JSON output becomes a TranscriptionResult, and how WhisperReason picks the
 * line that explains a failed run. parseWhisperOutput keeps what it can read: top-level text is
 * trimmed, and segments get clamped times with unreadable fields defaulted. Input that is
 * malformed at the top level yields an empty result. WhisperReason receives stderr in arbitrary
 * pieces through take(), and finish() flushes a last line without a break. line() then gives the
 * chosen line, cleaned of bad bytes and control characters, while heldBytes() stays small even for
 * a line of many megabytes.
 */
#include "media/transcription/LocalWhisperTranscriber.h"

#include "model/Text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vl {
namespace {

TEST(WhisperOutput, readsTextAndSegments)
{
    const struct {
        const char* label;
        std::string json;
        std::string text;
        std::vector<TimedChunk> segments;
    } cases[] = {
        {"whole output",
         R"({"text": " one two\n", "language": "en", "segments": [
              {"id": 0, "text": " one ", "start": 0.5, "end": 1.25, "tokens": [1, 2]},
              {"text": "two", "start": 1.25, "end": 2}]})",
         "one two",
         {{"one", 0.5, 1.25}, {"two", 1.25, 2}}},
        {"end before start is raised to start", R"({"segments": [{"text": "a", "start": 3, "end": 1}]})", "",
         {{"a", 3, 3}}},
        {"missing or non-numeric times", R"({"segments": [{"text": "a", "end": 2}, {"text": "b", "start": 4},
              {"text": "c", "start": "1", "end": true}]})",
         "",
         {{"a", 0, 2}, {"b", 4, 4}, {"c", 0, 0}}},
        {"blank, missing or non-text segment texts are skipped",
         R"({"segments": [{"text": "  \t "}, {"start": 1}, {"text": 5}, {"text": "kept", "start": 1, "end": 2}]})", "",
         {{"kept", 1, 2}}},
        {"only spaces and tabs are trimmed from segments", R"({"segments": [{"text": "\tline\n"}]})", "",
         {{"line\n", 0, 0}}},
        {"a non-object segment voids them all",
         R"({"text": "t", "segments": [{"text": "a"}, 7]})", "t", {}},
        {"segments not an array", R"({"text": "t", "segments": {"text": "a"}})", "t", {}},
        {"text not a string", R"({"text": 12, "segments": []})", "", {}},
        {"top level not an object", R"([{"text": "a"}])", "", {}},
        {"cut off JSON", R"({"text": "a", "segments": [)", "", {}},
        {"not JSON at all", "Traceback (most recent call last):", "", {}},
        {"empty file", "", "", {}},
    };
    for (const auto& c : cases) {
        const TranscriptionResult result = LocalWhisperTranscriber::parseWhisperOutput(c.json);
        EXPECT_EQ(result.text, c.text) << c.label;
        EXPECT_EQ(result.segments, c.segments) << c.label;
        // The parser leaves the engine label empty; the result is only labelled when an engine
        // returns it.
        EXPECT_EQ(result.engineLabel, "") << c.label;
    }
}

TEST(WhisperOutput, survivesHostileInput)
{
    // Deep nesting is refused by the reader rather than blowing the stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A hundred thousand levels of nesting must give an empty result, not a crash.
    EXPECT_EQ(LocalWhisperTranscriber::parseWhisperOutput(deep), TranscriptionResult{});
    // "caf" ends in the lead byte of a two-byte character with no follow-up byte. Invalid UTF-8
    // empties the whole result, not just the text.
    const std::string badUtf8 = "{\"text\": \"caf\xc3\"}";
    EXPECT_EQ(LocalWhisperTranscriber::parseWhisperOutput(badUtf8), TranscriptionResult{});
}

TEST(WhisperReason, picksTheLineThatSaysWhy)
{
    const struct {
        const char* label;
        std::vector<std::string> pieces;
        std::string line;
    } cases[] = {
        {"a line cut across pieces",
         {"Skip", "ping /a.m4a du", "e to OSError: x\n"},
         "Skipping /a.m4a due to OSError: x"},
        {"Whisper's own line outranks a later error",
         {"Skipping a due to E: x\nValueError: later\n"},
         "Skipping a due to E: x"},
        {"the last error line; indented frames and plain lines do not count",
         {"KeyError: first\nRuntimeError: second\n", "  raise ValueError(\nplain words\n\n"},
         "RuntimeError: second"},
        {"an argument error",
         {"usage: whisper [-h] audio\nwhisper: error: unrecognized arguments: --x\n"},
         "whisper: error: unrecognized arguments: --x"},
        {"progress bars end their lines with carriage returns",
         {"RuntimeError: boom\r 10%|#   |\r100%|####|\r\n"},
         "RuntimeError: boom"},
        {"a last line without a break", {"x\nValueError: last"}, "ValueError: last"},
        {"undecodable bytes and control characters",
         {"OSError: caf\xe9 \x1b[1mbold\x1b[0m\tend \x7f\n"},
         "OSError: caf\uFFFD [1mbold[0m end"},
        {"nothing names an error", {"hello\n", "Skipping everything\n"}, ""},
        {"nothing at all", {}, ""},
    };
    for (const auto& c : cases) {
        WhisperReason reason;
        for (const auto& piece : c.pieces)
            reason.take(piece);
        // Without finish(), a last line with no break would never be looked at.
        reason.finish();
        EXPECT_EQ(reason.line(), c.line) << c.label;
    }
}

TEST(WhisperReason, holdsLittleOfAHugeLineAndKeepsItsEnds)
{
    // "é" is two bytes and "OSError: " nine: every cut lands inside a character somewhere.
    WhisperReason reason;
    std::size_t mostHeld = 0;
    reason.take("ValueError: an earlier line\nOSError: ");
    // Each piece is 32767 × 2 + 1 = 65535 bytes. The odd length moves every piece boundary
    // relative to the two-byte characters.
    const std::string piece = [] {
        std::string s;
        for (int i = 0; i < 32767; ++i)
            s += "\u00e9";
        return s + "a";
    }();
    for (int i = 0; i < 256; ++i) { // 16 MB without a line break
        reason.take(piece);
        mostHeld = std::max(mostHeld, reason.heldBytes());
    }
    reason.take(" the reason\n");
    // Across 16 MB held in one line, at most 8 KiB is ever kept.
    EXPECT_LE(mostHeld, 8u << 10);
    const std::string line = reason.line();
    EXPECT_TRUE(text::isValidUtf8(line));
    // The shortened line is exactly readableLength characters long. It keeps its start and its
    // end, joined at a character boundary, so no U+FFFD appears.
    EXPECT_EQ(text::characterCount(line), WhisperReason::readableLength);
    EXPECT_TRUE(line.starts_with("OSError: \u00e9\u00e9")) << line;
    EXPECT_TRUE(line.ends_with("\u00e9a the reason")) << line;
    EXPECT_EQ(line.find("\uFFFD"), std::string::npos) << line;
    // Once the line has ended and been judged, nothing of it is held any longer.
    EXPECT_EQ(reason.heldBytes(), 0u);
}

} // namespace
} // namespace vl
