/*
 * Runs the window system without a display: requests are answered by callbacks set beforehand and
 * recorded for later queries. A modal dialog is answered in a task that showView() posts, while
 * message boxes, menus and Save-As dialogs are answered, and done called, before the open call
 * returns. The lock guards the callbacks, the records and the wake flag. Callbacks are copied
 * under it but run without it, so that they may call back into this object. attach() must come
 * before runUntil() makes a pass or a modal dialog is shown.
 */
#include "platform/ui/headless/HeadlessBackend.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/PopupMenu.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/headless/AnswersFile.h"

#include <algorithm>
#include <chrono>

namespace platform::ui {

namespace {

// The dialog font's measure by the definition of dialog units: a character is 4 units wide on
// average and 8 high.
constexpr int kCharWidth = 4;
constexpr int kBoldCharWidth = 5;
constexpr int kLineHeight = 8;

// Counts UTF-8 code points by leaving out continuation bytes (10xxxxxx), so a two-byte "é" counts
// once.
size_t characters(std::string_view text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool playStep(Dialog& dialog, const AnswersFile::Step& step) {
    using Action = AnswersFile::Step::Action;
    switch (step.action) {
    case Action::Set:
        return dialog.userTypes(step.control, step.text);
    case Action::Check:
        return dialog.userChecks(step.control, true);
    case Action::Uncheck:
        return dialog.userChecks(step.control, false);
    case Action::Select:
        return dialog.userSelects(step.control, step.index);
    case Action::Slide:
        return dialog.userSlides(step.control, step.index);
    case Action::Click:
        return dialog.userClicks(step.control);
    case Action::Close:
        dialog.userCloses();
        // userCloses() reports nothing back, so a close counts as played.
        return true;
    }
    return false;
}

} // namespace

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::answerDialogs(DialogAnswer answer) {
    std::lock_guard<std::mutex> guard(lock);
    dialogAnswer = std::move(answer);
}

void HeadlessBackend::answerMessageBoxes(MessageBoxAnswer answer) {
    std::lock_guard<std::mutex> guard(lock);
    boxAnswer = std::move(answer);
}

void HeadlessBackend::answerMenus(MenuAnswer answer) {
    std::lock_guard<std::mutex> guard(lock);
    menuAnswer = std::move(answer);
}

void HeadlessBackend::answerSaveFiles(SaveFileAnswer answer) {
    std::lock_guard<std::mutex> guard(lock);
    saveFileAnswer = std::move(answer);
}

void HeadlessBackend::useAnswers(AnswersFile file) {
    // std::function needs a copyable callable and AnswersFile can only be moved, hence the shared
    // pointer. The four callbacks share one file, which is destroyed, and its step texts wiped,
    // when the last copy of them goes.
    auto answers = std::make_shared<AnswersFile>(std::move(file));
    answerDialogs([answers](Dialog& dialog) {
        const AnswersFile::Section* section = answers->findDialog(dialog.templateId(), dialog.title());
        if (section == nullptr)
            return Answer::Done;
        for (const AnswersFile::Step& step : section->steps) {
            // A step such as a click may end the dialog; the steps after it are then skipped.
            if (!dialog.isOpen())
                break;
            // The log names the dialog but not the step's text, which may be a password. The steps
            // that follow still run.
            if (!playStep(dialog, step))
                uiLog(3, "A scripted step for dialog " + std::to_string(dialog.templateId()) +
                             " found its control missing, hidden or disabled");
        }
        // Done has answerDialog() cancel the dialog if the steps left it open.
        return Answer::Done;
    });
    answerMessageBoxes([answers](const MessageBoxRequest& request) {
        const AnswersFile::Section* section = answers->findMessageBox(request.caption);
        return section != nullptr ? section->answer : request.cancelResult();
    });
    answerMenus([answers](const PopupMenu&) {
        const AnswersFile::Section* section = answers->findMenu();
        return section != nullptr ? static_cast<uint32_t>(section->answer) : 0u;
    });
    answerSaveFiles([answers](const SaveFileRequest& request) -> std::optional<std::string> {
        const AnswersFile::Section* section = answers->findSaveFile(request.title);
        if (section == nullptr || section->path.empty())
            return std::nullopt;
        return section->path;
    });
}

std::vector<HeadlessBackend::ShownBox> HeadlessBackend::messageBoxes() const {
    std::lock_guard<std::mutex> guard(lock);
    return boxes;
}

std::vector<HeadlessBackend::ShownText> HeadlessBackend::textsShown() const {
    std::lock_guard<std::mutex> guard(lock);
    return texts;
}

std::vector<int> HeadlessBackend::dialogsOpened() const {
    std::lock_guard<std::mutex> guard(lock);
    return opened;
}

std::vector<SaveFileRequest> HeadlessBackend::saveFilesAsked() const {
    std::lock_guard<std::mutex> guard(lock);
    return saveFiles;
}

TrayState HeadlessBackend::tray() const {
    std::lock_guard<std::mutex> guard(lock);
    return trayState;
}

uint64_t HeadlessBackend::trayUpdates() const {
    std::lock_guard<std::mutex> guard(lock);
    return trayUpdateCount;
}

void HeadlessBackend::attach(WindowSystem& attached) {
    system = &attached;
}

void HeadlessBackend::runUntil(const std::function<bool()>& done) {
    while (!done()) {
        const int64_t delay = system->processPending();
        // The pass itself may have met the condition. Waiting without this second check could
        // sleep with no wake to come.
        if (done())
            return;
        std::unique_lock<std::mutex> guard(lock);
        // A negative delay waits for wake() without a time limit; otherwise the wait ends after
        // delay milliseconds at the latest. A wake() that came between the pass and this wait is
        // not lost, because woken is already true and the wait returns at once.
        if (delay < 0)
            wakeUp.wait(guard, [this] { return woken; });
        else
            wakeUp.wait_for(guard, std::chrono::milliseconds(delay), [this] { return woken; });
        // Several wakes before this point merge into one further pass.
        woken = false;
    }
}

void HeadlessBackend::wake() {
    std::lock_guard<std::mutex> guard(lock);
    woken = true;
    wakeUp.notify_all();
}

void HeadlessBackend::createView(Dialog& dialog) {
    views[dialog.windowId()] = &dialog;
    std::lock_guard<std::mutex> guard(lock);
    opened.push_back(dialog.templateId());
}

void HeadlessBackend::showView(Dialog& dialog, bool show) {
    // Hiding a dialog or showing a modeless one posts no answer; a modeless dialog stays open
    // until something else closes it.
    if (!show || !dialog.isModal())
        return;
    // The answer comes at the next pass, as the user's input would after the dialog appeared.
    const WindowId window = dialog.windowId();
    // The task carries the window's number instead of a pointer, as the dialog may be gone when it
    // runs. answerDialog() looks the number up again and does nothing if destroyView() has removed
    // it.
    system->postTask([this, window] { answerDialog(window); });
}

void HeadlessBackend::answerDialog(WindowId window) {
    auto view = views.find(window);
    if (view == views.end())
        return;
    // A modal dialog's object lives until its DoModal returns, which needs a later pass.
    Dialog* dialog = view->second;
    DialogAnswer answer;
    {
        std::lock_guard<std::mutex> guard(lock);
        answer = dialogAnswer;
    }
    // Without a callback the outcome stays Done, so an unanswered modal dialog is cancelled and
    // does not block its caller.
    Answer outcome = Answer::Done;
    if (answer)
        outcome = answer(*dialog);
    // The callback may have closed the window already, so it must still exist before it is ended.
    // An outcome other than Done leaves the dialog open.
    if (outcome == Answer::Done && system->isWindow(window))
        dialog->endDialog(IDCANCEL);
}

void HeadlessBackend::destroyView(Dialog& dialog) {
    views.erase(dialog.windowId());
}
void HeadlessBackend::controlChanged(Dialog&, const ControlState&) {}
void HeadlessBackend::dialogChanged(Dialog&) {}

TextExtent HeadlessBackend::measureText(const std::string& text, int wrapWidth, bool bold) {
    const int charWidth = bold ? kBoldCharWidth : kCharWidth;
    // At least one character fits a line, since a wrapWidth below one character would otherwise
    // give 0, which stands for no wrapping here.
    const size_t perLine =
        wrapWidth > 0 ? std::max<size_t>(1, static_cast<size_t>(wrapWidth / charWidth)) : 0;
    TextExtent extent;
    size_t widest = 0;
    std::string_view rest = text;
    for (;;) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t count = characters(line);
        if (perLine == 0) {
            widest = std::max(widest, count);
            extent.lines += 1;
        } else {
            widest = std::max(widest, std::min(count, perLine));
            // Rounds up: a wrapWidth of 40 at 4 units a character gives 10 per line, so 25
            // characters take (25 + 9) / 10 = 3 lines. An empty line still takes one. The wrap
            // counts characters and ignores word boundaries.
            extent.lines += static_cast<int>(std::max<size_t>(1, (count + perLine - 1) / perLine));
        }
        // The check comes after the line is counted, so empty text measures one line, and a final
        // newline adds an empty one.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    extent.width = static_cast<int>(widest) * charWidth;
    extent.height = extent.lines * kLineHeight;
    return extent;
}

void HeadlessBackend::openMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) {
    MessageBoxAnswer answer;
    {
        std::lock_guard<std::mutex> guard(lock);
        answer = boxAnswer;
    }
    const int result = answer ? answer(request) : request.cancelResult();
    {
        std::lock_guard<std::mutex> guard(lock);
        // Recorded after the answer because the result belongs to the record; a callback that
        // reads messageBoxes() does not find its own box yet.
        boxes.push_back(ShownBox{request, result});
    }
    done(result);
}

void HeadlessBackend::openTextViewer(WindowId, const std::string& title, const std::string& text,
                                     std::function<void()> done) {
    {
        std::lock_guard<std::mutex> guard(lock);
        texts.push_back(ShownText{title, text});
    }
    // No callback exists for text viewers; the text is recorded and the viewer counts as closed at
    // once.
    done();
}

void HeadlessBackend::openMenu(const PopupMenu& menu, WindowId, std::function<void(uint32_t)> done) {
    MenuAnswer answer;
    {
        std::lock_guard<std::mutex> guard(lock);
        answer = menuAnswer;
    }
    // Without a callback the menu yields 0, the same as useAnswers() gives when the script has no
    // menu section.
    done(answer ? answer(menu) : 0);
}

void HeadlessBackend::openSaveFile(const SaveFileRequest& request,
                                   std::function<void(std::optional<std::string>)> done) {
    SaveFileAnswer answer;
    {
        std::lock_guard<std::mutex> guard(lock);
        answer = saveFileAnswer;
        // Recorded before the answer, unlike a message box, so the callback already finds its own
        // request in saveFilesAsked().
        saveFiles.push_back(request);
    }
    done(answer ? answer(request) : std::nullopt);
}

void HeadlessBackend::trayChanged(const TrayState& state) {
    std::lock_guard<std::mutex> guard(lock);
    trayState = state;
    // Counts calls, so an update that leaves the state the same still adds one.
    ++trayUpdateCount;
}

void HeadlessBackend::closeAll() {}

} // namespace platform::ui
