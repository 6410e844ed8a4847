// test-label: net
// Check on the Preferences window's General page runs the real update check on the session worker:
// an update server that refuses the connection ends it without a message, and the button comes back.
#include "app/dialogs/DlgAlert.h"
#include "app/main/support/FakeSessionClient.h"
#include "app/main/support/MainDialogTest.h"
#include "app/preferences/DlgPreferences.h"
#include "app/preferences/DlgPreferencesGeneralTab.h"
#include "app/settings/PrivateDesktopHome.h"
#include "sysint/update/UpdateSettings.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

using namespace platform::ui;

namespace {

// A loopback port bound but not listening: a connection to it is refused at once, and no other
// test takes the port while the socket lives.
class RefusingPort {
public:
    RefusingPort() : socket(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(socket); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port = 0;

private:
    int socket;
};

class AmbrelDlgUpdateCheck : public MainDialogTest {
protected:
    PrivateDesktopHome desktop;
    std::atomic<bool> clientDeleted{false};
};

TEST_F(AmbrelDlgUpdateCheck, AnUpdateServerThatRefusesEndsTheCheckWithoutAMessage) {
    open({true, false, false, false},
         services([this] { return std::make_unique<FakeSessionClient>(&clientDeleted); }));
    choose(TrayMenu::kPreferences);
    DlgPreferencesGeneralTab& general = dialog->preferencesWindow()->tabs().general();
    RefusingPort refusing;
    ASSERT_NE(refusing.port, 0);
    const std::string server = "127.0.0.1:" + std::to_string(refusing.port);
    ASSERT_TRUE(general.userTypes(DlgPreferencesGeneralTab::kUpdateServer, server));
    ASSERT_TRUE(general.userClicks(DlgPreferencesGeneralTab::kCheck));
    EXPECT_FALSE(general.enabled(DlgPreferencesGeneralTab::kCheck)) << "while it runs";
    EXPECT_EQ(UpdateSettings::getAutoUpdateServer(), server);
    system.runUntil([&] { return general.enabled(DlgPreferencesGeneralTab::kCheck); });
    EXPECT_TRUE(backend.messageBoxes().empty());
    EXPECT_EQ(opened(DlgAlert::kTemplateId), 0);
}

} // namespace
