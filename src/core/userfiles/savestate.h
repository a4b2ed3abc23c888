#pragma once
// The saved state file: root folders, category flags and output folder,
// remembered between runs. Written as one line of pure ASCII JSON with the
// keys in a fixed order.

#include "categorymap.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace mq {

namespace savestate {

// "<home>/Mothquill Creator" and the file in it.
QString folder();
QString filePath();

// Reads the state file (a regular file of bounded size). fault, on failure,
// reads after "it": "does not exist", "is not a regular file", ...
bool read(QByteArray &bytes, QString *fault);
// Writes the state file through the checked atomic path.
bool write(const QByteArray &bytes, QString *error);

QByteArray encode(const QStringList &openFolders, const CategoryMap &categories, const QString &outputFolder);

struct Decoded {
    bool hasOpenFolders = false;
    QStringList openFolders;
    bool hasEnabledCategories = false;
    QList<QPair<QString, bool>> enabledCategories; // in file order
    bool hasOutputFolder = false;
    QString outputFolder;
    // One line per part that could not be read; empty for a sound file.
    QStringList faults;
};

// Reads what it can: a key with a fault is left out (its has* stays false)
// and named in faults.
Decoded decode(const QByteArray &bytes);

// Moves an unreadable state file aside (never overwriting an earlier one)
// and returns the new path, or "" if it could not be moved.
QString moveAside(const QString &path);

} // namespace savestate

} // namespace mq
