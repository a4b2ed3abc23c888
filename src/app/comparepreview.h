#pragma once
// The preview's Compare view: the frame as it is now and as the untouched
// copy keeps it, side by side in sprite pixels, so the zoom scales both alike.

#include <QPixmap>

// current on the left, untouched on the right, both at the top, with a gap of
// kCompareGap pixels whose middle column is grey. A null side leaves its
// place empty.
inline constexpr int kCompareGap = 3;
QPixmap sideBySide(const QPixmap &current, const QPixmap &untouched);
