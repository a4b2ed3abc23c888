#include "preview.h"

#include "image.h"
#include "inputfiles.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QList>

#include <algorithm>
#include <cmath>

using namespace mq;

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

namespace {

constexpr int kMaxSide = 8192;

// Nearest neighbour by whole-number arithmetic: destination pixel x takes
// source column x * width / size.width(), rounded down. The toolkit's own fast
// scaling steps in fixed point and at large factors makes some blocks a
// pixel wider than others.
QPixmap nearest(const QPixmap &pixmap, const QSize &size, qreal devicePixelRatio)
{
    const QImage source = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return QPixmap();
    const qint64 sw = source.width(), sh = source.height();
    QList<int> columns(size.width());
    for (int x = 0; x < size.width(); ++x)
        columns[x] = int(x * sw / size.width());
    for (int y = 0; y < size.height(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(source.constScanLine(int(y * sh / size.height())));
        auto *to = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            to[x] = from[columns[x]];
    }
    QPixmap result = QPixmap::fromImage(out);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace

int devicePixelsPerPixel(int zoom, qreal devicePixelRatio)
{
    return std::max(1, int(std::lround(zoom * devicePixelRatio)));
}

QPixmap atDevicePixels(const QPixmap &pixmap, int zoom, qreal devicePixelRatio)
{
    if (pixmap.isNull())
        return pixmap;
    // A big sprite at a high zoom would need a pixmap of gigabytes; beyond
    // kMaxSide device pixels on a side the factor stops growing.
    const int longest = std::max(pixmap.width(), pixmap.height());
    const int n = std::max(1, std::min(devicePixelsPerPixel(zoom, devicePixelRatio), kMaxSide / longest));
    if (n == 1) {
        QPixmap same = pixmap;
        same.setDevicePixelRatio(devicePixelRatio);
        return same;
    }
    return nearest(pixmap, pixmap.size() * n, devicePixelRatio);
}

QPixmap fittedAtDevicePixels(const QPixmap &pixmap, const QSize &box, qreal devicePixelRatio)
{
    if (pixmap.isNull() || box.isEmpty())
        return pixmap;
    const QSize device(int(std::lround(box.width() * devicePixelRatio)),
                       int(std::lround(box.height() * devicePixelRatio)));
    return nearest(pixmap, pixmap.size().scaled(device, Qt::KeepAspectRatio), devicePixelRatio);
}
