// `mothquill vanilla build`, `status` and `pack --edited-only`, run in-process
// on fresh copies of the small sample dump.
#include "commands.h"
#include "sampledump.h"
#include "spritehandler.h"
#include "testsupport.h"
#include "inputfiles.h"
#include "jsontext.h"
#include "vanilla.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace mq;

namespace {

// A code of -1 means that no command has returned yet; the commands are expected to end with 0, 1
// or 2.
struct Run {
    int code = -1;
    QString out, err;
};

// The model is reset before the command, not after it, so each run loads its roots afresh, as a
// new process would, and the sprite tables still hold that run's data when it returns. freshDump()
// and packEditedOnly() read them then. Taking the command as a function pointer lets one helper
// serve build, status and pack.
Run run(int (*command)(const QStringList &, CommandIo &), const QStringList &args)
{
    testsupport::resetModel();
    Run r;
    QTextStream out(&r.out), err(&r.err);
    CommandIo io{out, err, false};
    r.code = command(args, io);
    out.flush();
    err.flush();
    return r;
}

// Skipping empty parts keeps the final newline from adding a line to the counts the tests compare.
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A sprite of the dump: its path and category, as the metadata lists them.
struct Sprite {
    // The path is relative to the dump's base and starts with the root folder's name; file() makes
    // it a full one.
    QString path, category;
};

// Travels through the data table as an int, which needs no metatype declaration, and is cast back
// in status().
enum class Change { None, Repaint, Delete, AddToMetadata, Corrupt, RepaintOutsideRegion };

} // namespace

// Most tests begin with freshDump(), change the files or the metadata, then run a command against
// the record made before the change. They need a dump of their own because the changes stay on
// disk. recordFaults() takes whichever dump is there, usage() needs none, and
// outOfMemoryNamesTheFiles() builds its own large one.
class TestCliVanilla : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Counted up before use, so the first folder is "dump1". Earlier dumps stay until the
    // temporary folder goes.
    int m_dumps = 0;
    // Empty until the first freshDump(), which recordFaults() tests for. Paths made with file()
    // before a new dump still point into the old one.
    QString m_base;
    QStringList m_roots;
    QList<Sprite> m_sprites; // one per distinct path, in table order
    // Lies in the base folder beside the roots, not inside one of them.
    QString m_record;

    // A fresh small dump and its record.
    void freshDump()
    {
        m_base = m_tmp.path() + QStringLiteral("/dump%1").arg(++m_dumps);
        SampleDumpStats stats;
        QString error;
        QVERIFY2(writeSampleDump(m_base, 7, DumpSize::Small, &stats, &error), qPrintable(error));
        m_roots.clear();
        for (const QString &name : std::as_const(stats.roots))
            m_roots << m_base + "/" + name;
        m_record = m_base + "/vanilla.json";
        // Made through the command itself, so each test that calls this also goes through a build.
        // The run leaves the tables loaded, and the loop below reads them.
        const Run r = run(runVanilla, QStringList{"build", "-o", m_record} + m_roots);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        m_sprites.clear();
        QStringList seen;
        // Several rows may name the same file. The first one decides the category, and the record
        // counts files, not rows.
        for (qsizetype i = 0; i < spriteHandler::rowCount(); ++i) {
            if (seen.contains(spriteHandler::spritePath[i]))
                continue;
            seen << spriteHandler::spritePath[i];
            m_sprites.append({spriteHandler::spritePath[i], spriteHandler::spriteCollection[i]});
        }
        // The tests pick m_sprites[3] and m_sprites[4] without asking.
        QVERIFY(m_sprites.size() > 10);
        // What was written where is a message, on stderr.
        QCOMPARE(
            r.err,
            QStringLiteral("wrote %1 sprites to %2\n").arg(m_sprites.size()).arg(QDir::toNativeSeparators(m_record)));
    }

    QString file(const QString &relative) const { return m_base + "/" + relative; }

    // A sprite whose category differs from the first sprite's.
    Sprite otherCategorySprite() const
    {
        // addToMetadata() puts its sprite into the first sprite's category. Taking one from
        // elsewhere lets a test make both changes and still tell the two categories apart.
        for (const Sprite &s : m_sprites)
            if (s.category != m_sprites.first().category)
                return s;
        // With a single category there is nothing to return; status() checks for the empty path.
        return {};
    }

    // Keeps the size, so the region in the metadata still fits the file and only the pixels
    // differ.
    void repaint(const QString &relative)
    {
        const mq::Image old = testsupport::readImage(file(relative));
        testsupport::writeImage(file(relative), testsupport::solid(old.width, old.height, {255, 0, 255, 255}));
    }

    // Appends a copy of the first row of the first root under a new path.
    QString addToMetadata()
    {
        const QString root = m_roots.first();
        const QString meta = spriteHandler::metadataPath(root);
        QJsonObject doc = QJsonDocument::fromJson(testsupport::readBytes(meta)).object();
        const QString added = QFileInfo(root).fileName() + "/Added Anim/0.png";
        // The metadata is an object of parallel arrays, one per column, where the same index in
        // each makes up a sprite. Every column therefore has to grow by one entry, or the new row
        // would be incomplete. Only "spath" gets a new value; the rest repeats entry 0, its
        // category included.
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            QJsonArray a = it.value().toArray();
            a.append(it.key() == "spath" ? QJsonValue(added) : a.first());
            // toArray() gave a copy, so the longer array has to be stored back.
            it.value() = a;
        }
        testsupport::writeText(meta, QJsonDocument(doc).toJson());
        QDir().mkpath(QFileInfo(file(added)).path());
        // Entry 0 is unchanged by the append, so this still finds the first row's picture. The
        // copied region fits it, which makes the added sprite readable: new, not missing.
        QFile::copy(file(doc.value("spath").toArray().first().toString()), file(added));
        return added;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
#ifdef Q_OS_UNIX
        // Set before any command runs. buildAndStatusRoundTrip() deletes the user data folder and
        // lets a record be written to its default place, which should both happen under the
        // temporary folder.
        qputenv("HOME", QFile::encodeName(m_tmp.path() + "/home"));
#endif
    }

    void status_data()
    {
        QTest::addColumn<int>("change");
        // An empty state means that no sprite may be listed at all.
        QTest::addColumn<QString>("state");
        // Edited and new sprites are ordinary results and exit 0. A file that is missing or
        // unreadable leaves the comparison incomplete and exits 1.
        QTest::addColumn<int>("code");
        QTest::newRow("untouched") << int(Change::None) << QString() << 0;
        QTest::newRow("one frame repainted") << int(Change::Repaint) << "edited" << 0;
        QTest::newRow("re-saved, only the padding changed") << int(Change::RepaintOutsideRegion) << QString() << 0;
        QTest::newRow("file deleted") << int(Change::Delete) << "missing" << 1;
        QTest::newRow("sprite added to the metadata") << int(Change::AddToMetadata) << "new" << 0;
        QTest::newRow("unreadable file") << int(Change::Corrupt) << "unreadable" << 1;
    }
    void status()
    {
        QFETCH(int, change);
        QFETCH(QString, state);
        QFETCH(int, code);
        freshDump();
        const Sprite target = otherCategorySprite();
        QVERIFY(!target.path.isEmpty());
        QString path = target.path;
        QString category = target.category;
        switch (Change(change)) {
        case Change::None: break;
        case Change::Repaint: repaint(path); break;
        case Change::RepaintOutsideRegion: {
            // One more column on the right, painted: the region keeps its
            // place and pixels, so the sprite still counts as untouched.
            const mq::Image old = testsupport::readImage(file(path));
            // The column goes on the right because x counts from the left, and the height stays
            // because y counts from the bottom. Either end moving would shift the region.
            mq::Image wider(old.width + 1, old.height, old.channels);
            // The rows of the two images differ in length, so they are copied one at a time. With
            // a stride of 40 and 4 channels, bytes 0 to 39 are copied and 40 to 43 set to 200.
            for (int y = 0; y < old.height; ++y) {
                std::copy_n(old.row(y), old.stride(), wider.row(y));
                std::fill_n(wider.row(y) + old.stride(), old.channels, std::uint8_t(200));
            }
            testsupport::writeImage(file(path), wider);
            break;
        }
        case Change::Delete: QVERIFY(QFile::remove(file(path))); break;
        case Change::AddToMetadata:
            path = addToMetadata();
            // The added row is a copy of the first one, so it falls into that category and not
            // into the target's.
            category = m_sprites.first().category;
            break;
        // The file is still there but is no picture, which has to be told apart from a missing
        // one.
        case Change::Corrupt: testsupport::writeText(file(path), "not a png"); break;
        }

        // How the changed category's line goes on after its name. The new and unreadable counts
        // appear there only when they are not zero. For an untouched dump the last branch is
        // taken, but the value is then not used.
        const QString counted = state == "edited"    ? "1 edited, 0 missing of"
                                : state == "missing" ? "0 edited, 1 missing of"
                                : state == "new"     ? "0 edited, 0 missing, 1 new of"
                                                     : "0 edited, 0 missing, 1 unreadable of";
        // Read before the next run resets the model. None of the changes adds a category, so the
        // number still holds afterwards.
        const int categoryLines = int(spriteHandler::categories.size());
        // Unlike the line of a category, the total gives the new count even when it is 0; the
        // unreadable count appears only when there is one.
        const QString total = (state == "edited"    ? QString("1 edited, 0 missing, 0 new in 1 of %1 categories")
                               : state == "missing" ? QString("0 edited, 1 missing, 0 new in 1 of %1 categories")
                               : state == "new"     ? QString("0 edited, 0 missing, 1 new in 1 of %1 categories")
                               : state == "unreadable"
                                   ? QString("0 edited, 0 missing, 0 new, 1 unreadable in 1 of %1 categories")
                                   : QString("0 edited, 0 missing, 0 new in 0 of %1 categories"))
                                  .arg(categoryLines);

        // By default only the changed category is listed, then the total.
        const Run r = run(runStatus, QStringList{"--vanilla", m_record} + m_roots);
        QCOMPARE(r.code, code);
        QStringList out = lines(r.out);
        // One changed sprite gives three lines: the sprite, its category and the total. With no
        // change the total stands alone.
        QCOMPARE(out.size(), state.isEmpty() ? 1 : 3);
        if (!state.isEmpty()) {
            QCOMPARE(out[0], state + "\t" + path);
            QVERIFY2(out[1].startsWith(category + ": " + counted + " "), qPrintable(r.out));
        }
        QCOMPARE(out.last(), total);

        // --all: one line per category; only the changed one counts something.
        const Run all = run(runStatus, QStringList{"--all", "--vanilla", m_record} + m_roots);
        QCOMPARE(all.code, code);
        out = lines(all.out);
        // With 5 categories and one changed sprite that makes 5 + 1 + 1 = 7 lines; untouched, 5 +
        // 0 + 1 = 6.
        QCOMPARE(out.size(), categoryLines + (state.isEmpty() ? 0 : 1) + 1);
        if (!state.isEmpty())
            QCOMPARE(out.first(), state + "\t" + path);
        // Takes the total off the list, so that together with the mid() below only category lines
        // are left.
        QCOMPARE(out.takeLast(), total);
        for (const QString &line : out.mid(state.isEmpty() ? 0 : 1)) {
            const QString name = line.section(": ", 0, 0);
            QVERIFY2(spriteHandler::categories.contains(name), qPrintable(line));
            if (state.isEmpty() || name != category)
                QVERIFY2(line.contains(": 0 edited, 0 missing of "), qPrintable(line));
        }
        if (!state.isEmpty())
            QVERIFY2(all.out.contains(category + ": " + counted), qPrintable(all.out));
        // Unreadable and missing files are named with the reason on stderr.
        QCOMPARE(r.err.contains(file(path) + ": cannot be read"), code == 1);

        // The JSON form says the same.
        const Run j = run(runStatus, QStringList{"--json", "--vanilla", m_record} + m_roots);
        QCOMPARE(j.code, code);
        QJsonParseError perr;
        const QJsonObject doc = QJsonDocument::fromJson(j.out.toUtf8(), &perr).object();
        // A failed parse would give an empty object, whose missing values read as empty and false,
        // so the error is looked at before any of them.
        QCOMPARE(perr.error, QJsonParseError::NoError);
        QCOMPARE(doc.value("complete").toBool(), code == 0);
        const QJsonArray sprites = doc.value("sprites").toArray();
        QCOMPARE(sprites.size(), state.isEmpty() ? 0 : 1);
        if (!state.isEmpty()) {
            QCOMPARE(sprites[0].toObject().value("state").toString(), state);
            QCOMPARE(sprites[0].toObject().value("path").toString(), path);
        }
        // The JSON lists all categories without --all being given, unlike the text form.
        QCOMPARE(doc.value("categories").toArray().size(), categoryLines);
    }

    void buildAndStatusRoundTrip()
    {
        freshDump();
        // Every distinct path once, in table order, with its fingerprint.
        vanilla::Record record;
        QStringList problems;
        QString fault;
        QVERIFY2(vanilla::readRecord(m_record, record, problems, &fault), qPrintable(fault));
        QVERIFY(problems.isEmpty());
        QCOMPARE(record.fingerprints.size(), m_sprites.size());
        const QByteArray bytes = testsupport::readBytes(m_record);
        qsizetype at = 0;
        for (const Sprite &s : std::as_const(m_sprites)) {
            // Each search starts at the last hit, so a path standing earlier than the one before
            // it is not found and gives -1. The first hit lies past 0 too, because the object's
            // opening brace comes before it.
            const qsizetype next = bytes.indexOf(jsonString(s.path) + ": \"", at);
            QVERIFY2(next > at, qPrintable(s.path));
            at = next;
        }
        // Uses the tables left by the build in freshDump(); no other run has replaced them yet.
        const int row = spriteHandler::firstRowOf(m_sprites[3].path);
        QCOMPARE(record.fingerprints.value(m_sprites[3].path), spriteHandler::spriteFingerprint(row));

        const Run clean = run(runStatus, QStringList{"--vanilla", m_record} + m_roots);
        QCOMPARE(clean.code, 0);
        // A tab stands only between a sprite's state and its path, so output without one lists no
        // sprite.
        MQ_VERIFY_NOT_CONTAINS(clean.out, '\t');

        // An existing record is kept unless asked; with --force it is rebuilt
        // from what the files are now, so the edit becomes the new vanilla.
        repaint(m_sprites[3].path);
        const QByteArray before = testsupport::readBytes(m_record);
        // The three builds on this record and its neighbour spell the option as "-o", "--out" and
        // "--out=", so all the forms are tried.
        const Run refused = run(runVanilla, QStringList{"build", "--out", m_record} + m_roots);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains("--force"), qPrintable(refused.err));
        // A refusal must leave the old record byte for byte, not only report an error.
        QCOMPARE(testsupport::readBytes(m_record), before);
        // With the tab, the search finds sprite lines and passes over the "1 edited," in the
        // counts.
        QCOMPARE(run(runStatus, QStringList{"--vanilla", m_record} + m_roots).out.count("edited\t"), 1);
        QCOMPARE(run(runVanilla, QStringList{"build", "--force", "--out=" + m_record} + m_roots).code, 0);
        MQ_VERIFY_NOT_CONTAINS(run(runStatus, QStringList{"--vanilla", m_record} + m_roots).out, '\t');

        // An unreadable sprite is named, left out of the record, exit 1.
        testsupport::writeText(file(m_sprites[4].path), "broken");
        const QString second = m_base + "/second.json";
        const Run partial = run(runVanilla, QStringList{"build", "-o", second} + m_roots);
        QCOMPARE(partial.code, 1);
        QVERIFY2(partial.err.contains(file(m_sprites[4].path) + ": cannot be read"), qPrintable(partial.err));
        QVERIFY(vanilla::readRecord(second, record, problems, &fault));
        // Exactly one fewer: one bad file does not cost the record any other sprite.
        QCOMPARE(record.fingerprints.size(), m_sprites.size() - 1);
        QVERIFY(!record.contains(m_sprites[4].path));

#ifdef Q_OS_UNIX
        // Without -o the record goes to the user's folder, which is made.
        QDir(spriteHandler::userDataDir()).removeRecursively();
        // The build below has to exit 0, so the file broken above is made a readable picture
        // again.
        testsupport::writeImage(file(m_sprites[4].path), testsupport::solid(2, 2, {1, 2, 3, 4}));
        const Run home = run(runVanilla, QStringList{"build"} + m_roots);
        QCOMPARE(home.code, 0);
        QVERIFY2(home.err.contains(QDir::toNativeSeparators(vanilla::defaultRecordPath())), qPrintable(home.err));
        // Given neither a record nor an option, status has to find the one just written at the
        // default place.
        QCOMPARE(run(runStatus, m_roots).code, 0);
#endif
    }

    void recordFaults_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // Empty content tells recordFaults() to write no file at all.
        QTest::newRow("missing") << QByteArray() << 1 << "does not exist";
        QTest::newRow("not JSON") << QByteArray("{\"a\": ") << 1 << "is not valid JSON";
        QTest::newRow("an array") << QByteArray("[]") << 1 << "is not a JSON object";
        // "05" could be read as the number 5 but is refused all the same, and the message names
        // the entry by its key.
        QTest::newRow("a value that is no fingerprint") << QByteArray("{\"x.png\": \"05\"}") << 1
                                                        << "skipped \"x.png\" (its value is not a fingerprint)";
        // clang-format on
    }
    void recordFaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QFETCH(QString, message);
        // Just the record matters here, so the dump of an earlier test will do. One is made when
        // this test runs on its own.
        if (m_base.isEmpty())
            freshDump();
        const QString path = m_tmp.path() + "/bad.json";
        // Clears away the previous row's file, which the "missing" row depends on.
        QFile::remove(path);
        if (!content.isEmpty())
            testsupport::writeText(path, content);
        const Run r = run(runStatus, QStringList{"--vanilla", path} + m_roots);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void usage_data()
    {
        // clang-format off
        QTest::addColumn<bool>("isStatus");
        // Picks runStatus or runVanilla in usage().
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("vanilla, no command") << false << QStringList() << "no command given";
        QTest::newRow("vanilla, unknown command") << false << QStringList{"check"} << "unknown command 'check'";
        QTest::newRow("vanilla build, no roots") << false << QStringList{"build"} << "no root folder given";
        QTest::newRow("-o without value") << false << QStringList{"build", "r", "-o"} << "'-o' needs a value";
        // "-o" and "--out" are one option, so using both spellings counts as giving it twice.
        QTest::newRow("-o twice") << false << QStringList{"build", "-o", "a", "--out", "b", "r"} << "given twice";
        QTest::newRow("status, no roots") << true << QStringList{"--json"} << "no root folder given";
        QTest::newRow("status, unknown option") << true << QStringList{"--frob", "r"} << "unknown option '--frob'";
        QTest::newRow("--vanilla without value") << true << QStringList{"r", "--vanilla"} << "'--vanilla' needs a value";
        // clang-format on
    }
    // Needs no dump: the roots named in the rows, such as "r", are not there, and the answer still
    // has to be status 2 with the usage message.
    void usage()
    {
        QFETCH(bool, isStatus);
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = run(isStatus ? runStatus : runVanilla, args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    void packEditedOnly()
    {
        freshDump();
        const QString out = m_tmp.path() + "/out";
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        // One category with a repainted frame, one with a sprite added to it.
        const Sprite edited = otherCategorySprite();
        repaint(edited.path);
        addToMetadata();
        const QString added = m_sprites.first().category;
        // If both changes fell into one category, the "- 2" below would be wrong.
        QVERIFY(edited.category != added);

        const Run r = run(runPack, QStringList{"--out", out, "--edited-only", "--vanilla", m_record} + m_roots);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QStringList written, skipped;
        // Sorts stdout into its two kinds of line. For a written atlas the text before ".png " is
        // the category: "Good.png 4x4" gives "Good".
        for (const QString &line : lines(r.out)) {
            if (line.startsWith("skipped "))
                skipped << line;
            else
                written << line.section(".png ", 0, 0);
        }
        QStringList expected;
        // The tables still hold what this pack loaded. The order of keys() is also the order in
        // which the atlases have to be reported.
        for (const QString &name : spriteHandler::categories.keys())
            if (name == edited.category || name == added)
                expected << name;
            else
                QVERIFY2(skipped.contains("skipped " + name + " (no edited or new sprites)"), qPrintable(r.out));
        QCOMPARE(written, expected);
        // Together with the check in the loop this leaves no room for a line that belongs to no
        // category.
        QCOMPARE(skipped.size(), spriteHandler::categories.size() - 2);
        QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
        // Sorted only now, to match the folder listing; the comparison with stdout needed the
        // packing order.
        expected.sort();
        for (QString &name : expected)
            name += ".png";
        QCOMPARE(files, expected);

        // Without a record nothing is packed.
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        // The missing record is named inside the output folder, so the last check also shows that
        // the run did not create it.
        const Run none = run(runPack,
                             QStringList{"--out", out, "--edited-only", "--vanilla", out + "/none.json"} + m_roots);
        QCOMPARE(none.code, 1);
        QVERIFY2(none.err.contains("does not exist"), qPrintable(none.err));
        QVERIFY(QDir(out).isEmpty());
    }

    // The cache file keeps each file's time in std::filesystem's ticks: one
    // written with them stays warm, one ask or a list, whatever the date.
    void cacheKeepsFileSystemTicks_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("now") << QDateTime::currentDateTimeUtc().addSecs(-5);
#ifdef Q_OS_LINUX
        // Either side of the times a single stat serves.
        QTest::newRow("1960") << QDateTime(QDate(1960, 1, 1), QTime(12, 0), Qt::UTC);
        QTest::newRow("2200") << QDateTime(QDate(2200, 5, 5), QTime(12, 0, 0, 123), Qt::UTC);
#endif
    }
    void cacheKeepsFileSystemTicks()
    {
        QFETCH(QDateTime, time);
        freshDump();
        const Sprite target = otherCategorySprite();
        // indexOf() finds the first row with that path. The tables are those of the build in
        // freshDump().
        const vanilla::SpriteRef ref = vanilla::tableSprite(int(spriteHandler::spritePath.indexOf(target.path)));
        const QString full = spriteHandler::fullPath(ref.path);
        {
            QFile f(full);
            // ReadWrite does not cut the file short, and setFileTime() needs it open. The block
            // closes it again before anything reads the time.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
        }
        std::int64_t value = 0;
        // An empty cache has to decode the file, so this is the value the warm one must give back.
        QVERIFY(vanilla::FingerprintCache().fingerprint(ref, value));
        std::error_code ec;
        const std::filesystem::path p = mq::fsPath(full); // the wide name on Windows
        const qint64 ticks = qint64(std::filesystem::last_write_time(p, ec).time_since_epoch().count());
        QVERIFY2(!ec, ec.message().c_str());
        const QString cacheFile = m_tmp.path() + "/ticks.json";
        // Written by hand, not by the cache: path, size, ticks, the four numbers of the region,
        // then the fingerprint as a string. A cache that counted time in another unit would not
        // recognise its file here.
        testsupport::writeText(cacheFile,
                               QStringLiteral("{\"version\": 1, \"files\": [[%1, %2, %3, %4, %5, %6, %7, \"%8\"]]}")
                                   .arg(QString::fromUtf8(jsonString(QDir::fromNativeSeparators(full))))
                                   .arg(QFileInfo(full).size())
                                   .arg(ticks)
                                   .arg(ref.xr)
                                   .arg(ref.yr)
                                   .arg(ref.w)
                                   .arg(ref.h)
                                   .arg(value)
                                   .toUtf8());
        vanilla::FingerprintCache cache;
        QString fault;
        QVERIFY2(cache.load(cacheFile, &fault), qPrintable(fault));
        QCOMPARE(cache.size(), 1);
        std::int64_t cached = 0;
        // The same sprite is asked for both ways, singly and as a list, since both must use the
        // entry loaded.
        QVERIFY(cache.fingerprint(ref, cached));
        const QList<vanilla::FingerprintCache::Answer> answers = cache.fingerprintAll({ref});
        // The check that matters: equal values alone would also come from decoding the file again.
        QCOMPARE(cache.decodes(), 0);
        QCOMPARE(cached, value);
        QCOMPARE(answers.size(), 1);
        QVERIFY(answers[0].readable);
        QCOMPARE(answers[0].value, value);
    }

    // A sprite saved while the cache decodes it: the cache must not pair the
    // new stamp with what was read before, or it would call the sprite
    // untouched for good.
    void cacheDropsFileRewrittenWhileRead_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("read ahead") << "readAhead";
        QTest::newRow("one file") << "fingerprint";
        QTest::newRow("learnt from a record build") << "build";
    }
    void cacheDropsFileRewrittenWhileRead()
    {
        QFETCH(QString, how);
        freshDump();
        const Sprite target = otherCategorySprite();
        const vanilla::SpriteRef ref = vanilla::tableSprite(int(spriteHandler::spritePath.indexOf(target.path)));
        const QString full = file(target.path);
        vanilla::FingerprintCache cache;
        // Lets the hook act once. A decode after the rewrite then sees a file that stays as it is.
        bool rewritten = false;
        cache.setAfterDecode([&](const QString &decoded) {
            // A record build decodes the other sprites as well, so the hook waits for this one.
            // QFileInfo compares the files, not the spelling of their paths.
            if (rewritten || QFileInfo(decoded) != QFileInfo(full))
                return;
            rewritten = true;
            repaint(target.path);
            QFile f(full);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // An hour ahead, so the new time differs from the old one even where the file system
            // keeps times coarsely.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
        });
        std::int64_t value = 0;
        // Three ways for a value to get into the cache; each has to notice the change for itself.
        if (how == "readAhead") {
            cache.readAhead({ref});
        } else if (how == "fingerprint") {
            QVERIFY(cache.fingerprint(ref, value));
        } else {
            QStringList problems;
            vanilla::buildRecord(problems, nullptr, &cache);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        }
        // Had the hook never met the file, the checks below would pass without testing anything.
        QVERIFY(rewritten);
        // The hook refers to local variables and has done its work; the decodes below run without
        // it.
        cache.setAfterDecode(nullptr);

        // A second cache that knows nothing gives the fingerprint of the file as it is now, which
        // the first must match.
        vanilla::FingerprintCache fresh;
        std::int64_t now = 0;
        QVERIFY(fresh.fingerprint(ref, now));
        QVERIFY(cache.fingerprint(ref, value));
        QCOMPARE(value, now);
        vanilla::Record record;
        QStringList problems;
        QString fault;
        QVERIFY(vanilla::readRecord(m_record, record, problems, &fault));
        // The record dates from before the repaint. A cache still holding the old pixels'
        // fingerprint would match it and answer untouched.
        QCOMPARE(vanilla::check(ref, record, &cache), vanilla::State::Edited);
    }

    // A sprite cut short (as an editor crash leaves it) or gone since the
    // record was made: its category is packed, the file named, exit 1.
    void packEditedOnlyNamesUnreadableSprites_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("cut short") << false;
        QTest::newRow("missing") << true;
    }
    void packEditedOnlyNamesUnreadableSprites()
    {
        QFETCH(bool, deleted);
        freshDump();
        const QString out = m_tmp.path() + "/out";
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        const Sprite broken = otherCategorySprite();
        if (deleted) {
            QVERIFY(QFile::remove(file(broken.path)));
        } else {
            // The first half keeps the start of the file, so it opens as before, but the picture
            // cannot be read to its end.
            const QByteArray bytes = testsupport::readBytes(file(broken.path));
            testsupport::writeText(file(broken.path), bytes.left(bytes.size() / 2));
        }

        const Run r = run(runPack, QStringList{"--out", out, "--edited-only", "--vanilla", m_record} + m_roots);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(file(broken.path) + ": cannot be read"), qPrintable(r.err));
        QVERIFY2(r.err.contains("left transparent"), qPrintable(r.err));
        // The category is packed although nothing in it could be seen to be edited, and no other
        // category is.
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{broken.category + ".png"});
        QVERIFY2(!r.out.contains("skipped " + broken.category + " "), qPrintable(r.out));
    }

#ifdef Q_OS_UNIX
    // A folder named in Latin-1 on an old USB stick: Qt sees U+FFFD for its
    // byte, and the run says so instead of claiming the metadata is missing.
    void folderNameNotUtf8()
    {
        freshDump();
        // The record is copied out of the dump, because the folder it lies in is about to change
        // its name. An older copy goes first, since QFile::copy() does not overwrite.
        const QString record = m_tmp.path() + "/latin1-record.json";
        QFile::remove(record);
        QVERIFY(QFile::copy(m_record, record));
        // Built as raw bytes. The escape ends before the "m", which is no hex digit; a letter from
        // a to f there would be read as part of it.
        const QByteArray latin1 = QFile::encodeName(m_tmp.path()) + "/d\xe9mo";
        // Plain rename() takes the bytes as they are, where a QString could not carry the lone
        // 0xE9.
        QVERIFY(::rename(QFile::encodeName(m_base).constData(), latin1.constData()) == 0);
        QStringList roots;
        for (const QString &root : std::as_const(m_roots))
            roots << QString::fromLocal8Bit(latin1 + "/" + QFile::encodeName(QFileInfo(root).fileName()));
        // The folder gets its old name back right after the run and before the checks, because a
        // failed check leaves the function at once.
        const Run r = run(runStatus, QStringList{"--vanilla", record} + roots);
        ::rename(latin1.constData(), QFile::encodeName(m_base).constData());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("not UTF-8"), qPrintable(r.err));
        QVERIFY2(r.err.contains(QString::fromUtf8("\"d\uFFFDmo\"")), qPrintable(r.err));
        // The metadata is in the folder; only the name could not be followed, so this message
        // would mislead.
        QVERIFY2(!r.err.contains("no 0.Atlases/SpriteInfo.json"), qPrintable(r.err));
    }

    // Two sprites too large, together, for the memory the process may have: every
    // command names them and exits 1; none aborts.
    void outOfMemoryNamesTheFiles_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("fingerprint") << "fingerprint";
        QTest::newRow("status") << "status";
        QTest::newRow("vanilla build") << "vanilla";
    }
    void outOfMemoryNamesTheFiles()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers reserve address space and abort on a failed allocation");
#else
        QFETCH(QString, command);
        const QString base = m_tmp.path() + "/large";
        const QString root = base + "/Knight";
        // The first row makes the files and the later ones reuse them. b.png is written second, so
        // finding it means that both are there.
        if (!QFileInfo::exists(root + "/b.png")) {
            // Noise stored uncompressed: 64 MB files, each read whole.
            mq::Image noise(4000, 4000, 4);
            // A fixed start gives the same noise on each run. The unsigned product wraps at 32
            // bits, and the top byte is used because the low bits of such a generator repeat
            // soonest.
            std::uint32_t x = 12345;
            for (std::uint8_t &v : noise.data) {
                x = x * 1664525u + 1013904223u;
                v = std::uint8_t(x >> 24);
            }
            std::vector<std::uint8_t> png;
            mq::EncodeOptions opts;
            opts.level = 0;
            opts.filters = 8; // none
            QVERIFY(mq::encodePng(noise, png, opts));
            for (const char *name : {"a.png", "b.png"}) {
                QDir().mkpath(root);
                QFile f(root + "/" + name);
                QVERIFY(f.open(QIODevice::WriteOnly));
                QCOMPARE(f.write(reinterpret_cast<const char *>(png.data()), qint64(png.size())), qint64(png.size()));
            }
            testsupport::writeSpriteInfo(root, {{"Knight/a.png", "Atlas", 0, 0, 0, 0, 4000, 4000},
                                                {"Knight/b.png", "Atlas", 0, 0, 0, 0, 4000, 4000}});
            // A record has to be there for status to get as far as reading the sprites. The values
            // need not be right, as the run is meant to fail while reading.
            testsupport::writeText(base + "/record.json", "{\"Knight/a.png\": \"1\", \"Knight/b.png\": \"1\"}");
        }
        QStringList args{root};
        if (command == "status")
            args = QStringList{"--vanilla", base + "/record.json", root};
        else if (command == "vanilla")
            args = QStringList{"build", "-o", base + "/built.json", root};
        // The program is started from outside here, so the command's name comes first, as on a
        // command line.
        args.prepend(command);

        // The program itself, as `ulimit -v 120000` runs it: a fresh process
        // has room for itself and its threads, none for two 64 MB files.
        QProcess p;
        // Runs in the child between fork and exec, so the limit binds the program and not this
        // test.
        p.setChildProcessModifier([] {
            // The present limits are read first so that the hard one is passed back unchanged;
            // only the soft one is lowered.
            rlimit rl{};
            getrlimit(RLIMIT_AS, &rl);
            // 120 << 20 is 125,829,120 bytes: less than the 128,000,000 the two files need
            // together, while one of them leaves about 61,000,000.
            rl.rlim_cur = rlim_t(120) << 20;
            setrlimit(RLIMIT_AS, &rl);
        });
        p.start(QCoreApplication::applicationDirPath() + "/mothquill", args);
        QVERIFY(p.waitForFinished(120000));
        // An abort on a failed allocation would show up here as CrashExit, before the exit code is
        // looked at.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        const QString report = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        // Which of the two finds room depends on the threads' timing; at
        // least one cannot, and is named.
        const QRegularExpression named(QRegularExpression::escape(root)
                                       + "/[ab]\\.png: cannot be read \\(not enough memory to read it\\)");
        QVERIFY2(report.contains(named), qPrintable(report));
#endif
    }
#endif
};

// Makes a QCoreApplication without a GUI, which is enough for applicationDirPath() and QProcess.
QTEST_GUILESS_MAIN(TestCliVanilla)
#include "tst_cli_vanilla.moc"
