/*
 * Keeps two values in a per-user INI file, opening a QSettings for each call and letting its
 * destruction at the end of the statement flush what was written.
 */
#include "windowsettings.h"

#include <QByteArray>
#include <QSettings>
#include <QWidget>

#include <memory>

namespace {

// The part before the slash is the INI section. Renaming a key orphans the value users have
// already saved under it.
const char kGeometryKey[] = "MainWindow/geometry";
const char kSmallestKey[] = "Pack/smallestFiles";

// An INI file in the user's settings folder, the same on every platform.
std::unique_ptr<QSettings> store()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("mothquill-creator"), QStringLiteral("mothquill-creator"));
}

} // namespace

namespace windowsettings {

void saveGeometry(const QWidget &window)
{
    store()->setValue(QLatin1String(kGeometryKey), window.saveGeometry());
}

void restoreGeometry(QWidget &window)
{
    // A missing key gives an invalid QVariant, which converts to an empty array and is caught by
    // the test below.
    const QByteArray saved = store()->value(QLatin1String(kGeometryKey)).toByteArray();
    if (!saved.isEmpty())
        window.restoreGeometry(saved);
}

bool smallestFiles()
{
    return store()->value(QLatin1String(kSmallestKey), false).toBool();
}

void setSmallestFiles(bool on)
{
    store()->setValue(QLatin1String(kSmallestKey), on);
}

} // namespace windowsettings
