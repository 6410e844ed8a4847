#pragma once

#include "platform/ui/Dialog.h"

#include <functional>

class BookmarkHandler;
struct Bookmark;

// The modeless "Ambrel Favorites" window: the favorites as rows of name, server, configuration and
// autostart, with New, Edit, Delete and Close. Every change is stored at once and reported through
// changed (the main dialog runs its automatic synchronisation). Closing only hides the window.
class DlgBookmark : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 221;
    static constexpr int kList = 1005;
    static constexpr int kNew = 1006;
    static constexpr int kDelete = 1007;
    static constexpr int kEdit = 1008;

    DlgBookmark(platform::ui::WindowSystem& system, BookmarkHandler& favorites, std::function<void()> changed,
                platform::ui::WindowId parent = 0);

    // Opens the form with proposal's fields and stores what the user accepts, as New does.
    void addFavorite(const Bookmark& proposal);
    // One row per favorite, in list order.
    void refreshList();

protected:
    void onInitDialog() override;
    void onCommand(int controlId, uint16_t code) override;
    void onOK() override { showWindow(false); }
    void onCancel() override { showWindow(false); }

private:
    void updateButtons();
    void addRow(const Bookmark& favorite);
    // Runs the form (edit: the favorite edited, null to add; proposal: a new one's fields) and
    // stores the result in place of replaced (empty: none); false when the user cancelled.
    bool runForm(const Bookmark* edit, const Bookmark* proposal);
    void onNew();
    void onEdit();
    void onDelete();
    void notifyChanged();

    BookmarkHandler& favorites;
    std::function<void()> changed;
};
