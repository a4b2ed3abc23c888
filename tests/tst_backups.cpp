// Backups of rewritten sprite files: kept before every rewrite, listed,
// restored byte for byte, pruned to the newest few, and a failed backup
// preventing the rewrite.
#include "backups.h"
#include "commands.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace testsupport;

namespace {

mq::Image pattern(int w, int h, int seed)
{
    mq::Image img(w, h, 4);
    for (size_t k = 0; k < img.data.size(); ++k)
        img.data[k] = std::uint8_t(k * 13 + size_t(seed) * 71 + 5);
    return img;
}

void makeBackupFolder(const QString &name, const QDateTime &created)
{
    const QString dir = backups::folder() + "/" + name;
    QJsonObject manifest{{"basePath", "/nowhere"}, {"created", created.toString(Qt::ISODateWithMs)}};
    writeText(dir + "/.backup.json", QJsonDocument(manifest).toJson());
    writeText(dir + "/Root/A.png", "x");
}

} // namespace

class TestBackups : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_base, m_root, m_table;
    QString m_key;

    QString file(const QString &name) const { return m_root + "/Anim/" + name + ".png"; }

    // A group of three: A edited (and newest), B and C vanilla.
    void makeDump()
    {
        QDir(m_base).removeRecursively();
        QDir(backups::folder()).removeRecursively();
        QList<Row> rows;
        for (const char *name : {"A", "B", "C"}) {
            writeImage(file(name), pattern(4, 4, 1));
            rows.append({.path = QString("Root/Anim/%1.png").arg(name), .w = 4, .h = 4});
        }
        writeSpriteInfo(m_root, rows);
        spriteHandler::basepath = m_base;
        m_key = spriteHandler::fingerprintText(spriteHandler::fingerprint(pattern(4, 4, 1)));
        writeText(m_table, "{\"" + m_key.toUtf8() + "\": [\"Root/Anim/A.png\", \"Root/Anim/B.png\", \"Root/Anim/C.png\"]}");
        writeImage(file("A"), pattern(4, 4, 2));
        QFile a(file("A"));
        QVERIFY(a.open(QIODevice::ReadWrite));
        QVERIFY(a.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    }

private slots:
    void initTestCase()
    {
        m_base = m_tmp.path() + "/dump";
        m_root = m_base + "/Root";
        m_table = m_tmp.path() + "/table.json";
    }
    void init() { resetModel(); }

    void syncThenRestore()
    {
        makeDump();
        const QByteArray b0 = readBytes(file("B")), c0 = readBytes(file("C")), a0 = readBytes(file("A"));
        Run r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(readBytes(file("B")) != b0);
        QList<backups::Entry> entries = backups::list();
        QCOMPARE(entries.size(), 1);
        QVERIFY2(r.out.contains("2 file(s) rewritten; their previous versions are in " + entries[0].path),
                 qPrintable(r.out));
        QCOMPARE(entries[0].files, 2);
        QCOMPARE(entries[0].basePath, m_base);
        QCOMPARE(readBytes(entries[0].path + "/Root/Anim/B.png"), b0);
        const QByteArray synced = readBytes(file("B"));

        r = run(runBackups, {});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, entries[0].name + "\t2 file(s)\t" + m_base + "\n");

        // Restore the newest: the dump is back byte for byte, and what it
        // replaced is a new backup, listed first even within the same second.
        r = run(runRestore, {});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(readBytes(file("A")), a0);
        QCOMPARE(readBytes(file("B")), b0);
        QCOMPARE(readBytes(file("C")), c0);
        const QList<backups::Entry> after = backups::list();
        QCOMPARE(after.size(), 2);
        QVERIFY(after[0].name != entries[0].name);
        QCOMPARE(after[1].name, entries[0].name);
        QCOMPARE(readBytes(after[0].path + "/Root/Anim/B.png"), synced);

        // By name: the synced state comes back.
        r = run(runRestore, {after[0].name});
        QCOMPARE(r.status, 0);
        QCOMPARE(readBytes(file("B")), synced);
        r = run(runRestore, {"no-such-backup"});
        QCOMPARE(r.status, 1);
        QVERIFY(r.err.contains("no-such-backup"));
    }

    void failedBackupPreventsRewrite()
    {
        makeDump();
        // A file where the backups folder should be: no backup can be made.
        QDir().mkpath(spriteHandler::userDataDir());
        writeText(backups::folder(), "in the way");
        const QByteArray b0 = readBytes(file("B")), c0 = readBytes(file("C"));
        const Run r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        QCOMPARE(r.status, 1);
        QCOMPARE(readBytes(file("B")), b0);
        QCOMPARE(readBytes(file("C")), c0);
        QVERIFY2(r.err.contains(file("B") + ": not rewritten, since its backup cannot be written"), qPrintable(r.err));
        QVERIFY2(r.err.contains(file("C") + ": not rewritten"), qPrintable(r.err));
        QFile::remove(backups::folder());
    }

    void keepsTheNewest()
    {
        makeDump();
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int k = 0; k < backups::kKeep; ++k)
            makeBackupFolder(QString("old-%1").arg(k, 2, 10, QLatin1Char('0')), old.addSecs(k));
        const Run r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        QCOMPARE(r.status, 0);
        const QList<backups::Entry> entries = backups::list();
        QCOMPARE(entries.size(), backups::kKeep);
        QCOMPARE(entries.first().files, 2);
        QCOMPARE(entries.last().name, QString("old-01"));
        QVERIFY(!QFileInfo::exists(backups::folder() + "/old-00"));
        QVERIFY2(r.out.contains("Removed 1 old backup folder(s), keeping the newest 50: old-00"), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
