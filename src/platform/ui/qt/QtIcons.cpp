/*
 * Renders an icon's SVG once per size into one QIcon.
 */
#include "platform/ui/qt/QtIcons.h"

#include "platform/ui/ProgramIcons.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace platform::ui {

QIcon QtIcons::icon(int iconId) const {
    const std::string_view svg = programIconSvg(iconId);
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    // Empty or unreadable SVG gives a null icon instead of one with blank pictures.
    if (svg.empty() || !renderer.isValid())
        return QIcon();
    QIcon made;
    for (int size : {16, 22, 32, 48, 64}) {
        QPixmap picture(size, size);
        // A new pixmap's pixels are undefined, and the SVG need not cover them all.
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        renderer.render(&painter);
        painter.end();
        made.addPixmap(picture);
    }
    return made;
}

} // namespace platform::ui
