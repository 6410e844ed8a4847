#pragma once

// What the dialog layer's tests share: a headless window system whose GUI thread is the test's,
// and a login-like form dialog that records what its handlers saw.
#include "platform/ui/Dialog.h"
#include "platform/ui/WindowSystem.h"
#include "platform/ui/controls/SaveFileRequest.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

using namespace platform::ui;

constexpr int kUserEdit = 201;
constexpr int kPasswordEdit = 202;
constexpr int kMethodList = 204;
constexpr int kRememberBox = 212;
constexpr int kNoteText = 1042;
constexpr int kLockedEdit = 208;
constexpr int kFormTemplate = 203;
inline const std::string kFormTitle = "Ambrel Authentication";

inline DialogTemplate formTemplate(const std::string& title = kFormTitle) {
    DialogTemplate form{kFormTemplate, title, 200, 120, true, {}};
    form.controls = {
        {ControlKind::DropDownList, kMethodList, "", {60, 10, 120, 12}, 0},
        {ControlKind::Static, IDC_STATIC, "User name:", {10, 30, 45, 8}, 0},
        {ControlKind::Edit, kUserEdit, "", {60, 30, 120, 12}, 0},
        {ControlKind::Edit, kPasswordEdit, "", {60, 46, 120, 12}, style::kPassword},
        {ControlKind::Edit, kLockedEdit, "fixed", {60, 62, 120, 12}, style::kReadOnly | style::kMultiLine},
        {ControlKind::CheckBox, kRememberBox, "Do not show again", {10, 80, 100, 10}, 0},
        {ControlKind::Static, kNoteText, "note", {10, 94, 100, 8}, style::kHidden},
        {ControlKind::Button, IDOK, "OK", {90, 100, 50, 14}, style::kDefaultButton},
        {ControlKind::Button, IDCANCEL, "Cancel", {145, 100, 50, 14}, 0},
    };
    return form;
}

// A page of a tab control: a child dialog without caption.
inline DialogTemplate pageTemplate(int templateId, std::vector<ControlTemplate> controls) {
    return DialogTemplate{templateId, "", 222, 163, false, std::move(controls)};
}

// The diagnostic page's Save-As request for a debug snapshot.
inline SaveFileRequest snapshotRequest() {
    return SaveFileRequest{.parent = 0,
                           .title = "Save Debug Snapshot As",
                           .fileName = "AmbrelExport.zip",
                           .defaultExtension = ".zip",
                           .filter = "Zip Archive (*.zip)|*.zip||",
                           .flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY};
}

// A form that fills its list at start, refuses OK without a user name, and keeps on OK what it
// read, as the program's login dialogs do.
class FormDialog : public Dialog {
public:
    explicit FormDialog(WindowSystem& system, const std::string& title = kFormTitle)
        : Dialog(system, formTemplate(title)) {}

    std::string user;
    std::string password;
    int method = -1;
    bool remember = false;
    std::vector<std::pair<int, uint16_t>> notifications;
    std::vector<std::thread::id> handlerThreads;
    int timerTicks = 0;
    bool endAtStart = false;

protected:
    void onInitDialog() override {
        handlerThreads.push_back(std::this_thread::get_id());
        addItem(kMethodList, "Password");
        addItem(kMethodList, "Certificate");
        select(kMethodList, 0);
        setText(kUserEdit, "preset");
        if (endAtStart)
            endDialog(IDOK);
    }
    void onCommand(int controlId, uint16_t code) override {
        notifications.emplace_back(controlId, code);
        handlerThreads.push_back(std::this_thread::get_id());
        Dialog::onCommand(controlId, code);
    }
    void onOK() override {
        if (text(kUserEdit).empty())
            return;
        user = text(kUserEdit);
        password = text(kPasswordEdit);
        method = selection(kMethodList);
        remember = checked(kRememberBox);
        endDialog(IDOK);
    }
    void onTimer(uintptr_t) override { ++timerTicks; }
};

// A plain window that records what reaches it, on which thread, and can keep payloads.
class RecordingWindow : public WindowHandler {
public:
    intptr_t handleMessage(Message& message) override {
        received.push_back({message.window, message.message, message.wParam, message.lParam, nullptr});
        threads.push_back(std::this_thread::get_id());
        if (keepPayload)
            kept = std::move(message.payload);
        return static_cast<intptr_t>(message.wParam) * 2;
    }
    // The wParam and lParam of the messages numbered number.
    std::vector<std::pair<uintptr_t, intptr_t>> parameters(uint32_t number) const {
        std::vector<std::pair<uintptr_t, intptr_t>> found;
        for (const Message& message : received) {
            if (message.message == number)
                found.emplace_back(message.wParam, message.lParam);
        }
        return found;
    }

    std::vector<Message> received;
    std::vector<std::thread::id> threads;
    bool keepPayload = false;
    std::unique_ptr<MessagePayload> kept;
};

// A headless window system driven from the test's thread.
struct Harness {
    HeadlessBackend backend;
    WindowSystem system{backend};

    // Runs the loop on this (the GUI) thread while work runs on another thread.
    void runBeside(const std::function<void()>& work) {
        bool finished = false;
        std::thread worker([&] {
            work();
            system.postTask([&] { finished = true; });
        });
        system.runUntil([&] { return finished; });
        worker.join();
    }
};

} // namespace uitest
