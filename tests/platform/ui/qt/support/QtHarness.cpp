/*
 * Puts off a shown form's test step to the window system's next tasks and adds picture and
 * progress controls to dialogs.
 */
#include "QtHarness.h"

namespace qttest {

void ShownForm::onInitDialog() {
    FormDialog::onInitDialog();
    if (whenShown)
        windowSystem().postTask([this] { whenShown(*this); });
}

void QtHarness::addPictureAndProgress(Dialog& dialog) {
    dialog.addControl({ControlKind::Icon, kPicture, "203", {10, 6, 20, 20}, 0});
    dialog.addControl({ControlKind::ProgressBar, kProgress, "", {110, 94, 80, 8}, 0});
}

} // namespace qttest
