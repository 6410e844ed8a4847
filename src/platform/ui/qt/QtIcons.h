#pragma once

#include <QIcon>
#include <QString>

namespace platform::ui {

// The program's pictures by icon id: <folder>/<id>.png or .svg when the folder has one that Qt
// can read (Debian's Qt reads SVG only with its SVG module installed), else a picture drawn here,
// one colour per id, so a missing file never leaves the tray or a dialog without its icon.
class QtIcons {
public:
    explicit QtIcons(QString folder = QString());

    QIcon icon(int iconId) const;
    // The picture of this id comes from a file.
    bool fromFile(int iconId) const;

private:
    QIcon fileIcon(int iconId) const;

    QString folder;
};

} // namespace platform::ui
