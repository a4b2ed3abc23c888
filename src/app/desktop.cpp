/*
 * Holds the replaceable URL opener, which starts as, and resets to, QDesktopServices::openUrl.
 */
#include "desktop.h"

#include <QDesktopServices>

namespace desktop {

OpenHook openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };

void restoreDefault()
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

} // namespace desktop
