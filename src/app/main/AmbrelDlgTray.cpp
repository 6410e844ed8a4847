/*
 * Turns the main window's messages into actions: tray icon events, menu commands and results
 * posted by other threads. A click refills the tray menu, tracks it and sends the chosen command
 * down one of two paths, one for fixed items and one for dynamic items that carry a tag. Loads and
 * unloads chosen from dynamic items are queued as jobs for the session, and outcomes come back
 * here as further messages. The status and favorites windows are built on first use and then kept.
 */
#include "app/about/AboutDlg.h"
#include "app/api/DesktopApplication.h"
#include "app/api/WindowMessage.h"
#include "app/favorites/DlgBookmark.h"
#include "app/main/AmbrelDlg.h"
#include "app/main/DnsResultReceiver.h"
#include "app/main/MainSession.h"
#include "app/main/SettingsNotices.h"
#include "app/main/TrayMenuFiller.h"
#include "app/status/DlgStatus.h"
#include "app/tray/SimpleTray.h"
#include "base/log/Logger.h"
#include "platform/ui/WindowSystem.h"
#include "session/stores/RecentHistoryHandler.h"

using namespace platform::ui;

// onMessage switches on the dialog's own constant. If the two numbers drifted apart, the message
// would fall to the default branch and the unload job would not be queued.
static_assert(AmbrelDlg::kDriverLost == window_message::kDriverLost, "the session posts this number");

intptr_t AmbrelDlg::onMessage(Message& received) {
    switch (received.message) {
    case kTrayNotify:
        OnTrayNotify(received.wParam, received.lParam);
        return 0;
    case kEndSession:
        if (received.wParam != 0)
            DestroyWindow();
        return 0;
    case kRestrictPreferences:
        return OnMessageRestrictPreferences(received.wParam);
    case DnsResultReceiver::kMessage:
        return OnMessageRestartDNSCacheServiceResult(received);
    case kDriverLost:
        queue([](MainSession& shared) { shared.client().unloadDriverConfigurations(); });
        return 0;
    case kSessionJobDone:
        ++jobsDone;
        return 0;
    case SettingsNotices::kPreferencesReceived:
    case SettingsNotices::kLastSyncTimeChanged:
    case SettingsNotices::kFavoritesChanged:
        onSettingsNotice(received);
        return 0;
    case MainSession::kDefaultConnectionChanged:
        // The label follows the posted state, not the click. A failed connect posts nothing, so
        // the item still reads "Connect".
        menu.setLabel(TrayMenu::kConnect, received.wParam != 0 ? "Disconnect" : "Connect");
        return 0;
    default:
        // This number is known only at run time, so it cannot be a case label. Zero means that
        // there is none, and without the first test a message numbered 0 would match.
        if (taskbarCreated != 0 && received.message == taskbarCreated)
            OnTaskbarCreated();
        return 0;
    }
}

void AmbrelDlg::OnTaskbarCreated() {
    if (services.tray == nullptr)
        return;
    // A removed icon stays away.
    if (!services.tray->isShown())
        return;
    // isShown has just said that the tray object still counts its icon as present, so it is taken
    // out before it is added to the new taskbar.
    services.tray->remove();
    services.tray->add(windowId());
}

void AmbrelDlg::OnTrayNotify(uintptr_t /*iconId*/, intptr_t mouseMessage) {
    if (closingFlag)
        return;
    // Comes before the switch, so the status is refreshed also for events that the switch ignores.
    if (session)
        session->client().updateStatus();
    switch (mouseMessage) {
    case message::kLeftButtonDown:
        lastMouseMessage = mouseMessage;
        return;
    case message::kLeftButtonDoubleClick:
        showStatusWindow(true);
        lastMouseMessage = mouseMessage;
        return;
    case message::kContextMenu:
    case kKeySelect:
        openMenu(mouseMessage);
        return;
    case message::kLeftButtonUp:
        // Only an up that directly follows a down opens the menu. A double click arrives as down,
        // up, double click, up: the first up opens the menu, the last one finds the double click
        // in lastMouseMessage and does nothing.
        if (lastMouseMessage == message::kLeftButtonDown)
            openMenu(mouseMessage);
        return;
    default:
        return;
    }
}

// The menu runs in a nested loop; a tray event that comes meanwhile opens no second one.
void AmbrelDlg::openMenu(intptr_t mouseMessage) {
    // Stored even when a menu is already open, so a stray button-up later does not pair with an
    // old button-down.
    lastMouseMessage = mouseMessage;
    if (menuOpen)
        return;
    menuOpen = true;
    // The fill must come before toPopupMenu, which builds the popup from the menu's present items.
    OnInitMenuPopup();
    const uint32_t command = menu.toPopupMenu().track(windowSystem(), windowId());
    // Cleared before the command runs, because a command may itself stay in a modal loop. With the
    // About box open the tray menu can still be opened.
    menuOpen = false;
    onMenuCommand(command);
}

void AmbrelDlg::OnInitMenuPopup() {
    TrayMenuContent content;
    content.restricted = restricted;
    // In this mode the stores and the session are not asked and the lists stay empty; the filler
    // gets the same flag.
    if (!flags.vpnMode) {
        content.history = services.history->load();
        content.favorites = services.favorites->load();
        if (session)
            content.configurations = session->client().listConfigurations();
    }
    TrayMenuFiller filler(flags.vpnMode, loadString(TrayMenuFiller::kTextNone),
                          loadString(TrayMenuFiller::kTextClearHistory));
    filler.fill(menu, content);
}

void AmbrelDlg::onMenuCommand(uint32_t command) {
    // Nonzero marks an id from one of the filler's dynamic ranges. Those are resolved through the
    // item's tag, and an item without a tag does nothing.
    const uint32_t first = TrayMenuFiller::rangeOf(command);
    if (first != 0) {
        const TrayMenuItem* item = menu.findCommand(command);
        if (item != nullptr && item->tag)
            onDynamicCommand(first, *item->tag);
        return;
    }
    switch (command) {
    case TrayMenu::kConnect:
        toggleDefaultConnection();
        return;
    case TrayMenu::kExit:
        // Posted rather than closed directly, so the close is handled from the message loop after
        // this menu handling has returned.
        windowSystem().post(windowId(), message::kClose);
        return;
    case TrayMenu::kStatus:
        showStatusWindow(false);
        return;
    case TrayMenu::kManageFavorites:
        showFavoritesWindow();
        return;
    case TrayMenu::kAbout:
        showAbout();
        return;
    case TrayMenu::kPreferences:
        showPreferences();
        return;
    default:
        // Help does nothing.
        return;
    }
}

// The tag is a copy: the lists it came from may have changed since the menu was filled.
void AmbrelDlg::onDynamicCommand(uint32_t /*first*/, const MenuItemTag& tag) {
    switch (tag.kind) {
    case MenuItemTag::Kind::CloseTunnels:
        // Handle 0 stands for no loaded configuration. The job takes the bare number, not the tag.
        if (tag.configuration.handle != 0)
            queue([handle = tag.configuration.handle](MainSession& work) { work.unload(handle); });
        return;
    case MenuItemTag::Kind::History:
    case MenuItemTag::Kind::Favorite:
        // The entry is copied into the job, since the tag belongs to a menu item that a later fill
        // may replace before the job runs.
        queue([entry = tag.bookmark](MainSession& work) { work.loadBookmark(entry); });
        return;
    case MenuItemTag::Kind::ClearHistory:
        queue([](MainSession& work) { work.clearHistory(); });
        return;
    case MenuItemTag::Kind::AddFavorite: {
        Bookmark entry = tag.bookmark;
        if (tag.source == MenuItemTag::Source::Configuration) {
            // Starts from an empty bookmark, so nothing left in the tag's own bookmark mixes with
            // the configuration's values.
            entry = Bookmark();
            entry.displayName = tag.configuration.displayName;
            entry.server = tag.configuration.host;
            entry.port = tag.configuration.port;
            entry.conf = tag.configuration.name;
        }
        // Without a server there is nothing to store, and the favorites window is not even opened.
        if (!entry.server.empty())
            showFavoritesWindow().addFavorite(entry);
        return;
    }
    }
}

void AmbrelDlg::showStatusWindow(bool toggle) {
    if (!status)
        status = std::make_unique<DlgStatus>(windowSystem(), this, windowId());
    const bool shown = status->isOpen() && status->isVisible();
    // Hides only when toggling a window that is visible. A double click on the icon with the
    // window showing gives !(true && true), so it hides; the menu's status item passes false and
    // so shows it in either case.
    status->showStatus(!(toggle && shown));
}

// The item stays greyed while the box is open, so a second box cannot be asked for.
void AmbrelDlg::showAbout() {
    TrayMenuItem* item = menu.findCommand(TrayMenu::kAbout);
    if (item != nullptr)
        TrayMenu::setDisabled(*item, true);
    AboutDlg(windowSystem(), windowId()).DoModal();
    // Looked up again instead of reusing the pointer: the tray menu may have been refilled while
    // the box was open, which can replace its items.
    if ((item = menu.findCommand(TrayMenu::kAbout)) != nullptr)
        TrayMenu::setDisabled(*item, false);
}

DlgBookmark& AmbrelDlg::showFavoritesWindow() {
    if (!favoritesDialog)
        favoritesDialog = std::make_unique<DlgBookmark>(
            windowSystem(), *services.favorites, [this] { syncClientSettingsForAuto(); }, windowId());
    // The dialog object outlives its window, so a closed window is created anew on the same
    // object.
    if (!favoritesDialog->isOpen())
        favoritesDialog->create();
    favoritesDialog->showWindow(true);
    return *favoritesDialog;
}

intptr_t AmbrelDlg::OnMessageRestrictPreferences(uintptr_t wParam) {
    restricted = wParam == 1;
    // Greys the items at once; the stored flag also goes into the next fill through
    // OnInitMenuPopup.
    setRestrictedItems(restricted);
    return 0;
}

void AmbrelDlg::setRestrictedItems(bool grey) {
    if (TrayMenuItem* preferences = menu.findCommand(TrayMenu::kPreferences))
        TrayMenu::setDisabled(*preferences, grey);
    // This entry is reached by its position and not by a command id, so the size is checked before
    // indexing.
    if (menu.items().size() > TrayMenu::kFavoritesPosition)
        TrayMenu::setDisabled(menu.items()[TrayMenu::kFavoritesPosition], grey);
}

intptr_t AmbrelDlg::OnMessageRestartDNSCacheServiceResult(Message& received) {
    // The cast gives null both for a missing payload and for one of another type, so a foreign
    // message with this number is ignored.
    auto* payload = dynamic_cast<DnsResultReceiver::Payload*>(received.payload.get());
    if (payload == nullptr || !payload->result)
        return 0;
    const RestartDNSCacheServiceResult& result = *payload->result;
    LOG_DEBUG("Restart DNS Cache service %s, elapsed: %us", result.success ? "success" : "failed",
              static_cast<unsigned>(result.endTime - result.startTime));
    if (!result.success)
        LOG_ERROR("%s", result.errorText.c_str());
    // Frees the record that result refers to, so it must stay after the last use of result.
    received.payload.reset();
    return 0;
}
