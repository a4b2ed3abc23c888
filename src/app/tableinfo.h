#pragma once
// What the Info pane says about the duplicates table after loadDuplicates:
// which table was read and how many groups it has, and plainly when no group
// applies to the loaded sprites.

#include <QStringList>

QStringList duplicatesTableInfo();
