#include "platform/ui/qt/QtTabControl.h"

#include <QFont>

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
        fitTabs();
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
    fitTabs();
}

// The layouts were drawn for a narrower font than the toolkit's: rather than scroll a tab out of
// sight, the row's font shrinks a little until every tab fits (down to a still readable size).
void QtTabControl::fitTabs() {
    constexpr double kSmallestPoints = 7.0;
    QFont font = this->font();
    tabs.setFont(font);
    while (width() > 0 && tabs.sizeHint().width() > width() && font.pointSizeF() - 0.5 >= kSmallestPoints) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        tabs.setFont(font);
    }
}

} // namespace platform::ui
