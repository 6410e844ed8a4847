// test-label: unit
// Every window of the program laid out by the Qt back-end (without a display): no two of its
// controls cover one another, other than a frame around the controls inside it. A combo box's
// template height counts its opened list, which must not cover what lies below the closed box.
#include "app/about/AboutDlg.h"
#include "app/dialogs/DlgAlert.h"
#include "app/dialogs/DlgCommandAlert.h"
#include "app/dialogs/DlgConnectServer.h"
#include "app/dialogs/DlgConnectionAlert.h"
#include "app/dialogs/DlgLoadConfigProgress.h"
#include "app/dialogs/DlgReverseConnectionAlert.h"
#include "app/dialogs/DlgUsage.h"
#include "app/dialogs/cert/DlgCert.h"
#include "app/dialogs/cert/DlgCertValidation.h"
#include "app/dialogs/login/DlgAuth.h"
#include "app/dialogs/login/DlgAuthChallenge.h"
#include "app/dialogs/login/DlgAuthFeedback.h"
#include "app/dialogs/login/DlgAuthSSO.h"
#include "app/download/DlgInternetDownload.h"
#include "app/favorites/DlgBookmark.h"
#include "app/favorites/DlgBookmarkAdd.h"
#include "app/preferences/DlgPreferenceDiagnosticTab.h"
#include "app/preferences/DlgPreferences.h"
#include "app/preferences/DlgPreferencesCmdTab.h"
#include "app/preferences/DlgPreferencesGeneralTab.h"
#include "app/preferences/DlgPreferencesSyncSettinsTab.h"
#include "app/smx/DlgAuthSecureMatrix.h"
#include "app/status/DlgStatus.h"
#include "app/update/DlgQuillon.h"
#include "app/update/DlgUpgradeClient.h"
#include "platform/tls/TlsPeerCertificate.h"
#include "platform/ui/qt/support/QtHarness.h"
#include "qrtp/tunnel/AuthListener.h"
#include "session/stores/BookmarkHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qttest;

// Builds each listed window through a factory, opens it, asks the Qt harness which of its controls
// overlap, and gathers the pairs into one text. An empty text is the passing result, so a failed
// comparison prints the pairs found. overlaps() reads dialogs that are already open, while
// overlapsOf() also opens and destroys the one it is given. The first test uses overlapsOf() for
// stand-alone windows; the preferences test opens its window itself, since the pages are reached
// through it.
class DialogLayoutTest : public ::testing::Test, public QtHarness {
protected:
    // The covering controls of each window of dialogs (open), named by the window's template.
    std::string overlaps(const std::vector<Dialog*>& dialogs) {
        // Events still queued by opening the dialogs are handled first, so that the geometry
        // compared below is the settled one.
        QApplication::processEvents();
        std::ostringstream told;
        for (Dialog* dialog : dialogs) {
            EXPECT_TRUE(dialog->isOpen()) << dialog->templateId();
            // EXPECT_TRUE records the failure but goes on, so a dialog that did not open is
            // skipped here and the others are still measured.
            if (!dialog->isOpen())
                continue;
            for (const auto& [one, other] : view(*dialog).overlappingControls())
                told << "template " << dialog->templateId() << ": " << one << " and " << other << "\n";
        }
        return told.str();
    }
    // Opens the window made, modeless, and gives what covers what in it.
    std::string overlapsOf(std::unique_ptr<Dialog> made) {
        // The window has to be open before overlaps() looks at it, and is destroyed once the text
        // has been taken, before made releases the object.
        made->create();
        const std::string told = overlaps({made.get()});
        made->destroyWindow();
        return told;
    }

    // Some dialogs get this buffer as a raw pointer and a length, so it is kept in the fixture,
    // which outlasts them. The parentheses ask for 4096 zero bytes; in braces the number would be
    // read as an element.
    std::vector<uint8_t> record = std::vector<uint8_t>(4096);
    std::vector<SSOField> fields;
    BookmarkHandler favorites;
};

TEST_F(DialogLayoutTest, NoControlOfAWindowCoversAnother) {
    // Factories rather than windows: each dialog is built only when the loop calls its factory and
    // is gone before the next one, so a single window is up at a time.
    const std::vector<std::function<std::unique_ptr<Dialog>()>> windows = {
        [&] { return std::make_unique<AboutDlg>(system); },
        [&] { return std::make_unique<DlgAlert>(system, "A message", 0, true); },
        [&] { return std::make_unique<DlgCommandAlert>(system, "/usr/bin/true --flag", 0); },
        [&] { return std::make_unique<DlgConnectServer>(system, 0); },
        [&] { return std::make_unique<DlgConnectionAlert>(system, "A message", 0); },
        [&] { return std::make_unique<DlgLoadConfigProgress>(system, 0); },
        [&] {
            return std::make_unique<DlgReverseConnectionAlert>(system, "A message", "ap.example", "10.0.0.1",
                                                               "10.0.0.2:80", 0);
        },
        [&] { return std::make_unique<DlgUsage>(system, 0); },
        [&] {
            return std::make_unique<DlgCert>(system, std::vector<std::u16string>{u"one", u"two"});
        },
        [&] {
            return std::make_unique<DlgCertValidation>(system, platform::TlsPeerCertificate(), "ap.example",
                                                       0);
        },
        [&] { return std::make_unique<DlgAuth>(system, record.data(), 0, static_cast<int>(record.size())); },
        [&] {
            return std::make_unique<DlgAuthChallenge>(system, record.data(), 0,
                                                      static_cast<int>(record.size()));
        },
        [&] { return std::make_unique<DlgAuthFeedback>(system); },
        [&] { return std::make_unique<DlgAuthSSO>(system, "Mail server", fields); },
        [&] {
            return std::make_unique<DlgAuthSecureMatrix>(system, record.data(), 0,
                                                         static_cast<int>(record.size()));
        },
        [&] { return std::make_unique<DlgInternetDownload>(system, 0); },
        [&] { return std::make_unique<DlgBookmark>(system, favorites, [] {}); },
        [&] { return std::make_unique<DlgBookmarkAdd>(system, favorites, nullptr); },
        [&] { return std::make_unique<DlgStatus>(system, nullptr); },
        [&] { return std::make_unique<DlgQuillon>(system, DlgQuillon::kInstall, 0); },
        [&] { return std::make_unique<DlgUpgradeClient>(system, 0); },
    };
    std::string told;
    // The texts are joined before the check, so one run reports the overlaps of all windows
    // instead of stopping at the first.
    for (const auto& make : windows)
        told += overlapsOf(make());
    EXPECT_EQ(told, "");
}

// The window and each of its pages.
TEST_F(DialogLayoutTest, NoControlOfThePreferencesOrItsPagesCoversAnother) {
    PreferencesServices services;
    services.admin = true;
    services.programPath = "/usr/bin/ambrel";
    DlgPreferences window(system, services);
    // overlaps() expects the dialogs in its list to be open, so the preferences are shown before
    // the pages are taken from tabs(). Each page is a dialog with controls of its own and is
    // measured apart from the window.
    window.showPreferences();
    PreferenceTabCtrl& tabs = window.tabs();
    EXPECT_EQ(overlaps(std::vector<Dialog*>{&window, &tabs.general(), &tabs.commands(), &tabs.diagnostic(),
                                            &tabs.synchronization()}),
              "");
    window.destroyWindow();
}

} // namespace
