#pragma once
// What the Info pane says about the duplicates table after loadDuplicates:
// which table was read and how many groups it has, and plainly when no group
// applies to the loaded sprites.

#include <QStringList>

// With a filter in force, a lack of groups is the filter's doing, and the
// line says so rather than blaming the table.
QStringList duplicatesTableInfo(const QString &filter = QString());
