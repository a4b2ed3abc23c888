// The untouched copy: `vanilla build --keep-copy` keeps every recorded file
// byte for byte (cloned on a file system with reflinks), a copy cut short is
// never taken for complete, a second copy waits for the first, and
// `vanilla revert` puts a file back byte for byte after backing up the
// repaint, which `restore` brings back. Paths outside the dump, files not
// kept and kept files that changed are refused, and nothing is written then.
#include "backups.h"
#include "childprocess.h"
#include "commands.h"
#include "spritehandler.h"
#include "testsupport.h"
#include "untouchedcopy.h"
#include "userfolders.h"
#include "vanilla.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace mq;

using namespace testsupport;

namespace {

#ifdef Q_OS_LINUX
// mkfs.xfs on a busy machine may take longer than the FUSE tools.
bool tool(const QString &program, const QStringList &args, QString *why, QString *out = nullptr)
{
    return runTool(program, args, why, out, 60000);
}
#endif

// An XFS image with reflinks on a loop device, as a user's Linux disk may be.
class XfsImage {
public:
    bool mount(QString *why)
    {
#ifdef Q_OS_LINUX
        if (geteuid() != 0)
            return *why = "mounting a file system image needs root", false;
        if (!m_dir.isValid())
            return *why = "no temporary folder", false;
        const QString image = m_dir.filePath("xfs.img");
        QFile f(image);
        // XFS wants 300 MiB at least; the file is sparse.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(320) << 20))
            return *why = "cannot make the image file", false;
        f.close();
        m_mountPoint = m_dir.filePath("mnt");
        QDir().mkpath(m_mountPoint);
        if (!tool("mkfs.xfs", {"-q", "-m", "reflink=1", image}, why)
            || !tool("losetup", {"-f", "--show", image}, why, &m_loop))
            return false;
        if (!tool("mount", {m_loop, m_mountPoint}, why)) {
            m_mountPoint.clear();
            return false;
        }
        return true;
#else
        *why = "loop-mounted images are a Linux test";
        return false;
#endif
    }
    ~XfsImage()
    {
#ifdef Q_OS_LINUX
        QString ignored;
        if (!m_mountPoint.isEmpty())
            tool("umount", {m_mountPoint}, &ignored) || tool("umount", {"-l", m_mountPoint}, &ignored);
        if (!m_loop.isEmpty())
            tool("losetup", {"-d", m_loop}, &ignored);
#endif
    }
    QString path() const
    {
        return m_mountPoint;
    }

private:
    QTemporaryDir m_dir;
    QString m_mountPoint, m_loop;
};

} // namespace

class TestUntouchedCopy : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    int m_dumps = 0;
    QString m_base, m_root;
    QStringList m_names;

    QString file(const QString &name) const { return m_root + "/Anim/" + name + ".png"; }
    QString kept(const QString &name) const
    {
        return mq::defaultUntouchedFolder() + "/files/Root/Anim/" + name + ".png";
    }

    // A dump of four sprites in one root under parent (a new one each time).
    void makeDump(const QString &parent = QString())
    {
        m_base = (parent.isEmpty() ? m_tmp.path() : parent) + QString("/dump%1").arg(++m_dumps);
        m_root = m_base + "/Root";
        m_names = {"A", "B", "C", "D"};
        QList<Row> rows;
        for (int k = 0; k < m_names.size(); ++k) {
            const mq::Image img = pattern(24 + k, 16, k);
            writeImage(file(m_names[k]), img);
            rows.append({.path = "Root/Anim/" + m_names[k] + ".png", .w = img.width, .h = img.height});
        }
        writeSpriteInfo(m_root, rows);
    }

    // clang-format off
    Run build(const QStringList &extra = {"--keep-copy"})
    {
        return run(runVanilla, QStringList{"build", "--force"} + extra + QStringList{m_root});
    }

    // The copy as the program made it, with the record loaded the same way.
    bool copyOf(mq::UntouchedCopy &copy, QString *fault)
    {
        vanilla::Record record;
        QStringList skipped;
        if (!vanilla::readRecord(vanilla::defaultRecordPath(), record, skipped, fault))
            return false;
        return mq::openUntouchedCopy(mq::defaultUntouchedFolder(), &record, copy, fault);
    }

    // Options for a copy of the loaded dump, as `build --keep-copy` makes them.
    mq::UntouchedCopyOptions optionsForDump()
    {
        testsupport::resetModel();
        QStringList skipped;
        QString fault;
        vanilla::Record record;
        vanilla::readRecord(vanilla::defaultRecordPath(), record, skipped, &fault);
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_root)});
        spriteHandler::loadAnimations(QString());
        mq::UntouchedCopyOptions options;
        options.folder = mq::defaultUntouchedFolder();
        options.basePath = m_base;
        for (const int row : vanilla::distinctPathRows())
            options.sprites << vanilla::tableSprite(row);
        options.record = record;
        return options;
    }

private slots:
    void init()
    {
        resetModel();
        QDir(mq::userDataDir()).removeRecursively();
    }

    // Kept whole and verified; a revert is byte for byte, backed up, and undone by restore.
    void keepRevertRestore()
    {
        makeDump();
        QList<QByteArray> original;
        for (const QString &n : std::as_const(m_names))
            original << readBytes(file(n));
        Run r = build();
        QVERIFY2(r.status == 0, qPrintable(r.err));
        MQ_VERIFY_CONTAINS(r.err, "kept an untouched copy of 4 sprite files (");
        MQ_VERIFY_CONTAINS(r.err, ") in " + QDir::toNativeSeparators(mq::defaultUntouchedFolder()) + "\n");
        mq::UntouchedCopy copy;
        QString fault;
        QVERIFY2(copyOf(copy, &fault), qPrintable(fault));
        QCOMPARE(copy.files.size(), 4);
        QCOMPARE(copy.basePath, m_base);
        for (int k = 0; k < m_names.size(); ++k) {
            QCOMPARE(readBytes(kept(m_names[k])), original[k]);
            QCOMPARE(copy.filePath("Root/Anim/" + m_names[k] + ".png"), kept(m_names[k]));
        }

        // Two repaints, one file deleted: all three come back exactly.
        const mq::Image paint = solid(24, 16, {255, 0, 255, 255});
        writeImage(file("A"), paint);
        writeImage(file("C"), solid(26, 16, {0, 0, 0, 0}));
        const QByteArray repaintA = readBytes(file("A")), repaintC = readBytes(file("C"));
        QVERIFY(QFile::remove(file("D")));
        r = run(runVanilla, {"revert", file("A"), file("C"), file("D"), file("B")});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(readBytes(file("A")), original[0]);
        QCOMPARE(readBytes(file("C")), original[2]);
        QCOMPARE(readBytes(file("D")), original[3]);
        QCOMPARE(r.out, "reverted " + QDir::toNativeSeparators(file("A")) + "\nreverted "
                            + QDir::toNativeSeparators(file("C")) + "\nreverted " + QDir::toNativeSeparators(file("D"))
                            + "\nalready untouched " + QDir::toNativeSeparators(file("B")) + "\n3 files reverted\n");

        // The repaints are in a backup of their own, named after the action.
        const QList<backups::Entry> entries = backups::list();
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries[0].action, QString("vanilla revert"));
        QCOMPARE(entries[0].files, 2);
        QCOMPARE(readBytes(entries[0].path + "/Root/Anim/A.png"), repaintA);
        QCOMPARE(readBytes(entries[0].path + "/Root/Anim/C.png"), repaintC);
        MQ_VERIFY_CONTAINS(r.err, "the replaced files were backed up to " + QDir::toNativeSeparators(entries[0].path));

        r = run(runRestore, {});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(readBytes(file("A")), repaintA);
        QCOMPARE(readBytes(file("C")), repaintC);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("message");
        QTest::newRow("outside the dump") << "outside" << "{path}: not in the dump's root folders ({base})";
        QTest::newRow("dotdot out of the dump") << "dotdot" << "{path}: not in the dump's root folders ({base})";
        QTest::newRow("not kept") << "new" << "{path}: not in the untouched copy";
        QTest::newRow("kept file changed") << "tampered" << "{path}: its untouched copy {kept} has changed since it was kept; not reverted";
        QTest::newRow("record built again") << "rerecorded" << "{path}: not in the untouched copy";
        QTest::newRow("no copy") << "nocopy" << "vanilla revert: no untouched copy is kept in {folder}; keep one with mothquill vanilla build --keep-copy";
    }
    void refusals()
    {
        QFETCH(QString, what);
        QFETCH(QString, message);
        makeDump();
        Run r = build();
        QVERIFY2(r.status == 0, qPrintable(r.err));
        writeImage(file("A"), solid(24, 16, {1, 2, 3, 255}));
        QString target = file("A");
        if (what == "outside") {
            target = m_tmp.path() + "/elsewhere.png";
            writeImage(target, solid(4, 4, {1, 2, 3, 255}));
        } else if (what == "dotdot") {
            target = m_root + "/../../elsewhere.png";
            writeImage(target, solid(4, 4, {1, 2, 3, 255}));
        } else if (what == "new") {
            target = m_root + "/Anim/New.png";
            writeImage(target, solid(4, 4, {1, 2, 3, 255}));
        } else if (what == "tampered") {
            // Same size, one byte changed: only the content hash tells.
            QByteArray bytes = readBytes(kept("A"));
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
            writeText(kept("A"), bytes);
        } else if (what == "rerecorded") {
            // The record now calls the repaint untouched: the kept file no longer agrees.
            r = build({});
            QVERIFY2(r.status == 0, qPrintable(r.err));
        } else if (what == "nocopy") {
            QVERIFY(QDir(mq::defaultUntouchedFolder()).removeRecursively());
        }
        const QByteArray before = readBytes(target);
        r = run(runVanilla, {"revert", target});
        QCOMPARE(r.status, 1);
        const QString expected = QString(message)
                                     .replace("{path}", QDir::toNativeSeparators(QDir::cleanPath(target)))
                                     .replace("{base}", QDir::toNativeSeparators(m_base))
                                     .replace("{kept}", QDir::toNativeSeparators(kept("A")))
                                     .replace("{folder}", QDir::toNativeSeparators(mq::defaultUntouchedFolder()));
        MQ_VERIFY_CONTAINS(r.err, expected + "\n");
        QCOMPARE(readBytes(target), before);
        QVERIFY(backups::list().isEmpty());
    }

    // A file repainted before the copy is made is left out, named, and cannot be reverted.
    void repaintedBeforeCopy()
    {
        makeDump();
        QVERIFY(build({}).status == 0);
        writeImage(file("B"), solid(25, 16, {7, 7, 7, 255}));
        testsupport::resetModel();
        mq::UntouchedCopyOptions options = optionsForDump();
        const mq::UntouchedCopyReport report = mq::makeUntouchedCopy(options);
        QVERIFY(report.complete);
        QCOMPARE(report.files, 3);
        QCOMPARE(report.problems,
                 QStringList{QDir::toNativeSeparators(file("B")) + ": not kept (it differs from the vanilla record)"});
        QVERIFY(!QFileInfo::exists(kept("B")));
        const Run r = run(runVanilla, {"revert", file("B")});
        QCOMPARE(r.status, 1);
        MQ_VERIFY_CONTAINS(r.err, QDir::toNativeSeparators(file("B")) + ": not in the untouched copy\n");
    }

#ifdef Q_OS_UNIX
    // A copy killed halfway leaves no manifest, even where a whole one was before.
    void killedCopyIsNotComplete()
    {
        makeDump();
        QVERIFY(build().status == 0);
        mq::UntouchedCopy copy;
        QString fault;
        QVERIFY(copyOf(copy, &fault));
        mq::UntouchedCopyOptions options = optionsForDump();
        options.progress = [](int done, int) {
            if (done == 2)
                ::kill(::getpid(), SIGKILL);
        };
        const childprocess::Result child = childprocess::run([&] {
            mq::makeUntouchedCopy(options);
            return QByteArray("finished");
        });
        QVERIFY(!child.finished);
        QVERIFY(child.report.isEmpty());
        QVERIFY(QFileInfo::exists(kept("A"))); // it had begun
        QVERIFY(!copyOf(copy, &fault));
        QCOMPARE(fault, "no untouched copy is kept in " + QDir::toNativeSeparators(mq::defaultUntouchedFolder()));
        const Run r = run(runVanilla, {"revert", file("A")});
        QCOMPARE(r.status, 1);

        // Made again, it is whole again.
        QVERIFY(build().status == 0);
        QVERIFY2(copyOf(copy, &fault), qPrintable(fault));
        QCOMPARE(copy.files.size(), 4);
    }
#endif

    // While another copy holds the lock, nothing is touched and the holder is named.
    void secondCopyWaits()
    {
        makeDump();
        QVERIFY(build().status == 0);
        const QByteArray manifest = readBytes(mq::defaultUntouchedFolder() + "/manifest.json");
        QLockFile other(mq::defaultUntouchedFolder() + "/.lock");
        QVERIFY(other.tryLock(0));
        mq::UntouchedCopyOptions options = optionsForDump();
        options.lockWaitMs = 200;
        const mq::UntouchedCopyReport report = mq::makeUntouchedCopy(options);
        QVERIFY(!report.complete);
        MQ_VERIFY_CONTAINS(report.fault, QDir::toNativeSeparators(mq::defaultUntouchedFolder() + "/.lock")
                                             + " is held by process " + QString::number(QCoreApplication::applicationPid()));
        MQ_VERIFY_CONTAINS(report.fault, "; try again once it has finished, or end it");
        QCOMPARE(readBytes(mq::defaultUntouchedFolder() + "/manifest.json"), manifest);
    }

    // On a file system with reflinks every file is a clone, and still the same bytes.
    void clonesWhereTheFileSystemHasThem()
    {
        XfsImage xfs;
        QString why;
        if (!xfs.mount(&why))
            QSKIP(qPrintable(why));
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(xfs.path() + "/home"));
        const auto back = qScopeGuard([&] { qputenv("HOME", home); });
        makeDump(xfs.path());
        QVERIFY(build({}).status == 0);
        const mq::UntouchedCopyReport report = mq::makeUntouchedCopy(optionsForDump());
        QVERIFY2(report.complete, qPrintable(report.fault));
        QCOMPARE(report.files, 4);
        QCOMPARE(report.cloned, 4);
        for (const QString &n : std::as_const(m_names))
            QCOMPARE(readBytes(kept(n)), readBytes(file(n)));
        // A clone shares its blocks, yet writing the dump's file leaves the copy alone.
        const QByteArray a = readBytes(file("A"));
        writeImage(file("A"), solid(24, 16, {255, 0, 255, 255}));
        QCOMPARE(readBytes(kept("A")), a);
        const Run r = run(runVanilla, {"revert", file("A")});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(readBytes(file("A")), a);
    }
};
// clang-format on

QTEST_GUILESS_MAIN(TestUntouchedCopy)
#include "tst_untouchedcopy.moc"
