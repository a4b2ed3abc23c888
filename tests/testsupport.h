#pragma once
// Small helpers for building fixtures in temporary folders.

#include "commands.h"
#include "image.h"

#include <QList>
#include <QString>

#include <initializer_list>

namespace testsupport {

struct Row {
    QString path;
    QString category = QStringLiteral("Atlas");
    int sx = 0, sy = 0, sxr = 0, syr = 0, w = 1, h = 1;
    bool flipped = false;
    QString sid = QStringLiteral("0"); // JSON text
};

// Writes root/0.Atlases/SpriteInfo.json for these rows.
void writeSpriteInfo(const QString &root, const QList<Row> &rows);
// Writes text to a file, making its folder.
void writeText(const QString &path, const QByteArray &text);
// An image filled with one pixel value.
mq::Image solid(int w, int h, std::initializer_list<int> pixel);
// Writes a PNG (making its folder); fails the test on error.
void writeImage(const QString &path, const mq::Image &img);
mq::Image readImage(const QString &path);
QByteArray readBytes(const QString &path);
// A subcommand run in-process, with what it printed.
struct Run {
    int status = -1;
    QString out, err;
};
using Command = int (*)(const QStringList &, CommandIo &);
Run run(Command command, const QStringList &args);

// Empties every field of spriteHandler.
void resetModel();

} // namespace testsupport
