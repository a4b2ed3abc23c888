#pragma once
// Sprite previews for the window and the Duplicate Sprite Manager.

#include <QPixmap>
#include <QString>

// The file as a pixmap, or a null one when it is not a regular file or is
// larger than the image limits: nothing is allocated for a file we would
// refuse to decode, and a FIFO is never opened.
QPixmap previewPixmap(const QString &path);
