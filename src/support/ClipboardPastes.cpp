/*
 * Installs a clipboard reader for every editable text's paste while this object lives, and puts
 * back the replaced reader when it is destroyed. Each paste starts a reading through reads_,
 * reading the primary selection or the clipboard depending on the paste's source. The result
 * becomes one call of the paste's done callback. A problem is passed to tell unless done answered
 * dropped.
 */
#include "support/ClipboardPastes.h"

#include <QString>

#include <utility>

namespace vl::support {

ClipboardPastes::ClipboardPastes(Clipboard& clipboard, std::function<void(PasteProblem)> tell)
{
    // previous_ keeps the replaced reader for the destructor. The lambda holds clipboard by
    // reference, so the clipboard must outlive this object.
    previous_ = design::EditableTextAttached::setClipboardReader(
        [this, &clipboard, tell = std::move(tell)](std::size_t maxBytes, design::PasteSource source,
                                                   design::PasteDone done) {
            const ClipboardSelection selection =
                source == design::PasteSource::selection ? ClipboardSelection::primary : ClipboardSelection::clipboard;
            reads_.start(clipboard.textReader(maxBytes, selection),
                         [tell, done = std::move(done)](const ClipboardText& copied) {
                             using Kind = ClipboardText::Kind;
                             std::optional<PasteProblem> problem;
                             design::PasteFate fate = design::PasteFate::handled;
                             switch (copied.kind) {
                             case Kind::text:
                                 // Text and none return here, before the check below, so they
                                 // never report a problem.
                                 done(design::PastedText{QString::fromStdString(copied.text), false});
                                 return;
                             case Kind::tooLarge:
                                 // Passes empty text flagged as too large. The problem is reported
                                 // only when done answers refusedUnsaid, meaning the control said
                                 // nothing itself.
                                 fate = done(design::PastedText{{}, true});
                                 if (fate == design::PasteFate::refusedUnsaid)
                                     problem = PasteProblem::tooLarge;
                                 break;
                             case Kind::unanswered:
                                 // Unanswered and notText always set a problem, but it stays
                                 // unsaid if done answers dropped.
                                 fate = done(std::nullopt);
                                 problem = PasteProblem::unanswered;
                                 break;
                             case Kind::notText:
                                 fate = done(std::nullopt);
                                 problem = PasteProblem::notText;
                                 break;
                             case Kind::none: done(std::nullopt); return;
                             }
                             // A paste nobody wants any more goes without a word.
                             if (problem && fate != design::PasteFate::dropped && tell)
                                 tell(*problem);
                         });
        });
}

ClipboardPastes::~ClipboardPastes()
{
    design::EditableTextAttached::setClipboardReader(std::move(previous_));
}

} // namespace vl::support
