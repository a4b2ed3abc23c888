// Placeholder until duplicate groups land.
#include "spritehandler.h"

QStringList spriteHandler::duplicatesHashList;
QList<QStringList> spriteHandler::duplicatesList;
QString spriteHandler::duplicatesTablePath;
QStringList spriteHandler::duplicatesProblems;

// Reads no table: the static lists above keep what they held, empty at start.
void spriteHandler::loadDuplicates(const QString &) {}
QStringList spriteHandler::sortByHash(int, const QString &) { return {}; }
// Gives 1 for any input, even an empty list.
int spriteHandler::checkCompletion(const QStringList &, const QString &) { return 1; }
void spriteHandler::copyMain(const QString &) {}
