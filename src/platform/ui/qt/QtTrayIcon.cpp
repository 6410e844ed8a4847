#include "platform/ui/qt/QtTrayIcon.h"

#include "platform/ui/TrayIcon.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/qt/QtIcons.h"
#include "platform/ui/qt/QtTrayHost.h"

#include <QApplication>

namespace platform::ui {

QtTrayIcon::QtTrayIcon(WindowSystem& system, const QtIcons& icons) : system(system), icons(icons) {
    clickDelay.setSingleShot(true);
    QObject::connect(&clickDelay, &QTimer::timeout, [this] {
        post(message::kLeftButtonDown);
        post(message::kLeftButtonUp);
    });
}

QtTrayIcon::~QtTrayIcon() = default;

void QtTrayIcon::noteMissingHost() {
    if (missingLogged || QtTrayHost::present())
        return;
    uiLog(2, "No notification area to show the tray icon in; running without it until one appears");
    missingLogged = true;
}

void QtTrayIcon::update(const TrayState& state) {
    const uint64_t balloonsBefore = current.balloonCount;
    current = state;
    if (!state.shown) {
        clickDelay.stop();
        if (icon)
            icon->hide();
        return;
    }
    // Qt keeps an icon made without a host and docks it once one appears, so it is made all the
    // same: a host that starts after the program (or was not seen at first) still gets it.
    if (!icon) {
        noteMissingHost();
        icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    }
    icon->setIcon(icons.icon(state.iconId));
    icon->setToolTip(QString::fromStdString(state.tooltip));
    icon->show();
    if (state.balloonCount != balloonsBefore && state.balloonCount != 0) {
        icon->showMessage(QString::fromStdString(state.balloonTitle),
                          QString::fromStdString(state.balloonText),
                          state.balloonFlags == 2 ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                          state.balloonTimeoutMs);
    }
}

bool QtTrayIcon::docked() const {
    // Qt gives the icon a place on the screen only once a host took it.
    return icon && icon->isVisible() && !icon->geometry().isEmpty() && QtTrayHost::present();
}

void QtTrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        clickDelay.start(QApplication::doubleClickInterval());
        break;
    case QSystemTrayIcon::DoubleClick:
        clickDelay.stop();
        post(message::kLeftButtonDoubleClick);
        break;
    case QSystemTrayIcon::Context:
        clickDelay.stop();
        post(message::kContextMenu);
        break;
    default:
        break;
    }
}

void QtTrayIcon::post(uint32_t mouseMessage) {
    if (current.shown)
        system.post(current.owner, current.callbackMessage, TrayIcon::kIconId,
                    static_cast<intptr_t>(mouseMessage));
}

} // namespace platform::ui
