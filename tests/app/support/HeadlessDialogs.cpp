/*
 * Lets a test play the user of dialogs and message boxes through the headless backend, and builds
 * byte records of strings.
 */
#include "app/support/HeadlessDialogs.h"

using namespace platform::ui;

HeadlessDialogs::HeadlessDialogs() {
    backend.answerMessageBoxes([](const MessageBoxRequest&) { return IDOK; });
}

void HeadlessDialogs::answer(std::function<void(Dialog&)> script) {
    // The callback owns the script, since it runs long after answer() has returned.
    backend.answerDialogs([script = std::move(script)](Dialog& dialog) {
        script(dialog);
        return HeadlessBackend::Answer::Done;
    });
}

std::vector<std::string> HeadlessDialogs::boxTexts() const {
    std::vector<std::string> texts;
    for (const HeadlessBackend::ShownBox& box : backend.messageBoxes())
        texts.push_back(box.request.text);
    return texts;
}

std::vector<uint8_t> nulStrings(const std::vector<std::string>& strings, const std::vector<uint8_t>& lead) {
    // With lead {1}, the strings "a" and "bc" give 1 'a' 0 'b' 'c' 0; an empty string adds a lone
    // 0.
    std::vector<uint8_t> record = lead;
    for (const std::string& text : strings) {
        record.insert(record.end(), text.begin(), text.end());
        record.push_back(0);
    }
    return record;
}
