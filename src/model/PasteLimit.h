#pragma once

#include <cstddef>

namespace vl {

// The most a paste brings into a text field that has no limit of its own (a title, a
// prompt, a note), in bytes of UTF-8. Ten times the lyrics, the longest text a project
// holds, and far beyond any title or prompt; low enough that the field lays the text
// out on the window's thread without a stall and the project's autosave stays small.
// A larger copy is refused by its size, never fetched.
inline constexpr std::size_t kMaxPasteBytes = 1'000'000;

} // namespace vl
