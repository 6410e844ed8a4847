#pragma once

#include "app/api/WindowMessage.h"
#include "app/api/dialogs/ModalPrompt.h"

#include <string>

// The load-progress window. Its DoModal runs on the thread the load starts for it; the other
// calls come from the loading thread.
class LoadProgressView : public ModalPrompt {
public:
    // Only while the window is active.
    virtual void setProgress(int percent, const std::string& text) = 0;
    // True once the window is up.
    virtual bool isActive() = 0;
    // Stops updates, so that the next kCommand kOk closes it.
    virtual void deactivate() = 0;
    // Makes a reused window active and empty.
    virtual void reset() = 0;
    virtual WindowHandle getWindowHandle() = 0;
};
