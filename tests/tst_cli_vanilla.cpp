// `mothquill vanilla build`, `status` and `pack --edited-only`, run in-process
// on fresh copies of the small sample dump.
#include "commands.h"
#include "sampledump.h"
#include "spritehandler.h"
#include "testsupport.h"
#include "jsontext.h"
#include "vanilla.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int code = -1;
    QString out, err;
};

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

QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A sprite of the dump: its path and category, as the metadata lists them.
struct Sprite {
    QString path, category;
};

enum class Change { None, Repaint, Delete, AddToMetadata, Corrupt, RepaintOutsideRegion };

} // namespace

class TestCliVanilla : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    int m_dumps = 0;
    QString m_base;
    QStringList m_roots;
    QList<Sprite> m_sprites; // one per distinct path, in table order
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
        const Run r = run(runVanilla, QStringList{"build", "-o", m_record} + m_roots);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        m_sprites.clear();
        QStringList seen;
        for (qsizetype i = 0; i < spriteHandler::rowCount(); ++i) {
            if (seen.contains(spriteHandler::spritePath[i]))
                continue;
            seen << spriteHandler::spritePath[i];
            m_sprites.append({spriteHandler::spritePath[i], spriteHandler::spriteCollection[i]});
        }
        QVERIFY(m_sprites.size() > 10);
        QCOMPARE(r.out, QStringLiteral("wrote %1 sprite(s) to %2\n").arg(m_sprites.size()).arg(QDir::toNativeSeparators(m_record)));
    }

    QString file(const QString &relative) const { return m_base + "/" + relative; }

    // A sprite whose category differs from the first sprite's.
    Sprite otherCategorySprite() const
    {
        for (const Sprite &s : m_sprites)
            if (s.category != m_sprites.first().category)
                return s;
        return {};
    }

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
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            QJsonArray a = it.value().toArray();
            a.append(it.key() == "spath" ? QJsonValue(added) : a.first());
            it.value() = a;
        }
        testsupport::writeText(meta, QJsonDocument(doc).toJson());
        QDir().mkpath(QFileInfo(file(added)).path());
        QFile::copy(file(doc.value("spath").toArray().first().toString()), file(added));
        return added;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
#ifdef Q_OS_UNIX
        qputenv("HOME", QFile::encodeName(m_tmp.path() + "/home"));
#endif
    }

    void status_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("state");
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
            mq::Image wider(old.width + 1, old.height, old.channels);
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
            category = m_sprites.first().category;
            break;
        case Change::Corrupt: testsupport::writeText(file(path), "not a png"); break;
        }

        const Run r = run(runStatus, QStringList{"--vanilla", m_record} + m_roots);
        QCOMPARE(r.code, code);
        const QStringList out = lines(r.out);
        const int categoryLines = int(spriteHandler::categories.size());
        QCOMPARE(out.size(), categoryLines + (state.isEmpty() ? 0 : 1));
        if (!state.isEmpty())
            QCOMPARE(out.first(), state + "\t" + path);
        // One line per category; only the changed one counts something.
        for (const QString &line : out.mid(state.isEmpty() ? 0 : 1)) {
            const QString name = line.section(": ", 0, 0);
            QVERIFY2(spriteHandler::categories.contains(name), qPrintable(line));
            if (state.isEmpty() || name != category)
                QVERIFY2(line.contains(": 0 edited, 0 missing of "), qPrintable(line));
        }
        if (!state.isEmpty()) {
            const QString counted = state == "edited" ? "1 edited, 0 missing of"
                                    : state == "missing" ? "0 edited, 1 missing of"
                                    : state == "new" ? "0 edited, 0 missing, 1 new of"
                                                     : "0 edited, 0 missing, 1 unreadable of";
            QVERIFY2(r.out.contains(category + ": " + counted), qPrintable(r.out));
        }
        // Unreadable and missing files are named with the reason on stderr.
        QCOMPARE(r.err.contains(file(path) + ": cannot be read"), code == 1);

        // The JSON form says the same.
        const Run j = run(runStatus, QStringList{"--json", "--vanilla", m_record} + m_roots);
        QCOMPARE(j.code, code);
        QJsonParseError perr;
        const QJsonObject doc = QJsonDocument::fromJson(j.out.toUtf8(), &perr).object();
        QCOMPARE(perr.error, QJsonParseError::NoError);
        QCOMPARE(doc.value("complete").toBool(), code == 0);
        const QJsonArray sprites = doc.value("sprites").toArray();
        QCOMPARE(sprites.size(), state.isEmpty() ? 0 : 1);
        if (!state.isEmpty()) {
            QCOMPARE(sprites[0].toObject().value("state").toString(), state);
            QCOMPARE(sprites[0].toObject().value("path").toString(), path);
        }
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
            const qsizetype next = bytes.indexOf(jsonString(s.path) + ": \"", at);
            QVERIFY2(next > at, qPrintable(s.path));
            at = next;
        }
        const int row = spriteHandler::firstRowOf(m_sprites[3].path);
        QCOMPARE(record.fingerprints.value(m_sprites[3].path), spriteHandler::spriteFingerprint(row));

        const Run clean = run(runStatus, QStringList{"--vanilla", m_record} + m_roots);
        QCOMPARE(clean.code, 0);
        QVERIFY(!clean.out.contains('\t'));

        // An existing record is kept unless asked; with --force it is rebuilt
        // from what the files are now, so the edit becomes the new vanilla.
        repaint(m_sprites[3].path);
        const QByteArray before = testsupport::readBytes(m_record);
        const Run refused = run(runVanilla, QStringList{"build", "--out", m_record} + m_roots);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains("--force"), qPrintable(refused.err));
        QCOMPARE(testsupport::readBytes(m_record), before);
        QCOMPARE(run(runStatus, QStringList{"--vanilla", m_record} + m_roots).out.count("edited\t"), 1);
        QCOMPARE(run(runVanilla, QStringList{"build", "--force", "--out=" + m_record} + m_roots).code, 0);
        QVERIFY(!run(runStatus, QStringList{"--vanilla", m_record} + m_roots).out.contains('\t'));

        // An unreadable sprite is named, left out of the record, exit 1.
        testsupport::writeText(file(m_sprites[4].path), "broken");
        const QString second = m_base + "/second.json";
        const Run partial = run(runVanilla, QStringList{"build", "-o", second} + m_roots);
        QCOMPARE(partial.code, 1);
        QVERIFY2(partial.err.contains(file(m_sprites[4].path) + ": cannot be read"), qPrintable(partial.err));
        QVERIFY(vanilla::readRecord(second, record, problems, &fault));
        QCOMPARE(record.fingerprints.size(), m_sprites.size() - 1);
        QVERIFY(!record.contains(m_sprites[4].path));

#ifdef Q_OS_UNIX
        // Without -o the record goes to the user's folder, which is made.
        QDir(spriteHandler::userDataDir()).removeRecursively();
        testsupport::writeImage(file(m_sprites[4].path), testsupport::solid(2, 2, {1, 2, 3, 4}));
        const Run home = run(runVanilla, QStringList{"build"} + m_roots);
        QCOMPARE(home.code, 0);
        QVERIFY2(home.out.contains(QDir::toNativeSeparators(vanilla::defaultRecordPath())), qPrintable(home.out));
        QCOMPARE(run(runStatus, m_roots).code, 0);
#endif
    }

    void recordFaults_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QByteArray() << 1 << "does not exist";
        QTest::newRow("not JSON") << QByteArray("{\"a\": ") << 1 << "is not valid JSON";
        QTest::newRow("an array") << QByteArray("[]") << 1 << "is not a JSON object";
        QTest::newRow("a value that is no fingerprint") << QByteArray("{\"x.png\": \"05\"}") << 1
                                                        << "skipped \"x.png\" (its value is not a fingerprint)";
    }
    void recordFaults()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (m_base.isEmpty())
            freshDump();
        const QString path = m_tmp.path() + "/bad.json";
        QFile::remove(path);
        if (!content.isEmpty())
            testsupport::writeText(path, content);
        const Run r = run(runStatus, QStringList{"--vanilla", path} + m_roots);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    void usage_data()
    {
        QTest::addColumn<bool>("isStatus");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("vanilla, no command") << false << QStringList() << "no command given";
        QTest::newRow("vanilla, unknown command") << false << QStringList{"check"} << "unknown command check";
        QTest::newRow("vanilla build, no roots") << false << QStringList{"build"} << "no root folder given";
        QTest::newRow("-o without value") << false << QStringList{"build", "r", "-o"} << "-o needs a value";
        QTest::newRow("-o twice") << false << QStringList{"build", "-o", "a", "--out", "b", "r"} << "given twice";
        QTest::newRow("status, no roots") << true << QStringList{"--json"} << "no root folder given";
        QTest::newRow("status, unknown option") << true << QStringList{"--all", "r"} << "unknown option --all";
        QTest::newRow("--vanilla without value") << true << QStringList{"r", "--vanilla"} << "--vanilla needs a value";
    }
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
        QVERIFY(edited.category != added);

        const Run r = run(runPack, QStringList{"--out", out, "--edited-only", "--vanilla", m_record} + m_roots);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QStringList written, skipped;
        for (const QString &line : lines(r.out)) {
            if (line.startsWith("skipped "))
                skipped << line;
            else
                written << line.section(".png ", 0, 0);
        }
        QStringList expected;
        for (const QString &name : spriteHandler::categories.keys())
            if (name == edited.category || name == added)
                expected << name;
            else
                QVERIFY2(skipped.contains("skipped " + name + " (no edited or new sprites)"), qPrintable(r.out));
        QCOMPARE(written, expected);
        QCOMPARE(skipped.size(), spriteHandler::categories.size() - 2);
        QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
        expected.sort();
        for (QString &name : expected)
            name += ".png";
        QCOMPARE(files, expected);

        // Without a record nothing is packed.
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        const Run none = run(runPack, QStringList{"--out", out, "--edited-only", "--vanilla", out + "/none.json"} + m_roots);
        QCOMPARE(none.code, 1);
        QVERIFY2(none.err.contains("does not exist"), qPrintable(none.err));
        QVERIFY(QDir(out).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCliVanilla)
#include "tst_cli_vanilla.moc"
