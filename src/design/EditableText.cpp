#include "design/EditableText.h"

#include "model/PasteLimit.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace vl::design {

namespace {

qsizetype utf8Bytes(const QString& text) { return text.toUtf8().size(); }

// The text a key press would insert; nothing for keys that delete, move or command.
QString typedText(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
        return QStringLiteral("\n");
    const QString text = key.text();
    if (!text.isEmpty() && (text.at(0).isPrint() || text.at(0) == QLatin1Char('\t')))
        return text;
    return {};
}

ClipboardTextReader& clipboardReader()
{
    static ClipboardTextReader reader;
    return reader;
}

// Rises when every paste asked for until then is to go nowhere.
quint64& pasteEra()
{
    static quint64 era = 0;
    return era;
}

void readPastedText(std::size_t maxBytes, PasteSource source, PasteDone done)
{
    if (const ClipboardTextReader& reader = clipboardReader()) {
        reader(maxBytes, source, std::move(done));
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (source == PasteSource::selection && !clipboard->supportsSelection()) {
        done(std::nullopt);
        return;
    }
    QString text = clipboard->text(source == PasteSource::selection ? QClipboard::Selection : QClipboard::Clipboard);
    if (static_cast<std::size_t>(utf8Bytes(text)) > maxBytes)
        done(PastedText{{}, true});
    else
        done(PastedText{std::move(text), false});
}

// Connects the control's signal to one of our slots, when the control has it.
void follow(QObject* control, const char* signal, QObject* receiver, const char* slot)
{
    const int from = control->metaObject()->indexOfSignal(signal);
    const int to = receiver->metaObject()->indexOfMethod(slot);
    if (from >= 0 && to >= 0)
        QObject::connect(control, control->metaObject()->method(from), receiver, receiver->metaObject()->method(to));
}

} // namespace

ClipboardTextReader EditableTextAttached::setClipboardReader(ClipboardTextReader reader)
{
    return std::exchange(clipboardReader(), std::move(reader));
}

void EditableTextAttached::dropPendingPastes()
{
    ++pasteEra();
}

EditableTextAttached::EditableTextAttached(QObject* control)
    : QObject(control), control_(control)
{
    if (!control)
        return;
    // TextInput, TextEdit and the controls built on them all announce `textChanged`;
    // every item announces a change of its focus.
    follow(control, "textChanged()", this, "controlTextChanged()");
    follow(control, "activeFocusChanged(bool)", this, "controlFocusChanged()");
    // Every control's paste is looked at; a limited control's typing too.
    control->installEventFilter(this);
}

QString EditableTextAttached::controlText() const
{
    return control_ ? control_->property("text").toString() : QString();
}

bool EditableTextAttached::controlHasFocus() const
{
    return control_ && control_->property("activeFocus").toBool();
}

void EditableTextAttached::setValue(const QString& value)
{
    if (value == value_)
        return;
    value_ = value;
    ++changes_;
    if (control_ && controlText() != value_) {
        showing_ = true;
        control_->setProperty("text", value_);
        // A one-line field puts its cursor after a new text and scrolls to it, so a text
        // longer than the field would show its end with its start cut off. A value shown
        // reads from its start; the cursor of a field the user is in stays theirs.
        if (!controlHasFocus() && control_->metaObject()->indexOfProperty("cursorPosition") >= 0)
            control_->setProperty("cursorPosition", 0);
        showing_ = false;
    }
    emit valueChanged();
}

void EditableTextAttached::controlTextChanged()
{
    ++changes_;
    // Only the user changes a focused control's text (or a paste they asked for lands
    // in it); everything else (showing the value, the control settling its document as
    // it completes) is not an edit.
    if (showing_ || (!controlHasFocus() && !pasting_))
        return;
    emit edited(controlText());
}

void EditableTextAttached::controlFocusChanged()
{
    if (controlHasFocus())
        return;
    ++changes_;
    // A one-line field keeps its caret in view, so a text typed past its width would
    // go on showing its end, start cut off, once the user moved on. Left, it reads from
    // its start again, as a value shown does. Not when the focus went with the window
    // (another program, a sheet): back there, the user's caret is where they left it.
    const auto* item = qobject_cast<const QQuickItem*>(control_.data());
    if (item && item->inherits("QQuickTextInput") && item->window() && item->window()->isActive())
        control_->setProperty("cursorPosition", 0);
}

void EditableTextAttached::setMaximumBytes(int bytes)
{
    if (bytes == maximumBytes_)
        return;
    maximumBytes_ = bytes;
    emit maximumBytesChanged();
}

bool EditableTextAttached::fits(const QString& incoming, bool replacesSelection) const
{
    if (maximumBytes_ <= 0 || !control_ || incoming.isEmpty())
        return true;
    // Cheap before exact: the UTF-8 of a text is at most three bytes per UTF-16 unit.
    const QString current = control_->property("text").toString();
    if (3 * (current.size() + incoming.size()) <= maximumBytes_)
        return true;
    if (incoming.size() > maximumBytes_)
        return false; // every UTF-16 unit is at least one byte
    const QString selected = replacesSelection ? control_->property("selectedText").toString() : QString();
    return utf8Bytes(current) - utf8Bytes(selected) + utf8Bytes(incoming) <= maximumBytes_;
}

bool EditableTextAttached::pasteIntoControl(const QString& text, int position)
{
    if (control_->property("readOnly").toBool())
        return false;
    int start = control_->property("selectionStart").toInt();
    int end = control_->property("selectionEnd").toInt();
    if (position >= 0)
        start = end = std::min(position, static_cast<int>(control_->property("length").toInt()));
    // A multi-line control's document takes the paste as one edit, so one undo takes it
    // back whole, as after the control's own paste (its remove and insert are two).
    if (auto* document = qobject_cast<QQuickTextDocument*>(control_->property("textDocument").value<QObject*>());
        document && document->textDocument()) {
        QTextCursor cursor(document->textDocument());
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.beginEditBlock();
        cursor.insertText(text);
        cursor.endEditBlock();
        if (position < 0)
            control_->setProperty("cursorPosition", cursor.position());
        return true;
    }
    if (end > start && position < 0
        && !QMetaObject::invokeMethod(control_, "remove", Q_ARG(int, start), Q_ARG(int, end)))
        return false;
    return text.isEmpty() || QMetaObject::invokeMethod(control_, "insert", Q_ARG(int, start), Q_ARG(QString, text));
}

int EditableTextAttached::positionAt(QPointF point) const
{
    // TextEdit says where a point lies; TextInput (whose positionAt is for QML only)
    // answers the input method's question of the cursor's place at a point.
    const QMetaObject* meta = control_->metaObject();
    int position = -1;
    if (meta->indexOfMethod("positionAt(qreal,qreal)") >= 0
        && QMetaObject::invokeMethod(control_, "positionAt", Q_RETURN_ARG(int, position), Q_ARG(qreal, point.x()),
                                     Q_ARG(qreal, point.y())))
        return position;
    QVariant atPoint;
    if (!point.isNull() && meta->indexOfMethod("inputMethodQuery(Qt::InputMethodQuery,QVariant)") >= 0
        && QMetaObject::invokeMethod(control_, "inputMethodQuery", Q_RETURN_ARG(QVariant, atPoint),
                                     Q_ARG(Qt::InputMethodQuery, Qt::ImCursorPosition), Q_ARG(QVariant, point))
        && atPoint.canConvert<int>())
        return atPoint.toInt();
    return control_->property("cursorPosition").toInt();
}

void EditableTextAttached::startPaste(PasteSource source, int position)
{
    asked_ = AskedPaste{source, position, changes_, pasteEra()};
    // One reading at a time: a program that keeps it waiting is not asked again and
    // again. The paste asked for last is read once the reading under way ends.
    if (reading_) {
        readAgain_ = true;
        return;
    }
    readAsked();
}

void EditableTextAttached::readAsked()
{
    reading_ = true;
    readAgain_ = false;
    const std::size_t maxBytes = maximumBytes_ > 0 ? static_cast<std::size_t>(maximumBytes_) : kMaxPasteBytes;
    readPastedText(maxBytes, asked_->source,
                   [self = QPointer<EditableTextAttached>(this)](std::optional<PastedText> pasted) {
                       return self ? self->readingEnded(std::move(pasted)) : PasteFate::dropped;
                   });
}

bool EditableTextAttached::stands(const AskedPaste& paste) const
{
    return control_ && paste.changes == changes_ && paste.era == pasteEra();
}

PasteFate EditableTextAttached::readingEnded(std::optional<PastedText> pasted)
{
    reading_ = false;
    if (readAgain_) {
        // What was read may be older than the copy the newer paste was asked for.
        if (asked_ && stands(*asked_))
            readAsked();
        else
            asked_.reset();
        return PasteFate::dropped;
    }
    const std::optional<AskedPaste> paste = std::exchange(asked_, std::nullopt);
    if (!paste || !stands(*paste))
        return PasteFate::dropped;
    if (!pasted)
        return PasteFate::handled;
    return finishPaste(*pasted, paste->position);
}

PasteFate EditableTextAttached::finishPaste(const PastedText& pasted, int position)
{
    if (pasted.tooLarge || !fits(pasted.text, position < 0)) {
        emit refused();
        // A limited control says why in its handler; one without a limit may have none.
        return maximumBytes_ <= 0 && !isSignalConnected(QMetaMethod::fromSignal(&EditableTextAttached::refused))
            ? PasteFate::refusedUnsaid
            : PasteFate::handled;
    }
    pasting_ = true;
    pasteIntoControl(pasted.text, position);
    pasting_ = false;
    return PasteFate::handled;
}

bool EditableTextAttached::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != control_)
        return false;
    const bool limited = maximumBytes_ > 0;
    QString incoming;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Paste)) {
            if (!limited)
                return false;
            incoming = typedText(*key);
            break;
        }
        // Read off the window's thread and put in place once read, as the control's
        // own paste would; a paste larger than the whole limit is not even fetched.
        if (control_->property("readOnly").toBool())
            return false;
        event->accept();
        startPaste(PasteSource::clipboard, -1);
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        // On X11 the middle button pastes the selection where it is released; its press
        // is taken here too, so the release comes here and not to the control.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection()
            || control_->property("readOnly").toBool())
            return false;
        event->accept();
        if (event->type() == QEvent::MouseButtonRelease)
            startPaste(PasteSource::selection, positionAt(mouse->position()));
        return true;
    }
    case QEvent::InputMethod:
        if (!limited)
            return false;
        incoming = static_cast<QInputMethodEvent*>(event)->commitString();
        break;
    default:
        return false;
    }
    if (fits(incoming))
        return false;
    event->accept();
    emit refused();
    return true;
}

} // namespace vl::design
