#include "pipeline/X11Clipboard.h"

#include "model/Text.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace vl {

namespace {

using Clock = std::chrono::steady_clock;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

class Connection {
public:
    explicit Connection(const char* display) : c_(xcb_connect(display, &screen_)) {}
    ~Connection() { xcb_disconnect(c_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return c_; }
    bool broken() const { return xcb_connection_has_error(c_) != 0; }

    xcb_window_t root() const
    {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screen_ && it.rem > 0; ++i)
            xcb_screen_next(&it);
        return it.rem > 0 ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
    }

    xcb_atom_t atom(std::string_view name) const
    {
        const auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data());
        const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The next event `wanted` takes, or nothing once the deadline passes.
    Owned<xcb_generic_event_t> waitFor(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                       Clock::time_point deadline) const
    {
        for (;;) {
            while (xcb_generic_event_t* next = xcb_poll_for_event(c_)) {
                Owned<xcb_generic_event_t> event(next);
                if (wanted(*event))
                    return event;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (broken() || left <= 0)
                return nullptr;
            pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
            ::poll(&socket, 1, static_cast<int>(left));
        }
    }

    // `length` in 4-byte units from the start; `remove` deletes the property once
    // all of it has been read.
    Owned<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, bool remove,
                                             std::uint32_t length) const
    {
        const auto cookie =
            xcb_get_property(c_, remove ? 1 : 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, length);
        return Owned<xcb_get_property_reply_t>(xcb_get_property_reply(c_, cookie, nullptr));
    }

private:
    int screen_ = 0;
    xcb_connection_t* c_;
};

std::string_view valueOf(const xcb_get_property_reply_t& reply)
{
    return {static_cast<const char*>(xcb_get_property_value(&reply)),
            static_cast<std::size_t>(xcb_get_property_value_length(&reply))};
}

// 4-byte units that hold `bytes`.
std::uint32_t unitsFor(std::size_t bytes)
{
    return static_cast<std::uint32_t>((bytes + 3) / 4);
}

std::string latin1ToUtf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

ClipboardText refused(ClipboardText::Kind kind)
{
    return {kind, {}};
}

// The answers taken as text, and how their bytes are read.
struct TextTypes {
    xcb_atom_t utf8 = XCB_ATOM_NONE, plainUtf8 = XCB_ATOM_NONE, text = XCB_ATOM_NONE;

    bool holds(xcb_atom_t type) const
    {
        return type != XCB_ATOM_NONE
            && (type == utf8 || type == plainUtf8 || type == text || type == XCB_ATOM_STRING);
    }
    // STRING is Latin-1; TEXT may be either, so it is UTF-8 only when it reads as such.
    std::string toUtf8(xcb_atom_t type, std::string bytes) const
    {
        if (type == XCB_ATOM_STRING || (type == text && !text::isValidUtf8(bytes)))
            return latin1ToUtf8(bytes);
        return bytes;
    }
};

// The XFixes extension's note that a selection has a new owner (its SelectionNotify
// event), laid out as the protocol sends it.
struct SelectionOwnerNote {
    std::uint8_t responseType;
    std::uint8_t subtype; // 0: a new owner; 1, 2: the owner's window or program went
    std::uint16_t sequence;
    xcb_window_t window; // the window that asked to hear of it
    xcb_window_t owner;
    xcb_atom_t selection;
    xcb_timestamp_t timestamp;
    xcb_timestamp_t selectionTimestamp;
    std::uint8_t pad[8];
};
static_assert(sizeof(SelectionOwnerNote) == 32);

// Whether the owner of `selection` answers a question (which forms it offers) before
// `deadline` and still owns it then; if so, `note` is handed back to the window that
// heard of it first, marked as sent, so it passes the gate this time.
void answerBeforeAnnouncing(const SelectionOwnerNote& note, std::chrono::milliseconds patience)
{
    const auto deadline = Clock::now() + patience;
    const Connection x(nullptr);
    if (x.broken())
        return;
    xcb_connection_t* c = x.get();
    const xcb_atom_t targets = x.atom("TARGETS");
    const xcb_atom_t slot = x.atom("VL_CLIPBOARD_TARGETS");
    const xcb_window_t root = x.root();
    if (targets == XCB_ATOM_NONE || slot == XCB_ATOM_NONE || root == XCB_WINDOW_NONE)
        return;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(c, window, note.selection, targets, slot, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto answered = x.waitFor(
        [&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7F) != XCB_SELECTION_NOTIFY)
                return false;
            return reinterpret_cast<const xcb_selection_notify_event_t&>(e).requestor == window;
        },
        deadline);
    if (!answered)
        return;
    const Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, note.selection), nullptr));
    if (!owner || owner->owner != note.owner)
        return; // taken again meanwhile: that copy has a note of its own
    char event[32];
    std::memcpy(event, &note, sizeof event);
    xcb_send_event(c, 0, note.window, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(c);
}

// Holds back the XFixes notes of another program's new selection from Qt until that
// program has answered on a thread of its own.
class SelectionChangeGate final : public QAbstractNativeEventFilter {
public:
    SelectionChangeGate(std::uint8_t noteType, xcb_atom_t clipboard, std::chrono::milliseconds patience)
        : noteType_(noteType), clipboard_(clipboard), patience_(patience)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        // A note handed back carries the protocol's sent flag, so it passes.
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (event->response_type != noteType_)
            return false;
        SelectionOwnerNote note;
        std::memcpy(&note, event, sizeof note);
        // Losing an owner, or our own copy, tells Qt nothing it has to ask about.
        if (note.subtype != 0 || note.owner == XCB_WINDOW_NONE || note.owner == note.window
            || (note.selection != XCB_ATOM_PRIMARY && note.selection != clipboard_))
            return false;
        std::thread([note, patience = patience_] { answerBeforeAnnouncing(note, patience); }).detach();
        return true;
    }

private:
    std::uint8_t noteType_;
    xcb_atom_t clipboard_;
    std::chrono::milliseconds patience_;
};

} // namespace

ClipboardText readX11ClipboardText(std::size_t maxBytes, const char* display, std::chrono::milliseconds patience,
                                   ClipboardSelection selection)
{
    using Kind = ClipboardText::Kind;
    // One deadline for the whole answer: an owner that hands over a byte now and then
    // must not stretch it piece by piece. Bytes handed over in pieces push it back by
    // the time they take at the steady rate, so an owner busy handing over a copy
    // larger than the cap is not taken for one that does not answer.
    auto deadline = Clock::now() + patience;
    const Connection x(display);
    if (x.broken())
        return {};
    xcb_connection_t* c = x.get();
    const xcb_window_t root = x.root();
    const xcb_atom_t source = selection == ClipboardSelection::primary ? xcb_atom_t(XCB_ATOM_PRIMARY)
                                                                        : x.atom("CLIPBOARD");
    const xcb_atom_t incr = x.atom("INCR");
    const xcb_atom_t slot = x.atom("VL_CLIPBOARD_TEXT");
    TextTypes types;
    types.utf8 = x.atom("UTF8_STRING");
    types.plainUtf8 = x.atom("text/plain;charset=utf-8");
    types.text = x.atom("TEXT");
    if (root == XCB_WINDOW_NONE || source == XCB_ATOM_NONE || slot == XCB_ATOM_NONE)
        return {};
    {
        const auto cookie = xcb_get_selection_owner(c, source);
        const Owned<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(c, cookie, nullptr));
        if (!owner || owner->owner == XCB_WINDOW_NONE)
            return {};
    }

    // A window of our own for the owner to put the text on; it and its properties go
    // with the connection.
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

    for (const xcb_atom_t target : {types.utf8, xcb_atom_t(XCB_ATOM_STRING)}) {
        if (target == XCB_ATOM_NONE)
            continue;
        xcb_convert_selection(c, window, source, target, slot, XCB_CURRENT_TIME);
        xcb_flush(c);
        const auto answered = x.waitFor(
            [&](const xcb_generic_event_t& e) {
                if ((e.response_type & 0x7F) != XCB_SELECTION_NOTIFY)
                    return false;
                const auto& note = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
                return note.requestor == window && note.selection == source;
            },
            deadline);
        if (!answered)
            return refused(Kind::unanswered);
        if (reinterpret_cast<const xcb_selection_notify_event_t&>(*answered).property == XCB_ATOM_NONE)
            continue; // not offered in this form

        // Length 0: the type and the size, none of the bytes.
        const auto head = x.property(window, slot, false, 0);
        if (!head)
            return {};
        std::string text;
        xcb_atom_t type = head->type;
        if (head->type == incr && incr != XCB_ATOM_NONE) {
            // Sent in pieces. The owner may announce a lower bound of the whole; xclip
            // and xsel announce nothing, and only the pieces tell.
            const auto announced = x.property(window, slot, false, 1);
            if (!announced)
                return {};
            std::uint32_t bound = 0;
            if (valueOf(*announced).size() >= 4)
                std::memcpy(&bound, valueOf(*announced).data(), 4);
            if (bound > maxBytes)
                return refused(Kind::tooLarge); // no piece asked for, so none is sent
            // Deleting the announcement asks for the first piece, deleting each piece
            // for the next; an empty piece ends the text.
            xcb_delete_property(c, window, slot);
            xcb_flush(c);
            type = XCB_ATOM_NONE;
            for (;;) {
                const auto piece = x.waitFor(
                    [&](const xcb_generic_event_t& e) {
                        if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
                            return false;
                        const auto& note = reinterpret_cast<const xcb_property_notify_event_t&>(e);
                        return note.window == window && note.atom == slot && note.state == XCB_PROPERTY_NEW_VALUE;
                    },
                    deadline);
                if (!piece)
                    return refused(Kind::unanswered);
                const auto size = x.property(window, slot, false, 0);
                if (!size)
                    return {};
                if (size->type == XCB_ATOM_NONE)
                    continue; // gone again before we looked: wait for the piece itself
                if (size->bytes_after == 0) {
                    x.property(window, slot, true, 0); // the empty piece that ends the text
                    xcb_flush(c);
                    break;
                }
                if (!types.holds(size->type) || size->format != 8 || (type != XCB_ATOM_NONE && size->type != type))
                    return refused(Kind::notText);
                type = size->type;
                if (text.size() + size->bytes_after > maxBytes)
                    return refused(Kind::tooLarge);
                const auto bytes = x.property(window, slot, true, unitsFor(size->bytes_after));
                if (!bytes)
                    return {};
                xcb_flush(c);
                text.append(valueOf(*bytes));
                deadline += std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(static_cast<double>(valueOf(*bytes).size()) / kSteadyPieceRate));
            }
        } else {
            if (!types.holds(head->type) || head->format != 8)
                return refused(Kind::notText);
            if (head->bytes_after > maxBytes)
                return refused(Kind::tooLarge);
            const auto bytes = x.property(window, slot, true, unitsFor(head->bytes_after));
            if (!bytes)
                return {};
            text.assign(valueOf(*bytes));
        }
        text = types.toUtf8(type, std::move(text));
        if (text.size() > maxBytes)
            return refused(Kind::tooLarge);
        if (text.empty())
            return {};
        return {Kind::text, std::move(text)};
    }
    // An owner that offers no form of text holds something else (a picture, files).
    return refused(Kind::notText);
}

void holdBackX11SelectionChanges(std::chrono::milliseconds patience)
{
    static bool held = false;
    if (held || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    // Asked of the X server, which always answers at once.
    const char* name = "XFIXES";
    const Owned<xcb_query_extension_reply_t> xfixes(xcb_query_extension_reply(
        c, xcb_query_extension(c, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    if (!xfixes || !xfixes->present)
        return; // Qt hears of no other program's copy without it
    const char* clipboardName = "CLIPBOARD";
    const Owned<xcb_intern_atom_reply_t> clipboard(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(clipboardName)), clipboardName), nullptr));
    if (!clipboard)
        return;
    held = true;
    // It stays for the rest of the process, as Qt's clipboard does.
    static std::unique_ptr<SelectionChangeGate> gate;
    gate = std::make_unique<SelectionChangeGate>(xfixes->first_event, clipboard->atom, patience);
    QCoreApplication::instance()->installNativeEventFilter(gate.get());
}

} // namespace vl
