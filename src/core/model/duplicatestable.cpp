// Which duplicates table the programs read: the user's own one when it
// exists, so a table can be put in place without writing into the program's
// folder, else the one that comes with the program.
#include "spritehandler.h"

#include <QFileInfo>

using namespace mq;

int spriteHandler::duplicatesTableGroups = 0;
int spriteHandler::duplicatesUsableGroups = 0;

QString spriteHandler::userDuplicatesTablePath()
{
    return userDataDir() + QStringLiteral("/duplicatedata.json");
}

QString spriteHandler::duplicatesTableFile()
{
    if (!duplicatesTablePath.isEmpty())
        return duplicatesTablePath;
    const QString own = userDuplicatesTablePath();
    if (QFileInfo::exists(own))
        return own;
    return resourcesDir() + QStringLiteral("/duplicatedata.json");
}

QString spriteHandler::noDuplicateGroupsText()
{
    return QStringLiteral("The duplicates table has no groups for these sprites: see README, Duplicate groups.");
}
