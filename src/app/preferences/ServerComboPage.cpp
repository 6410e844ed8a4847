/*
 * Runs a combo box that holds a server and the button that acts on it. onCommand enables the
 * button while a server is there and hands a click to the derived page's onServerAction, which can
 * pass its slow part to runAway. The busy flag links the two: while a job runs, changes in the
 * combo box leave the button disabled.
 */
#include "app/preferences/ServerComboPage.h"

#include "app/dialogs/DlgAlert.h"
#include "app/preferences/PreferencePages.h"
#include "base/ezo/ResourceStrings.h"
#include "platform/ui/MessageBox.h"

using namespace platform::ui;

ServerComboPage::ServerComboPage(WindowSystem& system, DialogTemplate resource, int combo, int button,
                                 unsigned missingServerText, const PreferencesServices& services)
    : Dialog(system, std::move(resource)), services(services), combo(combo), button(button),
      missingServerText(missingServerText) {}

void ServerComboPage::fillServerList(const std::list<std::string>& servers) {
    enable(button, false);
    clearItems(combo);
    setText(combo, "");
    if (servers.empty())
        return;
    for (const std::string& server : servers)
        addItem(combo, server);
    select(combo, 0);
    setText(combo, servers.front());
    // Called directly so that the selection enables the button, which was disabled above.
    onCommand(combo, notification::kSelectionChanged);
}

std::string ServerComboPage::serverText() const {
    return text(combo);
}

void ServerComboPage::onCommand(int controlId, uint16_t code) {
    if (controlId == button && code == notification::kClicked) {
        const std::string server = serverText();
        if (server.empty())
            DlgAlert(windowSystem(), FormatResourceString(missingServerText), windowId(), false).DoModal();
        else
            onServerAction(server);
        return;
    }
    if (controlId != combo) {
        Dialog::onCommand(controlId, code);
        return;
    }
    if (busy)
        return;
    if (code == notification::kSelectionChanged)
        enable(button, selection(combo) >= 0);
    else if (code == notification::kComboEditChanged)
        enable(button, !serverText().empty());
}

void ServerComboPage::runAway(std::function<void()> work, std::function<void()> done) {
    // Without a runner done follows work at once, and busy is never set.
    if (!services.runAway) {
        work();
        done();
        return;
    }
    busy = true;
    enable(button, false);
    // The ending holds only a weak copy of alive; a shared one would keep it from expiring, and
    // page would be used after its end.
    services.runAway(std::move(work),
                     [page = this, weak = std::weak_ptr<int>(alive), done = std::move(done)] {
                         if (weak.expired())
                             return;
                         page->busy = false;
                         // The text may have changed during the job, so the button follows what is
                         // there now. This comes before done, so that a new job started there
                         // keeps its own button state.
                         page->enable(page->button, !page->serverText().empty());
                         done();
                     });
}

void ServerComboPage::showMessage(const std::string& text, uint32_t flags) {
    messageBox(windowSystem(), windowId(), text, FormatResourceString(preferences::kCaptionText), flags);
}
