/*
 * Turns an image file into a pixmap, with the cheap checks on type and size ahead of the decode.
 */
#include "preview.h"

#include "image.h"
#include "inputfiles.h"

#include <QFileInfo>
#include <QImageReader>

QPixmap previewPixmap(const QString &path)
{
    if (!mq::isRegularFile(path) || QFileInfo(path).size() > qint64(mq::kMaxDecodedBytes))
        return QPixmap();
    QImageReader reader(path);
    // Asked before decoding; invalid when the format cannot tell.
    const QSize size = reader.size();
    if (!size.isValid() || !mq::regionWithinLimits(size.width(), size.height()))
        return QPixmap();
    return QPixmap::fromImageReader(&reader);
}
