/*
 * Builds the Info pane's lines from the state spriteHandler holds, so the table must have been
 * loaded before the call.
 */
#include "tableinfo.h"

#include "spritehandler.h"

#include <QCoreApplication>
#include <QDir>

QStringList duplicatesTableInfo(const QString &filter)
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
    // Usable groups are counted apart from the table's own: with 12 groups and none usable, the
    // first line still says 12 and a second explains why nothing can be done with them. With an
    // empty filter, spriteHandler supplies that explanation.
    if (spriteHandler::duplicatesUsableGroups == 0)
        lines << (filter.isEmpty()
                      ? spriteHandler::noDuplicateGroupsText()
                      : QCoreApplication::translate("MainWindow", "No duplicate group has two copies among the sprites "
                                                                  "the filter \"%1\" shows: clear the filter to see "
                                                                  "every group.")
                            .arg(filter));
    return lines;
}
