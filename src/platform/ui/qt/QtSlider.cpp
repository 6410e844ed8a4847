/*
 * Asks tipText anew each time a tip is due, so the tip shows the text of that moment.
 */
#include "platform/ui/qt/QtSlider.h"

#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>

namespace platform::ui {

void QtSlider::showTip() {
    if (tipText)
        QToolTip::showText(QCursor::pos(), tipText(), this);
}

bool QtSlider::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && tipText) {
        const QString text = tipText();
        // An empty text takes down a tip still showing; either way the event ends here.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, this);
        return true;
    }
    return QSlider::event(event);
}

} // namespace platform::ui
