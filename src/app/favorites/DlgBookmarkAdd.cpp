/*
 * Collects and checks the fields of one favorite, to add a new one or to edit an existing one.
 * Opening fills the controls from the edited favorite or, failing that, from a proposal. OK reads
 * them back into entry, and the dialog ends only when both problems() and nameTaken() find nothing
 * wrong. It only queries the store for names; DlgBookmark does the storing afterwards.
 */
#include "app/favorites/DlgBookmarkAdd.h"

#include "app/dialogs/DlgAlert.h"
#include "app/favorites/FavoriteServerText.h"
#include "base/text/StringUtilities.h"
#include "session/stores/BookmarkHandler.h"

using namespace platform::ui;

namespace {

constexpr uint32_t kEditTitle = 48077;
constexpr uint32_t kNameTaken = 48151;
constexpr uint32_t kEmptyName = 48154;
constexpr uint32_t kMissingServer = 48155;
constexpr uint32_t kInvalidPort = 48156;
constexpr uint32_t kMissingConfiguration = 48157;

ControlTemplate label(const char* text, int y) {
    return {ControlKind::Static, IDC_STATIC, text, {7, y + 2, 60, 8}, 0};
}

ControlTemplate edit(int id, int y) {
    return {ControlKind::Edit, id, "", {70, y, 150, 12}, 0};
}

DialogTemplate addTemplate() {
    return {
        DlgBookmarkAdd::kTemplateId,
        "Add Favorite",
        228,
        100,
        false,
        {
            label("Display name:", 7),
            edit(DlgBookmarkAdd::kDisplayName, 7),
            label("Server:", 23),
            edit(DlgBookmarkAdd::kServer, 23),
            label("Configuration:", 39),
            edit(DlgBookmarkAdd::kConfiguration, 39),
            {ControlKind::CheckBox, DlgBookmarkAdd::kLoadOnStartup, "Load on startup", {70, 56, 150, 10}, 0},
            {ControlKind::Button, IDOK, "Add", {116, 79, 50, 14}, style::kDefaultButton},
            {ControlKind::Button, IDCANCEL, "Cancel", {171, 79, 50, 14}, 0},
        }};
}

} // namespace

// Only the pointer to the edited favorite is kept, so that object must outlive the dialog; null
// means a new favorite.
DlgBookmarkAdd::DlgBookmarkAdd(WindowSystem& system, BookmarkHandler& favorites, const Bookmark* edit,
                               WindowId parent)
    : Dialog(system, addTemplate(), parent), favorites(favorites), edited(edit) {}

void DlgBookmarkAdd::onInitDialog() {
    // An edited favorite takes precedence over a proposal, and only editing changes the title and
    // the button text.
    if (edited != nullptr) {
        setTitle(loadString(kEditTitle));
        setText(IDOK, "OK");
        fill(*edited);
    } else if (proposed) {
        fill(*proposed);
    }
}

void DlgBookmarkAdd::fill(const Bookmark& from) {
    setText(kDisplayName, from.displayName);
    // Server and port share one edit, written by serverText() here and taken apart by
    // parseServerText() in onOK(), so the two formats must stay matched.
    setText(kServer, favorites::serverText(from.server, from.port));
    setText(kConfiguration, from.conf);
    setChecked(kLoadOnStartup, from.autostart);
}

// Gathers every complaint so that the user sees them in one alert; an empty result means the entry
// is complete. Port 0 counts as invalid, but it is reported only when there is a server, so an
// empty server field gives one complaint and not two.
std::string DlgBookmarkAdd::problems() const {
    std::string lines;
    if (entry.displayName.empty())
        lines += loadString(kEmptyName);
    if (entry.server.empty())
        lines += loadString(kMissingServer);
    else if (entry.port == 0)
        lines += loadString(kInvalidPort);
    if (entry.conf.empty())
        lines += loadString(kMissingConfiguration);
    return lines;
}

bool DlgBookmarkAdd::nameTaken() const {
    // The same fold as the favorites' own, whatever the locale.
    if (edited != nullptr && compareNoCase(entry.displayName, edited->displayName) == 0)
        return false;
    return favorites.contains(entry.displayName);
}

void DlgBookmarkAdd::onOK() {
    // Starting from a blank entry keeps values of a refused attempt out of the next one. The
    // access time has no control on the form, so it is carried over from the edited favorite or an
    // edit would lose it.
    entry = Bookmark();
    if (edited != nullptr)
        entry.accesstime = edited->accesstime;
    entry.displayName = text(kDisplayName);
    const favorites::ServerAndPort server = favorites::parseServerText(text(kServer));
    entry.server = server.host;
    entry.port = server.port;
    entry.conf = text(kConfiguration);
    entry.autostart = checked(kLoadOnStartup);
    const std::string wrong = problems();
    if (!wrong.empty()) {
        DlgAlert(windowSystem(), wrong, windowId(), false).DoModal();
        return;
    }
    // Comes after the field checks, so the store is never asked about an empty name.
    if (nameTaken()) {
        DlgAlert(windowSystem(), loadString(kNameTaken), windowId(), false).DoModal();
        return;
    }
    accepted = true;
    endDialog(IDOK);
}
