#include "platform/ui/qt/QtTrayIcon.h"

#include "platform/ui/TrayIcon.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/qt/QtIcons.h"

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

bool QtTrayIcon::hostAvailable() {
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    if (!missingLogged) {
        uiLog(2, "No notification area to show the tray icon in; running without it");
        missingLogged = true;
    }
    return false;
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
    // Qt keeps an icon made without a host and docks it once one appears.
    if (!hostAvailable() && !icon)
        return;
    if (!icon) {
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
    return icon && icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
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
