#pragma once

#include "platform/ui/Backend.h"
#include "platform/ui/TrayState.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

class AnswersFile;

// The back-end without a display: the core's control state is all there is, and scripts play
// the user. When a modal dialog opens, its answer runs on the GUI thread at the loop's next pass,
// as a user's input would; a dialog the answer leaves open is cancelled unless the answer says
// KeepOpen. Without a script every dialog, box, menu and Save-As dialog is cancelled. The loop sleeps on a
// condition variable until woken or until the next timer is due.
class HeadlessBackend : public Backend {
public:
    enum class Answer { Done, KeepOpen };
    using DialogAnswer = std::function<Answer(Dialog&)>;
    using MessageBoxAnswer = std::function<int(const MessageBoxRequest&)>;
    using MenuAnswer = std::function<uint32_t(const PopupMenu&)>;
    using SaveFileAnswer = std::function<std::optional<std::string>(const SaveFileRequest&)>;

    struct ShownBox {
        MessageBoxRequest request;
        int result = 0;
    };
    struct ShownText {
        std::string title;
        std::string text;
    };

    HeadlessBackend();
    ~HeadlessBackend() override;

    // Scripts from code, replacing what was installed before; set them before the windows open.
    void answerDialogs(DialogAnswer answer);
    void answerMessageBoxes(MessageBoxAnswer answer);
    void answerMenus(MenuAnswer answer);
    void answerSaveFiles(SaveFileAnswer answer);
    // Answers everything from a parsed answers file (kept by the back-end).
    void useAnswers(AnswersFile answers);

    // What was shown, for tests (GUI thread, or after the loop ended).
    std::vector<ShownBox> messageBoxes() const;
    std::vector<ShownText> textsShown() const;
    std::vector<int> dialogsOpened() const; // template ids, in order
    std::vector<SaveFileRequest> saveFilesAsked() const;
    TrayState tray() const;
    uint64_t trayUpdates() const;

    const char* name() const override { return "headless"; }
    void attach(WindowSystem& system) override;
    void runUntil(const std::function<bool()>& done) override;
    void wake() override;
    void createView(Dialog& dialog) override;
    void showView(Dialog& dialog, bool show) override;
    void destroyView(Dialog& dialog) override;
    void controlChanged(Dialog& dialog, const ControlState& control) override;
    void dialogChanged(Dialog& dialog) override;
    TextExtent measureText(const std::string& text, int wrapWidth, bool bold) override;
    void openMessageBox(const MessageBoxRequest& request, std::function<void(int)> done) override;
    void openTextViewer(WindowId parent, const std::string& title, const std::string& text,
                        std::function<void()> done) override;
    void openMenu(const PopupMenu& menu, WindowId owner, std::function<void(uint32_t)> done) override;
    void openSaveFile(const SaveFileRequest& request,
                      std::function<void(std::optional<std::string>)> done) override;
    void trayChanged(const TrayState& state) override;
    void closeAll() override;

private:
    void answerDialog(WindowId window);

    WindowSystem* system = nullptr;
    mutable std::mutex lock;
    std::condition_variable wakeUp;
    bool woken = false;
    DialogAnswer dialogAnswer;
    MessageBoxAnswer boxAnswer;
    MenuAnswer menuAnswer;
    SaveFileAnswer saveFileAnswer;
    // The open dialogs' views; GUI thread only.
    std::map<WindowId, Dialog*> views;
    std::vector<ShownBox> boxes;
    std::vector<ShownText> texts;
    std::vector<int> opened;
    std::vector<SaveFileRequest> saveFiles;
    TrayState trayState;
    uint64_t trayUpdateCount = 0;
};

} // namespace platform::ui
