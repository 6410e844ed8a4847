#include "platform/ui/qt/QtTabControl.h"

#include <algorithm>

namespace platform::ui {

QtTabControl::QtTabControl(QWidget* parent) : QWidget(parent), panel(this), tabs(this) {
    panel.setFrameShape(QFrame::StyledPanel);
    tabs.setDrawBase(false);
    tabs.setExpanding(false);
    // The pages come later and so lie over the panel.
    panel.lower();
}

void QtTabControl::setRowHeight(int pixels) {
    if (pixels == rowHeight)
        return;
    rowHeight = pixels;
    layOut();
}

void QtTabControl::setTabs(const QStringList& texts, int current) {
    bool same = tabs.count() == texts.size();
    for (int i = 0; same && i < tabs.count(); ++i)
        same = tabs.tabText(i) == texts[i];
    if (!same) {
        while (tabs.count() > 0)
            tabs.removeTab(tabs.count() - 1);
        for (const QString& text : texts)
            tabs.addTab(text);
    }
    if (current >= 0 && current < tabs.count() && tabs.currentIndex() != current)
        tabs.setCurrentIndex(current);
}

void QtTabControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void QtTabControl::layOut() {
    tabs.setGeometry(0, 0, width(), rowHeight);
    panel.setGeometry(0, rowHeight, width(), std::max(0, height() - rowHeight));
}

} // namespace platform::ui
