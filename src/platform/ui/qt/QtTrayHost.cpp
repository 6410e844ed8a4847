/*
 * Tells whether a tray host exists at the moment of the call, keeping no answer between calls. On
 * X it asks the server, over Qt's own connection, who owns the tray selection. Only a yes from
 * there is final: no owner, no X connection or another platform all lead on to Qt's own query.
 */
#include "platform/ui/qt/QtTrayHost.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::ui {

namespace {

template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// The screen DISPLAY names (":0.1" is screen 1), which Qt's connection was opened on.
int displayScreen() {
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // A display name that cannot be parsed counts as screen 0; host is then still null, which free
    // accepts.
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    return screen;
}

// Whether a client owns the screen's tray selection; false when the server never heard of it.
bool traySelectionOwned(xcb_connection_t* connection) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(displayScreen());
    // The 1 asks for the atom only if it exists, so the query does not create the name it looks
    // for.
    ReplyPtr<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    ReplyPtr<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace

bool QtTrayHost::present() {
#if QT_CONFIG(xcb)
    if (qGuiApp != nullptr) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            if (x11->connection() != nullptr && traySelectionOwned(x11->connection()))
                return true;
        }
    }
#endif
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace platform::ui
