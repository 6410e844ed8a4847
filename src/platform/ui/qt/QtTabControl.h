#pragma once

#include <QFrame>
#include <QTabBar>
#include <QWidget>

namespace platform::ui {

// A tab control: the row of tabs over a framed display area. The pages are child dialogs' views
// placed on it by the layer (their widgets are its children), not Qt's tab pages, so the layer
// decides which page shows.
class QtTabControl : public QWidget {
public:
    explicit QtTabControl(QWidget* parent);

    QTabBar& bar() { return tabs; }
    // The height of the row of tabs in pixels; the display area begins below it.
    void setRowHeight(int pixels);
    // Shows these tabs with current chosen; false when they were shown already.
    void setTabs(const QStringList& texts, int current);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();
    void fitTabs();

    QFrame panel;
    QTabBar tabs;
    int rowHeight = 0;
};

} // namespace platform::ui
