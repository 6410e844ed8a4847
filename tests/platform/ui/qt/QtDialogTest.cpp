// test-label: unit
#include "support/QtHarness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace qttest;

class QtDialogTest : public ::testing::Test, public QtHarness {};

TEST_F(QtDialogTest, ControlsAreWidgetsFoundByIdWithTheCoresTexts) {
    FormDialog form(system);
    ASSERT_TRUE(form.create());
    QtDialogView& shown = view(form);
    EXPECT_EQ(shown.windowTitle(), "Ambrel Authentication");
    EXPECT_TRUE(shown.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(shown.isVisible());

    ASSERT_NE(widget<QLineEdit>(form, kUser), nullptr);
    EXPECT_EQ(widget<QLineEdit>(form, kUser)->text(), "preset");
    EXPECT_EQ(widget<QLineEdit>(form, kPassword)->echoMode(), QLineEdit::Password);
    ASSERT_NE(widget<QPlainTextEdit>(form, kLocked), nullptr);
    EXPECT_TRUE(widget<QPlainTextEdit>(form, kLocked)->isReadOnly());
    EXPECT_EQ(widget<QPlainTextEdit>(form, kLocked)->toPlainText(), "fixed");
    QComboBox* method = widget<QComboBox>(form, kMethod);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->count(), 2);
    EXPECT_EQ(method->itemText(1), "Certificate");
    EXPECT_EQ(method->currentIndex(), 0);
    EXPECT_EQ(widget<QCheckBox>(form, kRemember)->text(), "Do not show again");
    EXPECT_TRUE(widget<QPushButton>(form, IDOK)->isDefault());
    EXPECT_FALSE(widget<QPushButton>(form, IDCANCEL)->isDefault());
    EXPECT_FALSE(widget<QLabel>(form, kNote)->isVisible());
    ASSERT_NE(widget<QLabel>(form, kPicture), nullptr);
    EXPECT_FALSE(widget<QLabel>(form, kPicture)->pixmap().isNull());
    ASSERT_NE(widget<QProgressBar>(form, kProgress), nullptr);
    EXPECT_EQ(widget<QLabel>(form, IDC_STATIC)->text(), "User name:");
    // Placed in dialog units of the dialog's font.
    const DialogUnits& units = backend.units();
    EXPECT_EQ(widget<QLineEdit>(form, kUser)->geometry(),
              QRect(units.toPixelsX(60), units.toPixelsY(30), units.toPixelsX(120), units.toPixelsY(12)));
    EXPECT_EQ(shown.size(), QSize(units.toPixelsX(200), units.toPixelsY(140)));
    form.destroyWindow();
}

TEST_F(QtDialogTest, ChangesFromTheCoreReachTheWidgets) {
    FormDialog form(system);
    ASSERT_TRUE(form.create());
    form.setText(kUser, "alice");
    form.enable(kRemember, false);
    form.setChecked(kRemember, true);
    form.show(kNote, true);
    form.setText(kNote, "Caps Lock is on");
    form.clearItems(kMethod);
    form.addItem(kMethod, "Token");
    form.select(kMethod, 0);
    form.setRange(kProgress, 0, 10);
    form.setPosition(kProgress, 7);
    form.setReadOnly(kUser, true);
    form.setTitle("Ambrel Login");
    form.setTopmost(false);
    form.addControl({ControlKind::Static, 1077, "added", {10, 110, 60, 8}, 0});

    EXPECT_EQ(widget<QLineEdit>(form, kUser)->text(), "alice");
    EXPECT_TRUE(widget<QLineEdit>(form, kUser)->isReadOnly());
    EXPECT_FALSE(widget<QCheckBox>(form, kRemember)->isEnabled());
    EXPECT_TRUE(widget<QCheckBox>(form, kRemember)->isChecked());
    EXPECT_TRUE(widget<QLabel>(form, kNote)->isVisible());
    EXPECT_EQ(widget<QLabel>(form, kNote)->text(), "Caps Lock is on");
    EXPECT_EQ(widget<QComboBox>(form, kMethod)->count(), 1);
    EXPECT_EQ(widget<QComboBox>(form, kMethod)->itemText(0), "Token");
    EXPECT_EQ(widget<QProgressBar>(form, kProgress)->maximum(), 10);
    EXPECT_EQ(widget<QProgressBar>(form, kProgress)->value(), 7);
    EXPECT_EQ(view(form).windowTitle(), "Ambrel Login");
    EXPECT_FALSE(view(form).windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    ASSERT_NE(widget<QLabel>(form, 1077), nullptr);
    EXPECT_EQ(widget<QLabel>(form, 1077)->text(), "added");
    form.destroyWindow();
}

TEST_F(QtDialogTest, TypingSelectingAndClickingGiveTheDialogsResult) {
    FormDialog form(system);
    form.whenShown = [this](FormDialog& shown) {
        QLineEdit* user = widget<QLineEdit>(shown, kUser);
        user->clear();
        QTest::keyClicks(user, "bob");
        QTest::keyClicks(widget<QLineEdit>(shown, kPassword), "s3cret");
        QTest::keyClick(widget<QComboBox>(shown, kMethod), Qt::Key_Down);
        QTest::mouseClick(widget<QCheckBox>(shown, kRemember), Qt::LeftButton);
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
    };
    EXPECT_EQ(form.DoModal(), IDOK);
    EXPECT_EQ(form.user, "bob");
    EXPECT_EQ(form.password, "s3cret");
    EXPECT_EQ(form.method, 1);
    EXPECT_TRUE(form.remember);
    // The password is gone from the core once the dialog ended.
    EXPECT_EQ(form.text(kPassword), "");
}

TEST_F(QtDialogTest, TheDefaultButtonAnswersEnter) {
    FormDialog form(system);
    form.whenShown = [this](FormDialog& shown) {
        QTest::keyClick(widget<QLineEdit>(shown, kUser), Qt::Key_Return);
    };
    EXPECT_EQ(form.DoModal(), IDOK);
    EXPECT_EQ(form.user, "preset");
}

TEST_F(QtDialogTest, OKRefusedByTheDialogKeepsItOpen) {
    FormDialog form(system);
    int clicks = 0;
    form.whenShown = [this, &clicks](FormDialog& shown) {
        QLineEdit* user = widget<QLineEdit>(shown, kUser);
        user->selectAll();
        QTest::keyClick(user, Qt::Key_Backspace);
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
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

TEST_F(QtDialogTest, EscapeAndTheTitleBarCancel) {
    FormDialog escaped(system);
    escaped.whenShown = [this](FormDialog& shown) { QTest::keyClick(&view(shown), Qt::Key_Escape); };
    EXPECT_EQ(escaped.DoModal(), IDCANCEL);

    FormDialog closed(system);
    closed.whenShown = [this](FormDialog& shown) { view(shown).close(); };
    EXPECT_EQ(closed.DoModal(), IDCANCEL);
    EXPECT_EQ(closed.user, "");
}

TEST_F(QtDialogTest, ADisabledButtonGivesTheDialogNothing) {
    FormDialog form(system);
    bool stillOpen = false;
    form.whenShown = [this, &stillOpen](FormDialog& shown) {
        shown.enable(IDOK, false);
        QTest::mouseClick(widget<QPushButton>(shown, IDOK), Qt::LeftButton);
        stillOpen = shown.isOpen();
        QTest::mouseClick(widget<QPushButton>(shown, IDCANCEL), Qt::LeftButton);
    };
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    EXPECT_TRUE(stillOpen);
}

TEST_F(QtDialogTest, ClosingModeCancelsAnOpenModalDialog) {
    FormDialog form(system);
    form.whenShown = [this](FormDialog&) { system.enterClosingMode(); };
    EXPECT_EQ(form.DoModal(), IDCANCEL);
    FormDialog later(system);
    EXPECT_EQ(later.DoModal(), IDCANCEL);
}

} // namespace
