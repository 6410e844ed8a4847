/*
 * Turns a script of window answers into a list of sections and looks them up by window. load()
 * checks the opened file, reads it into a string, hands that to parse() and then wipes it. parse()
 * goes line by line: a section keyword appends a section, and the statements after it fill the
 * last one appended. The find methods return the first match in file order as a pointer into the
 * list, or null, so the result must not outlive the list.
 */
#include "platform/ui/headless/AnswersFile.h"

#include "platform/files/SecureWipe.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ui {

namespace {

// An answers file is a few lines; anything larger is no answers file.
constexpr size_t kMaxFileBytes = 1 << 20;

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The next blank-separated word; text keeps what follows it, its separator included.
std::string_view nextWord(std::string_view& text) {
    text = skipBlanks(text);
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t')
        ++end;
    std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// The whole word must be a decimal int: "12x", "+5" and a number too large for int fail. On false,
// out may still have been changed, as to 12 for "12x".
bool toNumber(std::string_view word, int& out) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, out);
    return ec == std::errc() && ptr == end && !word.empty();
}

// A dialog title or caption: "text" in quotes, or * for any.
bool toTitle(std::string_view rest, std::string& out) {
    rest = skipBlanks(rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    if (rest == "*") {
        out = "*";
        return true;
    }
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    // Quotes further inside are kept as they stand; there is no escape.
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"')
        return false;
    out = std::string(rest.substr(1, rest.size() - 2));
    return true;
}

bool parseStep(std::string_view keyword, std::string_view rest, AnswersFile::Step& step) {
    using Action = AnswersFile::Step::Action;
    if (keyword == "close") {
        step.action = Action::Close;
        return skipBlanks(rest).empty();
    }
    if (!toNumber(nextWord(rest), step.control))
        return false;
    if (keyword == "set") {
        step.action = Action::Set;
        // The text is the rest of the line after one separator, blanks kept.
        if (!rest.empty())
            rest.remove_prefix(1);
        // For "set 5" followed by two blanks and "a", one blank is the separator and the text is "
        // a". With nothing after the number the text is empty, which is valid.
        step.text = std::string(rest);
        return true;
    }
    if (keyword == "select" || keyword == "slide") {
        step.action = keyword == "select" ? Action::Select : Action::Slide;
        return toNumber(nextWord(rest), step.index) && skipBlanks(rest).empty();
    }
    if (keyword == "check")
        step.action = Action::Check;
    else if (keyword == "uncheck")
        step.action = Action::Uncheck;
    else if (keyword == "click")
        step.action = Action::Click;
    else
        return false;
    return skipBlanks(rest).empty();
}

bool parseSection(std::string_view keyword, std::string_view rest, AnswersFile::Section& section) {
    using Kind = AnswersFile::Kind;
    if (keyword == "menu") {
        section.kind = Kind::Menu;
        return skipBlanks(rest).empty();
    }
    if (keyword == "messagebox" || keyword == "savefile") {
        section.kind = keyword == "messagebox" ? Kind::MessageBox : Kind::SaveFile;
        return toTitle(rest, section.title);
    }
    section.kind = Kind::Dialog;
    // The number is tried on a copy, so that rest is still whole for toTitle() when it is a title
    // instead.
    std::string_view probe = rest;
    // No template has a negative number, and one would stand for "match by title" (an empty one).
    if (toNumber(nextWord(probe), section.templateId) && skipBlanks(probe).empty())
        return section.templateId >= 0;
    section.templateId = -1;
    return toTitle(rest, section.title);
}

} // namespace

// The texts typed into controls are overwritten before their strings free the memory. Moving the
// object hands over the list, so the wipe falls to the object that holds the sections last.
AnswersFile::~AnswersFile() {
    for (Section& section : list) {
        for (Step& step : section.steps)
            secureWipe(step.text);
    }
}

// Text without any section is valid and gives an empty list. The first malformed line ends the
// parse, with no partial result.
std::optional<AnswersFile> AnswersFile::parse(std::string_view text, std::string& error) {
    AnswersFile parsed;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline. Then all that is left must be consumed: npos + 1
        // would wrap to 0, remove nothing and repeat the line forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = skipBlanks(line);
        if (line.empty() || line.front() == '#')
            continue;
        std::string_view rest = line;
        const std::string_view keyword = nextWord(rest);
        const bool ok = [&] {
            if (keyword == "dialog" || keyword == "messagebox" || keyword == "menu" ||
                keyword == "savefile") {
                // The section is appended before it is checked. On failure parsed is dropped as a
                // whole, and its destructor wipes the step texts read so far.
                parsed.list.emplace_back();
                return parseSection(keyword, rest, parsed.list.back());
            }
            // A statement before the first section line has nothing to belong to and is malformed.
            if (parsed.list.empty())
                return false;
            Section& section = parsed.list.back();
            if (section.kind == Kind::SaveFile) {
                // The path is the rest of the line after one separator, blanks kept.
                if (keyword != "path" || rest.size() < 2 || !section.path.empty())
                    return false;
                section.path = std::string(rest.substr(1));
                return true;
            }
            // A repeated answer is accepted, and the later number replaces the earlier one.
            if (keyword == "answer")
                return section.kind != Kind::Dialog && toNumber(nextWord(rest), section.answer) &&
                       skipBlanks(rest).empty();
            if (section.kind != Kind::Dialog)
                return false;
            section.steps.emplace_back();
            return parseStep(keyword, rest, section.steps.back());
        }();
        if (!ok) {
            // Only the line number: the line may hold a password.
            error = "malformed line " + std::to_string(number);
            return std::nullopt;
        }
    }
    return parsed;
}

std::optional<AnswersFile> AnswersFile::load(const std::string& path, std::string& error) {
    // O_NOFOLLOW makes a symbolic link as last path component fail with ELOOP. O_NONBLOCK keeps
    // the open of a FIFO without a writer from hanging before the file type is checked, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno == ELOOP ? path + " is a symbolic link"
                               : path + " cannot be opened: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    const bool fits = [&] {
        // The checks ask the open descriptor, not the path, so they concern the very file that is
        // read below even if the path is replaced meanwhile.
        if (::fstat(fd, &info) != 0) {
            error = path + " cannot be examined: " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            error = path + " is not a regular file";
            return false;
        }
        if (info.st_uid != ::getuid()) {
            error = path + " belongs to another user";
            return false;
        }
        if ((info.st_mode & 077) != 0) {
            error = path + " is open to other users (it must have mode 0600)";
            return false;
        }
        if (static_cast<size_t>(info.st_size) > kMaxFileBytes) {
            error = path + " is too large";
            return false;
        }
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // A read may return fewer bytes than asked, so done tracks how far the text is filled. If
        // the file has shrunk since fstat(), the loop ends early and the text is cut to what was
        // read.
        while (done < text.size()) {
            const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
        return true;
    }();
    ::close(fd);
    if (!fits)
        return std::nullopt;
    std::optional<AnswersFile> parsed = parse(text, error);
    // The sections hold their own strings, not views into text, so it can be wiped here, before
    // the result is looked at, for a good and a malformed file alike.
    secureWipe(text);
    if (!parsed)
        error = path + ": " + error;
    return parsed;
}

const AnswersFile::Section* AnswersFile::findDialog(int templateId, const std::string& title) const {
    for (const Section& section : list) {
        if (section.kind != Kind::Dialog)
            continue;
        // A section with a number compares only the number, and one without compares only the
        // title. An earlier dialog * therefore wins over a later section with the exact number.
        if (section.templateId >= 0 ? section.templateId == templateId
                                    : (section.title == "*" || section.title == title))
            return &section;
    }
    return nullptr;
}

const AnswersFile::Section* AnswersFile::findTitled(Kind kind, const std::string& title) const {
    for (const Section& section : list) {
        if (section.kind == kind && (section.title == "*" || section.title == title))
            return &section;
    }
    return nullptr;
}

const AnswersFile::Section* AnswersFile::findMessageBox(const std::string& caption) const {
    return findTitled(Kind::MessageBox, caption);
}

const AnswersFile::Section* AnswersFile::findSaveFile(const std::string& title) const {
    return findTitled(Kind::SaveFile, title);
}

const AnswersFile::Section* AnswersFile::findMenu() const {
    for (const Section& section : list) {
        if (section.kind == Kind::Menu)
            return &section;
    }
    return nullptr;
}

} // namespace platform::ui
