#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui {

// Scripted answers for unattended runs of the headless back-end. The file is UTF-8 text, one
// statement per line; blank lines and lines starting with "#" are ignored, leading blanks too.
// A section line starts what one kind of window gets:
//   dialog 203                         a dialog of template 203
//   dialog "Ambrel Authentication"     a dialog with exactly this title
//   messagebox "Ambrel Message"        a message box with this caption; messagebox * : any
//   menu                               every popup menu
//   savefile "Save Debug Snapshot As"  a Save-As dialog with this title; savefile * : any
// Statements of a dialog section run in order when the dialog opens:
//   set <id> <text>      type text (the rest of the line, may be empty) into edit <id>
//   check <id> / uncheck <id>
//   select <id> <index>  choose entry <index> (from 0) of drop-down list, combo box or tab control <id>
//   slide <id> <pos>     move slider <id> to position <pos>
//   click <id>           click button <id>
//   close                close the window (its cancel)
// A message box or menu section holds one "answer <number>": the button result (1 OK, 2 cancel,
// 6 yes, 7 no) or the menu command. A Save-As section holds one "path <path>" (the rest of the
// line): the file chosen; without it the dialog is cancelled. The first section that matches a window is
// used, each time such a window opens; a dialog still open after its statements, and any window without a
// section, is cancelled. The file may hold passwords: it is read only when it is a regular file
// of the user's own with no access for group and others, never logged, and wiped from memory.
class AnswersFile {
public:
    enum class Kind { Dialog, MessageBox, Menu, SaveFile };
    struct Step {
        enum class Action { Set, Check, Uncheck, Select, Slide, Click, Close };
        Action action = Action::Click;
        int control = 0;
        int index = 0;
        std::string text;
    };
    struct Section {
        Kind kind = Kind::Dialog;
        int templateId = -1; // -1: match by title
        std::string title;   // "*": any
        std::vector<Step> steps;
        int answer = 0;
        std::string path; // a Save-As answer; empty: cancel
    };

    AnswersFile() = default;
    AnswersFile(const AnswersFile&) = delete;
    AnswersFile& operator=(const AnswersFile&) = delete;
    AnswersFile(AnswersFile&&) = default;
    AnswersFile& operator=(AnswersFile&&) = default;
    ~AnswersFile();

    // Reads and checks the file; empty, with the reason in error (never the content), when it is
    // not a regular file of the calling user's own with mode bits for the owner only, a symbolic
    // link, unreadable, or malformed.
    static std::optional<AnswersFile> load(const std::string& path, std::string& error);
    // Parses text; empty with the line number in error when a line is malformed.
    static std::optional<AnswersFile> parse(std::string_view text, std::string& error);

    const Section* findDialog(int templateId, const std::string& title) const;
    const Section* findMessageBox(const std::string& caption) const;
    const Section* findMenu() const;
    const Section* findSaveFile(const std::string& title) const;
    const std::vector<Section>& sections() const { return list; }

private:
    const Section* findTitled(Kind kind, const std::string& title) const;

    std::vector<Section> list;
};

} // namespace platform::ui
