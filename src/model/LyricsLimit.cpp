#include "model/LyricsLimit.h"

#include "model/Text.h"

namespace vl {

std::size_t keptLyricsBytes(std::string_view lyrics)
{
    if (lyrics.size() <= kMaxLyricsBytes)
        return lyrics.size();
    std::size_t cut = text::prefixWithinBytes(lyrics, kMaxLyricsBytes).size();
    // The line break itself goes too: the kept text ends with its last whole line.
    if (const auto lineEnd = lyrics.rfind('\n', cut); lineEnd != std::string_view::npos && lineEnd > 0)
        cut = lineEnd;
    return cut;
}

bool capLyrics(std::string& lyrics)
{
    const std::size_t kept = keptLyricsBytes(lyrics);
    if (kept == lyrics.size())
        return false;
    lyrics.resize(kept);
    return true;
}

} // namespace vl
