// Work on every core gives exactly what one thread gives: the ordered
// pipeline itself, packing, fingerprints, judging groups, Autoreplace All,
// the duplicates table and the marks' cache on the small sample dump.
#include "cores.h"
#include "parallel.h"
#include "sampledump.h"
#include "spritehandler.h"
#include "testsupport.h"
#include "vanilla.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

using namespace mq;

namespace {

// Loads every root of a dump made with seed 3, with a duplicates table built
// from it, as Load Categories and Load Animations do.
void loadDump(const QString &dump, const SampleDumpStats &stats)
{
    // The sprite model is shared by the whole program, so what an earlier test loaded has to go
    // before this dump is read.
    testsupport::resetModel();
    QStringList files;
    for (const QString &r : stats.roots)
        files << spriteHandler::metadataPath(dump + "/" + r);
    spriteHandler::basepath = dump;
    spriteHandler::loadSpriteInfo(files);
    spriteHandler::loadAnimations(QString());
    // This sets the path and reads nothing. editedDump relies on it: it writes its table to this
    // same path and then calls loadDuplicates.
    spriteHandler::duplicatesTablePath = dump + "/table.json";
}

// Every file under dir, by relative path.
QHash<QString, QByteArray> filesUnder(const QString &dir)
{
    QHash<QString, QByteArray> out;
    QDir base(dir);
    const QStringList names = base.entryList({"*.png"}, QDir::Files, QDir::Name);
    for (const QString &n : names)
        out.insert(n, testsupport::readBytes(base.filePath(n)));
    return out;
}

#ifdef Q_OS_LINUX
using testsupport::workersShare;
#endif

// The number itself goes to the fingerprint code; packing gets just an on/off switch. A value of 1
// turns parallel packing off and any other value turns it on, including the 0 that cleanup passes.
void setThreads(int n)
{
    spriteHandler::fingerprintThreads = n;
    spriteHandler::packInParallel = n != 1;
}

} // namespace

class TestParallel : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Filled once by initTestCase. loadDump takes the roots from it, and the packing test takes
    // the number of atlases it expects.
    SampleDumpStats m_stats;
    QString m_dump;

    // A fresh copy of the dump (same seed, same bytes) with its table, and
    // some groups edited: one fully and the same way (complete), one partly,
    // one with two different edits; each edit newest in its group.
    QString editedDump(const QString &name)
    {
        // Callers pass a name of their own because the edits, and Autoreplace later, change files
        // on disk; m_dump stays out of it. An empty return means the dump could not be written,
        // which callers check before going on.
        const QString dump = m_tmp.path() + "/" + name;
        SampleDumpStats stats;
        if (!writeSampleDump(dump, 3, DumpSize::Small, &stats))
            return {};
        loadDump(dump, stats);
        // The table has to be built before the edits below, so that its fingerprints describe the
        // original pixels and the edited members stand out against it.
        testsupport::writeText(dump + "/table.json", spriteHandler::buildDuplicatesTable());
        spriteHandler::loadDuplicates(QString());
        const QList<QStringList> groups = spriteHandler::duplicatesList;
        // An hour ahead puts the edited files clearly after the ones just written, however coarse
        // the file system's time stamps are.
        const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
        auto edit = [&](const QString &member, int delta) {
            const QString file = spriteHandler::fullPath(member);
            mq::Image img = testsupport::readImage(file);
            // The sum wraps at 256: with a delta of 7, 250 becomes 1. A delta from 1 to 255
            // therefore changes each byte, alpha included, and equal images stay equal when given
            // the same delta.
            for (std::uint8_t &v : img.data)
                v = std::uint8_t(v + delta);
            testsupport::writeImage(file, img);
            QFile f(file);
            // Setting the time needs an open file, and ReadWrite keeps the existing content where
            // WriteOnly would truncate it. It comes after writeImage because writing would replace
            // the time again.
            f.open(QIODevice::ReadWrite);
            f.setFileTime(later, QFileDevice::FileModificationTime);
        };
        // With fewer than three groups nothing is edited, and the dump comes back as it was
        // generated.
        if (groups.size() >= 3) {
            for (const QString &m : groups[0])
                edit(m, 7);
            edit(groups[1].last(), 9);
            edit(groups[2].first(), 11);
            edit(groups[2].last(), 13);
        }
        return dump;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_dump = m_tmp.path() + "/dump";
        QString error;
        QVERIFY2(writeSampleDump(m_dump, 3, DumpSize::Small, &m_stats, &error), qPrintable(error));
    }
    void cleanup()
    {
        // Thread settings, fingerprints and the loaded model outlive a test, so they are put back
        // here rather than at the end of each test, where a failed check would skip it.
        setThreads(0);
        spriteHandler::forgetFingerprints();
        testsupport::resetModel();
    }

    void orderedPipeline_data()
    {
        QTest::addColumn<int>("threads");
        // A window of 1 leaves a single slot, so an item has to be consumed before the next is
        // produced. With 64 workers for 40 items, some workers can find nothing to do.
        QTest::addColumn<int>("window");
        QTest::newRow("calling thread") << 1 << 4;
        QTest::newRow("three workers, window 1") << 3 << 1;
        QTest::newRow("three workers, window 5") << 3 << 5;
        QTest::newRow("more workers than items") << 64 << 8;
    }
    void orderedPipeline()
    {
        QFETCH(int, threads);
        QFETCH(int, window);
        const int count = 40;
        // Items share these slots in turn: with a window of 5, items 2, 7 and 12 all use slot 2.
        // If item 7 were produced before item 2 was consumed, it would overwrite the value and the
        // wrong number would end up in order.
        std::vector<int> slotValue(std::size_t(window), -1);
        std::atomic<int> running{0}, ahead{0};
        std::atomic<int> consumed{0};
        QList<int> order;
        mq::orderedParallel(
            count, threads, window,
            [&](int i, int slot) {
                // consumed holds how many items are finished, so this is the distance to the
                // oldest unfinished one. With a window of 5 and nothing consumed, item 4 gives 4,
                // the largest distance allowed; item 5 must wait until item 0 is done.
                ahead = std::max(ahead.load(), i - consumed.load());
                ++running;
                // Giving up the processor here makes it likelier that workers overlap and finish
                // out of order.
                std::this_thread::yield();
                slotValue[std::size_t(slot)] = i * 10;
                --running;
            },
            [&](int i, int slot) {
                // order is a plain list without a lock, so this relies on the consume calls coming
                // one at a time.
                order << slotValue[std::size_t(slot)] / 10;
                // A failed check in a lambda returns from the lambda, not from the test; the
                // failure is still recorded.
                QCOMPARE(slot, i % window);
                consumed = i + 1;
            });
        QList<int> expected;
        for (int i = 0; i < count; ++i)
            expected << i;
        QCOMPARE(order, expected);
        QVERIFY(ahead.load() < window); // never more than window items produced ahead of consume
    }

    void everyIndexOnce_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("count");
        // The last two rows cover the edges: more threads than there are indexes to hand out, and
        // a count of 0, where the body must not run at all.
        QTest::newRow("calling thread") << 1 << 40;
        QTest::newRow("three threads") << 3 << 1000;
        QTest::newRow("more threads than items") << 64 << 5;
        QTest::newRow("no items") << 3 << 0;
    }
    void everyIndexOnce()
    {
        QFETCH(int, threads);
        QFETCH(int, count);
        // The vector is built at its final size because atomics can be neither copied nor moved.
        // Counters rather than flags also catch an index handed out twice, which would read 2.
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
        mq::parallelFor(count, threads, [&](int i) { ++seen[std::size_t(i)]; });
        for (int i = 0; i < count; ++i)
            QCOMPARE(seen[std::size_t(i)].load(), 1);
    }


    // A worker that runs out of memory must not end the program: the failure
    // comes back on the calling thread once every worker has stopped.
    void workerFailureReachesTheCaller_data()
    {
        QTest::addColumn<bool>("ordered");
        QTest::addColumn<int>("threads");
        QTest::newRow("pipeline, calling thread") << true << 1;
        QTest::newRow("pipeline, three workers") << true << 3;
        QTest::newRow("each index, three threads") << false << 3;
    }
    void workerFailureReachesTheCaller()
    {
        QFETCH(bool, ordered);
        QFETCH(int, threads);
        const int count = 200, failing = 37;
        std::atomic<int> running{0};
        std::atomic<bool> stillRunning{false};
        const auto body = [&](int i) {
            ++running;
            std::this_thread::yield();
            --running;
            if (i == failing)
                throw std::bad_alloc();
        };
        bool caught = false;
        try {
            if (ordered)
                mq::orderedParallel(
                    count, threads, 8, [&](int i, int) { body(i); }, [](int, int) {});
            else
                mq::parallelFor(count, threads, body);
        } catch (const std::bad_alloc &) {
            caught = true;
            stillRunning = running.load() != 0;
        }
        QVERIFY(caught);
        QVERIFY(!stillRunning.load());
    }
    // Rows placed at the same spot: the later row wins on any thread count,
    // however the decodes finish.
    // A pool sized by every core of the machine put several threads on each
    // core a mask gave: a pack under a 2-core mask started 15-thread pools.
    void coresFollowAffinity()
    {
#ifndef Q_OS_LINUX
        QSKIP("the affinity mask is set here through Linux's sched_setaffinity");
#else
        cpu_set_t all;
        CPU_ZERO(&all);
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        if (CPU_COUNT(&all) < 3)
            QSKIP("needs a machine with at least 3 cores to give 2 of them");
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int c = 0, given = 0; c < CPU_SETSIZE && given < 2; ++c)
            if (CPU_ISSET(c, &all))
                CPU_SET(c, &two), ++given;
        mq::setAvailableCoresOverride(0);
        const int before = mq::availableCores(); // below the mask where a CPU quota is set
        loadDump(m_dump, m_stats);
        setThreads(0);
        const QString out = m_tmp.path() + QStringLiteral("/two-cores");
        QVERIFY(QDir().mkpath(out));

        // Threads started from here on inherit the mask.
        QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
        mq::setAvailableCoresOverride(0);
        const int given = mq::availableCores();
        const int pool = mq::coreCount();
        mq::resetWorkerPeak();
        const bool packed = spriteHandler::packSprites(out);
        const mq::WorkerCensus census = mq::workerCensus();
        sched_setaffinity(0, sizeof all, &all);
        mq::setAvailableCoresOverride(0);

        QCOMPARE(given, std::min(2, before));
        QCOMPARE(pool, given);
        QCOMPARE(mq::availableCores(), before);
        QVERIFY(packed);
        QCOMPARE(filesUnder(out).size(), m_stats.atlases.size());
        QCOMPARE(census.live, 0);
        // Decoding's workers, and for each atlas encoding beside them its own
        // thread and its shares: at most given + given * given.
        QVERIFY2(census.peak >= std::min(2, given) && census.peak <= given * (1 + given),
                 qPrintable(QStringLiteral("%1 workers at once on %2 cores").arg(census.peak).arg(given)));
        mq::setAvailableCoresOverride(5);
        QCOMPARE(mq::coreCount(), 5);
        mq::setAvailableCoresOverride(0);
#endif
    }

    void packOverlapsKeepTableOrder()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + "/Root";
        QList<testsupport::Row> rows;
        for (int k = 0; k < 40; ++k) {
            const QString path = QStringLiteral("Root/a/%1.png").arg(k);
            testsupport::writeImage(dir.path() + "/" + path, testsupport::solid(8 + k, 8 + k, {k, 255 - k, 7, 255}));
            testsupport::Row r;
            r.path = path;
            r.w = r.h = 8;
            r.sx = (k % 3) * 4;
            r.sy = 0;
            r.flipped = k % 2;
            rows << r;
        }
        testsupport::writeSpriteInfo(root, rows);
        QByteArray first;
        for (int threads : {1, 3}) {
            testsupport::resetModel();
            setThreads(threads);
            spriteHandler::basepath = dir.path();
            spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(root)});
            spriteHandler::loadAnimations(QString());
            const QString out = dir.path() + QStringLiteral("/out%1").arg(threads);
            QVERIFY(QDir().mkpath(out));
            QVERIFY(spriteHandler::packSprites(out));
            const mq::Image atlas = testsupport::readImage(out + "/Atlas.png");
            // Columns 8..15 were last covered by row 38 (x = 8), 0..3 by 39.
            QCOMPARE(int(atlas.pixel(9, atlas.height - 1)[0]), 38);
            QCOMPARE(int(atlas.pixel(1, atlas.height - 1)[0]), 39);
            const QByteArray bytes = testsupport::readBytes(out + "/Atlas.png");
            if (threads == 1)
                first = bytes;
            else
                QVERIFY(bytes == first);
        }
    }

    void packSameFilesOnAnyThreads()
    {
        QHash<QString, QByteArray> files[2];
        QStringList problems[2];
        // One sprite file that cannot be decoded: its problem must come out
        // in the same place on any number of threads.
        loadDump(m_dump, m_stats);
        const QString broken = spriteHandler::fullPath(spriteHandler::spritePath[spriteHandler::rowCount() / 3]);
        const QByteArray saved = testsupport::readBytes(broken);
        testsupport::writeText(broken, "not a png");
        for (int k = 0; k < 2; ++k) {
            loadDump(m_dump, m_stats);
            setThreads(k == 0 ? 1 : 3);
            const QString out = m_tmp.path() + QStringLiteral("/pack%1").arg(k);
            QVERIFY(QDir().mkpath(out));
            QVERIFY(spriteHandler::packSprites(out));
            files[k] = filesUnder(out);
            problems[k] = spriteHandler::packProblems;
        }
        testsupport::writeText(broken, saved);
        QCOMPARE(files[0].size(), m_stats.atlases.size());
        QVERIFY(files[0] == files[1]);
        MQ_VERIFY_CONTAINS(problems[0].join('\n'), broken);
        QCOMPARE(problems[1], problems[0]);
    }

    void fingerprintsSameOnAnyThreads()
    {
        loadDump(m_dump, m_stats);
        // Every row, with an unreadable one in the middle.
        QList<int> rows;
        for (int i = 0; i < int(spriteHandler::rowCount()); ++i)
            rows << i;
        const int broken = int(spriteHandler::rowCount()) / 2;
        const QString brokenFile = spriteHandler::fullPath(spriteHandler::spritePath[broken]);
        const QByteArray saved = testsupport::readBytes(brokenFile);
        testsupport::writeText(brokenFile, "not a png");

        QList<std::int64_t> expected;
        QStringList expectedErrors;
        // The reference comes from asking for one row at a time. Value and message are fresh for
        // each row, so nothing carries over from the row before.
        for (int row : rows) {
            std::int64_t v = 0;
            QString error;
            spriteHandler::fingerprintOf(row, v, &error);
            expected << v;
            expectedErrors << error;
        }
        // Rows are listed from 0 upwards, so a row's number is also its position in expected. This
        // confirms that the damaged file really took the failure path.
        QCOMPARE(expected[broken], spriteHandler::kUnreadableFingerprint);
        for (int threads : {1, 2, 5}) {
            spriteHandler::fingerprintThreads = threads;
            QList<std::int64_t> values;
            QStringList errors;
            // Values and messages must come back in the order of rows, with one message entry per
            // row, empty where the file could be read.
            spriteHandler::fingerprintRows(rows, values, &errors);
            QCOMPARE(values, expected);
            QCOMPARE(errors, expectedErrors);
        }
        testsupport::writeText(brokenFile, saved);
    }

    // Judging every group (the Duplicate Sprite Manager) and stopping at the
    // first incomplete one (Pack!), against the one-by-one walk.
    void judgingSameOnAnyThreads()
    {
        const QString dump = editedDump("judged");
        QVERIFY(!dump.isEmpty());
        spriteHandler::loadDuplicates(QString());
        const QStringList keys = spriteHandler::duplicatesHashList;
        QList<int> indexes;
        QList<bool> expected;
        for (int k = 0; k < keys.size(); ++k) {
            indexes << k;
            expected << (spriteHandler::checkCompletion(spriteHandler::sortByHash(k, keys[k]), keys[k]) == 1);
        }
        MQ_VERIFY_CONTAINS(expected, true);
        MQ_VERIFY_CONTAINS(expected, false);
        for (int threads : {1, 3}) {
            spriteHandler::fingerprintThreads = threads;
            QList<bool> all;
            spriteHandler::judgeGroups(indexes, keys, [&](int, bool complete) {
                all << complete;
                return true;
            });
            QCOMPARE(all, expected);
            QList<bool> untilIncomplete;
            spriteHandler::judgeGroups(indexes, keys, [&](int, bool complete) {
                untilIncomplete << complete;
                return complete;
            });
            QCOMPARE(untilIncomplete, expected.mid(0, expected.indexOf(false) + 1));
        }
    }

    // Groups sharing a member: the copy of the first group rewrites b, which
    // is the newest member of the second group. Read ahead before the copy,
    // b still looked vanilla; its new pixels must be what counts.
    void autoreplaceSeesFilesItRewrote_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("three threads") << 3;
    }
    void autoreplaceSeesFilesItRewrote()
    {
        QFETCH(int, threads);
        QTemporaryDir dir;
        const QString root = dir.path() + "/Root";
        QList<testsupport::Row> rows;
        const QStringList names{"a", "b", "c"};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int k = 0; k < 3; ++k) {
            const QString path = "Root/anim/" + names[k] + ".png";
            const QString file = dir.path() + "/" + path;
            // Red is 0, 10 and 20 for a, b and c, so the three files have different pixels from
            // the start.
            testsupport::writeImage(file, testsupport::solid(4, 4, {10 * k, 20, 30, 255}));
            testsupport::Row r;
            r.path = path;
            r.w = r.h = 4;
            r.sx = 4 * k;
            rows << r;
        }
        testsupport::writeSpriteInfo(root, rows);
        testsupport::resetModel();
        spriteHandler::basepath = dir.path();
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(root)});
        spriteHandler::loadAnimations(QString());
        // Looking up a row needs the loaded model, and the keys must describe the original pixels.
        // So they are taken after loading and before a is edited.
        auto key = [](const QString &path) {
            return spriteHandler::fingerprintText(spriteHandler::spriteFingerprint(spriteHandler::firstRowOf(path)));
        };
        testsupport::writeText(dir.path() + "/table.json",
                               QStringLiteral("{\"%1\": [\"Root/anim/a.png\", \"Root/anim/b.png\"],\n"
                                              " \"%2\": [\"Root/anim/b.png\", \"Root/anim/c.png\"]}\n")
                                   .arg(key("Root/anim/a.png"), key("Root/anim/b.png"))
                                   .toUtf8());
        spriteHandler::duplicatesTablePath = dir.path() + "/table.json";
        // a edited and newest, b next, c oldest.
        const QString a = dir.path() + "/Root/anim/a.png";
        testsupport::writeImage(a, testsupport::solid(4, 4, {99, 98, 97, 255}));
        // Within the first group a is newer than b, and within the second b is newer than c, so
        // each group has a clear source to copy from.
        const QDateTime times[3] = {now.addSecs(3600), now.addSecs(1800), now.addSecs(-3600)};
        // The times are set once all images are written, since writing a file would replace its
        // time.
        for (int k = 0; k < 3; ++k) {
            QFile f(dir.path() + "/Root/anim/" + names[k] + ".png");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(times[k], QFileDevice::FileModificationTime));
        }
        spriteHandler::loadDuplicates(QString());
        // The shared member b must not merge the two groups or drop one, or the case under test
        // would not arise.
        QCOMPARE(spriteHandler::duplicatesList.size(), 2);
        spriteHandler::fingerprintThreads = threads;
        // The first group copies. The second copies from b as rewritten,
        // which writes the first loaded group holding b, already in step: no
        // file changes, so it is not counted, and c keeps its pixels.
        QCOMPARE(spriteHandler::autoreplaceAll(), 1);
        const mq::Image edited = testsupport::solid(4, 4, {99, 98, 97, 255});
        QVERIFY(testsupport::readImage(dir.path() + "/Root/anim/b.png").data == edited.data);
        // c still has its first colour, with red 10 * 2 = 20. Had the second group's copy reached
        // it, it would show 99, 98, 97.
        QVERIFY(testsupport::readImage(dir.path() + "/Root/anim/c.png").data
                == testsupport::solid(4, 4, {20, 20, 30, 255}).data);
    }

    // `duplicates build` and Record Untouched Dump (the table from the
    // record's own fingerprints): the same table bytes, problems and left-out
    // lines on any thread count, with an unreadable file in the middle.
    void duplicatesTableSameOnAnyThreads_data()
    {
        QTest::addColumn<bool>("fromRecord");
        QTest::newRow("duplicates build") << false;
        QTest::newRow("record") << true;
    }
    void duplicatesTableSameOnAnyThreads()
    {
        QFETCH(bool, fromRecord);
        loadDump(m_dump, m_stats);
        const QString brokenFile = spriteHandler::fullPath(
            spriteHandler::spritePath[int(spriteHandler::rowCount()) / 2]);
        const QByteArray saved = testsupport::readBytes(brokenFile);
        testsupport::writeText(brokenFile, "not a png");
        const auto restore = qScopeGuard([&] { testsupport::writeText(brokenFile, saved); });

        QByteArray tables[3];
        QStringList problems[3], leftOut[3];
        const int threads[3] = {1, 2, 5};
        for (int k = 0; k < 3; ++k) {
            spriteHandler::fingerprintThreads = threads[k];
            if (fromRecord) {
                QStringList recordProblems;
                spriteHandler::DistinctFingerprints read;
                vanilla::buildRecord(recordProblems, nullptr, nullptr, &read);
                QCOMPARE(recordProblems.size(), 1);
                tables[k] = spriteHandler::buildDuplicatesTable(read, &leftOut[k]);
            } else {
                tables[k] = spriteHandler::buildDuplicatesTable(&leftOut[k]);
            }
            problems[k] = spriteHandler::duplicatesProblems;
        }
        QCOMPARE(problems[0].size(), 1);
        QVERIFY2(problems[0][0].startsWith(brokenFile + ": cannot be read ("), qPrintable(problems[0][0]));
        QVERIFY(problems[0][0].endsWith("; left out"));
        QVERIFY(QJsonDocument::fromJson(tables[0]).object().size() >= 3);
        for (int k = 1; k < 3; ++k) {
            QCOMPARE(tables[k], tables[0]);
            QCOMPARE(problems[k], problems[0]);
            QCOMPARE(leftOut[k], leftOut[0]);
        }
        // Both ways give one table.
        spriteHandler::fingerprintThreads = 1;
        QCOMPARE(spriteHandler::buildDuplicatesTable(), tables[0]);
    }

    // The table of Record Untouched Dump groups what the record read: not
    // one file is read a second time.
    void recordTableReadsNoFileAgain()
    {
        loadDump(m_dump, m_stats);
        const QByteArray table = spriteHandler::buildDuplicatesTable();
        QStringList problems;
        spriteHandler::DistinctFingerprints read;
        vanilla::buildRecord(problems, nullptr, nullptr, &read);
        QVERIFY(problems.isEmpty());
        QHash<QString, QByteArray> saved;
        for (const QString &path : std::as_const(spriteHandler::spritePath)) {
            const QString file = spriteHandler::fullPath(path);
            if (!saved.contains(file))
                saved.insert(file, testsupport::readBytes(file));
            testsupport::writeText(file, "not a png");
        }
        const QByteArray fromRead = spriteHandler::buildDuplicatesTable(read);
        const QStringList tableProblems = spriteHandler::duplicatesProblems;
        for (auto it = saved.cbegin(); it != saved.cend(); ++it)
            testsupport::writeText(it.key(), it.value());
        QCOMPARE(fromRead, table);
        QVERIFY2(tableProblems.isEmpty(), qPrintable(tableProblems.join('\n')));
    }

    // Every row's file is decoded on the worker threads too, not row by row
    // on the calling one: the other threads' CPU time shows it.
    void duplicatesBuildUsesWorkers()
    {
#ifndef Q_OS_LINUX
        QSKIP("a thread's own CPU time is read here through Linux's RUSAGE_THREAD");
#else
        if (mq::availableCores() < 2)
            QSKIP("with one core the workers may get no turn at all");
        loadDump(m_dump, m_stats);
        spriteHandler::fingerprintThreads = 4;
        const double best = workersShare([] { spriteHandler::buildDuplicatesTable(); });
        QVERIFY2(best >= 0.1, qPrintable(QStringLiteral("other threads did %1% of the work").arg(int(best * 100))));
#endif
    }

    // Load Categories with a cold cache: what the cache learns is the same on
    // any core count, an unreadable file and a missing one included; a warm
    // pass takes its stamps on the worker threads as well.
    void cacheReadAheadSameOnAnyCores()
    {
        loadDump(m_dump, m_stats);
        QList<vanilla::SpriteRef> refs;
        for (int row : vanilla::distinctPathRows())
            refs << vanilla::tableSprite(row);
        const QString brokenFile = spriteHandler::fullPath(refs[refs.size() / 2].path);
        const QByteArray saved = testsupport::readBytes(brokenFile);
        testsupport::writeText(brokenFile, "not a png");
        const auto restore = qScopeGuard([&] {
            testsupport::writeText(brokenFile, saved);
            mq::setAvailableCoresOverride(0);
        });
        refs.insert(1, vanilla::SpriteRef{QStringLiteral("gone/0.png"), 0, 0, 4, 4});

        QStringList seen[2];
        for (int k = 0; k < 2; ++k) {
            mq::setAvailableCoresOverride(k == 0 ? 1 : 5);
            vanilla::FingerprintCache cache;
            cache.readAhead(refs);
            QCOMPARE(cache.decodes(), qsizetype(refs.size() - 1)); // the missing file needs no decode
            for (const vanilla::SpriteRef &ref : std::as_const(refs)) {
                std::int64_t value = 0;
                bool missing = false;
                QString error;
                const bool read = cache.fingerprint(ref, value, &missing, &error);
                seen[k] << QStringLiteral("%1 %2 %3 %4 %5").arg(ref.path).arg(read).arg(value).arg(missing).arg(error);
            }
            QCOMPARE(cache.decodes(), qsizetype(refs.size() - 1)); // each answered from the read-ahead
        }
        QCOMPARE(seen[1], seen[0]);
        QVERIFY(seen[0][1].endsWith("does not exist"));

#ifdef Q_OS_LINUX
        if (mq::availableCores() < 2)
            return; // with one core the workers may get no turn at all
        mq::setAvailableCoresOverride(4);
        vanilla::FingerprintCache cache;
        cache.readAhead(refs);
        const double best = workersShare([&] {
            for (int pass = 0; pass < 20; ++pass)
                cache.readAhead(refs); // all known: only stamps
        });
        QVERIFY2(best >= 0.1, qPrintable(QStringLiteral("other threads took %1% of the stamps").arg(int(best * 100))));
#endif
    }

    void autoreplaceSameOnAnyThreads()
    {
        QHash<QString, QByteArray> files[2];
        int copied[2] = {0, 0};
        QList<int> progress[2];
        for (int k = 0; k < 2; ++k) {
            // Autoreplace rewrites files, so each run gets its own copy with the same starting
            // bytes and the same edits.
            const QString dump = editedDump(QStringLiteral("auto%1").arg(k));
            QVERIFY(!dump.isEmpty());
            setThreads(k == 0 ? 1 : 3);
            spriteHandler::loadDuplicates(QString());
            // The done values are kept in the order they arrive, so the comparison below covers
            // the sequence of progress reports as well as the final count.
            copied[k] = spriteHandler::autoreplaceAll([&](int done, int total) {
                QCOMPARE(total, int(spriteHandler::duplicatesList.size()));
                progress[k] << done;
            });
            // The paths in the model are relative to the dump, so they serve as keys that match
            // between the two copies. as_const keeps the loop from detaching the shared list.
            for (const QString &p : std::as_const(spriteHandler::spritePath))
                files[k].insert(p, testsupport::readBytes(spriteHandler::fullPath(p)));
        }
        // editedDump leaves two groups whose members differ from one another. Requiring at least
        // two copies keeps the test from passing when both runs did nothing.
        QVERIFY(copied[0] >= 2);
        QCOMPARE(copied[1], copied[0]);
        QCOMPARE(progress[1], progress[0]);
        QVERIFY(files[0] == files[1]);
    }
};

// This main creates a QCoreApplication, so the test runs without a display. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestParallel)
#include "tst_parallel.moc"
