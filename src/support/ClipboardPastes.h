#pragma once

#include "design/EditableText.h"
#include "pipeline/Clipboard.h"
#include "pipeline/ClipboardReads.h"

#include <functional>

namespace vl::support {

// Why a paste did not go in, for the program to tell the user.
enum class PasteProblem {
    tooLarge,   // over what the control takes, and the control does not say so itself
    unanswered, // the program holding the clipboard did not hand it over in time
    notText,    // what it handed over is not text
};

// Every text control's paste in a program (the keyboard's, and on X11 the middle
// button's), for as long as this lives: the clipboard's text is read on a thread of its
// own (ClipboardReads), at most what the control takes, with the clipboard's one
// deadline for the program holding it, and goes in on the window's thread once read.
// Nothing waits for a reading: when this goes (the program is leaving), what the
// readings under way find lands nowhere. `tell` says why a paste that still stands did
// not go in; without it nothing is said.
class ClipboardPastes {
public:
    explicit ClipboardPastes(Clipboard& clipboard, std::function<void(PasteProblem)> tell = {});
    // Puts back the reader this one replaced.
    ~ClipboardPastes();
    ClipboardPastes(const ClipboardPastes&) = delete;
    ClipboardPastes& operator=(const ClipboardPastes&) = delete;

    // Tests: readings whose text has not reached its control yet.
    int readsUnderWay() const { return reads_.underWay(); }

private:
    ClipboardReads reads_;
    design::ClipboardTextReader previous_;
};

} // namespace vl::support
