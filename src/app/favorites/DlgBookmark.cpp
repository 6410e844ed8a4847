/*
 * Keeps the list on screen in step with the stored favorites. New, Edit and addFavorite() go
 * through runForm(), which shows the form, updates the store and appends a row; the callers then
 * report the change. Rows carry no link to their favorite except the display name in the first
 * column, which onEdit() and onDelete() use to find the stored entry.
 */
#include "app/favorites/DlgBookmark.h"

#include "app/dialogs/DlgAlert.h"
#include "app/favorites/DlgBookmarkAdd.h"
#include "app/favorites/FavoriteServerText.h"
#include "base/ezo/Ezo.h"
#include "session/stores/BookmarkHandler.h"

#include <optional>

using namespace platform::ui;

namespace {

constexpr uint32_t kFirstColumnText = 48073; // Display Name, Server, Configuration, Autostart
constexpr int kColumns = 4;
constexpr size_t kMaxName = 260;

DialogTemplate favoritesTemplate() {
    return {DlgBookmark::kTemplateId,
            "Ambrel Favorites",
            303,
            142,
            false,
            {
                {ControlKind::ListView, DlgBookmark::kList, "", {7, 7, 289, 107}, 0},
                {ControlKind::Button, DlgBookmark::kNew, "New ...", {7, 121, 50, 14}, 0},
                {ControlKind::Button, DlgBookmark::kEdit, "Edit", {62, 121, 50, 14}, 0},
                {ControlKind::Button, DlgBookmark::kDelete, "Delete", {117, 121, 50, 14}, 0},
                {ControlKind::Button, IDOK, "Close", {246, 121, 50, 14}, style::kDefaultButton},
            }};
}

} // namespace

DlgBookmark::DlgBookmark(WindowSystem& system, BookmarkHandler& favorites, std::function<void()> changed,
                         WindowId parent)
    : Dialog(system, favoritesTemplate(), parent), favorites(favorites), changed(std::move(changed)) {}

void DlgBookmark::onInitDialog() {
    std::vector<std::string> headers;
    // The header texts have consecutive ids, 48073 to 48076, so a new column needs the next id and
    // a matching cell in addRow().
    for (int column = 0; column < kColumns; ++column)
        headers.push_back(loadString(kFirstColumnText + static_cast<uint32_t>(column)));
    setColumns(kList, headers);
    setListStyle(kList, style::kFullRowSelect | style::kTwoClickActivate);
    refreshList();
}

void DlgBookmark::refreshList() {
    clearRows(kList);
    for (const Bookmark& favorite : favorites.load())
        addRow(favorite);
    updateButtons();
}

void DlgBookmark::addRow(const Bookmark& favorite) {
    // The name has to stay the first cell, because editing and deleting read it back as the key
    // into the store.
    Dialog::addRow(kList, {favorite.displayName, favorites::serverText(favorite.server, favorite.port),
                           favorite.conf, favorite.autostart ? "Yes" : "No"});
}

void DlgBookmark::updateButtons() {
    const size_t selected = selectedRows(kList).size();
    // The form edits a single favorite, while Delete works through the whole selection.
    enable(kEdit, selected == 1);
    enable(kDelete, selected >= 1);
}

void DlgBookmark::onCommand(int controlId, uint16_t code) {
    switch (controlId) {
    case kList:
        if (code == notification::kItemChanged)
            updateButtons();
        else if (code == notification::kDoubleClick)
            onEdit();
        return;
    case kNew:
        onNew();
        return;
    case kEdit:
        onEdit();
        return;
    case kDelete:
        onDelete();
        return;
    default:
        Dialog::onCommand(controlId, code);
    }
}

bool DlgBookmark::runForm(const Bookmark* edit, const Bookmark* proposal) {
    // The form keeps the edit pointer, and the name behind it is read again below, so the caller's
    // favorite must live until this method returns.
    DlgBookmarkAdd form(windowSystem(), favorites, edit, windowId());
    if (proposal != nullptr)
        form.prefill(*proposal);
    if (form.DoModal() != IDOK || !form.saved())
        return false;
    try {
        // The old entry is removed by its old name before the new one is added, so an edit that
        // keeps the name does not meet its own earlier entry.
        if (edit != nullptr)
            favorites.remove(edit->displayName.c_str());
        favorites.add(form.result());
    } catch (const Ezo& error) {
        // The failure may come after the old entry was removed, so the rows are rebuilt from the
        // store instead of being left as they were.
        DlgAlert(windowSystem(), error, false, windowId(), false).DoModal();
        refreshList();
        return false;
    }
    addRow(form.result());
    return true;
}

void DlgBookmark::notifyChanged() {
    if (changed)
        changed();
}

void DlgBookmark::onNew() {
    if (runForm(nullptr, nullptr))
        notifyChanged();
}

void DlgBookmark::addFavorite(const Bookmark& proposal) {
    if (runForm(nullptr, &proposal))
        notifyChanged();
}

void DlgBookmark::onEdit() {
    const std::vector<int> selected = selectedRows(kList);
    // A double click can arrive with no row selected.
    if (selected.empty())
        return;
    const int row = selected.front();
    const std::string name = rows(kList)[static_cast<size_t>(row)][0].substr(0, kMaxName);
    // A copy is kept because the form and the removal both need the favorite after this loop has
    // ended and while the store changes.
    std::optional<Bookmark> found;
    for (const Bookmark& favorite : favorites.load()) {
        if (favorite.displayName == name) {
            found = favorite;
            break;
        }
    }
    if (!found)
        return;
    // The old row goes before the new one is added at the end.
    const size_t before = rows(kList).size();
    if (!runForm(&*found, nullptr))
        return;
    // The new row was appended, so the index taken before the form opened still points at the old
    // row. With rows 0 to 2 and row 1 edited, the new one becomes row 3, and deleting row 1 leaves
    // it as row 2.
    if (rows(kList).size() > before)
        deleteRow(kList, row);
    updateButtons();
    notifyChanged();
}

void DlgBookmark::onDelete() {
    // The selection is read again after each deletion because the rows below move up: with rows 1
    // and 3 selected, deleting row 1 turns row 3 into row 2, and an index list read once would
    // then hit the wrong row.
    for (std::vector<int> selected = selectedRows(kList); !selected.empty(); selected = selectedRows(kList)) {
        const std::string name = rows(kList)[static_cast<size_t>(selected.front())][0];
        if (!name.empty())
            favorites.remove(name.c_str());
        deleteRow(kList, selected.front());
    }
    updateButtons();
    notifyChanged();
}
