// test-label: unit
#include "app/alerts/AlertRouting.h"

#include "app/dialogs/DlgAlert.h"
#include "app/support/HeadlessDialogTest.h"
#include "base/ezo/CEzoResourceLoader.h"
#include "base/ezo/Ezo.h"
#include "base/ezo/EzoMessageCatalog.h"
#include "fixtures/fakes/FakeTray.h"
#include "fixtures/log/RecordedLogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sends errors through AlertRouting and observes where each one ends: in a window, in a tray
// balloon, or in neither. The main fixture gives the routing a fake tray and a show callback that
// records the error and returns a chosen result, and route() derives the outcome from what those
// two received. Tests that care about log lines add a RecordedLogLines before they route. The last
// fixture puts the real alert dialog behind the routing instead of the callback.
enum class Seen { Logged, Balloon, Shown };

class AlertRoutingTest : public testing::Test {
protected:
    // The catalogue is one instance for the process, so it is filled once for the suite and the
    // tests' own entries stay in it from test to test.
    static void SetUpTestSuite() {
        CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false);
        EzoMessageCatalog& catalog = EzoMessageCatalog::instance();
        catalog.insert(0, "[$message]", "[$message]", "", false, true);
        // The text is nothing but the who detail: an error with an empty who has an empty text,
        // while the bare code, having no such detail, keeps the literal [$who].
        catalog.insert(4200001, "blank [$who]", "[$who]", "", false, true);
        catalog.insert(4200003, "disk", "4200003 Disk full", "", false, true);
        catalog.insert(4200004, "disk", "4200004\tDisk full", "", false, true);
        catalog.insert(4200005, "disk", "4200005", "", false, true);
    }

    // What the user got to see of error: a window, a balloon, or only the log.
    Seen route(Ezo error) {
        // The shown errors are cleared for each call, but the tray keeps its balloons for the
        // whole test, so those are compared with the count before.
        shown.clear();
        const size_t balloonsBefore = tray.balloons().size();
        routing.onAlert(error);
        // onAlert may change the error in place. The copy taken here lets a test look at what the
        // caller's error became.
        routed = error;
        // A window outranks a balloon. Logged is what remains: it means that nothing was seen, not
        // that a log line was found.
        if (!shown.empty())
            return Seen::Shown;
        return tray.balloons().size() > balloonsBefore ? Seen::Balloon : Seen::Logged;
    }

    FakeTray tray;
    std::vector<Ezo> shown;
    // What the show callback returns as the dialog's result. Zero and below mean that the window
    // never opened.
    int showResult = 1;
    // Declared after tray, shown and showResult, which it uses: they exist before the routing and
    // outlive it.
    AlertRouting routing{tray, [this](const Ezo& error) {
                             shown.push_back(error);
                             return showResult;
                         }};
    Ezo routed;
};

TEST_F(AlertRoutingTest, EachCodeTakesItsRoute) {
    struct Case {
        Ezo error;
        Seen seen;
    };
    // The show detail turns a logged code into a window. Its name matches in either case, "true"
    // and "1" switch it on, and an empty value does not. An error with code 0 is routed by the
    // number its message starts with: "5030027 Server..." is logged and "5030145 Could..." becomes
    // a balloon. The number 666 is the exception: as a code it is silent, but at the start of a
    // text it is shown.
    const Case cases[] = {
        {Ezo(1032001), Seen::Logged},
        {Ezo(1032051), Seen::Logged},
        {Ezo(1032067), Seen::Logged},
        {Ezo(5030004), Seen::Logged},
        {Ezo(5030008), Seen::Logged},
        {Ezo(5030008, "show", ""), Seen::Logged},
        {Ezo(5030008, "show", "true"), Seen::Shown},
        {Ezo(5030004, "SHOW", "1"), Seen::Shown},
        {Ezo(5030010), Seen::Logged},
        {Ezo(5030015), Seen::Logged},
        {Ezo(5030017), Seen::Logged},
        {Ezo(5030027), Seen::Logged},
        {Ezo(5030028), Seen::Logged},
        {Ezo(5030037), Seen::Logged},
        {Ezo(5030038), Seen::Logged},
        {Ezo(5030039), Seen::Logged},
        {Ezo(5030107), Seen::Logged},
        {Ezo(5030111), Seen::Balloon},
        {Ezo(5030126), Seen::Logged},
        {Ezo(5030132), Seen::Logged},
        {Ezo(5030136), Seen::Logged},
        {Ezo(5030143), Seen::Shown},
        {Ezo(5030144), Seen::Balloon},
        {Ezo(5030145), Seen::Balloon},
        {Ezo(5030153), Seen::Balloon},
        {Ezo(5030154), Seen::Shown},
        {Ezo(5030164), Seen::Logged},
        {Ezo(5030175), Seen::Balloon},
        {Ezo(0, "message", "5030027 Server closed connection"), Seen::Logged},
        {Ezo(0, "message", "5030145 Could not start service"), Seen::Balloon},
        {Ezo(0, "message", "666 silent by its text only"), Seen::Shown},
        {Ezo(5030008, "host", "ap.example"), Seen::Logged},
        {Ezo(1032045), Seen::Shown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(route(c.error), c.seen) << c.error.toString();
}

TEST_F(AlertRoutingTest, ShownErrorLosesItsShowDetail) {
    // Two details that differ only in case, so that both spellings have to go.
    EXPECT_EQ(route(Ezo(5030008, "show", "true").addDetail("Show", "yes")), Seen::Shown);

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].getDetails().getCount(), 0);
    // The details are gone from the caller's error too, not just from the one handed to the
    // window.
    EXPECT_EQ(routed.getDetails().getCount(), 0);
}

TEST_F(AlertRoutingTest, BalloonWarnsWithTheMessageAsItStandsAndIsLogged) {
    RecordedLogLines log;
    // The percent signs would be changed or dropped if the balloon or the log took the message as
    // a format string.
    const Ezo error = Ezo(5030145, "service", "100%s%n");

    EXPECT_EQ(route(error), Seen::Balloon);

    ASSERT_EQ(tray.balloons().size(), 1u);
    const FakeTray::Balloon balloon = tray.balloons()[0];
    EXPECT_EQ(balloon.infoFlags, NotificationIcon::kWarning);
    EXPECT_EQ(balloon.title, "Ambrel Warning");
    EXPECT_EQ(balloon.text, error.getUserMessage(false));
    EXPECT_NE(balloon.text.find("100%s%n"), std::string::npos);
    // The log shows the message's line ends as escapes: one record, one line.
    std::string logged;
    for (const char c : error.getUserMessage(true))
        logged += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, logged)) << log.all();
}

TEST_F(AlertRoutingTest, LoggedOnlyErrorIsWrittenWithItsCode) {
    RecordedLogLines log;

    route(Ezo(5030027));

    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "5030027 Server closed connection unexpectedly"));
}

TEST_F(AlertRoutingTest, ACancelIsNoErrorAndOnlyAnInformationLine) {
    RecordedLogLines log;

    EXPECT_EQ(route(Ezo(666)), Seen::Logged);

    EXPECT_FALSE(log.has(LOG_LEVEL_ERROR, "666"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "cancelled by the user"));
}

TEST_F(AlertRoutingTest, ShownErrorIsRewrittenForItsText) {
    struct Case {
        const char* name;
        Ezo error;
        // The "message" detail of the error shown; null: the error is shown as it came.
        const char* message;
    };
    const Case cases[] = {
        {"empty text shows the bare code's text", Ezo(4200001, "who", ""), "[$who]"},
        {"no text at all shows the code", Ezo(4200002), "4200002 "},
        {"text repeating its code after a blank", Ezo(4200003), "Disk full"},
        {"text repeating its code after a tab", Ezo(4200004), "Disk full"},
        {"text that is only its code", Ezo(4200005), nullptr},
        {"ordinary text", Ezo(5030008, "show", "1"), nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(route(c.error), Seen::Shown) << c.name;
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].getCode(), c.error.getCode()) << c.name;
        // Compared with the routed error and not with the one in the table: the last row carries a
        // show detail, which the routing has already taken off.
        if (c.message == nullptr) {
            EXPECT_EQ(shown[0].toString(), routed.toString()) << c.name;
        } else {
            // A rewritten error keeps its code but carries the new message as its only detail, so
            // the empty who of the first row is gone.
            EXPECT_EQ(shown[0].getDetails().getCount(), 1) << c.name;
            EXPECT_STREQ(shown[0].getDetails().find("message"), c.message) << c.name;
        }
    }
}

TEST_F(AlertRoutingTest, AlertThatNeverOpenedIsLoggedToo) {
    struct Case {
        int result;
        bool logged;
    };
    for (const Case c : {Case{0, true}, Case{-1, true}, Case{1, false}, Case{2, false}}) {
        // A new recorder for each result: a line logged for 0 or -1 must not be found again when 1
        // and 2 are checked.
        RecordedLogLines log;
        showResult = c.result;
        EXPECT_EQ(route(Ezo(5030154)), Seen::Shown);
        EXPECT_EQ(log.has(LOG_LEVEL_ERROR, "5030154"), c.logged) << c.result;
    }
}

class AlertRoutingDialogTest : public HeadlessDialogTest {
protected:
    static void SetUpTestSuite() { CEzoResourceLoader().LoadEzoMsg(nullptr, 1, 65535, false); }
};

TEST_F(AlertRoutingDialogTest, RoutedErrorOpensTheAlertWithItsCodeAndTheCheckBox) {
    FakeTray tray;
    AlertRouting routing(tray, AlertRouting::alertDialog(system));
    std::string text;
    bool checkBox = false;
    // Set before the error is routed, because the alert is modal and onAlert comes back only after
    // it was closed. The text and the check box are read while the dialog is still open.
    answer(DlgAlert::kTemplateId, [&](platform::ui::Dialog& dialog) {
        text = dialog.text(DlgAlert::kMessage);
        checkBox = dialog.shown(DlgAlert::kDoNotShowAgain);
        dialog.userClicks(platform::ui::IDOK);
    });
    // Without the show detail this code would only be logged. The expected text bears no trace of
    // the detail.
    Ezo error(5030008, "show", "true");

    routing.onAlert(error);

    EXPECT_EQ(opened(DlgAlert::kTemplateId), 1);
    EXPECT_EQ(text, "Could not connect to server (5030008)");
    EXPECT_TRUE(checkBox);
}

} // namespace
