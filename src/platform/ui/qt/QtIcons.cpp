#include "platform/ui/qt/QtIcons.h"

#include "platform/ui/UiConstants.h"

#include <QColor>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>

namespace platform::ui {

namespace {

QColor colourOf(int iconId) {
    switch (iconId) {
    case icon::kProgram:
        return QColor(0x1f, 0x6f, 0xb5);
    case icon::kAlert:
        return QColor(0xe0, 0x9b, 0x16);
    case icon::kConnectionLost:
        return QColor(0x9a, 0x9a, 0x9a);
    default:
        return QColor(0x5a, 0x5a, 0x5a);
    }
}

QPixmap drawn(int iconId, int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colourOf(iconId));
    painter.setPen(Qt::NoPen);
    const int margin = size / 8;
    painter.drawEllipse(margin, margin, size - 2 * margin, size - 2 * margin);
    if (iconId == icon::kConnectionLost) {
        painter.setPen(QPen(QColor(0xc0, 0x20, 0x20), size / 8));
        painter.drawLine(size / 4, size / 4, size * 3 / 4, size * 3 / 4);
        painter.drawLine(size * 3 / 4, size / 4, size / 4, size * 3 / 4);
    }
    return picture;
}

} // namespace

QtIcons::QtIcons(QString folder) : folder(std::move(folder)) {}

QIcon QtIcons::fileIcon(int iconId) const {
    if (folder.isEmpty())
        return QIcon();
    for (const char* suffix : {".png", ".svg"}) {
        const QString path = folder + '/' + QString::number(iconId) + suffix;
        if (QFileInfo::exists(path) && QImageReader(path).canRead())
            return QIcon(path);
    }
    return QIcon();
}

bool QtIcons::fromFile(int iconId) const {
    return !fileIcon(iconId).isNull();
}

QIcon QtIcons::icon(int iconId) const {
    QIcon found = fileIcon(iconId);
    if (!found.isNull())
        return found;
    QIcon made;
    for (int size : {16, 32, 48})
        made.addPixmap(drawn(iconId, size));
    return made;
}

} // namespace platform::ui
