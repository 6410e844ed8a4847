// test-label: unit
#include "support/QtHarness.h"

#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/TextViewer.h"
#include "platform/ui/qt/QtPopupMenu.h"
#include "platform/ui/qt/QtTextViewer.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace qttest;

// Opens message boxes, the text viewer and popup menus, and checks what they show and what their
// blocking calls return. Because such a call holds the test until it is answered, whenOpen() is
// called first and posts a step; the modal call then runs that step on its window. The steps write
// to locals of the test, which are still alive because the call has not returned, and the test
// compares them afterwards.
class QtModalWindowsTest : public ::testing::Test, public QtHarness {
public:
    // Runs step on the modal window that is up once the layer has opened it.
    void whenOpen(std::function<void(QWidget*)> step) {
        // The step is copied into the task, since whenOpen() has returned long before the task
        // runs.
        system.postTask([this, step] { step(backend.openModalWindow()); });
    }
};

// One message box: the flags it is opened with, how it is answered, and the icon and result
// expected.
struct BoxCase {
    uint32_t flags;
    QMessageBox::StandardButton clicked; // NoButton: escape
    QMessageBox::Icon icon;
    int expected;
};

// Rows without a button are answered by Escape, which gives the box's negative or sole answer:
// IDOK with just OK, IDCANCEL with OK and Cancel, IDNO with Yes and No.
TEST_F(QtModalWindowsTest, MessageBoxesHaveTheFlagsButtonsAndGiveTheirAnswers) {
    const BoxCase cases[] = {
        {MB_OK, QMessageBox::Ok, QMessageBox::NoIcon, IDOK},
        {MB_OK | MB_ICONINFORMATION, QMessageBox::NoButton, QMessageBox::Information, IDOK},
        {MB_OKCANCEL, QMessageBox::Cancel, QMessageBox::NoIcon, IDCANCEL},
        {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::NoButton, QMessageBox::Warning, IDCANCEL},
        {MB_OKCANCEL, QMessageBox::Ok, QMessageBox::NoIcon, IDOK},
        {MB_YESNO | MB_ICONWARNING, QMessageBox::Yes, QMessageBox::Warning, IDYES},
        {MB_YESNO, QMessageBox::No, QMessageBox::NoIcon, IDNO},
        {MB_YESNO, QMessageBox::NoButton, QMessageBox::NoIcon, IDNO},
        {MB_OK | MB_ICONERROR, QMessageBox::Ok, QMessageBox::Critical, IDOK},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, QMessageBox::Question, IDYES},
    };
    for (const BoxCase& c : cases) {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        whenOpen([&](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            text = box->text();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            if (c.clicked == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->button(c.clicked), Qt::LeftButton);
        });
        EXPECT_EQ(messageBox(system, 0, "The tunnel is down.", "Ambrel", c.flags), c.expected) << c.flags;
        EXPECT_EQ(text, "The tunnel is down.");
        EXPECT_EQ(icon, c.icon) << c.flags;
        // The mask removes the icon bits, so MB_OK | MB_ICONERROR counts as MB_OK and has one
        // button; the other types used here have two.
        EXPECT_EQ(buttons, (c.flags & MB_TYPEMASK) == MB_OK ? 1 : 2) << c.flags;
    }
}

TEST_F(QtModalWindowsTest, TheTextViewerShowsTheTextReadOnlyUntilClosed) {
    QString shown;
    bool readOnly = false;
    whenOpen([&](QWidget* window) {
        auto* viewer = dynamic_cast<QtTextViewer*>(window);
        ASSERT_NE(viewer, nullptr);
        shown = viewer->textView()->toPlainText();
        readOnly = viewer->textView()->isReadOnly();
        auto* buttons = viewer->findChild<QDialogButtonBox*>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
    });
    showText(system, 0, "Licence", "line one\nline two");
    EXPECT_EQ(shown, "line one\nline two");
    EXPECT_TRUE(readOnly);
    // The viewer must no longer be the modal window once the call has returned.
    EXPECT_EQ(backend.openModalWindow(), nullptr);
}

// A menu with a plain, a disabled and a checked command, a separator and a sub-menu. The entry
// that opens the sub-menu has id 0, the value track() also gives when nothing was chosen, so it
// stands for no command of its own.
PopupMenu trayMenu() {
    PopupMenu menu;
    menu.append(32771, "Open");
    menu.append(32772, "Disconnect", MenuItem::kDisabled);
    menu.appendSeparator();
    MenuItem recent{0, "Recent", 0, {}};
    recent.submenu.push_back(MenuItem{32780, "office.example", 0, {}});
    // The sub-menu is filled before this, because push_back() stores a copy and later changes to
    // recent would not reach the menu.
    menu.items().push_back(recent);
    menu.append(32773, "Show log", MenuItem::kChecked);
    menu.append(57665, "Exit");
    return menu;
}

TEST_F(QtModalWindowsTest, TheMenuGivesTheClickedCommand) {
    const PopupMenu menu = trayMenu();
    bool disabledShown = false;
    bool checkedShown = false;
    int separators = 0;
    whenOpen([&](QWidget* window) {
        auto* shown = dynamic_cast<QtPopupMenu*>(window);
        ASSERT_NE(shown, nullptr);
        disabledShown = !shown->action(32772)->isEnabled();
        checkedShown = shown->action(32773)->isChecked();
        // actions() lists the top level only, so entries of the sub-menu are not counted.
        for (QAction* action : shown->actions())
            separators += action->isSeparator() ? 1 : 0;
        // Clicks the menu at the place where "Exit" is drawn, as a user would, instead of
        // triggering the action directly.
        QTest::mouseClick(shown, Qt::LeftButton, {}, shown->actionGeometry(shown->action(57665)).center());
    });
    EXPECT_EQ(menu.track(system, 0), 57665u);
    EXPECT_TRUE(disabledShown);
    EXPECT_TRUE(checkedShown);
    EXPECT_EQ(separators, 1);
}

TEST_F(QtModalWindowsTest, ASubMenusCommandComesBackAndEscapeGivesNone) {
    const PopupMenu menu = trayMenu();
    whenOpen([](QWidget* window) {
        auto* shown = dynamic_cast<QtPopupMenu*>(window);
        ASSERT_NE(shown, nullptr);
        // The command is triggered and the menu hidden afterwards. Hiding alone would mean that
        // nothing was chosen, so the result must keep the command given first.
        shown->action(32780)->trigger();
        shown->hide();
    });
    EXPECT_EQ(menu.track(system, 0), 32780u);

    whenOpen([](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); });
    // Escape closes the menu without a command, which track() reports as 0.
    EXPECT_EQ(menu.track(system, 0), 0u);
}

// Where a menu and another are, for a failure's message.
std::string placed(const QWidget& one, const QWidget& other) {
    // Gives position and size, for example "10,20 120x80".
    const auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    return text(one.geometry()) + " beside " + text(other.geometry());
}

// A tray icon sits at the screen's edge, so the first sub-menu opens to the menu's left; the one
// inside it must go on to the left too rather than back over the menu it came from.
TEST_F(QtModalWindowsTest, ASubMenuOfASubMenuAtTheScreensEdgeOpensBesideTheMenus) {
    PopupMenu built;
    built.append(32771, "Open");
    MenuItem favorites{0, "Favorites", 0, {}};
    favorites.submenu.push_back(MenuItem{32790, "Manage ...", 0, {}});
    MenuItem add{0, "Add", 0, {}};
    add.submenu.push_back(MenuItem{32791, "<empty>", 0, {}});
    favorites.submenu.push_back(add);
    built.items().push_back(favorites);
    built.append(57665, "Exit");
    for (const bool rightEdge : {true, false}) {
        SCOPED_TRACE(rightEdge ? "at the right edge" : "at the left edge");
        // Shown with popup(), which returns at once, and not with track(), so that the test can
        // open the sub-menus and measure them itself.
        QtPopupMenu menu(built);
        const QRect screen = menu.screen()->availableGeometry();
        // Two pixels from the right edge there is no room on that side, so the sub-menus have to
        // go left. At the left edge they have to go right.
        menu.popup(rightEdge ? QPoint(screen.right() - 2, screen.top() + 2) : screen.topLeft());
        // Index 1 is "Favorites", after "Open"; in its sub-menu index 1 is "Add", after "Manage
        // ...". The Right key then opens the sub-menu of the active entry.
        menu.setActiveAction(menu.actions()[1]);
        QTest::keyClick(&menu, Qt::Key_Right);
        QMenu* first = menu.actions()[1]->menu();
        ASSERT_TRUE(first->isVisible());
        first->setActiveAction(first->actions()[1]);
        QTest::keyClick(first, Qt::Key_Right);
        QMenu* second = first->actions()[1]->menu();
        ASSERT_TRUE(second->isVisible());
        // A style lays a sub-menu a few pixels over the menu it opens from, never more.
        const auto overlap = [](const QWidget& one, const QWidget& other) {
            // The width of the area both menus cover, which is 0 when they do not touch.
            return one.geometry().intersected(other.geometry()).width();
        };
        EXPECT_LE(overlap(*first, menu), 8) << placed(*first, menu);
        // The second sub-menu is compared with the main menu too, not just with its parent: one
        // that turned back would lie over the main menu.
        EXPECT_LE(overlap(*second, menu), 8) << placed(*second, menu);
        EXPECT_LE(overlap(*second, *first), 8) << placed(*second, *first);
        EXPECT_TRUE(screen.contains(second->geometry())) << placed(*second, menu);
        menu.hide();
    }
}

// A user's answer comes as a toolkit event of its own, between the layer's passes: the modal call
// returns on it, with no other wake-up. A watchdog wakes the layer late so that a failure ends.
TEST_F(QtModalWindowsTest, EveryModalKindReturnsOnAnAnswerGivenBetweenPasses) {
    constexpr int kWatchdogMs = 20000;
    // A timer of 0 ms fires from Qt's event loop after the posted step has returned, which puts
    // the answer between two passes of the layer.
    const auto answerLater = [](std::function<void()> answer) { QTimer::singleShot(0, answer); };
    const auto clickDefault = [](QWidget* window) {
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->isDefault() || button->text().contains("Close") || button->text().contains("OK")) {
                QTest::mouseClick(button, Qt::LeftButton);
                // Stops after the first match, because the click may already have closed the
                // window whose buttons are being walked.
                return;
            }
    };
    struct Kind {
        const char* name;
        std::function<void()> run;
    };
    const Kind kinds[] = {
        {"message box",
         [&] {
             // The inner lambda copies the window pointer, as the step and its parameter are gone
             // when the timer fires.
             whenOpen([&](QWidget* window) { answerLater([=] { clickDefault(window); }); });
             EXPECT_EQ(messageBox(system, 0, "Load it?", "Ambrel", MB_OKCANCEL), IDOK);
         }},
        {"text viewer",
         [&] {
             whenOpen([&](QWidget* window) { answerLater([=] { clickDefault(window); }); });
             showText(system, 0, "Licence", "text");
         }},
        {"dialog",
         [&] {
             ShownForm form(system);
             form.whenShown = [&](ShownForm& shown) {
                 QPushButton* ok = widget<QPushButton>(shown, IDOK);
                 answerLater([ok] { QTest::mouseClick(ok, Qt::LeftButton); });
             };
             EXPECT_EQ(form.DoModal(), IDOK);
         }},
    };
    // A kind passes if it returns before the watchdog fires. The timer is local to the round, so
    // its destruction stops it before the next kind starts.
    for (const Kind& kind : kinds) {
        bool rescued = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            // Set before waking the layer, so that a call which returns only through this wake-up
            // is recognised as rescued.
            rescued = true;
            system.wake();
        });
        watchdog.start(kWatchdogMs);
        kind.run();
        EXPECT_FALSE(rescued) << kind.name << " returned only on a later wake-up";
        EXPECT_EQ(backend.openModalWindow(), nullptr) << kind.name;
    }
}

// The box is already open when closing mode begins and must end with No, its cancel answer. The
// menu is tracked when the mode is already on and must return without a choice.
TEST_F(QtModalWindowsTest, ClosingModeEndsOpenPiecesWithTheirCancelAnswer) {
    whenOpen([this](QWidget* window) {
        ASSERT_NE(window, nullptr);
        system.enterClosingMode();
    });
    EXPECT_EQ(messageBox(system, 0, "Reconnect?", "Ambrel", MB_YESNO), IDNO);
    EXPECT_EQ(backend.openModalWindow(), nullptr);
    EXPECT_EQ(trayMenu().track(system, 0), 0u);
}

} // namespace
