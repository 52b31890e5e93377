#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <functional>
#include <optional>

namespace vl::design {

// What a paste would bring into a control.
struct PastedText {
    QString text;
    bool tooLarge = false; // over the bytes asked for: none of it was fetched
};
// Where a paste comes from: the clipboard (the keyboard's paste), or on X11 the
// selection (the middle button's).
enum class PasteSource { clipboard, selection };
// What became of a paste once its text was read.
enum class PasteFate {
    handled,       // it went in, there was nothing to paste, or the control said why it did not
    refusedUnsaid, // too large for a control with no limit of its own and nothing there says so
    dropped,       // no longer wanted: a newer paste, or the control went, lost its focus or
                   // was given another value or project since; nothing is said
};
// Reads the clipboard's text, fetching none of it when it is over `maxBytes` of UTF-8,
// and hands it to `done` on the window's thread, later (the reading may wait on another
// program, so it never runs there) or at once; `done` is called once for every reading.
// A reading that brings nothing to paste hands over nothing; the reader says why where
// that needs saying and `done` did not drop the paste. For refusedUnsaid the reader
// tells the user the paste was too large.
using PasteDone = std::function<PasteFate(std::optional<PastedText>)>;
using ClipboardTextReader = std::function<void(std::size_t maxBytes, PasteSource source, PasteDone done)>;

// How a text control shows a stored value and hands back only what the user typed.
// Showing is not editing: a text area normalises what it is given (CR LF and CR
// become LF, U+2028 and U+2029 line breaks, a no-break space a plain one), so a
// field that compared its text with the value and wrote back the difference would
// rewrite data nobody touched. `edited` fires only for a change the control makes
// while it has the keyboard focus and is not being given the value.
//
//   TextArea {
//       EditableText.value: model.imagePrompt
//       EditableText.onEdited: text => model.imagePrompt = text
//   }
//
// The control's own `text` must not be bound: the value is what the field shows.
//
// Every control's paste (the keyboard's, and on X11 the middle button's) is read
// through the application's reader, which can learn another program's copy is too
// large without fetching it and reads it off the window's thread; Qt's clipboard would
// fetch it whole on the window's thread first, waiting on the other program. The text
// goes in once it has been read, where the selection (or the middle button) was, and
// only while the paste still stands: a control has one reading at a time (a paste asked
// for meanwhile replaces the one waiting, and is read once that reading ends), and a
// paste is dropped when the control has since lost its focus, been given another value
// or changed its text, or its window another project (dropPendingPastes).
// A control without `maximumBytes` takes a paste of up to kMaxPasteBytes; a larger one
// fires `refused` (or, with no handler for it, the reader says why).
//
// With `maximumBytes`, the control keeps within that many bytes of UTF-8: what would
// take it past them (a typed character, a paste from the clipboard or the selection,
// an input method's text) never reaches the control, and `refused` fires instead, so
// a clipboard of megabytes is never laid out; the control says why in its handler.
// Deleting is always let through. Typing and input methods in a control without a
// limit are left to the control.
class EditableTextAttached final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int maximumBytes READ maximumBytes WRITE setMaximumBytes NOTIFY maximumBytesChanged)

public:
    explicit EditableTextAttached(QObject* control);

    QString value() const { return value_; }
    // A new value is shown unless the control already holds exactly that text, so
    // the echo of the user's own edit leaves the cursor where it is. The same value
    // again shows nothing: the control may hold it normalised.
    void setValue(const QString& value);

    // 0: no limit.
    int maximumBytes() const { return maximumBytes_; }
    void setMaximumBytes(int bytes);
    // Whether the control stays within the limit with `incoming` in place of its
    // selection (`replacesSelection`) or added to it.
    bool fits(const QString& incoming, bool replacesSelection = true) const;

    // The reader every control's paste goes through; returns the one it replaces.
    // Empty: Qt's clipboard.
    static ClipboardTextReader setClipboardReader(ClipboardTextReader reader);
    // Every paste asked for until now goes nowhere (the window shows another project).
    static void dropPendingPastes();

signals:
    void valueChanged();
    void edited(const QString& text);
    void maximumBytesChanged();
    void refused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void controlTextChanged();
    void controlFocusChanged();

private:
    // A paste asked for, and what it went by.
    struct AskedPaste {
        PasteSource source;
        int position;    // where the middle button was; -1: in place of the selection
        quint64 changes; // changes_ when it was asked for
        quint64 era;     // the pastes' era when it was asked for
    };

    QString controlText() const;
    bool controlHasFocus() const;
    // Puts `text` in place of the control's selection, as its paste does, or at
    // `position` when it is not negative; false when the control cannot take it
    // (read-only, or no text control).
    bool pasteIntoControl(const QString& text, int position = -1);
    // Asks for a paste from the clipboard (or the selection): read now, or once the
    // reading under way ends.
    void startPaste(PasteSource source, int position);
    // Reads the clipboard for the paste asked for last.
    void readAsked();
    // The reading ended with `pasted`; the paste asked for last goes in if it still stands.
    PasteFate readingEnded(std::optional<PastedText> pasted);
    bool stands(const AskedPaste& paste) const;
    PasteFate finishPaste(const PastedText& pasted, int position);
    // Where in the control's text a point of it lies.
    int positionAt(QPointF point) const;

    QPointer<QObject> control_;
    QString value_;
    bool showing_ = false;
    bool pasting_ = false;
    int maximumBytes_ = 0;
    std::optional<AskedPaste> asked_; // the paste waiting for its text
    bool reading_ = false;            // a reading is under way
    bool readAgain_ = false;          // asked_ came after the reading under way began
    // Rises whenever a paste asked for before would no longer land where it was made:
    // a new value, a change of the text, a loss of focus.
    quint64 changes_ = 0;
};

class EditableText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("EditableText is an attached property of text controls.")
    QML_ATTACHED(vl::design::EditableTextAttached)

public:
    static EditableTextAttached* qmlAttachedProperties(QObject* control) { return new EditableTextAttached(control); }
};

} // namespace vl::design
