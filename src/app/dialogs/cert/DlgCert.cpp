/*
 * Offers certificate names in a drop-down list and hands back the one picked. The row index ties
 * the two together: rows are added in the order of names, and OK uses the selected index to fetch
 * the stored UTF-16 name, not the converted text on screen.
 */
#include "app/dialogs/cert/DlgCert.h"

#include "platform/system/Text.h"

#include <optional>

namespace {

using namespace platform::ui;

DialogTemplate certificateChoice() {
    DialogTemplate form{DlgCert::kTemplateId, "Ambrel Authentication", 230, 82, false, {}};
    form.controls = {
        {ControlKind::Icon, IDC_STATIC, std::to_string(icon::kProgram), {10, 10, 20, 20}, 0},
        {ControlKind::Static,
         IDC_STATIC,
         "The requested resource requires a certificate.",
         {40, 12, 180, 16},
         0},
        {ControlKind::Static, IDC_STATIC, "Certificate: ", {40, 36, 50, 8}, 0},
        {ControlKind::DropDownList, DlgCert::kCertificateList, "", {92, 34, 128, 12}, 0},
        {ControlKind::Button, IDOK, "OK", {114, 60, 50, 14}, style::kDefaultButton},
        {ControlKind::Button, IDCANCEL, "Cancel", {170, 60, 50, 14}, 0},
    };
    return form;
}

} // namespace

// The inner names is the parameter, which is moved into the member of the same name.
DlgCert::DlgCert(WindowSystem& system, std::vector<std::u16string> names, WindowId parent)
    : Dialog(system, certificateChoice(), parent), names(std::move(names)) {}

void DlgCert::onInitDialog() {
    for (const std::u16string& name : names) {
        // A name that is no valid UTF-16 still takes its place, so indexes match the caller's list.
        const std::optional<std::string> shown = platform::utf16ToAnsi(name);
        addItem(kCertificateList, shown.value_or(std::string()));
    }
    if (!names.empty())
        select(kCertificateList, 0);
}

void DlgCert::onOK() {
    const int index = selection(kCertificateList);
    // Guards the array access below. With two names, 0 and 1 pass; with none, every index fails
    // and OK leaves the window open.
    if (index < 0 || static_cast<size_t>(index) >= names.size())
        return;
    chosen = names[static_cast<size_t>(index)];
    endDialog(IDOK);
}
