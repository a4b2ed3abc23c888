// Pack on save: when saves lead to a pack (the queue), which saves count
// (the folder watch and stamps, on the sample dump), and `mothquill pack
// --watch` as a real process ended by a real Ctrl+C.
#include "commands.h"
#include "livepack.h"
#include "sampledump.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace mq;

namespace {

using Steps = QList<QPair<QString, qint64>>; // "save CATS", "take", "finish", "due" with a time

// The categories of a loaded sprite file, in metadata order.
QStringList categoriesOf(const QString &relativePath)
{
    QStringList out;
    for (const SpriteInfoDocument &doc : std::as_const(spriteHandler::dataArray))
        for (qsizetype i = 0; i < doc.size(); ++i)
            if (doc.spath[i] == relativePath && !out.contains(doc.scollectionname[i]))
                out << doc.scollectionname[i];
    return out;
}

QHash<QString, QByteArray> atlasBytes(const QString &dir)
{
    QHash<QString, QByteArray> bytes;
    for (const QString &name : QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files))
        bytes.insert(name, testsupport::readBytes(dir + QLatin1Char('/') + name));
    return bytes;
}

} // namespace

class TestLivePack : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_dump;
    QStringList m_roots;
    // Sprite files in different folders and of different category sets.
    QStringList m_files;

    void load()
    {
        testsupport::resetModel();
        QString out, err;
        QTextStream o(&out), e(&err);
        CommandIo io{o, e};
        QVERIFY2(loadRoots(m_roots, io), qPrintable(err));
    }

    // The atlases a full pack of the dump as it is now writes.
    QHash<QString, QByteArray> fullPack(const QString &name)
    {
        const QString dir = m_tmp.path() + QLatin1Char('/') + name;
        QDir(dir).removeRecursively();
        if (!QDir().mkpath(dir))
            return {};
        testsupport::resetModel();
        const testsupport::Run r = testsupport::run(runPack, QStringList{"--full", "--out", dir} + m_roots);
        if (r.status != 0)
            qWarning("pack: %s", qPrintable(r.err));
        return atlasBytes(dir);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_dump = m_tmp.path() + "/dump";
        QString error;
        SampleDumpStats stats;
        QVERIFY2(writeSampleDump(m_dump, 5, DumpSize::Small, &stats, &error), qPrintable(error));
        for (const QString &name : std::as_const(stats.roots))
            m_roots << m_dump + "/" + name;
        load();
        QSet<QString> folders;
        QSet<QStringList> categorySets;
        for (const SpriteInfoDocument &doc : std::as_const(spriteHandler::dataArray))
            for (qsizetype i = 0; i < doc.size() && m_files.size() < 3; ++i) {
                const QString path = doc.spath[i];
                const QString folder = QFileInfo(spriteHandler::fullPath(path)).path();
                if (folders.contains(folder) || categorySets.contains(categoriesOf(path)))
                    continue;
                folders.insert(folder);
                categorySets.insert(categoriesOf(path));
                m_files << path;
            }
        QCOMPARE(m_files.size(), 3);
    }

    void queue_data()
    {
        // Settle delay 100 ms. Steps: "save A,B" at t, "take" at t (what it
        // gives, or "-"), "finish", "due" (dueAt() expected, the second value).
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing saved") << QStringList{"due -1", "take 500"} << QStringList{"-"};
        QTest::newRow("one save waits for the settle delay")
            << QStringList{"save A 0", "due 100", "take 99", "take 100"} << QStringList{"-", "A"};
        QTest::newRow("a burst is one pack, after its last save")
            << QStringList{"save A 0", "save B 60", "save A 120", "due 220",
                           "take 200", "take 220",  "due -1",     "take 1000"}
            << QStringList{"-", "A,B", "-"};
        QTest::newRow("saves during a pack wait for it")
            << QStringList{"save A 0", "take 100", "save B 150", "due -1", "take 400", "finish", "due 250", "take 400"}
            << QStringList{"A", "-", "B"};
        QTest::newRow("put off while busy")
            << QStringList{"save A 0", "putoff 100", "take 150", "take 200"} << QStringList{"-", "A"};
        QTest::newRow("a save of no category changes nothing") << QStringList{"save - 0", "due -1"} << QStringList{};
    }
    void queue()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        mq::PackQueue q(100);
        QStringList taken;
        for (const QString &step : std::as_const(steps)) {
            const QStringList w = step.split(' ');
            if (w[0] == "save")
                q.saved(w[1] == "-" ? QStringList() : w[1].split(','), w[2].toLongLong());
            else if (w[0] == "take") {
                const QStringList got = q.take(w[1].toLongLong());
                taken << (got.isEmpty() ? QStringLiteral("-") : got.join(','));
            } else if (w[0] == "finish")
                q.finished();
            else if (w[0] == "putoff")
                q.putOff(w[1].toLongLong());
            else if (w[0] == "due")
                QVERIFY2(q.dueAt() == w[1].toLongLong(), qPrintable(step + ": " + QString::number(q.dueAt())));
        }
        QCOMPARE(taken, expected);
    }

    // Real saves in place (which the toolkit's folder watch does not report
    // on Linux) and a rename over a file, as the duplicate tools write.
    void savesLeadToOnePack()
    {
        load();
        QList<QStringList> packs;
        int depth = 0, deepest = 0;
        bool saveDuringPack = true;
        mq::LivePackOptions options;
        options.settleMs = 150;
        options.pack = [&](const QStringList &categories) {
            packs << categories;
            deepest = std::max(deepest, ++depth);
            if (saveDuringPack) {
                // A save while this pack runs: its own pack comes after.
                saveDuringPack = false;
                testsupport::repaintInPlace(spriteHandler::fullPath(m_files[2]), 1);
                QTest::qWait(3 * options.settleMs);
            }
            --depth;
        };
        mq::LivePack live(options);
        const mq::LiveWatchReport watched = live.watch();
        if (!watched.refused.isEmpty())
            QSKIP("the system refuses to watch the dump's folders");
        QVERIFY(watched.folders > 1);

        // A burst: two files, one after the other, in two folders.
        testsupport::repaintInPlace(spriteHandler::fullPath(m_files[0]), 0);
        testsupport::repaintInPlace(spriteHandler::fullPath(m_files[1]), 0);
        QTRY_COMPARE_WITH_TIMEOUT(packs.size(), 2, 10000);
        QStringList first = categoriesOf(m_files[0]);
        for (const QString &c : categoriesOf(m_files[1]))
            if (!first.contains(c))
                first << c;
        QStringList got = packs[0];
        std::sort(first.begin(), first.end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, first);
        QCOMPARE(packs[1], categoriesOf(m_files[2]));
        QCOMPARE(deepest, 1);

        // A new file beside the sprites, and one renamed over a sprite.
        testsupport::writeText(QFileInfo(spriteHandler::fullPath(m_files[0])).path() + "/notes.txt", "x");
        const QString target = spriteHandler::fullPath(m_files[1]);
        QVERIFY(QFile::copy(target, target + ".new"));
        QVERIFY(QFile::remove(target));
        QVERIFY(QFile::rename(target + ".new", target));
        QTRY_COMPARE_WITH_TIMEOUT(packs.size(), 3, 10000);
        QCOMPARE(packs[2], categoriesOf(m_files[1]));
        QTest::qWait(3 * options.settleMs);
        QCOMPARE(packs.size(), 3);
    }

    // Select Main Copy's (and so Autoreplace All's) rewritten copies are
    // saves too: one pack of the copies' categories.
    void copiesRewrittenLeadToOnePack()
    {
        // Backups of the rewritten copies go to this test's own home.
        const QString home = m_tmp.path() + "/copyhome";
        QVERIFY(QDir().mkpath(home));
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
        load();
        spriteHandler::loadAnimations(QString());
        const QString table = m_tmp.path() + "/duplicates.json";
        testsupport::writeText(table, spriteHandler::buildDuplicatesTable());
        spriteHandler::duplicatesTablePath = table;
        spriteHandler::loadDuplicates(QString());
        QVERIFY(!spriteHandler::duplicatesList.isEmpty());
        const QStringList members = spriteHandler::duplicatesList.first();
        QVERIFY(members.size() > 1);
        // The main copy is repainted before the watch starts: only the
        // copies are saved under it.
        testsupport::repaintInPlace(spriteHandler::fullPath(members[0]), 4);
        QStringList expected;
        for (const QString &m : members.mid(1))
            for (const QString &c : categoriesOf(m))
                if (!expected.contains(c))
                    expected << c;
        std::sort(expected.begin(), expected.end());

        QList<QStringList> packs;
        mq::LivePackOptions options;
        options.settleMs = 150;
        options.pack = [&](const QStringList &categories) { packs << categories; };
        mq::LivePack live(options);
        const mq::LiveWatchReport watched = live.watch();
        if (!watched.refused.isEmpty())
            QSKIP("the system refuses to watch the dump's folders");
        const spriteHandler::CopyOutcome outcome = spriteHandler::copyMain(members[0]);
        QCOMPARE(outcome.rewritten, int(members.size() - 1));
        QTRY_COMPARE_WITH_TIMEOUT(packs.size(), 1, 10000);
        QStringList got = packs[0];
        std::sort(got.begin(), got.end());
        QCOMPARE(got, expected);
        QTest::qWait(3 * options.settleMs);
        QCOMPARE(packs.size(), 1);
    }

    // The real program, interrupted by a real SIGINT: the first save gives
    // one pack whose atlases are a full pack's bytes; a Ctrl+C during the
    // next pack ends it cleanly, every atlas whole.
    void watchEndsOnInterrupt()
    {
#ifndef Q_OS_UNIX
        QSKIP("sends a POSIX signal");
#else
        const QString out = m_tmp.path() + "/watched";
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        const QString home = m_tmp.path() + "/home";
        QVERIFY(QDir().mkpath(home));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        p.setProcessEnvironment(env);
        QString err;
        connect(&p, &QProcess::readyReadStandardError, this,
                [&] { err += QString::fromUtf8(p.readAllStandardError()); });
        p.start(QCoreApplication::applicationDirPath() + "/mothquill",
                QStringList{"pack", "--watch", "-o", out} + m_roots);
        const auto kill = qScopeGuard([&] {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished();
            }
        });
        QVERIFY(p.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(err.contains("for saves; Ctrl+C ends\n"), qPrintable(err), 60000);

        load();
        const QStringList files = m_files;
        testsupport::repaintInPlace(spriteHandler::fullPath(files[0]), 2);
        testsupport::repaintInPlace(spriteHandler::fullPath(files[1]), 2);
        QTRY_VERIFY2_WITH_TIMEOUT(err.count("packed after save:") == 1, qPrintable(err), 30000);
        // Done once each saved category's atlas line came a second time
        // (the first pack printed every atlas).
        QString stdoutText;
        const auto packed = [&] {
            stdoutText += QString::fromUtf8(p.readAllStandardOutput());
            const QStringList printed = stdoutText.split('\n');
            QStringList names = categoriesOf(files[0]) + categoriesOf(files[1]);
            for (const QString &c : std::as_const(names)) {
                if (printed.filter(QRegularExpression("^" + QRegularExpression::escape(c) + "\\.png ")).size() < 2)
                    return false;
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(packed(), 30000);
        const QHash<QString, QByteArray> afterFirst = atlasBytes(out);
        QCOMPARE(afterFirst, fullPack("reference1"));
        QCOMPARE(err.count("packed after save:"), 1);

        // Interrupted as the next pack starts.
        load();
        testsupport::repaintInPlace(spriteHandler::fullPath(files[2]), 3);
        testsupport::repaintInPlace(spriteHandler::fullPath(files[0]), 3);
        QTRY_VERIFY2_WITH_TIMEOUT(err.count("packed after save:") == 2, qPrintable(err), 30000);
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(30000));
        err += QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 0, qPrintable(err));
        QVERIFY2(err.endsWith("pack: stopped watching\n"), qPrintable(err));
        // Each atlas is the one before or the one after, never a part, and
        // nothing else was left behind.
        const QHash<QString, QByteArray> now = atlasBytes(out), after = fullPack("reference2");
        QCOMPARE(now.keys().size(), afterFirst.size());
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            QVERIFY2(it.value() == afterFirst.value(it.key()) || it.value() == after.value(it.key()),
                     qPrintable(it.key()));
        QStringList leftover = QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        leftover.removeIf([](const QString &name) {
            return name.endsWith(".png") || name == ".mothquill-pack.json" || name == ".mothquill-pack-stamps";
        });
        QVERIFY2(leftover.isEmpty(), qPrintable(leftover.join(", ")));
#endif
    }
};

QTEST_GUILESS_MAIN(TestLivePack)
#include "tst_livepack.moc"
