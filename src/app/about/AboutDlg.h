#pragma once

#include "platform/ui/Dialog.h"

#include <string>
#include <vector>

namespace platform::ui {
class Painter;
}

// The About box (dialog 218): product, version, edition and build, then the maker's notice, drawn
// line by line into a painted text area; the '?' of a line is drawn as a circled c.
class AboutDlg : public platform::ui::Dialog {
public:
    static constexpr int kTemplateId = 218;
    static constexpr int kTextArea = 1028;
    static constexpr const char* kNotice =
        "Copyright ? 2026 Tarnhollow.\r\nAll rights reserved.\r\n\r\nwww.tarnhollow.example";

    AboutDlg(platform::ui::WindowSystem& system, platform::ui::WindowId parent = 0);

    // The text split at CR LF into lines, an empty last piece dropped.
    static std::vector<std::string> splitLines(const std::string& text);
    // "<product> <version>, <edition>[, Build <build>]" CR LF notice.
    static std::string aboutText(const std::string& product, const std::string& version,
                                 const std::string& edition, const std::string& build,
                                 const std::string& notice);
    // Draws the lines one line height apart, the first '?' of a line as a circled c.
    static void paintLines(platform::ui::Painter& painter, const std::vector<std::string>& lines);

    const std::vector<std::string>& lines() const { return textLines; }

protected:
    void onInitDialog() override;

private:
    std::vector<std::string> textLines;
};
