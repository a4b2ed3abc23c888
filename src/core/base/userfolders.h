#pragma once
// Where the program's own files are, and which relative paths may be
// followed. Below the sprite model, so the user's files (saved state,
// backups, the vanilla record) find their folder without it.

#include <QString>

namespace mq {

// "<home>/Mothquill Creator": the user's own files (saved state, tables,
// backups). Not created here.
QString userDataDir();
// The resources folder: "resources" beside the program, else
// "../share/mothquill-creator" from the program's folder (an install).
QString resourcesDir();
// False for paths that are absolute, have a ".." component or hold a NUL:
// metadata and tables must never aim us at files outside the base path,
// nor at another file than they name.
bool isSafeRelativePath(const QString &relativePath);

} // namespace mq
