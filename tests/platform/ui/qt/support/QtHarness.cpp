#include "QtHarness.h"

namespace qttest {

DialogTemplate formTemplate() {
    DialogTemplate form{203, kFormTitle, 200, 140, true, {}};
    form.controls = {
        {ControlKind::Icon, kPicture, "203", {10, 6, 20, 20}, 0},
        {ControlKind::DropDownList, kMethod, "", {60, 10, 120, 12}, 0},
        {ControlKind::Static, IDC_STATIC, "User name:", {10, 30, 45, 8}, 0},
        {ControlKind::Edit, kUser, "", {60, 30, 120, 12}, 0},
        {ControlKind::Edit, kPassword, "", {60, 46, 120, 12}, style::kPassword},
        {ControlKind::Edit, kLocked, "fixed", {60, 62, 120, 24}, style::kReadOnly | style::kMultiLine},
        {ControlKind::CheckBox, kRemember, "Do not show again", {10, 90, 100, 10}, 0},
        {ControlKind::Static, kNote, "note", {10, 104, 100, 8}, style::kHidden},
        {ControlKind::ProgressBar, kProgress, "", {110, 104, 80, 8}, 0},
        {ControlKind::Button, IDOK, "OK", {90, 120, 50, 14}, style::kDefaultButton},
        {ControlKind::Button, IDCANCEL, "Cancel", {145, 120, 50, 14}, 0},
    };
    return form;
}

void FormDialog::onInitDialog() {
    handlerThreads.push_back(std::this_thread::get_id());
    addItem(kMethod, "Password");
    addItem(kMethod, "Certificate");
    select(kMethod, 0);
    setText(kUser, "preset");
    if (whenShown)
        windowSystem().postTask([this] { whenShown(*this); });
}

void FormDialog::onOK() {
    handlerThreads.push_back(std::this_thread::get_id());
    if (text(kUser).empty())
        return;
    user = text(kUser);
    password = text(kPassword);
    method = selection(kMethod);
    remember = checked(kRemember);
    Dialog::onOK();
}

} // namespace qttest
