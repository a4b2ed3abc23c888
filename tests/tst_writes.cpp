// Every kind of write, refused part-way by the kernel: a file size limit in a
// child process makes write() fail with EFBIG, as a full disk fails with
// ENOSPC. The old file must stay byte for byte and the system's reason must
// reach the caller.
#include "atomicwrite.h"
#include "backups.h"
#include "childprocess.h"
#include "commands.h"
#include "fuseimage.h"
#include "savestate.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace mq;

using namespace testsupport;

namespace {

[[maybe_unused]] mq::Image noise(int w, int h, quint32 seed)
{
    mq::Image img(w, h, 4);
    QRandomGenerator rng(seed);
    for (auto &b : img.data)
        b = std::uint8_t(rng.bounded(256));
    return img;
}

[[maybe_unused]] QByteArray junk(int size, quint32 seed)
{
    QByteArray b(size, 0);
    QRandomGenerator rng(seed);
    for (auto &c : b)
        c = char(rng.bounded(256));
    return b;
}

[[maybe_unused]] QStringList folderListing(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestWrites : public QObject {
    Q_OBJECT

private slots:
    void init() { resetModel(); }

    void refusedWriteKeepsOldFile_data()
    {
        // clang-format off
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reportHas"); // besides the reason
        QTest::newRow("atlas") << "atlas" << "Atlas.png: cannot be written";
        QTest::newRow("sprite rewritten by copyMain") << "sprite" << "B.png: cannot be written";
        QTest::newRow("sprite whose backup fails") << "backup" << "B.png: not rewritten, since its backup cannot be written";
        QTest::newRow("duplicates table") << "table" << "table.json: cannot be written";
        QTest::newRow("saved state") << "state" << "";
        // clang-format on
    }

    void refusedWriteKeepsOldFile()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs fork and setrlimit");
#else
        QFETCH(QString, kind);
        QFETCH(QString, reportHas);
        QTemporaryDir tmp;
        const QString base = tmp.path() + "/dump";
        const QString root = base + "/Root";
        // Every new file written here is bigger than the limit but smaller than
        // the 16 KiB a buffered QFileDevice holds back until it is flushed:
        // the case where a buffered write loses the error.
        constexpr long long kLimit = 4 * 1024;
        QString target;
        std::function<QByteArray()> body;

        if (kind == "atlas") {
            writeImage(root + "/Anim/A.png", noise(48, 48, 1));
            writeSpriteInfo(root, {{.path = "Root/Anim/A.png", .w = 48, .h = 48}});
            const QString out = tmp.path() + "/out";
            QDir().mkpath(out);
            target = out + "/Atlas.png";
            writeText(target, junk(300 * 1024, 2)); // bigger than the new one
            body = [=] {
                spriteHandler::basepath = base;
                spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(root)});
                spriteHandler::loadAnimations(QString());
                const bool ok = spriteHandler::packSprites(out);
                return QByteArray(ok ? "ok\n" : "failed\n") + spriteHandler::packProblems.join('\n').toUtf8();
            };
        } else if (kind == "sprite" || kind == "backup") {
            // B's old bytes: small enough to back up (sprite) or not (backup).
            writeImage(root + "/Anim/A.png", noise(48, 48, 3));
            writeImage(root + "/Anim/B.png", kind == "sprite" ? solid(48, 48, {0, 0, 0, 0}) : noise(48, 48, 4));
            writeSpriteInfo(
                root, {{.path = "Root/Anim/A.png", .w = 48, .h = 48}, {.path = "Root/Anim/B.png", .w = 48, .h = 48}});
            writeText(base + "/table.json", "{\"1\": [\"Root/Anim/A.png\", \"Root/Anim/B.png\"]}");
            target = root + "/Anim/B.png";
            body = [=] {
                spriteHandler::basepath = base;
                spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(root)});
                spriteHandler::loadAnimations(QString());
                spriteHandler::duplicatesTablePath = base + "/table.json";
                spriteHandler::loadDuplicates(QString());
                spriteHandler::copyMain("Root/Anim/A.png");
                const QStringList &problems = spriteHandler::duplicatesProblems;
                return QByteArray(problems.isEmpty() ? "ok\n" : "failed\n") + problems.join('\n').toUtf8();
            };
        } else if (kind == "table") {
            QList<Row> rows;
            for (int k = 0; k < 200; ++k) {
                const QString path = QString("Root/Anim/frame-with-a-long-name-%1.png").arg(k);
                writeImage(base + "/" + path, solid(2, 2, {1, 2, 3, 4}));
                rows.append({.path = path, .w = 2, .h = 2});
            }
            writeSpriteInfo(root, rows);
            target = tmp.path() + "/table.json";
            writeText(target, junk(300 * 1024, 5));
            body = [=] {
                QString out, err;
                QTextStream o(&out), e(&err);
                CommandIo io{o, e};
                const int rc = runDuplicates({"build", root, "--out", target}, io);
                o.flush();
                e.flush();
                return QByteArray(rc == 0 ? "ok\n" : "failed\n") + err.toUtf8();
            };
        } else {
            target = savestate::filePath();
            QDir().mkpath(savestate::folder());
            writeText(target, junk(300 * 1024, 6));
            CategoryMap categories;
            for (int k = 0; k < 400; ++k)
                categories.insert(QString("Category %1").arg(k), k % 2);
            const QByteArray state = savestate::encode({base + "/Root"}, categories, tmp.path());
            QVERIFY(state.size() > kLimit && state.size() < 16 * 1024);
            body = [=] {
                QString error;
                const bool ok = savestate::write(state, &error);
                return QByteArray(ok ? "ok\n" : "failed\n") + error.toUtf8();
            };
        }

        const QByteArray before = readBytes(target);
        QVERIFY(!before.isEmpty());
        const QStringList listing = folderListing(QFileInfo(target).path());
        const childprocess::Result result = childprocess::run(body, kLimit);
        QVERIFY2(result.finished, result.report.constData());
        const QString report = QString::fromUtf8(result.report);
        QVERIFY2(report.startsWith("failed\n"), qPrintable(report));
        QVERIFY2(report.contains("File too large"), qPrintable(report));
        QVERIFY2(report.contains(reportHas), qPrintable(report));
        QCOMPARE(readBytes(target), before);
        // No temporary file left behind.
        QCOMPARE(folderListing(QFileInfo(target).path()), listing);

        if (kind == "sprite") {
            // The backup was written before the refused write; since the file
            // kept its old bytes, no backup folder is left for it.
            QVERIFY(backups::list().isEmpty());
            QVERIFY(QDir(backups::folder()).entryList({".partial-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
        }
#endif
    }

    // A file the user may not write: the system's own reason, not Qt's
    // "Existing file ... is not writable", and the file untouched.
    void unwritableFileGivesTheSystemsReason()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs fork and setuid");
#else
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString dir = tmp.path() + "/dump";
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7777)));
        const QString target = dir + "/Atlas.png";
        writeText(target, "old bytes");
        QVERIFY(
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const childprocess::Result result = childprocess::run([&] {
            // Root may write anything; as nobody the permission counts.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return QByteArray("cannot drop root");
            QString error;
            const bool ok = mq::writeFileAtomic(target, QByteArray("new bytes"), &error);
            return QByteArray(ok ? "ok\n" : "failed\n") + error.toUtf8();
        });
        QVERIFY2(result.finished, result.report.constData());
        QCOMPARE(QString::fromUtf8(result.report), QStringLiteral("failed\nPermission denied"));
        QCOMPARE(readBytes(target), QByteArray("old bytes"));
        QCOMPARE(folderListing(dir), QStringList{"Atlas.png"});
#endif
    }

    // Where the file system keeps no unnamed temporary files (FAT), a write
    // killed halfway leaves its temporary file. The next pack into that
    // folder removes it, and nothing else: not a file that merely looks
    // alike, nor the temporary file of a write still at work.
    void killedWritesLeaveNothingBehind_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("kind");
        const int fat = int(testsupport::FuseImage::Kind::Fat), exfat = int(testsupport::FuseImage::Kind::ExFat);
#ifdef Q_OS_UNIX
        QTest::newRow("SIGKILL, FAT") << int(SIGKILL) << fat;
        QTest::newRow("SIGTERM, FAT") << int(SIGTERM) << fat;
        QTest::newRow("SIGKILL, exFAT") << int(SIGKILL) << exfat;
#else
        QTest::newRow("killed writes") << 0 << fat; // skipped below
        Q_UNUSED(exfat);
#endif
    }
    void killedWritesLeaveNothingBehind()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs fork and kill");
#else
        QFETCH(int, signal);
        QFETCH(int, kind);
        MQ_FUSE_IMAGE_OR_SKIP(fs, testsupport::FuseImage::Kind(kind), 128);
        const QString out = fs->path();
        const QByteArray big = junk(24 << 20, 9);
        // A child writing big to out/name, once its temporary file holds bytes.
        auto startWriter = [&](const QString &name, QString *temp) {
            const QStringList before = folderListing(out);
            const childprocess::Child child = childprocess::start(
                [=] {
                    // As a program of ours takes it, not as the test runner does.
                    std::signal(SIGTERM, SIG_DFL);
                    QString error;
                    return mq::writeFileAtomic(out + "/" + name, big, &error) ? QByteArray("ok") : error.toUtf8();
                },
                0, 300);
            QDeadlineTimer deadline(60000);
            while (temp->isEmpty() && !deadline.hasExpired()) {
                for (const QString &entry : folderListing(out))
                    if (!before.contains(entry) && entry != name && QFileInfo(out + "/" + entry).size() > 0)
                        *temp = entry;
                QThread::msleep(1);
            }
            return child;
        };

        QString leftover;
        const childprocess::Child killed = startWriter("Killed.png", &leftover);
        QVERIFY2(!leftover.isEmpty(), "the write ended before it could be killed");
        QCOMPARE(::kill(killed.pid, signal), 0);
        QVERIFY(!childprocess::finish(killed).finished);
        QVERIFY2(folderListing(out).contains(leftover), qPrintable(folderListing(out).join(' ')));
        // The user's own files, named like temporary ones.
        writeText(out + "/Killed.png.a1B2c3", "mine");
        writeText(out + "/.mothquill-write-notes.tmp", "mine too");

        QString live;
        const childprocess::Child working = startWriter("Live.png", &live);
        QVERIFY(!live.isEmpty());
        QCOMPARE(::kill(working.pid, SIGSTOP), 0);

        QTemporaryDir dump;
        writeImage(dump.path() + "/Root/a/s.png", solid(4, 4, {1, 2, 3, 255}));
        writeSpriteInfo(dump.path() + "/Root", {{.path = "Root/a/s.png", .category = "Atlas", .w = 4, .h = 4}});
        QString o, e;
        {
            QTextStream os(&o), es(&e);
            CommandIo io{os, es};
            QCOMPARE(runPack({"--out", out, dump.path() + "/Root"}, io), 0);
        }
        const QStringList after = folderListing(out);
        QCOMPARE(::kill(working.pid, SIGCONT), 0);
        const childprocess::Result done = childprocess::finish(working);

        QVERIFY2(!after.contains(leftover), qPrintable(after.join(' ')));
        for (const QString &kept : {QStringLiteral("Killed.png.a1B2c3"), QStringLiteral(".mothquill-write-notes.tmp"),
                                    QStringLiteral("Atlas.png"), live})
            QVERIFY2(after.contains(kept), qPrintable(kept + " is gone: " + after.join(' ')));
        // The write it left alone went on to the end.
        QVERIFY2(done.finished && done.report == "ok", done.report.constData());
        QCOMPARE(QFileInfo(out + "/Live.png").size(), qint64(big.size()));
        MQ_VERIFY_NOT_CONTAINS(folderListing(out), live);
#endif
    }
};

QTEST_GUILESS_MAIN(TestWrites)
#include "tst_writes.moc"
