/*
 * Shows product details in a dialog whose text area is painted by code, so that a mark within a
 * line can be drawn as a circled letter. When the dialog opens, the details and the notice are
 * joined into one text, split at each CR LF and kept in textLines. The paint callback reads that
 * member at each repaint, so nothing is composed again while painting.
 */
#include "app/about/AboutDlg.h"

#include "app/application/AmbrelVersion.h"
#include "platform/ui/Painter.h"

using namespace platform::ui;

namespace {

DialogTemplate aboutTemplate() {
    return {AboutDlg::kTemplateId,
            "About Ambrel",
            200,
            78,
            false,
            {
                {ControlKind::Icon, IDC_STATIC, std::to_string(icon::kProgram), {11, 10, 20, 20}, 0},
                {ControlKind::Painted, AboutDlg::kTextArea, "", {40, 10, 146, 42}, 0},
                {ControlKind::Button, IDOK, "OK", {143, 57, 50, 14}, style::kDefaultButton},
            }};
}

} // namespace

AboutDlg::AboutDlg(WindowSystem& system, WindowId parent) : Dialog(system, aboutTemplate(), parent) {}

// A blank line between two breaks is kept, but a break at the very end adds no line:
// "a\r\n\r\nb\r\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> AboutDlg::splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string AboutDlg::aboutText(const std::string& product, const std::string& version,
                                const std::string& edition, const std::string& build,
                                const std::string& notice) {
    std::string text = product + " " + version + ", " + edition;
    // An empty build number drops the whole ", Build " part, leaving no dangling label.
    if (!build.empty())
        text += ", Build " + build;
    return text + "\r\n" + notice;
}

void AboutDlg::paintLines(Painter& painter, const std::vector<std::string>& lines) {
    const FontSpec textFont;
    const FontSpec markFont{false, 1};
    const int height = painter.lineHeight(textFont);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int y = static_cast<int>(i) * height;
        // Only the first '?' of a line becomes the circled c; later ones are painted as plain
        // text.
        const size_t mark = line.find('?');
        if (mark == std::string::npos) {
            painter.text(0, y, line, textFont);
            continue;
        }
        const std::string before = line.substr(0, mark);
        painter.text(0, y, before, textFont);
        const PixelRect square{painter.textWidth(before, textFont), y, height, height};
        painter.centredText(square, "c", markFont);
        // With a line height of 16, a square at x 30, y 0 gets a 14 by 14 circle at 31, 2.
        painter.ellipse({square.x + 1, square.y + 2, square.width - 2, square.height - 2});
        painter.text(square.x + square.width, y, line.substr(mark + 1), textFont);
    }
}

void AboutDlg::onInitDialog() {
    textLines = splitLines(aboutText(ambrel_version::kProductName, ambrel_version::kProductVersion,
                                     ambrel_version::kEdition, ambrel_version::kBuildNumber, kNotice));
    setText(kTextArea, "");
    // The callback holds this dialog's pointer, so it must not run after the dialog is gone.
    setPaint(kTextArea, [this](Painter& painter) { paintLines(painter, textLines); });
}
