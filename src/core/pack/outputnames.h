#pragma once
// Which category names can be atlas files on every file system an output
// folder may end up on. Folders get copied (to a FAT stick, to Windows), so
// the rules are the strictest ones everywhere, whatever the output folder's
// own file system allows: no character Windows or FAT refuses, no Windows
// device name, no dot or space at the end, at most 255 bytes, and no two
// names that are one file where case is not told apart (Windows, macOS,
// FAT), compared by full Unicode case folding.
//
// Names holding "/" or "\\", or empty, are the packer's own refusal and are
// not looked at here.

#include <QHash>
#include <QString>
#include <QStringList>

namespace mq {

struct OutputNameCheck {
    QStringList categories; // the categories that would be written, in order
    QString suffix = QStringLiteral(".png");
};

struct OutputNameReport {
    // A problem line per refused category, in category order.
    QHash<QString, QString> refused;
    QStringList problems;
};

OutputNameReport checkOutputNames(const OutputNameCheck &check);

} // namespace mq
