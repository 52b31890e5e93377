#pragma once

// A window manager of the test's own on its X server. It maps what programs map and moves
// and sizes their windows as they ask, but holds every window to the size limits its
// hints carry (the least and the most it may be), as the desktop's window managers do:
// a window that asks for a size past its own limits keeps the size it has. It publishes
// the screen's free area (what panels would leave) and puts a window that names no place
// of its own at that area's top left corner; it draws no frames and leaves focus to the
// programs.

#include <QImage>
#include <QRect>

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace vl::test {

class HintedWindowManager {
public:
    // `freeArea`: the screen's free area it publishes.
    HintedWindowManager(const std::string& display, const QRect& freeArea) : freeArea_(freeArea)
    {
        c_ = xcb_connect(display.c_str(), nullptr);
        asked_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c_) || xcb_connection_has_error(asked_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        normalHints_ = atom("WM_NORMAL_HINTS");
        workArea_ = atom("_NET_WORKAREA");
        // Only one client may take over the mapping and configuring of the root's
        // windows: the window manager. Another one already there, and this one is none.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> refused(
            xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &mask)),
            &std::free);
        if (refused)
            return;
        managing_ = true;
        const std::uint32_t area[] = {static_cast<std::uint32_t>(freeArea_.x()), static_cast<std::uint32_t>(freeArea_.y()),
                                      static_cast<std::uint32_t>(freeArea_.width()),
                                      static_cast<std::uint32_t>(freeArea_.height())};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, workArea_, XCB_ATOM_CARDINAL, 32, 4, area);
        xcb_flush(c_);
        serving_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    ~HintedWindowManager()
    {
        if (serving_.joinable()) {
            serving_.request_stop();
            serving_.join();
        }
        if (managing_) {
            xcb_delete_property(c_, root_, workArea_);
            xcb_flush(c_);
        }
        xcb_disconnect(asked_);
        xcb_disconnect(c_);
    }
    HintedWindowManager(const HintedWindowManager&) = delete;
    HintedWindowManager& operator=(const HintedWindowManager&) = delete;

    bool managing() const { return managing_; }
    const QRect& freeArea() const { return freeArea_; }

    // Where a window is on the screen and how large, as the X server has it (not as the
    // program believes); empty when the server does not know the window.
    QRect placeOf(std::uint32_t window) const
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(asked_, xcb_get_geometry(asked_, window), nullptr), &std::free);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
            xcb_translate_coordinates_reply(asked_, xcb_translate_coordinates(asked_, window, root_, 0, 0), nullptr),
            &std::free);
        if (!geometry || !origin)
            return {};
        return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }

    // The window the X server sends the keys to.
    std::uint32_t inputFocus() const
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
            xcb_get_input_focus_reply(asked_, xcb_get_input_focus(asked_), nullptr), &std::free);
        return focus ? focus->focus : 0;
    }

    // What the screen shows, every window where the X server has it.
    QImage screenShot() const
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(asked_)).data;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> image(
            xcb_get_image_reply(asked_,
                                xcb_get_image(asked_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, screen->width_in_pixels,
                                              screen->height_in_pixels, ~0u),
                                nullptr),
            &std::free);
        if (!image || image->depth != 24)
            return {};
        return QImage(xcb_get_image_data(image.get()), screen->width_in_pixels, screen->height_in_pixels,
                      QImage::Format_RGB32)
            .copy();
    }

private:
    struct Limits {
        int minWidth = 1, minHeight = 1, maxWidth = 32767, maxHeight = 32767;
        bool placeGiven = false; // the program (or its user) named where the window goes
    };

    xcb_atom_t atom(const char* name) const
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The window's size limits from its WM_NORMAL_HINTS: flags, x, y, width, height,
    // least width and height, most width and height, …
    Limits limitsOf(xcb_window_t w) const
    {
        Limits limits;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, normalHints_, XCB_ATOM_ANY, 0, 18), nullptr),
            &std::free);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 9 * 4)
            return limits;
        const auto* v = static_cast<const std::int32_t*>(xcb_get_property_value(reply.get()));
        constexpr std::int32_t userPlace = 1, programPlace = 4, leastGiven = 16, mostGiven = 32;
        limits.placeGiven = (v[0] & (userPlace | programPlace)) != 0;
        if (v[0] & leastGiven) {
            limits.minWidth = std::max(1, v[5]);
            limits.minHeight = std::max(1, v[6]);
        }
        if (v[0] & mostGiven) {
            limits.maxWidth = std::max(limits.minWidth, v[7]);
            limits.maxHeight = std::max(limits.minHeight, v[8]);
        }
        return limits;
    }

    void serve(const std::stop_token& stop)
    {
        while (!stop.stop_requested()) {
            xcb_generic_event_t* event = xcb_poll_for_event(c_);
            if (!event) {
                if (xcb_connection_has_error(c_))
                    return;
                pollfd socket{xcb_get_file_descriptor(c_), POLLIN, 0};
                ::poll(&socket, 1, 20);
                continue;
            }
            const int type = event->response_type & 0x7F;
            if (type == XCB_MAP_REQUEST)
                map(reinterpret_cast<xcb_map_request_event_t*>(event)->window);
            else if (type == XCB_CONFIGURE_REQUEST)
                configure(*reinterpret_cast<xcb_configure_request_event_t*>(event));
            std::free(event);
        }
    }

    // A window comes up at its size, held to its limits, where it asks to be or else at
    // the free area's top left corner.
    void map(xcb_window_t w)
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr), &std::free);
        if (geometry) {
            const Limits limits = limitsOf(w);
            const bool placed = limits.placeGiven;
            const std::uint32_t values[] = {
                static_cast<std::uint32_t>(placed ? geometry->x : freeArea_.x()),
                static_cast<std::uint32_t>(placed ? geometry->y : freeArea_.y()),
                static_cast<std::uint32_t>(std::clamp<int>(geometry->width, limits.minWidth, limits.maxWidth)),
                static_cast<std::uint32_t>(std::clamp<int>(geometry->height, limits.minHeight, limits.maxHeight))};
            xcb_configure_window(c_, w,
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH
                                     | XCB_CONFIG_WINDOW_HEIGHT,
                                 values);
        }
        xcb_map_window(c_, w);
        xcb_flush(c_);
    }

    // Where and how large the program asks its window to be; a size past its limits is
    // refused, and the window keeps the one it has.
    void configure(const xcb_configure_request_event_t& request)
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> now(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, request.window), nullptr), &std::free);
        const Limits limits = limitsOf(request.window);
        const auto within = [](int size, int least, int most) { return size >= least && size <= most; };
        bool sizeFits = true;
        if ((request.value_mask & XCB_CONFIG_WINDOW_WIDTH) && !within(request.width, limits.minWidth, limits.maxWidth))
            sizeFits = false;
        if ((request.value_mask & XCB_CONFIG_WINDOW_HEIGHT) && !within(request.height, limits.minHeight, limits.maxHeight))
            sizeFits = false;
        std::uint16_t mask = 0;
        std::uint32_t values[7];
        int n = 0;
        const auto take = [&](std::uint16_t field, std::uint32_t value) {
            if (request.value_mask & field) {
                mask |= field;
                values[n++] = value;
            }
        };
        take(XCB_CONFIG_WINDOW_X, static_cast<std::uint32_t>(request.x));
        take(XCB_CONFIG_WINDOW_Y, static_cast<std::uint32_t>(request.y));
        if (sizeFits || !now) {
            take(XCB_CONFIG_WINDOW_WIDTH, request.width);
            take(XCB_CONFIG_WINDOW_HEIGHT, request.height);
        }
        take(XCB_CONFIG_WINDOW_BORDER_WIDTH, request.border_width);
        take(XCB_CONFIG_WINDOW_SIBLING, request.sibling);
        take(XCB_CONFIG_WINDOW_STACK_MODE, request.stack_mode);
        xcb_configure_window(c_, request.window, mask, values);
        tell(request.window);
    }

    // Tells the window where it now is, whether or not the request changed anything (a
    // refused one changes nothing, and the program would go on believing it was done).
    void tell(xcb_window_t w)
    {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr), &std::free);
        if (geometry) {
            xcb_configure_notify_event_t note{};
            note.response_type = XCB_CONFIGURE_NOTIFY;
            note.event = w;
            note.window = w;
            note.x = geometry->x;
            note.y = geometry->y;
            note.width = geometry->width;
            note.height = geometry->height;
            note.border_width = geometry->border_width;
            char event[32] = {};
            std::memcpy(event, &note, sizeof note);
            xcb_send_event(c_, 0, w, XCB_EVENT_MASK_STRUCTURE_NOTIFY, event);
        }
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;     // the window manager's own, read on its thread
    xcb_connection_t* asked_ = nullptr; // the test's questions about windows
    xcb_window_t root_ = 0;
    xcb_atom_t normalHints_ = XCB_ATOM_NONE;
    xcb_atom_t workArea_ = XCB_ATOM_NONE;
    const QRect freeArea_;
    bool managing_ = false;
    std::jthread serving_;
};

} // namespace vl::test
