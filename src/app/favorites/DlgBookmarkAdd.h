#pragma once

#include "platform/ui/Dialog.h"
#include "session/stores/Bookmark.h"

#include <optional>

class BookmarkHandler;

// The modal form that adds a favorite or edits one: display name, server ("host" or "host:port"),
// configuration and "Load on startup". OK checks the fields and that the name is new among the
// favorites (ignoring case; an edit may keep its own name) and stays open with an alert otherwise.
class DlgBookmarkAdd : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 222;
    static constexpr int kDisplayName = 1010;
    static constexpr int kServer = 212;
    static constexpr int kConfiguration = 213;
    static constexpr int kLoadOnStartup = 1009;

    // edit: the favorite edited, null to add one.
    DlgBookmarkAdd(platform::ui::WindowSystem& system, BookmarkHandler& favorites, const Bookmark* edit,
                   platform::ui::WindowId parent = 0);

    // A new favorite's form starts with these fields instead of empty ones.
    void prefill(const Bookmark& proposal) { proposed = proposal; }
    bool saved() const { return accepted; }
    const Bookmark& result() const { return entry; }

protected:
    void onInitDialog() override;
    void onOK() override;

private:
    void fill(const Bookmark& from);
    // The lines of what is wrong with the fields, empty when nothing.
    std::string problems() const;
    bool nameTaken() const;

    BookmarkHandler& favorites;
    const Bookmark* edited;
    std::optional<Bookmark> proposed;
    bool accepted = false;
    Bookmark entry;
};
