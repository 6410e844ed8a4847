#pragma once

#include "app/support/HeadlessUi.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The dialog layer without a display, the test thread as its GUI thread: dialogs opened here are
// answered by the script given to answer(); message boxes are answered OK and recorded.
struct HeadlessDialogs : HeadlessUi {
    HeadlessDialogs();
    // Each dialog that opens is handed to script, which plays the user and returns; a dialog left
    // open afterwards is cancelled.
    void answer(std::function<void(platform::ui::Dialog&)> script);
    // The texts of the message boxes shown so far, in order.
    std::vector<std::string> boxTexts() const;
};

// A record of NUL-terminated strings after the given leading bytes.
std::vector<uint8_t> nulStrings(const std::vector<std::string>& strings,
                                const std::vector<uint8_t>& lead = {});
