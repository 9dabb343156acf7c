/*
 * Raises or withdraws an attention request on an X11 window in two ways: the urgency flag in the
 * window's own WM_HINTS, and a _NET_WM_STATE message addressed to the window manager. Without XCB
 * in the build, or on another Qt platform plugin, the call has no effect. Both requests go over
 * Qt's own connection, and the closing flush sends what is still queued there.
 */
#include "support/forms/Urgency.h"

#include <QGuiApplication>
#include <QWidget>

#ifdef PLOVERIX_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#endif

namespace forms::qt {

#ifdef PLOVERIX_HAVE_XCB
namespace {

// Waits for the server's answer. The zero argument makes the server create an unknown name, so
// XCB_ATOM_NONE means that the request failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// WM_HINTS' urgency flag (ICCCM): keeps the other hints the window already has.
void setUrgencyHint(xcb_connection_t* c, xcb_window_t w, bool on) {
    constexpr uint32_t kUrgencyHint = 1u << 8;
    // Stays zero where the window has no such property or a shorter one. The request counts 9
    // units of 32 bits, the value length counts bytes (36 at most).
    uint32_t hints[9] = {};
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    if (r) {
        const int len = xcb_get_property_value_length(r);
        if (len > 0) std::memcpy(hints, xcb_get_property_value(r), std::min<size_t>(sizeof hints, size_t(len)));
        std::free(r);
    }
    // Flags of 3, for instance, become 0x103 when on and 3 again when off.
    hints[0] = on ? (hints[0] | kUrgencyHint) : (hints[0] & ~kUrgencyHint);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
}

// _NET_WM_STATE_DEMANDS_ATTENTION (EWMH): asked of the window manager through the root.
void setDemandsAttention(xcb_connection_t* c, xcb_window_t w, bool on) {
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t attention = atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION");
    if (state == XCB_ATOM_NONE || attention == XCB_ATOM_NONE) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return;
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = state;
    e.data.data32[0] = on ? 1 : 0;  // add / remove
    e.data.data32[1] = attention;
    e.data.data32[3] = 1;  // a normal application asks
    // A window manager selects these masks on the root window, which is how the message reaches
    // it.
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&e));
}

}  // namespace
#endif

void setWindowUrgency(QWidget& window, bool on) {
#ifdef PLOVERIX_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto w = static_cast<xcb_window_t>(window.winId());
    setUrgencyHint(c, w, on);
    setDemandsAttention(c, w, on);
    xcb_flush(c);
#else
    (void)window;
    (void)on;
#endif
}

}  // namespace forms::qt
