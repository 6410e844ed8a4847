// test-label: unit
#include "app/dialogs/login/DlgAuth.h"

#include "app/dialogs/login/LoginMemory.h"
#include "app/dialogs/login/LogonIdentity.h"
#include "app/support/HeadlessDialogs.h"
#include "base/ezo/Ezo.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// Runs the login dialog on hand-built forms and compares its answers byte by byte. A form lists
// mechanisms as id and label pairs; the entry picked decides which edits show, which mode is
// reported and what the answer holds. The answer overwrites the form in the same buffer, as long
// as it fits. A process-wide memory carries the last user and mechanism from one prompt to the
// next, so the fixture clears it around each test. Scripts play the user while the dialog is open,
// and the fixture's runner returns the outcome for later checks.
constexpr int kLoginCapacity = 4096;

// A login form: the unused byte, the default index, then the (id, label) pairs.
std::vector<uint8_t> loginForm(uint8_t defaultIndex, const std::vector<std::string>& pairs) {
    // The default index counts from zero, but a value of 0 also lets a remembered mechanism
    // decide, so a form cannot insist on its first entry this way.
    return nulStrings(pairs, {0, defaultIndex});
}

struct LoginOutcome {
    int result = 0;
    int length = 0;
    std::vector<uint8_t> buffer;
    std::vector<std::string> boxes;
    std::vector<int> opened;
};

class DlgAuthTest : public testing::Test {
protected:
    // The memory is static and would otherwise leak a user name or mechanism from one test into
    // the next. It is cleared afterwards as well, so that other tests in the process start without
    // it.
    void SetUp() override { LoginMemory::forget(); }
    void TearDown() override { LoginMemory::forget(); }

    // Takes the record by value and works on a padded copy, so a test can compare its own record
    // with the buffer afterwards. The opened dialogs and message boxes are copied out because the
    // headless system ends with this call.
    LoginOutcome run(std::vector<uint8_t> record, std::function<void(Dialog&)> script,
                     int capacity = kLoginCapacity) {
        HeadlessDialogs gui;
        gui.answer(std::move(script));
        LoginOutcome outcome;
        outcome.buffer = record;
        // The buffer is never smaller than the record, even if a test passes a lower capacity. The
        // dialog is still given the requested capacity, so its own limit is what gets tested.
        outcome.buffer.resize(static_cast<size_t>(std::max<int>(capacity, static_cast<int>(record.size()))));
        DlgAuth dialog(gui.system, outcome.buffer.data(), static_cast<int>(record.size()), capacity);
        dialog.setServer("ap.example");
        outcome.result = dialog.DoModal();
        outcome.length = dialog.getResultLength();
        outcome.boxes = gui.boxTexts();
        outcome.opened = gui.backend.dialogsOpened();
        return outcome;
    }

    // Cuts the answer out of the larger buffer; a length of zero gives an empty vector. Bytes
    // beyond the length are padding or remains of the form and mean nothing.
    static std::vector<uint8_t> answerOf(const LoginOutcome& outcome) {
        return std::vector<uint8_t>(outcome.buffer.begin(), outcome.buffer.begin() + outcome.length);
    }
};

// Fills the visible edits and clicks OK.
std::function<void(Dialog&)> login(int entry, const std::string& user, const std::string& password,
                                   const std::string& domain = "") {
    // Captures by copy, since the script runs later, inside run(), when the arguments of this
    // function are gone.
    return [=](Dialog& dialog) {
        // An entry that is already selected is not picked again, so login(0, ...) also covers a
        // form used just as it opened.
        if (dialog.selection(DlgAuth::kMethodList) != entry)
            dialog.userSelects(DlgAuth::kMethodList, entry);
        dialog.userTypes(DlgAuth::kUserName, user);
        dialog.userTypes(DlgAuth::kPassword, password);
        dialog.userTypes(DlgAuth::kDomain, domain);
        dialog.userClicks(IDOK);
    };
}

// Ids and labels alternate, and the tests use the resulting list positions: 0 password, 1 NTLM, 2
// matrix card, 3 Probex, 4 the id with a comma, 5 the certificate. Inserting or moving a pair
// shifts the entry numbers in the scripts and tables below.
const std::vector<std::string> kMechanisms = {
    "password", "Password", "NTLM",    "Windows domain",           "otp.THSMX",  "Matrix card", "probex",
    "Probex",   "a,b",      "Several", "Tarnhollow SSL Challenge", "Certificate"};

// The script is a full user session, which lets a case switch mechanisms halfway; the answer is
// given as plain strings and joined with NULs for the comparison.
struct AnswerCase {
    const char* name;
    std::function<void(Dialog&)> script;
    std::vector<std::string> answer;
};

TEST_F(DlgAuthTest, WritesTheLoginAnswerByteForByte) {
    // The answer starts with the mechanism id, not the label. Two rules go beyond copying the
    // edits: "otp.THSMX" is written as "otp" with an extra whoiam pair, and the domain pair
    // appears only for NTLM with a domain typed. A mechanism that asks for no password still gets
    // a password pair, with an empty value, so "ignored" must not show up.
    const AnswerCase cases[] = {
        {"password",
         login(0, "alice", "s3cret"),
         {"password", "do", "login", "username", "alice", "password", "s3cret"}},
        {"NTLM without domain",
         login(1, "bob", "pw"),
         {"NTLM", "do", "login", "username", "bob", "password", "pw"}},
        {"NTLM with domain",
         login(1, "bob", "pw", "CORP"),
         {"NTLM", "do", "login", "username", "bob", "password", "pw", "domain", "CORP"}},
        {"secure matrix",
         login(2, "carol", "ignored"),
         {"otp", "do", "login", "username", "carol", "password", "", "whoiam", "SECUREMATRIX"}},
        {"UTF-8 kept as typed",
         login(0, "J\xC3\xBCrgen \xE6\x9D\x8E", "\xD0\xBF\xD0\xB0\xD1\x80\xE2\x9C\x93\xC3\xA9"),
         {"password", "do", "login", "username", "J\xC3\xBCrgen \xE6\x9D\x8E", "password",
          "\xD0\xBF\xD0\xB0\xD1\x80\xE2\x9C\x93\xC3\xA9"}},
        {"challenge-only mechanism",
         login(5, "dave", "ignored"),
         {"Tarnhollow SSL Challenge", "do", "login", "username", "dave", "password", ""}},
        {"several mechanisms: the user name typed before stays",
         [](Dialog& dialog) {
             // Typed while entry 0 still shows the edit. Entry 4 then hides it, but the name has
             // to survive the switch and reach the answer.
             dialog.userTypes(DlgAuth::kUserName, "erin");
             dialog.userSelects(DlgAuth::kMethodList, 4);
             dialog.userClicks(IDOK);
         },
         {"a,b", "do", "login", "username", "erin", "password", ""}},
        {"password typed before switching to a hidden one",
         [](Dialog& dialog) {
             dialog.userTypes(DlgAuth::kUserName, "frank");
             // The matrix card hides this edit, so "typed" must not be sent along with it.
             dialog.userTypes(DlgAuth::kPassword, "typed");
             dialog.userTypes(DlgAuth::kDomain, "");
             dialog.userSelects(DlgAuth::kMethodList, 2);
             dialog.userClicks(IDOK);
         },
         {"otp", "do", "login", "username", "frank", "password", "", "whoiam", "SECUREMATRIX"}},
        {"domain typed for NTLM, then another mechanism",
         [](Dialog& dialog) {
             dialog.userSelects(DlgAuth::kMethodList, 1);
             // Entry 0 has no domain, so "CORP" must be left out of its answer although the hidden
             // edit was filled before.
             dialog.userTypes(DlgAuth::kDomain, "CORP");
             dialog.userSelects(DlgAuth::kMethodList, 0);
             dialog.userTypes(DlgAuth::kUserName, "gina");
             dialog.userTypes(DlgAuth::kPassword, "pw");
             dialog.userClicks(IDOK);
         },
         {"password", "do", "login", "username", "gina", "password", "pw"}},
    };
    for (const AnswerCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each successful login is remembered. Without this, the case after an NTLM login would
        // open with NTLM selected and bob as the user, because the form's default index is 0.
        LoginMemory::forget();
        const LoginOutcome outcome = run(loginForm(0, kMechanisms), test.script);
        EXPECT_EQ(outcome.result, IDOK);
        EXPECT_EQ(answerOf(outcome), nulStrings(test.answer));
        EXPECT_TRUE(outcome.boxes.empty());
    }
}

TEST_F(DlgAuthTest, TheEntryPickedDecidesWhichFieldsShowAndTheMode) {
    struct Case {
        int entry;
        bool user, password, domain, note;
        int mode;
    };
    // The mode does not follow from the visible edits alone: entries 3 and 4 both hide all of
    // them, but one is the endpoint check with its note and the other stands for several
    // mechanisms.
    const Case cases[] = {
        {0, true, true, false, false, DlgAuth::kModeCredentials},
        {1, true, true, true, false, DlgAuth::kModeCredentials},
        {2, true, false, false, false, DlgAuth::kModeCredentials},
        {3, false, false, false, true, DlgAuth::kModeEndpointCheck},
        {4, false, false, false, false, DlgAuth::kModeSeveral},
        {5, true, false, false, false, DlgAuth::kModeCredentials},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.entry);
        HeadlessDialogs gui;
        std::vector<uint8_t> record = loginForm(0, kMechanisms);
        // The dialog is built here and not through run(), because the script has to ask this
        // object for its mode while the window is open. The script captures it by reference, so it
        // must exist until DoModal returns.
        DlgAuth dialog(gui.system, record.data(), static_cast<int>(record.size()),
                       static_cast<int>(record.size()));
        gui.answer([&](Dialog& shown) {
            shown.userSelects(DlgAuth::kMethodList, test.entry);
            EXPECT_EQ(shown.shown(DlgAuth::kUserName), test.user);
            EXPECT_EQ(shown.shown(DlgAuth::kUserNameLabel), test.user);
            EXPECT_EQ(shown.shown(DlgAuth::kPassword), test.password);
            EXPECT_EQ(shown.shown(DlgAuth::kPasswordLabel), test.password);
            EXPECT_EQ(shown.shown(DlgAuth::kDomain), test.domain);
            EXPECT_EQ(shown.shown(DlgAuth::kDomainLabel), test.domain);
            EXPECT_EQ(shown.shown(DlgAuth::kNote), test.note);
            if (test.note) {
                EXPECT_EQ(shown.text(DlgAuth::kNote), "Click OK to start Probex");
            }
            EXPECT_EQ(dialog.getMode(), test.mode);
        });
        // The script picks an entry but presses no button, so the run ends as a cancel.
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
}

TEST_F(DlgAuthTest, APresetEndpointCheckIsKnownBeforeAnyWindow) {
    HeadlessDialogs gui;
    std::vector<uint8_t> record = loginForm(1, {"password", "Password", "probex", "Probex"});
    DlgAuth dialog(gui.system, record.data(), static_cast<int>(record.size()),
                   static_cast<int>(record.size()));
    // The mode comes from the form's default index, 1 for the Probex pair, before DoModal is
    // called. A caller can therefore ask for it without showing a window, which the empty list of
    // opened dialogs confirms.
    EXPECT_EQ(dialog.getMode(), LoginPrompt::kModeEndpointCheck);
    EXPECT_TRUE(gui.backend.dialogsOpened().empty());

    std::vector<uint8_t> other = loginForm(0, {"password", "Password", "probex", "Probex"});
    DlgAuth plain(gui.system, other.data(), static_cast<int>(other.size()), static_cast<int>(other.size()));
    EXPECT_EQ(plain.getMode(), DlgAuth::kModeCredentials);
}

TEST_F(DlgAuthTest, TheHeadingNamesTheServerAndTheDialogStaysOnTop) {
    const LoginOutcome outcome = run(loginForm(0, kMechanisms), [](Dialog& dialog) {
        EXPECT_EQ(dialog.text(DlgAuth::kHeading),
                  "The requested resource requires authentication to host ap.example");
        EXPECT_TRUE(dialog.topmost());
        EXPECT_EQ(dialog.title(), "Ambrel Authentication");
        // The list shows labels in the order of the form; the ids stay out of sight and appear
        // only in the answer.
        EXPECT_EQ(dialog.items(DlgAuth::kMethodList),
                  (std::vector<std::string>{"Password", "Windows domain", "Matrix card", "Probex", "Several",
                                            "Certificate"}));
    });
    EXPECT_EQ(outcome.opened, std::vector<int>{DlgAuth::kTemplateId});
}

TEST_F(DlgAuthTest, TheSecondPromptStartsFromTheMechanismAndUserOfTheFirst) {
    const std::vector<std::string> first = {"password", "Password", "NTLM", "Windows domain"};
    // This login fills the memory with "henry" and "NTLM". It is an ASSERT because the second
    // prompt proves nothing if the first one failed.
    ASSERT_EQ(run(loginForm(0, first), login(1, "henry", "pw")).result, IDOK);

    // No id here equals the remembered "NTLM", yet "ntlm-v2" at position 2 has to be selected, so
    // the match must accept another case and a longer id.
    const std::vector<std::string> second = {"password", "Password", "otp.THSMX",
                                             "Matrix",   "ntlm-v2",  "NTLM (Windows)"};
    const LoginOutcome outcome = run(loginForm(0, second), [](Dialog& dialog) {
        EXPECT_EQ(dialog.selection(DlgAuth::kMethodList), 2);
        EXPECT_EQ(dialog.text(DlgAuth::kUserName), "henry");
        dialog.userTypes(DlgAuth::kPassword, "pw2");
        dialog.userClicks(IDOK);
    });
    EXPECT_EQ(answerOf(outcome),
              nulStrings({"ntlm-v2", "do", "login", "username", "henry", "password", "pw2"}));
    // The memory now holds the id from the second form in its own spelling and no longer the one
    // from the first.
    EXPECT_EQ(LoginMemory::mechanism(), "ntlm-v2");
}

TEST_F(DlgAuthTest, PresetIndexWinsAndAnUnknownOneFallsBackToTheFirstEntry) {
    LoginMemory::remember("ivy", "NTLM");
    const std::vector<std::string> pairs = {"password", "Password", "NTLM", "NTLM", "otp.THSMX", "Matrix"};
    // Preset and expected selection, with NTLM remembered. A preset of 2 beats the memory and
    // selects Matrix; 9 is past the three entries and falls back to position 0 without asking the
    // memory; 0 leaves the choice to the memory, which finds NTLM at 1.
    const std::pair<uint8_t, int> cases[] = {{2, 2}, {9, 0}, {0, 1}};
    for (const auto& [preset, selected] : cases) {
        SCOPED_TRACE(preset);
        // The init capture makes a plain copy, because C++17 does not let a lambda capture a
        // structured binding by its name.
        run(loginForm(preset, pairs), [selected = selected](Dialog& dialog) {
            EXPECT_EQ(dialog.selection(DlgAuth::kMethodList), selected);
        });
    }
}

TEST_F(DlgAuthTest, TheEndpointCheckIsNotRememberedButItsUserIs) {
    LoginMemory::remember("jack", "NTLM");
    const LoginOutcome outcome = run(loginForm(0, kMechanisms), [](Dialog& dialog) {
        // Entry 3 hides the user name edit, so nothing is typed; "jack" in the answer comes from
        // the memory.
        dialog.userSelects(DlgAuth::kMethodList, 3);
        dialog.userClicks(IDOK);
    });
    EXPECT_EQ(outcome.result, IDOK);
    EXPECT_EQ(answerOf(outcome), nulStrings({"probex", "do", "login", "username", "jack", "password", ""}));
    EXPECT_EQ(LoginMemory::userName(), "jack");
    // The check is a step on the way and not a way to log in, so the mechanism remembered before
    // stays the choice for the next prompt.
    EXPECT_EQ(LoginMemory::mechanism(), "NTLM");
}

TEST_F(DlgAuthTest, WithoutARememberedUserTheLogonUserIsOffered) {
    run(loginForm(0, kMechanisms),
        [](Dialog& dialog) { EXPECT_EQ(dialog.text(DlgAuth::kUserName), LogonIdentity::userName()); });
}

TEST_F(DlgAuthTest, TheFocusStartsInTheFirstEmptyField) {
    const struct {
        uint8_t preset;
        int focused;
    } cases[] = {
        {0, DlgAuth::kPassword}, // the user name is filled in
        {1, DlgAuth::kPassword}, // before the domain
        {2, DlgAuth::kUserName}, // the matrix card asks for no password: the one field shown
        {5, DlgAuth::kUserName}, // the certificate: likewise
        {4, 0},                  // several mechanisms: no field
    };
    for (const auto& c : cases) {
        // Starts at -1, which no case expects. If the script did not run, the case that expects 0
        // for no focus would otherwise pass unnoticed.
        int focused = -1;
        run(loginForm(c.preset, kMechanisms), [&focused](Dialog& dialog) { focused = dialog.focus(); });
        EXPECT_EQ(focused, c.focused) << static_cast<int>(c.preset);
    }
}

TEST_F(DlgAuthTest, MechanismsWithCommasUnderOneLabelJoin) {
    // Supplies a user for an entry that shows no edit. The empty mechanism matches nothing, so the
    // dialog opens on its first entry.
    LoginMemory::remember("kim", "");
    // "a,b" and "c,d" share a label and both contain commas, so they become one entry with the id
    // "a,b,c,d". "e" and "f" share a label too, but without commas they stay two separate entries.
    const std::vector<std::string> pairs = {"a,b", "Multi", "c,d", "Multi", "e", "Single", "f", "Single"};
    const LoginOutcome outcome = run(loginForm(0, pairs), [](Dialog& dialog) {
        EXPECT_EQ(dialog.items(DlgAuth::kMethodList),
                  (std::vector<std::string>{"Multi", "Single", "Single"}));
        EXPECT_FALSE(dialog.shown(DlgAuth::kUserName));
        dialog.userClicks(IDOK);
    });
    EXPECT_EQ(answerOf(outcome), nulStrings({"a,b,c,d", "do", "login", "username", "kim", "password", ""}));
}

TEST_F(DlgAuthTest, ProblemsOnOkAreToldAndKeepTheDialogOpen) {
    struct Case {
        const char* name;
        std::vector<std::string> pairs;
        std::string user;
        std::vector<std::string> boxes;
        int result;
    };
    // The first two cases refuse OK and keep the dialog open, and the run then ends as IDCANCEL.
    // "lee" is filled in so that the missing mechanism, and not an empty name, is what stops the
    // second. The third shows a box but logs in all the same.
    const Case cases[] = {
        {"empty user name", {"password", "Password"}, "", {"User name cannot be empty."}, IDCANCEL},
        {"no mechanism", {}, "lee", {"No valid authentication mechanism exists"}, IDCANCEL},
        {"warned name goes on", {"password", "Password"}, "ViveVidozi", {"Ollgf orq kltmbad."}, IDOK},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const LoginOutcome outcome = run(loginForm(0, test.pairs), [&](Dialog& dialog) {
            dialog.userTypes(DlgAuth::kUserName, test.user);
            dialog.userClicks(IDOK);
            // Checked straight after the click, inside the script: the final result alone could
            // not tell a refused OK from a dialog that closed itself with Cancel.
            EXPECT_EQ(dialog.isOpen(), test.result != IDOK);
        });
        EXPECT_EQ(outcome.result, test.result);
        EXPECT_EQ(outcome.boxes, test.boxes);
    }
}

TEST_F(DlgAuthTest, AnAnswerOverTheCapacityLeavesTheRecordAsItWas) {
    const std::vector<uint8_t> record = loginForm(0, {"password", "Password"});
    // The form takes 2+9+9 = 20 bytes, so the capacity is 50. The answer with forty letters would
    // need 9+3+6+9+8+9+41 = 85.
    const int capacity = static_cast<int>(record.size()) + 30;
    const LoginOutcome outcome = run(record, login(0, "mallory", std::string(40, 'p')), capacity);
    EXPECT_EQ(outcome.result, IDCANCEL);
    EXPECT_EQ(outcome.length, 0);
    EXPECT_EQ(std::vector<uint8_t>(outcome.buffer.begin(), outcome.buffer.begin() + record.size()), record);
    EXPECT_EQ(outcome.boxes, std::vector<std::string>{Ezo(1032001).getUserMessage(false)});
    // A login that could not be written must not be remembered either, so the user name stays
    // empty.
    EXPECT_EQ(LoginMemory::userName(), "");
}

TEST_F(DlgAuthTest, AnAnswerThatFillsTheCapacityExactlyFits) {
    const std::vector<uint8_t> record = loginForm(0, {"password", "Password"});
    const std::vector<uint8_t> answer =
        nulStrings({"password", "do", "login", "username", "nat", "password", "x"});
    // The capacity is the answer's own size, 9+3+6+9+4+9+2 = 42 bytes. A limit check that is off
    // by one would refuse it.
    const LoginOutcome outcome = run(record, login(0, "nat", "x"), static_cast<int>(answer.size()));
    EXPECT_EQ(outcome.result, IDOK);
    EXPECT_EQ(answerOf(outcome), answer);
}

TEST_F(DlgAuthTest, ATruncatedFormKeepsItsCompletePairs) {
    std::vector<uint8_t> record = loginForm(0, {"password", "Password", "NTLM"});
    record.push_back('W'); // a label without its NUL
    // The first form has one complete pair and then the id NTLM with a cut label, so one entry is
    // left. The other two are shorter than the two leading bytes and must give an empty list.
    const std::vector<uint8_t> cases[] = {record, {}, {0}};
    for (const std::vector<uint8_t>& form : cases) {
        SCOPED_TRACE(form.size());
        run(form, [&](Dialog& dialog) {
            EXPECT_EQ(dialog.items(DlgAuth::kMethodList).size(), form.size() > 2 ? 1u : 0u);
        });
    }
}

// Both edits are filled before Cancel, so there is something that could wrongly be written or
// remembered.
TEST_F(DlgAuthTest, CancelLeavesTheRecordAndTheMemoryAlone) {
    const std::vector<uint8_t> record = loginForm(0, kMechanisms);
    const LoginOutcome outcome = run(record, [](Dialog& dialog) {
        dialog.userTypes(DlgAuth::kUserName, "oscar");
        dialog.userTypes(DlgAuth::kPassword, "pw");
        dialog.userClicks(IDCANCEL);
    });
    EXPECT_EQ(outcome.result, IDCANCEL);
    EXPECT_EQ(outcome.length, 0);
    EXPECT_EQ(std::vector<uint8_t>(outcome.buffer.begin(), outcome.buffer.begin() + record.size()), record);
    EXPECT_EQ(LoginMemory::userName(), "");
}

} // namespace
