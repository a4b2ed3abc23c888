/*
 * Copies two pixmaps onto one transparent image with a grey line between them, giving a null
 * pixmap when both are empty or the image cannot be allocated.
 */
#include "comparepreview.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

QPixmap sideBySide(const QPixmap &current, const QPixmap &untouched)
{
    const int width = current.width() + kCompareGap + untouched.width();
    const int height = std::max(current.height(), untouched.height());
    if (height <= 0)
        return QPixmap();
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return QPixmap();
    out.fill(Qt::transparent);
    QPainter painter(&out);
    // Pixels land one to one: no blending with what is under them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, current);
    // With current 32 pixels wide, the gap covers x 32 to 34, this line is x 33 and untouched
    // starts at 35.
    painter.fillRect(current.width() + kCompareGap / 2, 0, 1, height, QColor(128, 128, 128));
    painter.drawPixmap(current.width() + kCompareGap, 0, untouched);
    painter.end();
    return QPixmap::fromImage(out);
}
