/*
 * Builds a dialog with a read-only, fixed-width text view above a Close button, all children of
 * the dialog and deleted with it.
 */
#include "platform/ui/qt/QtTextViewer.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace platform::ui {

QtTextViewer::QtTextViewer(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent), view(new QPlainTextEdit(this)) {
    setWindowTitle(title);
    view->setReadOnly(true);
    view->setPlainText(text);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box emits rejected; without this connection the button
    // would do nothing.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view);
    layout->addWidget(buttons);
    resize(640, 480);
}

} // namespace platform::ui
