#pragma once

// A modal dialog: DoModal runs it on the calling thread, blocking it until the user answers, and
// gives dialog_result::kOk or another result.
class ModalPrompt {
public:
    virtual ~ModalPrompt() = default;
    virtual int DoModal() = 0;
};
