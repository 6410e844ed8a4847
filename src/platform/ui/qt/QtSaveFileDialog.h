#pragma once

#include "platform/ui/controls/SaveFileRequest.h"

#include <QFileDialog>

#include <optional>
#include <string>

namespace platform::ui {

// The Save-As dialog of a request: its title, proposed name, filters and overwrite question. Qt's
// own dialog rather than the desktop's, so that it behaves alike on every display.
class QtSaveFileDialog : public QFileDialog {
public:
    QtSaveFileDialog(const SaveFileRequest& request, QWidget* parent);

    // The file chosen when finished() reported acceptance; else empty.
    std::optional<std::string> chosen(int finishedCode) const;
};

} // namespace platform::ui
