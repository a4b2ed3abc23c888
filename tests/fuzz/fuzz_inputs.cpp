// Feeds files to the PNG and JSON readers, one case after another, for the
// mutation fuzzing of scripts/fuzz. Prints each case's name to stderr before
// running it, so a crash or a sanitizer report names the case; a case that
// runs longer than 10 seconds is killed by an alarm. A PNG case is decoded
// both ways (see PngDecoder), and the run aborts where the two disagree.
//
//   fuzz_inputs png|json|vanilla|manifest CASE_FOLDER
//
// A manifest case is a backup folder's manifest, "@DUMP@" standing for a
// dump in a temporary home folder: the folder is listed, and restored when
// its base path stays inside that home.
#include "../decodeoutcomes.h"
#include "backups.h"
#include "spritehandler.h"
#include "vanilla.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace mq;

namespace {

void pngCase(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    // The direct way of the common layouts must give what libspng gives.
    mq::setPngDecoder(mq::PngDecoder::General);
    const QByteArray general = decodeOutcomes(path, bytes);
    mq::setPngDecoder(mq::PngDecoder::Direct);
    if (decodeOutcomes(path, bytes) != general) {
        std::fprintf(stderr, "the two PNG decoders disagree\n");
        std::abort();
    }
    mq::Image img;
    mq::decodePngBuffer(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()), img);
    const int regions[][4] = {{0, 0, 16, 16}, {-3, -5, 40, 33}, {2, 1, 3, 70}, {-100, 0, 4, 4}};
    for (const auto &r : regions) {
        mq::Image region;
        if (mq::readRegion(path, r[0], r[1], r[2], r[3], region))
            spriteHandler::fingerprint(region);
        int channels = 0;
        mq::forEachRegionRow(path, r[0], r[1], r[2], r[3], channels, [](const std::uint8_t *) {});
    }
}

void jsonCase(const QString &path, const QString &base)
{
    // As metadata: every row, every sprite read (most files are missing).
    spriteHandler::basepath = base;
    spriteHandler::loadSpriteInfo({path});
    spriteHandler::loadAnimations(QString());
    for (int i = 0; i < int(spriteHandler::rowCount()) && i < 200; ++i) {
        std::int64_t value = 0;
        spriteHandler::fingerprintOf(i, value);
    }
    spriteHandler::loadSprites(QStringLiteral("Idle"));
    // As a duplicates table, against that table.
    spriteHandler::duplicatesTablePath = path;
    spriteHandler::loadDuplicates(QString());
    for (int k = 0; k < int(spriteHandler::duplicatesList.size()) && k < 50; ++k) {
        const QString &key = spriteHandler::duplicatesHashList[k];
        spriteHandler::checkCompletion(spriteHandler::sortByHash(k, key), key);
    }
}

// As a vanilla record and as the window's fingerprint cache: every entry
// checked against the files of the case folder (most are missing), and a
// cache that loads must load again, whole, from what it saves.
void vanillaCase(const QString &path, const QString &base, const QString &scratch)
{
    spriteHandler::basepath = base;
    vanilla::Record record;
    QStringList problems;
    QString fault;
    vanilla::readRecord(path, record, problems, &fault);
    vanilla::FingerprintCache cache;
    const bool loaded = cache.load(path, &fault);
    int n = 0;
    for (auto it = record.fingerprints.cbegin(); it != record.fingerprints.cend() && n < 50; ++it, ++n)
        vanilla::check(vanilla::SpriteRef{it.key(), 0, 0, 4, 4}, record, &cache);
    if (!loaded)
        return;
    const QString saved = scratch + QStringLiteral("/cache.json");
    QString error;
    if (!cache.save(saved, &error)) {
        std::fprintf(stderr, "cannot save the cache: %s\n", qPrintable(error));
        std::abort();
    }
    vanilla::FingerprintCache again;
    if (!again.load(saved, &fault) || again.size() > cache.size()) {
        std::fprintf(stderr, "a saved cache does not load again: %s\n", qPrintable(fault));
        std::abort();
    }
}

void manifestCase(const QString &path, const QString &home)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QString dump = home + QStringLiteral("/dump");
    QByteArray bytes = f.readAll();
    bytes.replace("@DUMP@", dump.toUtf8());
    const QString backup = backups::folder() + QStringLiteral("/2026-12-15T09-30-12Z");
    QDir(backups::folder()).removeRecursively();
    QDir().mkpath(backup + QStringLiteral("/Root/Anim"));
    QDir().mkpath(dump + QStringLiteral("/Root/Anim"));
    QFile manifest(backup + QStringLiteral("/.backup.json"));
    if (!manifest.open(QIODevice::WriteOnly) || manifest.write(bytes) != bytes.size())
        return;
    manifest.close();
    const mq::Image img(2, 2, 4);
    mq::writePng(backup + QStringLiteral("/Root/Anim/B.png"), img);
    mq::writePng(dump + QStringLiteral("/Root/Anim/B.png"), img);
    for (const backups::Entry &e : backups::list()) {
        if (!QDir::cleanPath(e.basePath).startsWith(home + QLatin1Char('/')))
            continue; // a restore writes under the base path: only inside our home
        QStringList done, problems;
        backups::restore(e, done, problems);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Restores write under a home folder of our own, never the user's.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_inputs png|json|vanilla|manifest CASE_FOLDER\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QDir dir(QString::fromLocal8Bit(argv[2]));
    const QStringList names = dir.entryList(QDir::Files, QDir::Name);
    QTemporaryDir scratch;
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        std::fprintf(stderr, "case %s\n", qPrintable(name));
        alarm(10);
        if (mode == QLatin1String("png"))
            pngCase(path);
        else if (mode == QLatin1String("vanilla"))
            vanillaCase(path, dir.absolutePath(), scratch.path());
        else if (mode == QLatin1String("manifest"))
            manifestCase(path, QDir::cleanPath(home.path()));
        else
            jsonCase(path, dir.absolutePath());
    }
    alarm(0);
    std::fprintf(stderr, "ran %lld cases\n", (long long)names.size());
    return 0;
}
