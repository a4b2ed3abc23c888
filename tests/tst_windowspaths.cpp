// Paths as Windows users have them: sprite paths past 260 characters, a home
// folder whose name is not ASCII, root and output folders on another drive,
// and where the settings and the cache go. Under Wine, cmake/wine-run.sh
// gives each program such a home and a drive d: on another file system.
#include "backups.h"
#include "commands.h"
#include "sampledump.h"
#include "savestate.h"
#include "spritehandler.h"
#include "testsupport.h"
#include "vanilla.h"
#include "windowsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mq;

namespace {

struct Run {
    int code = -1;
    QString out, err;
};

Run pack(const QStringList &args)
{
    Run r;
    QTextStream out(&r.out), err(&r.err);
    CommandIo io{out, err, false};
    r.code = runPack(args, io);
    out.flush();
    err.flush();
    return r;
}

using testsupport::underWine;

bool isAscii(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0x7f)
            return false;
    return true;
}

QString windowsFolder(const char *variable)
{
    return QDir::fromNativeSeparators(qEnvironmentVariable(variable));
}

} // namespace

class TestWindowsPaths : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<QTemporaryDir> m_other; // on drive D:, where there is one
    std::unique_ptr<QTemporaryDir> m_home;

    QString onDrive(const QString &drive)
    {
        if (drive == "c")
            return m_tmp.path();
#ifndef Q_OS_WIN
        return QString();
#else
        return m_other ? m_other->path() : QString();
#endif
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        // As both programs name themselves: the settings and cache folders.
        QCoreApplication::setApplicationName(QStringLiteral("mothquill-creator"));
#ifdef Q_OS_WIN
        if (QFileInfo(QStringLiteral("D:/")).isDir()) {
            m_other = std::make_unique<QTemporaryDir>(QStringLiteral("D:/mq-paths-XXXXXX"));
            QVERIFY(m_other->isValid());
        }
#else
        // Elsewhere the home folder is HOME's: one of our own.
        m_home = std::make_unique<QTemporaryDir>(m_tmp.path() + QStringLiteral("/Zoë Łuk-XXXXXX"));
        QVERIFY(m_home->isValid());
        qputenv("HOME", QFile::encodeName(m_home->path()));
#endif
    }
    void init()
    {
        testsupport::resetModel();
    }

    // A dump and an output folder deep enough that every sprite's path is
    // past 260 characters, or on another drive than each other (a rename
    // from one volume to another fails on Windows).
    void packs_data()
    {
        // clang-format off
        QTest::addColumn<QString>("dumpDrive");
        QTest::addColumn<QString>("outDrive");
        QTest::addColumn<bool>("deep");
        QTest::newRow("long paths") << "c" << "c" << true;
        QTest::newRow("from c: to d:") << "c" << "d" << false;
        QTest::newRow("roots and output on d:") << "d" << "d" << false;
        QTest::newRow("long paths, from d: to c:") << "d" << "c" << true;
        // clang-format on
    }
    void packs()
    {
        QFETCH(QString, dumpDrive);
        QFETCH(QString, outDrive);
        QFETCH(bool, deep);
        const QString dumpBase = onDrive(dumpDrive), outBase = onDrive(outDrive);
        if (dumpBase.isEmpty() || outBase.isEmpty()) {
#ifdef Q_OS_WIN
            QSKIP("no drive D: here");
#else
            QSKIP("drive letters are Windows' own");
#endif
        }
        QString sub = QStringLiteral("/") + QTest::currentDataTag();
        while (deep && sub.size() < 270)
            sub += QStringLiteral("/a folder with a long name %1").arg(sub.size()) + QString(60, QLatin1Char('x'));
        const QString dump = dumpBase + sub + "/dump", out = outBase + sub + "/out";
        QVERIFY(QDir().mkpath(out));
        SampleDumpStats stats;
        QString error;
        QVERIFY2(writeSampleDump(dump, 3, DumpSize::Small, &stats, &error), qPrintable(error));
        QStringList roots;
        for (const QString &name : std::as_const(stats.roots))
            roots << dump + "/" + name;
        for (const QString &mode : {QString(), QStringLiteral("--full")}) {
            QStringList args{"--out", out};
            if (!mode.isEmpty())
                args << mode;
            const Run r = pack(args + roots);
            QCOMPARE(r.code, 0);
            QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
            testsupport::resetModel();
        }
        for (const SampleDumpAtlas &a : std::as_const(stats.atlases)) {
            const QString atlas = out + "/" + a.category + ".png";
            QVERIFY(!deep || QDir::toNativeSeparators(atlas).size() > 260);
            const mq::Image img = testsupport::readImage(atlas);
            QCOMPARE(img.width, a.width);
            QCOMPARE(img.height, a.height);
        }
        // Nothing of the atomic writes is left behind in either folder.
        QCOMPARE(QDir(out).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // The saved state and the backups in a home folder whose name is not
    // ASCII: written, read back, and a backup restored from there.
    void homeFolderNotAscii()
    {
        const QString home = QDir::homePath();
        if (isAscii(home) && !underWine())
            QSKIP("this Windows user's home folder has an ASCII name");
        QVERIFY2(!isAscii(home), qPrintable(home));
        QCOMPARE(spriteHandler::userDataDir(), home + "/Mothquill Creator");
        QVERIFY(QDir().mkpath(spriteHandler::userDataDir()));

        const QString base = m_tmp.path() + "/home dump";
        testsupport::writeImage(base + "/Root/Ä.png", testsupport::solid(2, 2, {1, 2, 3, 255}));
        const QByteArray original = testsupport::readBytes(base + "/Root/Ä.png");

        QString error;
        const QByteArray state = savestate::encode({base + "/Root"}, CategoryMap(), m_tmp.path());
        QVERIFY2(savestate::write(state, &error), qPrintable(error));
        QVERIFY(savestate::filePath().startsWith(home + "/"));
        QByteArray back;
        QVERIFY2(savestate::read(back, &error), qPrintable(error));
        QCOMPARE(back, state);
        QCOMPARE(savestate::decode(back).openFolders, QStringList{base + "/Root"});

        {
            backups::Action action(QStringLiteral("test"));
            QVERIFY2(backups::keep(base, "Root/Ä.png", &error), qPrintable(error));
            testsupport::writeImage(base + "/Root/Ä.png", testsupport::solid(2, 2, {9, 9, 9, 255}));
            backups::noteRewritten();
        }
        const QList<backups::Entry> entries = backups::list();
        QVERIFY(!entries.isEmpty());
        QVERIFY2(entries[0].fault.isEmpty(), qPrintable(entries[0].fault));
        QVERIFY(entries[0].path.startsWith(home + "/Mothquill Creator/backups/"));
        QCOMPARE(entries[0].basePath, base);
        QStringList done, problems;
        QVERIFY2(backups::restore(entries[0], done, problems), qPrintable(problems.join('\n')));
        QCOMPARE(testsupport::readBytes(base + "/Root/Ä.png"), original);
    }

    // Settings and cache in the folders Windows names for them; the user's
    // own files in the profile.
    void windowsPlaces()
    {
#ifndef Q_OS_WIN
        QSKIP("Windows' own folders");
#endif
        QCOMPARE(QDir::homePath(), windowsFolder("USERPROFILE"));
        QCOMPARE(spriteHandler::userDataDir(), windowsFolder("USERPROFILE") + "/Mothquill Creator");
        const QString ini = windowsFolder("APPDATA") + "/mothquill-creator/mothquill-creator.ini";
        QFile::remove(ini);
        windowsettings::setEditorCommand(QStringLiteral("paint.exe %f"));
        QVERIFY2(QFileInfo(ini).isFile(), qPrintable(ini));
        QCOMPARE(vanilla::FingerprintCache::defaultPath(),
                 windowsFolder("LOCALAPPDATA") + "/mothquill-creator/cache/fingerprintcache.json");
        QFile::remove(ini);
    }
};

QTEST_GUILESS_MAIN(TestWindowsPaths)
#include "tst_windowspaths.moc"
