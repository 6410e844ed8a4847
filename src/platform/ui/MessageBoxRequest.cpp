/*
 * Picks the no-choice answer from the button bits alone: MB_YESNO plus an icon gives IDNO.
 */
#include "platform/ui/MessageBoxRequest.h"

namespace platform::ui {

int MessageBoxRequest::cancelResult() const {
    switch (flags & MB_TYPEMASK) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

} // namespace platform::ui
