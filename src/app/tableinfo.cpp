#include "tableinfo.h"

#include "spritehandler.h"

#include <QCoreApplication>
#include <QDir>

QStringList duplicatesTableInfo()
{
    // An unreadable table is reported where it was read.
    if (!spriteHandler::duplicatesTableLoaded)
        return {};
    const int groups = spriteHandler::duplicatesTableGroups;
    QStringList lines;
    lines << QCoreApplication::translate("MainWindow", "Duplicates table: %1 (%2 %3).")
                 .arg(QDir::toNativeSeparators(spriteHandler::duplicatesTableFile()))
                 .arg(groups)
                 .arg(groups == 1 ? QCoreApplication::translate("MainWindow", "group")
                                  : QCoreApplication::translate("MainWindow", "groups"));
    if (spriteHandler::duplicatesUsableGroups == 0)
        lines << spriteHandler::noDuplicateGroupsText();
    return lines;
}
