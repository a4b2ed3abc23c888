#pragma once
// Sprite previews for the window and the Duplicate Sprite Manager.

#include <QPixmap>
#include <QString>

// The file as a pixmap, or a null one when it is not a regular file or is
// larger than the image limits: nothing is allocated for a file we would
// refuse to decode, and a FIFO is never opened.
QPixmap previewPixmap(const QString &path);

// Pixels stay pixels: the pixmap as drawn on a screen of devicePixelRatio,
// each of its pixels a whole block of device pixels (zoom of them across at
// 1x) copied unsmoothed, and marked with that ratio so the label draws it
// one to one rather than scaling it again.
QPixmap atDevicePixels(const QPixmap &pixmap, int zoom, qreal devicePixelRatio);
// Device pixels across for one sprite pixel at zoom.
int devicePixelsPerPixel(int zoom, qreal devicePixelRatio);
// The same for a pixmap fitted to a box of logical size, keeping its aspect
// ratio, as the Duplicate Sprite Manager shows its frames.
QPixmap fittedAtDevicePixels(const QPixmap &pixmap, const QSize &box, qreal devicePixelRatio);
