// Backups of rewritten sprite files: kept before every rewrite, listed,
// restored byte for byte, pruned to the newest few, and a failed backup
// preventing the rewrite. The rotation never removes what an action needs,
// a folder it did not make, or anything behind a link.
#include "backups.h"
#include "childprocess.h"
#include "commands.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace mq;

using namespace testsupport;

namespace {

// An image that barely compresses: its PNG is far larger than a solid one's.
[[maybe_unused]] mq::Image noise(int w, int h)
{
    mq::Image img(w, h, 4);
    QRandomGenerator rng(7);
    for (auto &b : img.data)
        b = std::uint8_t(rng.generate());
    return img;
}

// A backup folder as an earlier version wrote it: a manifest with the base
// path and the time only.
void makeBackupFolder(const QString &name, const QDateTime &created, const QString &basePath = "/nowhere")
{
    const QString dir = backups::folder() + "/" + name;
    QJsonObject manifest{{"basePath", basePath}, {"created", created.toString(Qt::ISODateWithMs)}};
    writeText(dir + "/.backup.json", QJsonDocument(manifest).toJson());
    writeText(dir + "/Root/A.png", "x");
}

// kKeep old folders, "old-00" the oldest.
[[maybe_unused]] void makeOldFolders(int count = backups::kKeep)
{
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int k = 0; k < count; ++k)
        makeBackupFolder(QString("old-%1").arg(k, 2, 10, QLatin1Char('0')), old.addSecs(k));
}

[[maybe_unused]] QStringList partialFolders()
{
    return QDir(backups::folder()).entryList({".partial-*"}, QDir::Dirs | QDir::Hidden);
}

#ifdef Q_OS_UNIX
// A command run in a child whose files may not grow past limit bytes (the
// kernel refuses the rest, as on a full disk): status, then stdout, then stderr.
testsupport::Run runLimited(testsupport::Command command, const QStringList &args, long long limit)
{
    const childprocess::Result child = childprocess::run(
        [&] {
            const testsupport::Run r = testsupport::run(command, args);
            return QByteArray::number(r.status) + '\0' + r.out.toUtf8() + '\0' + r.err.toUtf8();
        },
        limit);
    testsupport::Run r;
    const QList<QByteArray> parts = child.report.split('\0');
    if (!child.finished || parts.size() != 3)
        return r;
    r.status = parts[0].toInt();
    r.out = QString::fromUtf8(parts[1]);
    r.err = QString::fromUtf8(parts[2]);
    return r;
}
#endif

} // namespace

class TestBackups : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_base, m_root, m_table;
    QString m_key;

    QString file(const QString &name) const { return m_root + "/Anim/" + name + ".png"; }

    // A group of three: A edited (and newest), B and C vanilla.
    void makeDump() { makeDump(pattern(4, 4, 1), pattern(4, 4, 2)); }
    void makeDump(const mq::Image &vanilla, const mq::Image &edited)
    {
        QDir(m_base).removeRecursively();
        QDir(backups::folder()).removeRecursively();
        QList<Row> rows;
        for (const char *name : {"A", "B", "C"}) {
            writeImage(file(name), vanilla);
            rows.append({.path = QString("Root/Anim/%1.png").arg(name), .w = vanilla.width, .h = vanilla.height});
        }
        writeSpriteInfo(m_root, rows);
        spriteHandler::basepath = m_base;
        m_key = spriteHandler::fingerprintText(spriteHandler::fingerprint(vanilla));
        writeText(m_table,
                  "{\"" + m_key.toUtf8() + "\": [\"Root/Anim/A.png\", \"Root/Anim/B.png\", \"Root/Anim/C.png\"]}");
        writeImage(file("A"), edited);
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
    void init()
    {
        resetModel();
        QFile::remove(backups::folder()); // a failed test may leave a file in its place
    }

    void syncThenRestore()
    {
        makeDump();
        const QByteArray b0 = readBytes(file("B")), c0 = readBytes(file("C")), a0 = readBytes(file("A"));
        Run r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY(readBytes(file("B")) != b0);
        QList<backups::Entry> entries = backups::list();
        QCOMPARE(entries.size(), 1);
        QVERIFY2(r.err.contains("2 files rewritten; their previous versions are in " + entries[0].path),
                 qPrintable(r.err));
        QCOMPARE(entries[0].files, 2);
        QCOMPARE(entries[0].basePath, m_base);
        QCOMPARE(readBytes(entries[0].path + "/Root/Anim/B.png"), b0);
        const QByteArray synced = readBytes(file("B"));

        r = run(runBackups, {});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, entries[0].name + "\t2 files\tduplicates sync\t" + m_base + "\n");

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
        QCOMPARE(after[0].action, "restore of " + entries[0].name);
        QCOMPARE(after[0].files, 2);
        QCOMPARE(readBytes(after[0].path + "/Root/Anim/B.png"), synced);

        // By name: the synced state comes back.
        r = run(runRestore, {after[0].name});
        QCOMPARE(r.status, 0);
        QCOMPARE(readBytes(file("B")), synced);
        r = run(runRestore, {"no-such-backup"});
        QCOMPARE(r.status, 1);
        MQ_VERIFY_CONTAINS(r.err, "no-such-backup");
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
        // The system's reason, not a count of attempts.
        QVERIFY2(r.err.contains("the folder " + backups::folder() + " cannot be created: "), qPrintable(r.err));
        QVERIFY2(r.err.contains(QRegularExpression("(Not a directory|File exists)")), qPrintable(r.err));
        QVERIFY2(!(r.out + r.err).contains("rewritten;"), qPrintable(r.out + r.err));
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
        QVERIFY2(r.err.contains("Removed 1 old backup folder, keeping the newest 50: old-00"), qPrintable(r.err));
    }

#ifdef Q_OS_UNIX
    // On a full disk: a restore of the oldest folder replaces nothing, so it
    // leaves no folder, removes none, and keeps the one it restores from.
    void failedRestoreKeepsItsSource()
    {
        makeDump(); // B holds a 4 x 4 sprite, a small PNG
        makeOldFolders(backups::kKeep - 1);
        const QString oldest = "older";
        const QString source = backups::folder() + "/" + oldest;
        makeBackupFolder(oldest, QDateTime::currentDateTimeUtc().addDays(-2), m_base);
        QFile::remove(source + "/Root/A.png");
        writeImage(source + "/Root/Anim/B.png", noise(64, 64)); // far larger than the limit
        const QByteArray b0 = readBytes(file("B"));

        const Run r = runLimited(runRestore, {oldest}, 4096);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(file("B") + ": cannot be written (") && r.err.contains("too large"), qPrintable(r.err));
        QVERIFY2(r.out.contains("0 files restored from " + oldest), qPrintable(r.out));
        QVERIFY2(!(r.out + r.err).contains("backed up to") && !(r.out + r.err).contains("Removed"),
                 qPrintable(r.out + r.err));
        QCOMPARE(readBytes(file("B")), b0);
        QVERIFY(QFileInfo::exists(source + "/Root/Anim/B.png"));
        QCOMPARE(backups::list().size(), backups::kKeep);
        QVERIFY(partialFolders().isEmpty());
    }

    // A sync that cannot rewrite (the disk is full for the larger repaint)
    // names no folder, leaves none and removes none, however often it runs.
    void failedSyncLeavesNoFolder()
    {
        makeDump(solid(64, 64, {9, 9, 9, 255}), noise(64, 64));
        makeOldFolders();
        const QByteArray b0 = readBytes(file("B")), c0 = readBytes(file("C"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Run r = runLimited(runDuplicates, {"sync", "--table", m_table, m_root}, 4096);
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains(file("B") + ": cannot be written"), qPrintable(r.err));
            QVERIFY2(!r.out.contains("rewritten") && !r.err.contains("rewritten;") && !r.err.contains("Removed"),
                     qPrintable(r.out + r.err));
        }
        QCOMPARE(readBytes(file("B")), b0);
        QCOMPARE(readBytes(file("C")), c0);
        const QList<backups::Entry> entries = backups::list();
        QCOMPARE(entries.size(), backups::kKeep);
        QCOMPARE(entries.last().name, QString("old-00"));
        QVERIFY(partialFolders().isEmpty());
    }

    // Three processes, each restoring ten times while the others rotate:
    // every folder a run names exists, complete, and only the oldest go.
    void processesRotateAtOnce()
    {
        makeDump();
        makeOldFolders(backups::kKeep - 1);
        const QString source = "source";
        makeBackupFolder(source, QDateTime::currentDateTimeUtc().addSecs(-3600), m_base);
        QFile::remove(backups::folder() + "/" + source + "/Root/A.png");
        writeImage(backups::folder() + "/" + source + "/Root/Anim/B.png", pattern(4, 4, 3));

        const qint64 start = QDateTime::currentMSecsSinceEpoch() + 300;
        auto child = [&] {
            QThread::msleep(std::max<qint64>(0, start - QDateTime::currentMSecsSinceEpoch()));
            QByteArray report;
            for (int k = 0; k < 10; ++k) {
                const Run r = run(runRestore, {source});
                const QRegularExpressionMatch m = QRegularExpression("backed up to (.*)\n").match(r.err);
                report += QByteArray::number(r.status) + ' ' + m.captured(1).toUtf8() + '\n';
            }
            return report;
        };
        const childprocess::Child children[3] = {childprocess::start(child, 0, 120), childprocess::start(child, 0, 120),
                                                 childprocess::start(child, 0, 120)};
        QList<QByteArray> reports;
        for (const childprocess::Child &c : children)
            reports << childprocess::finish(c).report;

        QStringList made;
        for (const QByteArray &report : reports) {
            const QList<QByteArray> lines = report.trimmed().split('\n');
            QCOMPARE(lines.size(), 10);
            for (const QByteArray &line : lines) {
                QVERIFY2(line.startsWith("0 /"), line.constData());
                made << QString::fromUtf8(line.mid(2));
            }
        }
        QCOMPARE(QSet<QString>(made.begin(), made.end()).size(), 30);
        const QList<backups::Entry> entries = backups::list();
        QCOMPARE(entries.size(), backups::kKeep);
        for (const QString &path : std::as_const(made)) {
            const auto it = std::find_if(entries.begin(), entries.end(),
                                         [&](const backups::Entry &e) { return e.path == path; });
            QVERIFY2(it != entries.end(), qPrintable(path + " is gone"));
            QVERIFY2(it->fault.isEmpty(), qPrintable(it->fault));
            QCOMPARE(it->files, 1);
            QCOMPARE(it->action, "restore of " + source);
            QVERIFY(QFileInfo::exists(path + "/Root/Anim/B.png"));
        }
        QCOMPARE(entries.last().name, QString("old-30")); // 80 folders: the oldest 30 went
        QVERIFY(partialFolders().isEmpty());
    }

    // A link in the backups folder is neither listed, counted nor followed,
    // even when what it leads to looks like a backup.
    void linkInBackupsFolder()
    {
        makeDump();
        makeOldFolders();
        const QString artwork = m_tmp.path() + "/artwork";
        QDir(artwork).removeRecursively();
        writeText(artwork + "/.backup.json", R"({"basePath": "/nowhere", "created": "2001-01-01T00:00:00.000Z"})");
        writeImage(artwork + "/hero.png", pattern(4, 4, 4));
        const QString plain = m_tmp.path() + "/plain";
        QDir(plain).removeRecursively();
        writeImage(plain + "/knight.png", pattern(4, 4, 5));
        QVERIFY(QFile::link(artwork, backups::folder() + "/my-artwork"));
        QVERIFY(QFile::link(plain, backups::folder() + "/0000-plain"));

        Run r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains("Removed 1 old backup folder, keeping the newest 50: old-00"), qPrintable(r.err));
        QVERIFY(QFileInfo::exists(artwork + "/hero.png"));
        QVERIFY(QFileInfo::exists(artwork + "/.backup.json"));
        QVERIFY(QFileInfo::exists(plain + "/knight.png"));
        QVERIFY(QFileInfo(backups::folder() + "/my-artwork").isSymLink());
        QVERIFY(QFileInfo(backups::folder() + "/0000-plain").isSymLink());
        r = run(runBackups, {});
        QCOMPARE(r.status, 0);
        QVERIFY2(!r.out.contains("artwork") && !r.out.contains("plain"), qPrintable(r.out));
        QCOMPARE(backups::list().size(), backups::kKeep);
    }

    // A folder without a manifest (another program's, or one still being
    // made by another process) is neither listed, counted nor removed; our
    // own temporary folders go once they are an hour old, and a dead
    // process's lock is no bar.
    void folderWithoutManifest()
    {
        makeDump();
        makeOldFolders();
        const QString root = backups::folder();
        const QString foreign = "2026-01-01T00-00-00Z";
        const QString making = QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH-mm-ss'Z'-9");
        writeText(root + "/" + foreign + "/Root/Anim/B.png", "someone's");
        QVERIFY(QDir().mkpath(root + "/" + making));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString stale = QString(".partial-%1-1a").arg(now - 2 * 3600 * 1000);
        const QString young = QString(".partial-%1-2b").arg(now - 60 * 1000);
        writeText(root + "/" + stale + "/Root/Anim/B.png", "half");
        writeText(root + "/" + young + "/Root/Anim/B.png", "half");

        Run r = run(runBackups, {});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QCOMPARE(r.out.count('\n'), backups::kKeep);

        // A process that died holding the rotation's lock.
        const childprocess::Result holder = childprocess::run([&] {
            auto *lock = new QLockFile(root + "/.lock"); // left locked: the child ends without unlocking
            return QByteArray(lock->tryLock(0) ? "locked" : "not locked");
        });
        QCOMPARE(holder.report, QByteArray("locked"));
        QVERIFY(QFileInfo::exists(root + "/.lock"));

        QElapsedTimer timer;
        timer.start();
        r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QVERIFY2(timer.elapsed() < 20000, "waited for a dead process's lock");
        QVERIFY2(r.err.contains("Removed 1 old backup folder, keeping the newest 50: old-00\n"), qPrintable(r.err));
        QVERIFY2(r.err.contains("Removed 1 unfinished backup folder older than an hour: " + stale), qPrintable(r.err));
        QVERIFY2(!(r.out + r.err).contains("not removed"), qPrintable(r.out + r.err));
        QCOMPARE(partialFolders(), QStringList{young});
        QCOMPARE(readBytes(root + "/" + foreign + "/Root/Anim/B.png"), QByteArray("someone's"));
        QVERIFY(QFileInfo::exists(root + "/" + making));
        r = run(runBackups, {});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(r.out.count('\n'), backups::kKeep);
        QVERIFY2(!r.out.contains(foreign) && !r.out.contains(making), qPrintable(r.out));
    }
    // A restore of the oldest folder, stopped part way while this process
    // syncs: the sync's rotation leaves the folder the restore reads, and the
    // restore then puts back every file. Killed instead, its claim dies with
    // it and the folder goes like any other.
    void restoreClaimsItsSource_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("restore still running") << false;
        QTest::newRow("restore killed") << true;
    }
    void restoreClaimsItsSource()
    {
        QFETCH(bool, killed);
        makeDump();
        makeOldFolders(backups::kKeep - 1);
        const QString oldest = "oldest";
        const QString root = backups::folder();
        const QString source = root + "/" + oldest;
        makeBackupFolder(oldest, QDateTime::currentDateTimeUtc().addDays(-2), m_base);
        QFile::remove(source + "/Root/A.png");
        // Enough files that the restore is far from done when it is stopped;
        // each replaces a file, so the restore makes its folder at the first.
        constexpr int kFiles = 500;
        writeImage(source + "/Root/Kept/0000.png", pattern(4, 4, 8));
        writeImage(m_root + "/Kept/0000.png", pattern(4, 4, 9));
        const QByteArray kept = readBytes(source + "/Root/Kept/0000.png");
        const QByteArray now = readBytes(m_root + "/Kept/0000.png");
        for (int k = 1; k < kFiles; ++k) {
            const QString name = QString("/Kept/%1.png").arg(k, 4, 10, QLatin1Char('0'));
            writeText(source + "/Root" + name, kept);
            writeText(m_root + name, now);
        }
        const int folders = int(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());

        const childprocess::Child restore = childprocess::start(
            [&] {
                const Run r = run(runRestore, {oldest});
                return QByteArray::number(r.status) + '\n' + r.out.toUtf8() + r.err.toUtf8();
            },
            0, 120);
        QVERIFY(restore.pid > 0);
        bool reaped = false;
        const auto cleanup = qScopeGuard([&] {
            if (!reaped) { // a failed check must not leave a stopped child behind
                ::kill(restore.pid, SIGKILL);
                childprocess::finish(restore);
            }
        });
        // The restore's own folder is there: it is reading its source.
        QElapsedTimer timer;
        timer.start();
        while (QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == folders && timer.elapsed() < 30000)
            QThread::usleep(200);
        QVERIFY(::kill(restore.pid, killed ? SIGKILL : SIGSTOP) == 0);
        if (killed) {
            childprocess::finish(restore); // reaped: its process is gone
            reaped = true;
        }

        const Run sync = run(runDuplicates, {"sync", "--table", m_table, m_root});
        QVERIFY2(sync.status == 0, qPrintable(sync.err));
        if (killed) {
            QVERIFY2(sync.err.contains("Removed 2 old backup folders, keeping the newest 50: old-00, oldest\n"),
                     qPrintable(sync.err));
            QVERIFY(!QFileInfo::exists(source));
        } else {
            QVERIFY2(sync.err.contains("Removed 1 old backup folder, keeping the newest 50: old-00\n"),
                     qPrintable(sync.err));
            QVERIFY(QFileInfo::exists(source + "/Root/Kept/0000.png"));
            QVERIFY(::kill(restore.pid, SIGCONT) == 0);
            const childprocess::Result result = childprocess::finish(restore);
            reaped = true;
            QVERIFY(result.finished);
            QVERIFY2(result.report.startsWith("0\n"), result.report.right(2000).constData());
            QVERIFY2(result.report.contains(QByteArray::number(kFiles) + " files restored from " + oldest.toUtf8()),
                     result.report.right(2000).constData());
            for (int k = 0; k < kFiles; ++k)
                QCOMPARE(readBytes(m_root + QString("/Kept/%1.png").arg(k, 4, 10, QLatin1Char('0'))), kept);
        }
        // No claim is left behind, by the restore that ended or the one killed.
        QCOMPARE(QDir(root + "/.claims").entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // When the backups lock cannot be taken, an action waits once, not once
    // per file, and says what holds it; what cannot be backed up is not
    // rewritten, and a restore puts nothing back.
    void lockThatCannotBeTaken_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("dangling link") << "link";
        QTest::newRow("folder named .lock") << "folder";
        QTest::newRow("stopped process") << "stopped";
    }
    void lockThatCannotBeTaken()
    {
        QFETCH(QString, holder);
        makeDump();
        const QString root = backups::folder();
        const QString lockPath = root + "/.lock";
        makeBackupFolder("hand-made", QDateTime::currentDateTimeUtc(), m_base);
        QFile::remove(root + "/hand-made/Root/A.png");
        writeImage(root + "/hand-made/Root/Anim/B.png", pattern(4, 4, 6));
        writeImage(root + "/hand-made/Root/Anim/C.png", pattern(4, 4, 6));

        QString fault = lockPath + ": not a lock file: remove it";
        int waitMs = 0;
        childprocess::Child stopped;
        if (holder == "link") {
            QVERIFY(QFile::link(m_tmp.path() + "/nowhere", lockPath));
        } else if (holder == "folder") {
            QVERIFY(QDir().mkpath(lockPath));
        } else {
            stopped = childprocess::start(
                [&] {
                    QLockFile lock(lockPath);
                    if (!lock.tryLock(0))
                        return QByteArray("not locked");
                    ::raise(SIGSTOP); // as Ctrl+Z does
                    return QByteArray("locked");
                },
                0, 120);
            int status = 0;
            QCOMPARE(::waitpid(stopped.pid, &status, WUNTRACED), stopped.pid);
            QVERIFY(WIFSTOPPED(status));
            fault = QString("%1 is held by process %2 (").arg(lockPath).arg(stopped.pid);
            waitMs = backups::kLockWaitMs;
        }
        const QByteArray b0 = readBytes(file("B")), c0 = readBytes(file("C"));

        QElapsedTimer timer;
        timer.start();
        const Run sync = run(runDuplicates, {"sync", "--table", m_table, m_root});
        const qint64 syncMs = timer.restart();
        const Run restore = run(runRestore, {"hand-made"});
        const qint64 restoreMs = timer.elapsed();
        if (stopped.pid > 0) {
            ::kill(stopped.pid, SIGCONT);
            QCOMPARE(childprocess::finish(stopped).report, QByteArray("locked"));
        }
        qInfo("waited %lld ms in the sync, %lld ms in the restore", syncMs, restoreMs);

        QCOMPARE(sync.status, 1);
        for (const char *name : {"B", "C"})
            QVERIFY2(sync.err.contains(file(name) + ": not rewritten, since its backup cannot be written (" + fault),
                     qPrintable(sync.err));
        QCOMPARE(restore.status, 1);
        QVERIFY2(restore.err.contains(root + "/hand-made: cannot be restored, " + fault), qPrintable(restore.err));
        QVERIFY2(restore.out.contains("0 files restored from hand-made"), qPrintable(restore.out));
        QCOMPARE(readBytes(file("B")), b0);
        QCOMPARE(readBytes(file("C")), c0);
        QCOMPARE(backups::list().size(), 1);
        QVERIFY(partialFolders().isEmpty());
        // One wait for each action, however many files it has: a second
        // wait would take it to twice the wait (a loaded machine may add
        // seconds, so that is the bound), a wait where none is due to 5 s.
        const qint64 bound = waitMs > 0 ? 2 * qint64(waitMs) : 5000;
        for (const qint64 ms : {syncMs, restoreMs}) {
            QVERIFY2(ms >= waitMs, qPrintable(QString::number(ms)));
            QVERIFY2(ms < bound, qPrintable(QString::number(ms)));
        }
        QFile::remove(lockPath);
        QDir().rmdir(lockPath);
    }
#endif

    // restore puts back regular PNG files only; a link, or a file that is
    // not a PNG, is named and left alone.
    void restoreTakesOnlyPngFiles()
    {
        makeDump();
        const QString source = backups::folder() + "/hand-made";
        makeBackupFolder("hand-made", QDateTime::currentDateTimeUtc(), m_base);
        QFile::remove(source + "/Root/A.png");
        writeImage(source + "/Root/Anim/B.png", pattern(4, 4, 6));
        writeText(source + "/Root/Anim/C.png", "not a PNG");
        const QString elsewhere = m_tmp.path() + "/elsewhere.png";
        writeImage(elsewhere, pattern(4, 4, 7));
        QVERIFY(QFile::link(elsewhere, source + "/Root/Anim/A.png"));
        const QByteArray a0 = readBytes(file("A")), c0 = readBytes(file("C"));

        const Run r = run(runRestore, {"hand-made"});
        QCOMPARE(r.status, 1);
        QCOMPARE(readImage(file("B")).data, pattern(4, 4, 6).data);
        QCOMPARE(readBytes(file("A")), a0);
        QCOMPARE(readBytes(file("C")), c0);
#ifdef Q_OS_WIN
        // There QFile::link makes a shortcut: a regular file, and no PNG.
        QVERIFY2(r.err.contains(file("A") + ": not restored, its backup is not a PNG"), qPrintable(r.err));
#else
        QVERIFY2(r.err.contains(file("A") + ": not restored, its backup " + source
                                + "/Root/Anim/A.png is not a "
                                  "regular file"),
                 qPrintable(r.err));
#endif
        QVERIFY2(r.err.contains(file("C") + ": not restored, its backup is not a PNG"), qPrintable(r.err));
        QVERIFY2(r.out.contains("1 file restored from hand-made"), qPrintable(r.out));
    }
};

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
