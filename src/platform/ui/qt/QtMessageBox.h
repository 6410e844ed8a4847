#pragma once

#include "platform/ui/MessageBoxRequest.h"

#include <QMessageBox>

namespace platform::ui {

// A message box for the toolkit's MB_* flags: its buttons, icon and the answer of each button.
// Escape and the title bar give the request's cancel answer.
class QtMessageBox : public QMessageBox {
public:
    QtMessageBox(const MessageBoxRequest& request, QWidget* parent);

    // The answer (IDOK, IDCANCEL, IDYES, IDNO) for what finished() reported.
    int answer(int finishedCode) const;

private:
    int cancelAnswer;
};

} // namespace platform::ui
