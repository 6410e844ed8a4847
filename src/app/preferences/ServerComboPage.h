#pragma once

#include "app/preferences/PreferencesServices.h"
#include "platform/ui/Dialog.h"

#include <functional>
#include <list>
#include <memory>
#include <string>

// A preferences page with a server combo box (an edit field with a list) and the button that acts
// on the server: the General page (update server, Check) and the Synchronization page (sync
// server, Synchronize Now) share the combo box's handlers.
class ServerComboPage : public platform::ui::Dialog {
public:
    // Disables the button, puts the texts into the combo box and, when there is one, selects the
    // first as the user would (which enables the button).
    void fillServerList(const std::list<std::string>& servers);
    // The combo box's edit text.
    std::string serverText() const;
    // A save of the page left unfinished (it is set while the page saves).
    bool saveFailed() const { return saveFailedFlag; }

protected:
    // missingServerText: the alert when the button is pressed without a server.
    ServerComboPage(platform::ui::WindowSystem& system, platform::ui::DialogTemplate resource, int combo,
                    int button, unsigned missingServerText, const PreferencesServices& services);

    void onCommand(int controlId, uint16_t code) override;
    // The button was pressed with server in the combo box's edit.
    virtual void onServerAction(const std::string& server) = 0;
    // Esc and Enter in a page do not end it.
    void onOK() override {}
    void onCancel() override {}
    // work away from the GUI thread, then done on it while the page still exists; the button stays
    // disabled meanwhile.
    void runAway(std::function<void()> work, std::function<void()> done);
    void showMessage(const std::string& text, uint32_t flags);

    const PreferencesServices& services;
    bool saveFailedFlag = false;

private:
    int combo;
    int button;
    unsigned missingServerText;
    bool busy = false;
    // Gone with the page: a job's ending finds out through its weak copy.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};
