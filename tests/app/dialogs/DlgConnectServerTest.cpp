// test-label: unit
#include "app/dialogs/DlgConnectServer.h"

#include "app/support/HeadlessDialogTest.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::ui;

namespace {

// Checks the dialog that asks for a server name: when Connect can be pressed, how long names are
// shortened and what remains after Cancel. Each test scripts the user first and then runs DoModal,
// after which server() holds the outcome.
class DlgConnectServerTest : public HeadlessDialogTest {
protected:
    DlgConnectServer dialog{system, 0};
};

TEST_F(DlgConnectServerTest, ConnectIsEnabledOnlyWhileTheEditHoldsText) {
    answer(DlgConnectServer::kTemplateId, [](Dialog& d) {
        EXPECT_TRUE(d.topmost());
        EXPECT_FALSE(d.enabled(IDOK));
        // A click on the disabled button reports false and leaves the dialog open, so the script
        // can go on typing.
        EXPECT_FALSE(d.userClicks(IDOK));
        d.userTypes(DlgConnectServer::kServer, "a");
        EXPECT_TRUE(d.enabled(IDOK));
        d.userTypes(DlgConnectServer::kServer, "");
        EXPECT_FALSE(d.enabled(IDOK));
        d.userTypes(DlgConnectServer::kServer, "ap.example.com");
        d.userClicks(IDOK);
    });

    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.server(), "ap.example.com");
}

// The result holds at most 511 bytes, and the cut moves back to a whole UTF-8 character. In the
// last case 510 letters and a two-byte character make 512 bytes; cutting at 511 would leave half
// the character, so 510 bytes remain.
TEST_F(DlgConnectServerTest, ServerIsCutToTheBufferWithoutSplittingACharacter) {
    struct Case {
        std::string typed;
        std::string server;
    };
    const Case cases[] = {
        {std::string(600, 'h'), std::string(511, 'h')},
        {std::string(511, 'h'), std::string(511, 'h')},
        {std::string(510, 'h') + "\xC3\xA9", std::string(510, 'h')},
    };
    for (const Case& c : cases) {
        answer(DlgConnectServer::kTemplateId, [&c](Dialog& d) {
            d.userTypes(DlgConnectServer::kServer, c.typed);
            d.userClicks(IDOK);
        });
        // A new dialog for each case keeps one result from being mistaken for the next.
        DlgConnectServer connect(system, 0);
        EXPECT_EQ(connect.DoModal(), IDOK);
        EXPECT_EQ(connect.server(), c.server) << c.typed.size();
    }
}

// The typed name is taken over only on OK, so a caller never sees text from a cancelled dialog.
TEST_F(DlgConnectServerTest, CancelLeavesTheServerEmpty) {
    answer(DlgConnectServer::kTemplateId, [](Dialog& d) {
        d.userTypes(DlgConnectServer::kServer, "ap.example.com");
        d.userClicks(IDCANCEL);
    });

    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(dialog.server(), "");
}

} // namespace
