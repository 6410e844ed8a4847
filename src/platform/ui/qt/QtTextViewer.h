#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace platform::ui {

// A long text shown read-only in a dialog with a Close button.
class QtTextViewer : public QDialog {
public:
    QtTextViewer(const QString& title, const QString& text, QWidget* parent);

    QPlainTextEdit* textView() const { return view; }

private:
    QPlainTextEdit* view;
};

} // namespace platform::ui
