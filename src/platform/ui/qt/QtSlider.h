#pragma once

#include <QSlider>

#include <functional>

namespace platform::ui {

// A slider whose tool tip asks for its text when shown (the toolkit's text request), and which
// shows it beside the thumb while the user drags it.
class QtSlider : public QSlider {
public:
    explicit QtSlider(QWidget* parent) : QSlider(parent) {}

    // Empty: no tool tip.
    void setTipText(std::function<QString()> text) { tipText = std::move(text); }
    // Shows the tip where the mouse is, now.
    void showTip();

protected:
    bool event(QEvent* event) override;

private:
    std::function<QString()> tipText;
};

} // namespace platform::ui
