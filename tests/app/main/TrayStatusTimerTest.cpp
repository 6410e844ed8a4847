// test-label: unit
// The tray's status is refreshed every second without a tray event, as Qt reports no hover.
#include "app/main/support/FakeSessionClient.h"
#include "app/main/support/MainDialogTest.h"
#include "fixtures/fakes/FakeClock.h"

#include <gtest/gtest.h>

namespace {

class TrayStatusTimerTest : public MainDialogTest {
protected:
    FakeClock clock; // before the dialog, so that its timer runs on this clock
    FakeSessionClient* client = nullptr;
};

TEST_F(TrayStatusTimerTest, TheMainWindowRefreshesTheStatusEverySecond) {
    open({true, false, false, false}, services([this] {
             auto made = std::make_unique<FakeSessionClient>();
             client = made.get();
             return made;
         }));
    ASSERT_NE(client, nullptr);
    const int before = client->statusUpdates;

    clock.advanceMilliseconds(999);
    system.processPending();
    EXPECT_EQ(client->statusUpdates, before);
    clock.advanceMilliseconds(1);
    system.processPending();
    EXPECT_EQ(client->statusUpdates, before + 1);
    // A loop that was busy makes up no missed refresh, and the next one comes a second later.
    clock.advanceMilliseconds(3500);
    system.processPending();
    EXPECT_EQ(client->statusUpdates, before + 2);
    clock.advanceMilliseconds(1000);
    system.processPending();
    EXPECT_EQ(client->statusUpdates, before + 3);
}

} // namespace
