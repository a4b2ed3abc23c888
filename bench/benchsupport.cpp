/*
 * Finds or makes the sprite dumps the benchmarks run on and loads them into spriteHandler's shared
 * static state. A dump counts as usable only once its .complete marker exists. benchLoad gets its
 * folders through benchRoots, which calls benchDump, so the first call for a size may write a
 * whole dump; make that call outside timed loops.
 */
#include "benchsupport.h"
#include "spritehandler.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {
const char *sizeName(DumpSize size)
{
    switch (size) {
    case DumpSize::Small: return "small";
    case DumpSize::Standard: return "standard";
    case DumpSize::Large: return "large";
    }
    return "?";
}
// Part of the folder name, so a new seed gets a new dump; the stale sweep matches this seed only
// and leaves the old one on disk.
constexpr std::uint64_t kSeed = 1;
} // namespace

QString benchDump(DumpSize size)
{
    const QString stem = QStringLiteral("mothquill-bench-%1-%2-v").arg(QLatin1String(sizeName(size))).arg(kSeed);
    const QString dir = QDir::tempPath() + QLatin1Char('/') + stem + QString::number(kSampleDumpVersion);
    const QString done = dir + QStringLiteral("/.complete");
    if (!QFile::exists(done)) {
        // Dumps of other generator versions are stale; a large one is 300 MB.
        const QDir temp(QDir::tempPath());
        // The pattern ends before the version number, so it also removes a current-version folder
        // left without its marker by an interrupted run. Other sizes have another stem and stay.
        for (const QString &old : temp.entryList({stem + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(temp.filePath(old)).removeRecursively();
        QString error;
        if (!writeSampleDump(dir, kSeed, size, nullptr, &error)) {
            std::fprintf(stderr, "sample dump failed: %s\n", qPrintable(error));
            std::exit(1);
        }
        // Created last, so a dump cut short is rebuilt on the next run.
        QFile f(done);
        f.open(QIODevice::WriteOnly);
    }
    return dir;
}

QStringList benchRoots(DumpSize size)
{
    const QString base = benchDump(size);
    QStringList roots;
    // Sorted by name, which keeps the load order the same between runs.
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names)
        if (QFile::exists(spriteHandler::metadataPath(base + QLatin1Char('/') + name)))
            roots << base + QLatin1Char('/') + name;
    return roots;
}

void benchLoad(DumpSize size)
{
    const QStringList roots = benchRoots(size);
    spriteHandler::basepath = benchDump(size);
    QStringList files;
    for (const QString &r : roots)
        files << spriteHandler::metadataPath(r);
    spriteHandler::loadSpriteInfo(files);
}

QString realArtDump()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/mothquill-realart");
    return QFile::exists(dir + QStringLiteral("/.complete")) ? dir : QString();
}

void benchLoadDir(const QString &base)
{
    QStringList files;
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString meta = spriteHandler::metadataPath(base + QLatin1Char('/') + name);
        // Subfolders without a metadata file are not roots and are skipped.
        if (QFile::exists(meta))
            files << meta;
    }
    spriteHandler::basepath = base;
    spriteHandler::loadSpriteInfo(files);
}

double loadAverage()
{
    double load[1] = {-1};
#ifdef Q_OS_UNIX
    // One sample requested: the first is the one-minute average.
    getloadavg(load, 1);
#endif
    return load[0];
}
