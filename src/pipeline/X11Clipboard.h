#pragma once

#include "pipeline/Clipboard.h"

#include <chrono>
#include <cstddef>

namespace vl {

// The slowest an owner handing over its text in pieces is taken to be answering, in
// bytes a second.
inline constexpr double kSteadyPieceRate = 256.0 * 1024;

// Reads the text of an X11 selection (the CLIPBOARD, or PRIMARY) through a connection
// of its own, so it may run on any thread. The owner's answer is measured before its
// bytes are fetched: a text over `maxBytes` is tooLarge with nothing of it read, and
// one sent in pieces (INCR) is refused by its announced size before the first piece
// is asked for, or as soon as the pieces pass the cap. Only text is taken
// (UTF8_STRING, text/plain;charset=utf-8, STRING as Latin-1, TEXT); any other answer
// is notText. The owner has `patience` for the whole of its answer, however it is
// handed over, and each byte it hands over in pieces earns it the time that byte takes
// at kSteadyPieceRate; past that the reading is unanswered. A copy far over the cap
// handed over steadily is so refused by its size even while this side is slow to take
// each piece, and one that drips is unanswered about when its patience ends; the whole
// takes at most patience + maxBytes / kSteadyPieceRate. Nothing (Kind::none) without
// an X server, an owner or a text. `display` names the X server; nullptr takes $DISPLAY.
ClipboardText readX11ClipboardText(std::size_t maxBytes, const char* display = nullptr,
                                   std::chrono::milliseconds patience = std::chrono::seconds(5),
                                   ClipboardSelection selection = ClipboardSelection::clipboard);

// Qt's X11 clipboard asks a new owner of the clipboard or the selection what it holds
// as soon as it takes them (every text field wants to know whether it could paste),
// on the window's thread, waiting up to five seconds per question; a program that
// takes the clipboard and never answers would freeze the window. From this call on,
// the application hears of another program's new copy only once that program has
// answered a question on a thread of its own within `patience`; one that does not
// answer is never announced, so nothing in the window asks it. Once per process, on
// the xcb platform only; elsewhere it does nothing.
void holdBackX11SelectionChanges(std::chrono::milliseconds patience);

} // namespace vl
