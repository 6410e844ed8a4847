// test-label: unit
#include "support/QtHarness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace qttest;

// Drives forms of the Qt back-end through their real widgets and compares the two sides: what the
// form sets must show in the widgets, and what is typed or clicked must reach the form. Modeless
// cases call create() and then act on the form directly. Modal cases hand their input to whenShown
// before calling DoModal(), because that call blocks the test until the dialog ends; results are
// checked after it returns. Locals captured by reference carry observations out of the handler,
// which runs while DoModal() is still on the stack.
class QtDialogTest : public ::testing::Test, public QtHarness {};

// Asks for the focus while it opens, as a login dialog does for its first empty field.
class FocusingForm : public ShownForm {
public:
    using ShownForm::ShownForm;

protected:
    void onInitDialog() override {
        ShownForm::onInitDialog();
        setFocus(kPasswordEdit);
    }
};

// The text is read back through the form inside the handler, while the dialog is open. After
// DoModal() it would be too late, as the password field is emptied when a dialog ends with OK.
TEST_F(QtDialogTest, TheFocusAskedForWhileOpeningIsWhereTypingGoes) {
    FocusingForm form(system);
    bool focused = false;
    std::string typed;
    form.whenShown = [&](ShownForm& shown) {
        QWidget* password = widget<QLineEdit>(shown, kPasswordEdit);
        focused = view(shown).focusWidget() == password;
        // The keys go to whatever widget has the focus, not to the password field by id, so a
        // focus that landed elsewhere leaves the password text empty and fails the last check.
        QTest::keyClicks(view(shown).focusWidget(), "typed");
        typed = shown.text(kPasswordEdit);
        shown.endDialog(IDCANCEL);
    };
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_TRUE(focused);
    EXPECT_EQ(typed, "typed");
}

// Checks the state right after create(), with no event loop run in between. The ASSERT_NE lines
// stop the test before a missing widget would be dereferenced.
TEST_F(QtDialogTest, ControlsAreWidgetsFoundByIdWithTheCoresTexts) {
    ShownForm form(system);
    ASSERT_TRUE(form.create());
    // Has to come before the lookups of kPicture and kProgress further down.
    addPictureAndProgress(form);
    QtDialogView& shown = view(form);
    EXPECT_EQ(shown.windowTitle(), "Ambrel Authentication");
    EXPECT_TRUE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown.isVisible());

    ASSERT_NE(widget<QLineEdit>(form, kUserEdit), nullptr);
    EXPECT_EQ(widget<QLineEdit>(form, kUserEdit)->text(), "preset");
    EXPECT_EQ(widget<QLineEdit>(form, kPasswordEdit)->echoMode(), QLineEdit::Password);
    ASSERT_NE(widget<QPlainTextEdit>(form, kLockedEdit), nullptr);
    EXPECT_TRUE(widget<QPlainTextEdit>(form, kLockedEdit)->isReadOnly());
    EXPECT_EQ(widget<QPlainTextEdit>(form, kLockedEdit)->toPlainText(), "fixed");
    QComboBox* method = widget<QComboBox>(form, kMethodList);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->count(), 2);
    EXPECT_EQ(method->itemText(1), "Certificate");
    EXPECT_EQ(method->currentIndex(), 0);
    EXPECT_EQ(widget<QCheckBox>(form, kRememberBox)->text(), "Do not show again");
    EXPECT_TRUE(widget<QPushButton>(form, IDOK)->isDefault());
    EXPECT_FALSE(widget<QPushButton>(form, IDCANCEL)->isDefault());
    // Qt reports a child as visible only if its window is visible too. The window was found
    // visible above, so false here means that the note itself is hidden.
    EXPECT_FALSE(widget<QLabel>(form, kNoteText)->isVisible());
    ASSERT_NE(widget<QLabel>(form, kPicture), nullptr);
    EXPECT_FALSE(widget<QLabel>(form, kPicture)->pixmap().isNull());
    ASSERT_NE(widget<QProgressBar>(form, kProgress), nullptr);
    EXPECT_EQ(widget<QLabel>(form, IDC_STATIC)->text(), "User name:");
    // Placed in dialog units of the dialog's font.
    const DialogUnits& units = backend.units();
    // Four horizontal units make one average character width and eight vertical units one
    // character height. With a character 8 pixels wide and 16 high, {60, 30, 120, 12} would become
    // x 120, y 60, width 240 and height 24.
    EXPECT_EQ(widget<QLineEdit>(form, kUserEdit)->geometry(),
              QRect(units.toPixelsX(60), units.toPixelsY(30), units.toPixelsX(120), units.toPixelsY(12)));
    // QWidget::size() leaves out the window frame, so the form's width and height describe the
    // area inside it.
    EXPECT_EQ(shown.size(), QSize(units.toPixelsX(form.width()), units.toPixelsY(form.height())));
    // A drop-down list's template height counts its opened list; closed it is one line high and
    // leaves the controls below it uncovered.
    form.setRect(kMethodList, Rect{60, 10, 120, 80});
    EXPECT_EQ(method->height(), method->sizeHint().height());
    form.destroyWindow();
}

// Qt stacks sibling widgets in the order they are made, the newest on top. A frame added last
// would therefore cover the field and take its clicks unless it is put beneath.
TEST_F(QtDialogTest, AGroupBoxIsATitledFrameBeneathTheControlsItSurrounds) {
    ShownForm form(system);
    ASSERT_TRUE(form.create());
    constexpr int kGroup = 950;
    // Added last, as a frame may be, and still beneath the field it surrounds.
    form.addControl({ControlKind::GroupBox, kGroup, "Account", {2, 2, 200, 60}, 0});
    QGroupBox* group = widget<QGroupBox>(form, kGroup);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Account");
    form.setText(kGroup, "Renamed");
    EXPECT_EQ(group->title(), "Renamed");
    QLineEdit* user = widget<QLineEdit>(form, kUserEdit);
    // childAt() gives the topmost child at a point, so a frame lying over the field would be
    // returned instead of it. A widget inside the field is accepted as well, since that still
    // belongs to the field.
    QWidget* top = view(form).childAt(user->geometry().center());
    EXPECT_TRUE(top == user || user->isAncestorOf(top));
    form.destroyWindow();
}

// The setters are called one after another and the widgets read without processing events in
// between, so a change has to reach its widget within the call itself.
TEST_F(QtDialogTest, ChangesFromTheCoreReachTheWidgets) {
    ShownForm form(system);
    ASSERT_TRUE(form.create());
    addPictureAndProgress(form);
    form.setText(kUserEdit, "alice");
    form.enable(kRememberBox, false);
    form.setChecked(kRememberBox, true);
    form.show(kNoteText, true);
    form.setText(kNoteText, "Caps Lock is on");
    // The list starts with two methods. The count of 1 checked below shows that they were removed
    // and that "Token" was not merely added after them.
    form.clearItems(kMethodList);
    form.addItem(kMethodList, "Token");
    form.select(kMethodList, 0);
    // QProgressBar ignores a value outside its range, so the range is set before the position.
    form.setRange(kProgress, 0, 10);
    form.setPosition(kProgress, 7);
    form.setReadOnly(kUserEdit, true);
    form.setTitle("Ambrel Login");
    // Qt hides a window when setWindowFlags() changes its flags. The later check that the note is
    // visible therefore also requires the dialog to be on screen after this call.
    form.setTopmost(false);
    form.addControl({ControlKind::Static, 1077, "added", {10, 110, 60, 8}, 0});

    EXPECT_EQ(widget<QLineEdit>(form, kUserEdit)->text(), "alice");
    EXPECT_TRUE(widget<QLineEdit>(form, kUserEdit)->isReadOnly());
    EXPECT_FALSE(widget<QCheckBox>(form, kRememberBox)->isEnabled());
    EXPECT_TRUE(widget<QCheckBox>(form, kRememberBox)->isChecked());
    EXPECT_TRUE(widget<QLabel>(form, kNoteText)->isVisible());
    EXPECT_EQ(widget<QLabel>(form, kNoteText)->text(), "Caps Lock is on");
    EXPECT_EQ(widget<QComboBox>(form, kMethodList)->count(), 1);
    EXPECT_EQ(widget<QComboBox>(form, kMethodList)->itemText(0), "Token");
    EXPECT_EQ(widget<QProgressBar>(form, kProgress)->maximum(), 10);
    EXPECT_EQ(widget<QProgressBar>(form, kProgress)->value(), 7);
    EXPECT_EQ(view(form).windowTitle(), "Ambrel Login");
    EXPECT_FALSE(view(form).windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_NE(widget<QLabel>(form, 1077), nullptr);
    EXPECT_EQ(widget<QLabel>(form, 1077)->text(), "added");
    form.destroyWindow();
}

// Follows input from the widgets to the form's own fields, which are read after DoModal() has
// returned.
TEST_F(QtDialogTest, TypingSelectingAndClickingGiveTheDialogsResult) {
    ShownForm form(system);
    form.whenShown = [this](ShownForm& shown) {
        QLineEdit* user = widget<QLineEdit>(shown, kUserEdit);
        // The field opens with "preset"; without clearing it the typed name would be mixed with
        // that text.
        user->clear();
        QTest::keyClicks(user, "bob");
        QTest::keyClicks(widget<QLineEdit>(shown, kPasswordEdit), "s3cret");
        // On a closed combo box the Down key moves the selection by one, here from index 0 to 1,
        // which is the value expected in method.
        QTest::keyClick(widget<QComboBox>(shown, kMethodList), Qt::Key_Down);
        QTest::mouseClick(widget<QCheckBox>(shown, kRememberBox), Qt::LeftButton);
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
    };
    EXPECT_EQ(form.DoModal(), IDOK);
    EXPECT_EQ(form.user, "bob");
    EXPECT_EQ(form.password, "s3cret");
    EXPECT_EQ(form.method, 1);
    EXPECT_TRUE(form.remember);
    // The password is gone from the core once the dialog ended.
    EXPECT_EQ(form.text(kPasswordEdit), "");
}

// Enter is sent to the user field and not to a button, so IDOK comes back only if the key is
// passed on to the default button. The untouched field then gives "preset".
TEST_F(QtDialogTest, TheDefaultButtonAnswersEnter) {
    ShownForm form(system);
    form.whenShown = [this](ShownForm& shown) {
        QTest::keyClick(widget<QLineEdit>(shown, kUserEdit), Qt::Key_Return);
    };
    EXPECT_EQ(form.DoModal(), IDOK);
    EXPECT_EQ(form.user, "preset");
}

// The form refuses OK while the user field is empty. The first click must leave it open and
// visible; after "carol" is typed the second click ends it.
TEST_F(QtDialogTest, OKRefusedByTheDialogKeepsItOpen) {
    ShownForm form(system);
    int clicks = 0;
    form.whenShown = [this, &clicks](ShownForm& shown) {
        QLineEdit* user = widget<QLineEdit>(shown, kUserEdit);
        user->selectAll();
        QTest::keyClick(user, Qt::Key_Backspace);
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
        // The checks in the handler would be skipped silently if it did not run, so the count
        // proves after DoModal() that it ran, and ran once.
        ++clicks;
        EXPECT_TRUE(shown.isOpen());
        EXPECT_TRUE(view(shown).isVisible());
        QTest::keyClicks(user, "carol");
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
    };
    EXPECT_EQ(form.DoModal(), IDOK);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(form.user, "carol");
}

// Neither way presses the Cancel button, yet both must give its result: one sends the key to the
// window itself, the other closes the window as its title bar would.
TEST_F(QtDialogTest, EscapeAndTheTitleBarCancel) {
    ShownForm escaped(system);
    escaped.whenShown = [this](ShownForm& shown) { QTest::keyClick(&view(shown), Qt::Key_Escape); };
    EXPECT_EQ(escaped.DoModal(), IDCANCEL);

    ShownForm closed(system);
    closed.whenShown = [this](ShownForm& shown) { view(shown).close(); };
    EXPECT_EQ(closed.DoModal(), IDCANCEL);
    // The user field showed "preset", but a cancelled form does not take over what its fields
    // hold.
    EXPECT_EQ(closed.user, "");
}

TEST_F(QtDialogTest, ADisabledButtonGivesTheDialogNothing) {
    ShownForm form(system);
    bool stillOpen = false;
    form.whenShown = [this, &stillOpen](ShownForm& shown) {
        shown.enable(IDOK, false);
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
        stillOpen = shown.isOpen();
        // The click on the disabled OK button does nothing, so this one is needed to end the
        // dialog; otherwise DoModal() would not return.
        QTest::mouseClick(widget<QPushButton>(shown, IDCANCEL), Qt::LeftButton);
    };
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillOpen);
}

TEST_F(QtDialogTest, ClosingModeCancelsAnOpenModalDialog) {
    ShownForm form(system);
    form.whenShown = [this](ShownForm&) { system.enterClosingMode(); };
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    // Closing mode lasts beyond the dialog it ended. This form has no handler that could end it,
    // so DoModal() has to return IDCANCEL by itself.
    ShownForm later(system);
    EXPECT_EQ(later.DoModal(), IDCANCEL);
}

// A modeless dialog whose handler throws: the error leaves Qt's frames and comes out of the loop,
// on the GUI thread, as it would without Qt.
class FailingForm : public ShownForm {
public:
    using ShownForm::ShownForm;

protected:
    // Just the check box fails. Other commands go on to the base class, so the form otherwise
    // behaves like a ShownForm, in the modeless test and in the modal one.
    void onCommand(int controlId, uint16_t code) override {
        if (controlId == kRememberBox)
            throw std::runtime_error("handler failed");
        ShownForm::onCommand(controlId, code);
    }
};

TEST_F(QtDialogTest, AModelessHandlersErrorComesOutOfTheLoop) {
    FailingForm form(system);
    ASSERT_TRUE(form.create());
    // The click is posted instead of made here, so that the handler throws while the loop is
    // running.
    system.postTask(
        [this, &form] { QTest::mouseClick(widget<QCheckBox>(form, kRememberBox), Qt::LeftButton); });
    // The condition is never true, which leaves the exception as the one way out of this loop.
    EXPECT_THROW(runUntil([] { return false; }), std::runtime_error);
    // The loop runs on afterwards.
    bool passed = false;
    system.postTask([&] { passed = true; });
    runUntil([&] { return passed; });
    EXPECT_TRUE(form.isOpen());
    form.destroyWindow();
}

// The error passes through the modal loop to the caller and closes the form on its way. This
// differs from the modeless case, where the form stays open after its handler threw.
TEST_F(QtDialogTest, AModalHandlersErrorReachesTheCallerOfDoModal) {
    FailingForm form(system);
    form.whenShown = [this](ShownForm& shown) {
        QTest::mouseClick(widget<QCheckBox>(shown, kRememberBox), Qt::LeftButton);
    };
    EXPECT_THROW(form.DoModal(), std::runtime_error);
    EXPECT_FALSE(form.isOpen());
}

TEST_F(QtDialogTest, AModelessWindowShownAgainComesToTheFront) {
    ShownForm first(system, "First");
    ShownForm second(system, "Second");
    ASSERT_TRUE(first.create());
    ASSERT_TRUE(second.create());
    // Activation reaches Qt as window events, so they are processed before the active window is
    // asked for. The form created last is expected to have it.
    QApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), &view(second));
    first.bringToTop();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &view(first));
    // A hidden one stays hidden.
    second.showWindow(false);
    second.bringToTop();
    EXPECT_FALSE(view(second).isVisible());
}

} // namespace
