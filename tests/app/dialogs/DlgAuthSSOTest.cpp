// test-label: unit
#include "app/dialogs/login/DlgAuthSSO.h"

#include "app/dialogs/login/LogonIdentity.h"
#include "app/support/HeadlessDialogs.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Checks the sign-on dialog, which is handed a list of named fields, shows some of them in edits
// and writes the user's entries back into the same list on OK. This builder makes the fields, and
// the runner below takes them by reference so that a test can compare the values afterwards.
// Checks on the visible state sit inside the scripts, because they need the open dialog. Between
// them the tests cover layout, defaults, read-only fields, storing on OK and the user name checks.
SSOField ssoField(const std::string& name, const std::string& value, bool readOnly = false) {
    SSOField field;
    field.name = name;
    field.value = value;
    field.readOnly = readOnly;
    return field;
}

struct SSOOutcome {
    int result = 0;
    std::vector<std::string> boxes;
};

// The list must outlive the dialog and is not copied here: changes made on OK are seen by the
// caller through this reference. The server name is set before DoModal so that the heading can
// include it.
SSOOutcome runSSO(std::vector<SSOField>& fields, std::function<void(Dialog&)> script) {
    HeadlessDialogs gui;
    gui.answer(std::move(script));
    DlgAuthSSO dialog(gui.system, "Mail server", fields);
    dialog.setServer("sso.example");
    SSOOutcome outcome;
    outcome.result = dialog.DoModal();
    outcome.boxes = gui.boxTexts();
    return outcome;
}

TEST(DlgAuthSSOTest, ShowsThePromptInPlaceOfTheMechanismList) {
    std::vector<SSOField> fields = {ssoField("username", "pat"), ssoField("password", "")};
    runSSO(fields, [](Dialog& dialog) {
        EXPECT_EQ(dialog.templateId(), DlgAuthSSO::kTemplateId);
        EXPECT_TRUE(dialog.topmost());
        EXPECT_EQ(dialog.text(DlgAuthSSO::kHeading),
                  "The requested resource requires authentication to host sso.example");
        EXPECT_EQ(dialog.text(DlgAuthSSO::kMethodLabel), "Resource:");
        EXPECT_FALSE(dialog.shown(DlgAuthSSO::kMethodList));
        // An ASSERT, since the lines below read this control's text and rectangle and make no
        // sense without it.
        ASSERT_TRUE(dialog.hasControl(DlgAuthSSO::kPrompt));
        EXPECT_TRUE(dialog.shown(DlgAuthSSO::kPrompt));
        EXPECT_EQ(dialog.text(DlgAuthSSO::kPrompt), "Mail server");
        Rect list = dialog.rect(DlgAuthSSO::kMethodList);
        EXPECT_EQ(dialog.rect(DlgAuthSSO::kPrompt).x, list.x);
        // The prompt shares the list's left edge but starts a little lower, so it is compared as
        // greater and not as equal.
        EXPECT_GT(dialog.rect(DlgAuthSSO::kPrompt).y, list.y);
        EXPECT_FALSE(dialog.shown(DlgAuthSSO::kNote));
        // The user name is already "pat", which leaves the password as the place to start typing.
        EXPECT_EQ(dialog.focus(), DlgAuthSSO::kPassword);
    });
}

TEST(DlgAuthSSOTest, FieldsFillTheEditsOrTheirDefaults) {
    struct Case {
        const char* name;
        std::vector<SSOField> fields;
        std::string user;
        bool userReadOnly;
        bool domainShown;
        std::string domain;
        bool domainReadOnly;
    };
    // An empty value and a missing field are different. With an empty username or domain the edit
    // takes the logon user or LAN group; with no username field it stays empty, and with no domain
    // field the edit and its label are hidden. The last case passes the password "old", yet the
    // password edit must start empty, so a stored password is not put on display.
    const Case cases[] = {
        {"values",
         {ssoField("username", "quinn"), ssoField("domain", "CORP")},
         "quinn",
         false,
         true,
         "CORP",
         false},
        {"read-only",
         {ssoField("username", "quinn", true), ssoField("domain", "CORP", true)},
         "quinn",
         true,
         true,
         "CORP",
         true},
        {"defaults",
         {ssoField("username", ""), ssoField("domain", "")},
         LogonIdentity::userName(),
         false,
         true,
         LogonIdentity::lanGroup(),
         false},
        {"no domain field",
         {ssoField("username", "quinn"), ssoField("other", "x")},
         "quinn",
         false,
         false,
         "",
         false},
        {"no user name field", {ssoField("password", "old")}, "", false, false, "", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The dialog needs a list it may change, while the case table is const, so each round
        // works on a copy.
        std::vector<SSOField> fields = test.fields;
        runSSO(fields, [&](Dialog& dialog) {
            EXPECT_EQ(dialog.text(DlgAuthSSO::kUserName), test.user);
            EXPECT_EQ(dialog.control(DlgAuthSSO::kUserName)->has(style::kReadOnly), test.userReadOnly);
            EXPECT_EQ(dialog.shown(DlgAuthSSO::kDomain), test.domainShown);
            EXPECT_EQ(dialog.shown(DlgAuthSSO::kDomainLabel), test.domainShown);
            EXPECT_EQ(dialog.text(DlgAuthSSO::kDomain), test.domain);
            EXPECT_EQ(dialog.control(DlgAuthSSO::kDomain)->has(style::kReadOnly), test.domainReadOnly);
            EXPECT_EQ(dialog.text(DlgAuthSSO::kPassword), "");
        });
    }
}

TEST(DlgAuthSSOTest, OkStoresTheEntriesOfTheFieldsThatMayChangeAndCancelNone) {
    struct Case {
        int click;
        std::vector<std::string> values;
        std::vector<std::string> boxes;
    };
    // On OK the username and password take the typed UTF-8 text. "FIXED" stays because its field
    // is read-only, and "r" stays because no edit stands for realm. On Cancel the same typing
    // changes nothing, so "rita" and "old" remain.
    const Case cases[] = {
        {IDOK, {"r\xC3\xADta", "n\xE2\x82\xAC!", "FIXED", "r"}, {}},
        {IDCANCEL, {"rita", "old", "FIXED", "r"}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.click);
        std::vector<SSOField> fields = {ssoField("username", "rita"), ssoField("password", "old"),
                                        ssoField("domain", "FIXED", true), ssoField("realm", "r")};
        const SSOOutcome outcome = runSSO(fields, [&](Dialog& dialog) {
            dialog.userTypes(DlgAuthSSO::kUserName, "r\xC3\xADta");
            dialog.userTypes(DlgAuthSSO::kPassword, "n\xE2\x82\xAC!");
            dialog.userClicks(test.click);
        });
        EXPECT_EQ(outcome.result, test.click);
        std::vector<std::string> values;
        // Collects the values in field order, which lets one comparison cover both the changed and
        // the untouched fields.
        for (const SSOField& field : fields)
            values.push_back(field.value);
        EXPECT_EQ(values, test.values);
        EXPECT_EQ(outcome.boxes, test.boxes);
    }
}

TEST(DlgAuthSSOTest, UserNameChecksOnOk) {
    struct Case {
        std::string user;
        std::vector<std::string> boxes;
        int result;
    };
    // An empty name is refused: the box appears, OK does not go through and the run ends as
    // IDCANCEL. The second name also brings up a box, but it is only a notice, and the dialog
    // still ends with IDOK.
    const Case cases[] = {
        {"", {"Username cannot be empty."}, IDCANCEL},
        {"VIVEVIDOZI", {"Ollgf orq kltmbad."}, IDOK},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.user);
        std::vector<SSOField> fields = {ssoField("username", "sam")};
        const SSOOutcome outcome = runSSO(fields, [&](Dialog& dialog) {
            dialog.userTypes(DlgAuthSSO::kUserName, test.user);
            dialog.userClicks(IDOK);
        });
        EXPECT_EQ(outcome.result, test.result);
        EXPECT_EQ(outcome.boxes, test.boxes);
        // A refused name must not reach the list, so the field still holds "sam"; an accepted one
        // is stored as typed.
        EXPECT_EQ(fields[0].value, test.result == IDOK ? test.user : "sam");
    }
}

} // namespace
