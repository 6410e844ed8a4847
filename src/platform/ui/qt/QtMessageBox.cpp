/*
 * Translates MB_* flags into a QMessageBox's icon and buttons, and the finished code back into an
 * ID* answer.
 */
#include "platform/ui/qt/QtMessageBox.h"

namespace platform::ui {

namespace {

QMessageBox::StandardButtons buttonsOf(uint32_t flags) {
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    // Every other type, MB_OK among them, gets the single Ok button.
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon iconOf(uint32_t flags) {
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// The reverse of answer for the four ID* values; it lets the constructor turn the request's cancel
// answer into a button.
QMessageBox::StandardButton buttonFor(int answer) {
    switch (answer) {
    case IDYES:
        return QMessageBox::Yes;
    case IDNO:
        return QMessageBox::No;
    case IDCANCEL:
        return QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

} // namespace

QtMessageBox::QtMessageBox(const MessageBoxRequest& request, QWidget* parent)
    : QMessageBox(iconOf(request.flags), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text), buttonsOf(request.flags), parent),
      cancelAnswer(request.cancelResult()) {
    setEscapeButton(buttonFor(cancelAnswer));
    // Each set from buttonsOf holds exactly one of Ok and Yes, so the mask leaves a single button:
    // Yes|No becomes Yes, Ok|Cancel becomes Ok.
    setDefaultButton(QMessageBox::StandardButton(
        (buttonsOf(request.flags) & (QMessageBox::Ok | QMessageBox::Yes)).toInt()));
}

int QtMessageBox::answer(int finishedCode) const {
    switch (finishedCode) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    // A code that is none of the four buttons, such as 0 from a rejected dialog, counts as
    // cancelling.
    default:
        return cancelAnswer;
    }
}

} // namespace platform::ui
