#pragma once

// A modal dialog: DoModal runs it on the calling thread, blocking it until the user answers, and
// gives dialog_result::kOk or another result.
class DlgModal {
public:
    virtual ~DlgModal() = default;
    virtual int DoModal() = 0;
};
