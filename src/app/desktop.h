#pragma once
// Hand-offs to the desktop: opening a file or folder in the user's default
// application. A hook, so tests can see what would have been opened.

#include <QUrl>

#include <functional>

namespace desktop {

using OpenHook = std::function<bool(const QUrl &url)>;
extern OpenHook openUrl;

// Puts the desktop's own opener back.
void restoreDefault();

} // namespace desktop
