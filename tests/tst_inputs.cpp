// Hostile and broken inputs: sizes from metadata beyond every limit, files
// that are not regular files, oversized JSON, links leading writes out of the
// dump, and the exit codes when some input could not be read.
#include "childprocess.h"
#include "commands.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace mq;

using namespace testsupport;

namespace {

// The commands are run as functions on a tiny dump rebuilt for each case, and their status, output
// and files are checked. Every name but "fingerprint" and "pack" leads to the duplicates command,
// so "build" works as a name too, its subcommand coming from the arguments. Other tests call
// spriteHandler directly, and its state is static: the base path is set first, then sprite info,
// animations and, where needed, the duplicates table are loaded. Input that might block a reader
// is tried in a child process. Cases must begin with fresh(), or they would see what the last one
// loaded.
Command commandNamed(const QString &name)
{
    if (name == "fingerprint")
        return runFingerprint;
    if (name == "pack")
        return runPack;
    return runDuplicates;
}

} // namespace

// The dump, the output folder, the table and the targets of links all live under m_tmp, which is
// deleted with the object.
class TestInputs : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // m_base is the folder that holds the roots, and metadata paths start with the root's name:
    // "Root/Anim/A.png" is m_base + "/Root/Anim/A.png".
    QString m_base, m_root, m_out, m_table;

    // Clears files and loaded state alike. The output folder is made again, but the dump is left
    // for each test to write. m_table is not removed, so a test that cares whether it exists must
    // delete it itself.
    void fresh()
    {
        QDir(m_base).removeRecursively();
        QDir(m_tmp.path() + "/elsewhere").removeRecursively();
        QDir(m_out).removeRecursively();
        QDir().mkpath(m_out);
        resetModel();
    }

    // Works on its own copy of the list and replaces placeholders anywhere in an argument, so
    // "$ROOT/Anim/A.png" becomes the full path of that sprite.
    QStringList withPaths(QStringList args) const
    {
        for (QString &a : args) {
            a.replace("$ROOT", m_root);
            a.replace("$OUT", m_out);
            a.replace("$TABLE", m_table);
            a.replace("$BASE", m_base);
        }
        return args;
    }

private slots:
    // Only the names are settled here, once; no folder is made until fresh().
    void initTestCase()
    {
        m_base = m_tmp.path() + "/dump";
        m_root = m_base + "/Root";
        m_out = m_tmp.path() + "/out";
        m_table = m_tmp.path() + "/table.json";
    }

    // Metadata asking for huge regions is refused before anything is
    // allocated, naming the sprite; the command exits 1.
    void extremeRegions_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QString>("command");
        for (const char *command : {"fingerprint", "build", "pack"}) {
            // At four bytes a pixel this square needs almost 2^64 bytes, more than a signed 64-bit
            // size can hold, so the limit has to be checked before any such product is trusted.
            QTest::addRow("2^31-1 square, %s", command) << 2147483647 << 2147483647 << command;
            QTest::addRow("100000 square, %s", command) << 100000 << 100000 << command;
            // Only 20000 pixels in all, so a limit on the area alone would let it through; the
            // side itself must be checked.
            QTest::addRow("one side 20000, %s", command) << 20000 << 1 << command;
        }
        // Within the largest atlas, so pack would place it: its read is refused.
        for (const char *command : {"fingerprint", "build"})
            QTest::addRow("16000 square, %s", command) << 16000 << 16000 << command;
    }

    void extremeRegions()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QString, command);
        fresh();
        // Both files are really 20 x 19; only the metadata of big.png claims more. ok.png is there
        // to show that a refused sprite does not stop the others.
        writeImage(m_root + "/Anim/big.png", pattern(20, 19, 1));
        writeImage(m_root + "/Anim/ok.png", pattern(20, 19, 1));
        writeSpriteInfo(
            m_root, {{.path = "Root/Anim/big.png", .w = w, .h = h}, {.path = "Root/Anim/ok.png", .w = 20, .h = 19}});
        QStringList args{m_root};
        if (command == "build")
            args = QStringList{"build", m_root, "--out", m_table};
        else if (command == "pack")
            args = QStringList{"--out", m_out, m_root};
        // fresh() leaves the table alone, and one left by an earlier row would make the check that
        // build wrote none fail.
        QFile::remove(m_table);
        const Run r = run(commandNamed(command), args);
        QCOMPARE(r.status, 1);
        // The refusal may name the sprite's file or, when the atlas as a whole is refused, its
        // category.
        QVERIFY2(r.err.contains(m_root + "/Anim/big.png") || r.err.contains("Category \"Atlas\""), qPrintable(r.err));
        QVERIFY2(r.err.contains("beyond"), qPrintable(r.err));
        if (command == "build")
            QVERIFY(!QFileInfo::exists(m_table));
        // big.png comes first in the metadata, so output that starts with ok.png shows that no
        // line was printed for it.
        if (command == "fingerprint")
            QVERIFY2(r.out.startsWith("Root/Anim/ok.png\t"), qPrintable(r.out));
    }

    void extremeCliRegion_data()
    {
        QTest::addColumn<QString>("region");
        QTest::newRow("2^31-1") << "0,0,2147483647,2147483647";
        QTest::newRow("100000") << "0,0,100000,100000";
        // The far edges are at -2147483648 + 16, which still fits an int. The value begins with a
        // minus sign, so this row also needs the parser to take it as the value of --region and
        // not as another option.
        QTest::newRow("far corner") << "-2147483648,-2147483648,16,16";
    }

    void extremeCliRegion()
    {
        QFETCH(QString, region);
        fresh();
        writeImage(m_root + "/a.png", pattern(20, 19, 1));
        const Run r = run(runFingerprint, {"--region", region, m_root + "/a.png"});
        // Only the far corner row starts with a minus sign; the other two must be refused for
        // their size.
        if (region.startsWith("-")) {
            // Within the limits, wholly outside the file: 256 zero pixels.
            QCOMPARE(r.status, 0);
            QCOMPARE(r.out.trimmed(), spriteHandler::fingerprintText(spriteHandler::fingerprint(mq::Image(16, 16, 4))));
        } else {
            QCOMPARE(r.status, 1);
            QVERIFY2(r.err.contains("beyond the limits"), qPrintable(r.err));
        }
    }

    // Streaming: a region mostly outside its file gives what the region cut
    // out in memory gives, on every side of the file.
    void streamedFingerprintMatchesCutOut_data()
    {
        QTest::addColumn<int>("xr");
        QTest::addColumn<int>("yr");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        // The file is 20 x 19 and y counts from its bottom edge. The region spans x -7 to 33 and y
        // -5 to 28, so it has margins of 7 left, 13 right, 5 below and 9 above.
        QTest::newRow("around the file") << -7 << -5 << 40 << 33;
        // Spans x 12 to 42 and y 10 to 40, so it shares just 8 x 9 pixels with the file.
        QTest::newRow("above and right") << 12 << 10 << 30 << 30;
        QTest::newRow("wholly below") << 0 << -100 << 8 << 8;
        // 25 million pixels, of which the file supplies 380.
        QTest::newRow("large, mostly outside") << -3000 << -2000 << 5000 << 5000;
    }

    void streamedFingerprintMatchesCutOut()
    {
        QFETCH(int, xr);
        QFETCH(int, yr);
        QFETCH(int, w);
        QFETCH(int, h);
        fresh();
        const mq::Image file = pattern(20, 19, 3);
        writeImage(m_root + "/a.png", file);
        writeSpriteInfo(m_root, {{.path = "Root/a.png", .sxr = xr, .syr = yr, .w = w, .h = h}});
        // The base path has to be set before loading, as the metadata names its files relative to
        // it.
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_root)});
        spriteHandler::loadAnimations(QString());
        std::int64_t value = 0;
        // Index 0 is the only sprite in the metadata.
        QVERIFY(spriteHandler::fingerprintOf(0, value));
        // yr counts from the bottom while cut() takes the top row, hence the flip. For the first
        // row that is 19 + 5 - 33 = -9, the nine empty rows above the file.
        QCOMPARE(value, spriteHandler::fingerprint(mq::cut(file, xr, file.height - yr - h, w, h)));
    }

    // copyMain places main's pixels at a member's corner computed from its
    // metadata: extreme values must neither overflow nor touch the file.
    void copyMainExtremeCorners_data()
    {
        QTest::addColumn<int>("sxr");
        QTest::addColumn<int>("syr");
        // Flipping y in a 4-pixel-high file starts with 4 - (-2147483647), which is already past
        // the largest int.
        QTest::newRow("syr -2^31+1") << 0 << -2147483647;
        QTest::newRow("syr 2^31-1") << 0 << 2147483647;
        QTest::newRow("sxr 2^31-1") << 2147483647 << 0;
        // The literal 2147483648 does not fit an int, so the minus is applied to a long long and
        // the result converted.
        QTest::newRow("sxr -2^31") << int(-2147483648LL) << -2147483647;
    }

    void copyMainExtremeCorners()
    {
        QFETCH(int, sxr);
        QFETCH(int, syr);
        fresh();
        writeImage(m_root + "/Anim/A.png", pattern(4, 4, 1));
        writeImage(m_root + "/Anim/B.png", pattern(4, 4, 2));
        // B's region has the 4 x 4 size of A, so all 16 pixels count as unstorable once its corner
        // is moved out of the file.
        writeSpriteInfo(m_root, {{.path = "Root/Anim/A.png", .w = 4, .h = 4},
                                 {.path = "Root/Anim/B.png", .sxr = sxr, .syr = syr, .w = 4, .h = 4}});
        writeText(m_table, "{\"1\": [\"Root/Anim/A.png\", \"Root/Anim/B.png\"]}");
        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_root)});
        spriteHandler::loadAnimations(QString());
        spriteHandler::duplicatesTablePath = m_table;
        spriteHandler::loadDuplicates(QString());
        // Kept as bytes and not pixels, so that even rewriting B with the same picture would be
        // noticed.
        const QByteArray before = readBytes(m_root + "/Anim/B.png");
        spriteHandler::copyMain("Root/Anim/A.png");
        // The region lies wholly outside B's file: it is named as such, and
        // nothing else goes wrong.
        QCOMPARE(spriteHandler::duplicatesProblems,
                 QStringList{m_root
                             + "/Anim/B.png: not copied, its region reaches past the file's edge, where 16 pixels "
                               "of Root/Anim/A.png cannot be stored; enlarge the file to hold its whole region"});
        QCOMPARE(readBytes(m_root + "/Anim/B.png"), before);
    }

    // Anything that is not a regular file is refused by name, never opened
    // (a FIFO would block for ever), and JSON files are read only up to a cap.
    void nonRegularAndOversizedInputs_data()
    {
        // clang-format off
        QTest::addColumn<QString>("replaced"); // the file put in place of the input
        QTest::addColumn<QString>("with");     // fifo, zero (link to /dev/zero), huge (sparse 300 MiB)
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fault");
        const QString sprite = "$ROOT/Anim/A.png", info = "$ROOT/0.Atlases/SpriteInfo.json";
        QTest::newRow("fifo sprite, fingerprint") << sprite << "fifo" << "fingerprint" << QStringList{"$ROOT"} << "not a regular file";
        QTest::newRow("fifo sprite, --region") << sprite << "fifo" << "fingerprint" << QStringList{"--region", "0,0,1,1", sprite} << "not a regular file";
        QTest::newRow("fifo sprite, pack") << sprite << "fifo" << "pack" << QStringList{"--out", "$OUT", "$ROOT"} << "not a regular file";
        QTest::newRow("fifo sprite, check") << sprite << "fifo" << "duplicates" << QStringList{"check", "--table", "$TABLE", "$ROOT"} << "not a regular file";
        // Only Root's metadata is replaced. Other is a second root that stays readable, so the
        // failure has to come from the one bad file and not from having nothing to load.
        QTest::newRow("fifo metadata, fingerprint") << info << "fifo" << "fingerprint" << QStringList{"$ROOT", "$BASE/Other"} << "is not a regular file";
        QTest::newRow("fifo table, check") << "$TABLE" << "fifo" << "duplicates" << QStringList{"check", "--table", "$TABLE", "$ROOT"} << "is not a regular file";
        QTest::newRow("/dev/zero metadata, pack") << info << "zero" << "pack" << QStringList{"--out", "$OUT", "$ROOT", "$BASE/Other"} << "is not a regular file";
        QTest::newRow("/dev/zero table, sync") << "$TABLE" << "zero" << "duplicates" << QStringList{"sync", "--table", "$TABLE", "$ROOT"} << "is not a regular file";
        QTest::newRow("huge metadata, fingerprint") << info << "huge" << "fingerprint" << QStringList{"$ROOT", "$BASE/Other"} << "is too large";
        QTest::newRow("huge table, check") << "$TABLE" << "huge" << "duplicates" << QStringList{"check", "--table", "$TABLE", "$ROOT"} << "is too large";
        // clang-format on
    }

    void nonRegularAndOversizedInputs()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs FIFOs and fork");
#else
        QFETCH(QString, replaced);
        QFETCH(QString, with);
        QFETCH(QString, command);
        QFETCH(QStringList, args);
        QFETCH(QString, fault);
        fresh();
        writeImage(m_root + "/Anim/A.png", pattern(2, 2, 1));
        writeImage(m_root + "/Anim/B.png", pattern(2, 2, 1));
        writeSpriteInfo(m_root,
                        {{.path = "Root/Anim/A.png", .w = 2, .h = 2}, {.path = "Root/Anim/B.png", .w = 2, .h = 2}});
        writeImage(m_base + "/Other/C.png", pattern(2, 2, 1));
        writeSpriteInfo(m_base + "/Other", {{.path = "Other/C.png", .category = "Other", .w = 2, .h = 2}});
        writeText(m_table, "{\"1\": [\"Root/Anim/A.png\", \"Root/Anim/B.png\"]}");

        const QString path = withPaths({replaced}).first();
        // The real file was written first and must go, as neither mkfifo() nor QFile::link()
        // replaces an existing name.
        QFile::remove(path);
        if (with == "fifo") {
            // Mode 0600 lets the owner read it, so a refusal must come from the kind of file and
            // not from its permissions.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (with == "zero") {
            // The name in the dump is a link, so the kind of file has to be judged by what the
            // link leads to.
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            // 300 << 20 is 314572800 bytes. The file holds nothing but zeros, so the expected "is
            // too large" must come from its size, before any complaint about its JSON.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(300) << 20)); // sparse: takes no room on the disk
        }
        const QStringList argv = withPaths(args);
        const Command cmd = commandNamed(command);
        // In a child, so that a read that blocks or runs away fails the test
        // instead of hanging it.
        const childprocess::Result result = childprocess::run(
            [&] {
                const Run r = run(cmd, argv);
                // The child's variables are not visible to the test, so status and error text
                // travel back as bytes: the status, a line break, then the messages.
                return QByteArray::number(r.status) + '\n' + r.err.toUtf8();
            },
            0, 60);
        // Removed before any check can return early. A FIFO or device link left at m_table would
        // survive fresh() and be met by the next test that writes the table.
        QFile::remove(path);
        QVERIFY2(result.finished, "the command blocked or crashed");
        const QString report = QString::fromUtf8(result.report);
        // The line break belongs to the match, so a status such as 10 does not pass for 1.
        QVERIFY2(report.startsWith("1\n"), qPrintable(report));
        QVERIFY2(report.contains(path) && report.contains(fault), qPrintable(report));
#endif
    }

    // Writes follow no link out of a member's root folder; a root folder that
    // is itself a link still works.
    void writesStayInsideTheDump_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("written");
        QTest::newRow("linked animation folder") << "folder" << false;
        QTest::newRow("linked sprite file") << "file" << false;
        QTest::newRow("root folder is a link") << "root" << true;
    }

    void writesStayInsideTheDump()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs symbolic links");
#else
        QFETCH(QString, layout);
        QFETCH(bool, written);
        fresh();
        const QString elsewhere = m_tmp.path() + "/elsewhere";
        const mq::Image vanilla = pattern(2, 2, 1), edited = pattern(2, 2, 2);
        // The group is keyed by the fingerprint of the vanilla pixels. A already holds the edited
        // ones and B still the vanilla ones, so sync has a change to carry to B.
        const QString key = spriteHandler::fingerprintText(spriteHandler::fingerprint(vanilla));
        QString victim; // the file B's path leads to
        if (layout == "root") {
            writeImage(elsewhere + "/RealRoot/Anim/A.png", edited);
            writeImage(elsewhere + "/RealRoot/Anim/B.png", vanilla);
            // fresh() removed the dump folder, and a link cannot be made in a folder that does not
            // exist.
            QDir().mkpath(m_base);
            QVERIFY(QFile::link(elsewhere + "/RealRoot", m_root));
            victim = elsewhere + "/RealRoot/Anim/B.png";
        } else {
            writeImage(m_root + "/Anim/A.png", edited);
            if (layout == "folder") {
                writeImage(elsewhere + "/Linked/B.png", vanilla);
                // Here a folder on the way to B is the link, so B.png itself looks like an
                // ordinary file; checking only the last part of the path would miss it.
                QVERIFY(QFile::link(elsewhere + "/Linked", m_root + "/Linked"));
                victim = elsewhere + "/Linked/B.png";
            } else {
                writeImage(elsewhere + "/B.png", vanilla);
                // The reverse case: Linked is a real folder inside the root and only B.png leads
                // out of it.
                QDir().mkpath(m_root + "/Linked");
                QVERIFY(QFile::link(elsewhere + "/B.png", m_root + "/Linked/B.png"));
                victim = elsewhere + "/B.png";
            }
        }
        const QString bPath = layout == "root" ? "Root/Anim/B.png" : "Root/Linked/B.png";
        // Written after the layout is in place. In the "root" case m_root must already be the
        // link, or writing the metadata would create a real folder there and the link could not be
        // made.
        writeSpriteInfo(m_root, {{.path = "Root/Anim/A.png", .w = 2, .h = 2}, {.path = bPath, .w = 2, .h = 2}});
        writeText(m_table, "{\"" + key.toUtf8() + "\": [\"Root/Anim/A.png\", \"" + bPath.toUtf8() + "\"]}");
        QFile a(m_root + "/Anim/A.png");
        QVERIFY(a.open(QIODevice::ReadWrite));
        // A is dated a minute ahead, because files written moments apart may carry the same time
        // and leave no clear newer one.
        QVERIFY(a.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        a.close();

        // Read through the target's own path, so the comparison does not depend on the link.
        const QByteArray before = readBytes(victim);
        const Run r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        if (written) {
            QVERIFY2(r.status == 0, qPrintable(r.err));
            QCOMPARE(readImage(victim).data, edited.data);
        } else {
            QCOMPARE(r.status, 1);
            QCOMPARE(readBytes(victim), before);
            // The message names B by its path in the dump, the one the user knows, and not by
            // where the link leads.
            QVERIFY2(r.err.contains(m_base + "/" + bPath + ": not written") && r.err.contains("outside its root"),
                     qPrintable(r.err));
            // A group whose write was refused is never reported as copied.
            QVERIFY2(r.out.contains("\tnot fully copied from ") && r.out.contains(" 0 copied, 0 in step\n"),
                     qPrintable(r.out));
        }
#endif
    }

    // One root's metadata broken: every command does what it can, names the
    // problem and exits 1; build writes no table.
    void exitCodesOfPartialLoad_data()
    {
        // clang-format off
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("fingerprint") << "fingerprint" << QStringList{"$ROOT", "$BASE/Broken"};
        QTest::newRow("pack") << "pack" << QStringList{"--out", "$OUT", "$ROOT", "$BASE/Broken"};
        QTest::newRow("duplicates build") << "duplicates" << QStringList{"build", "$ROOT", "$BASE/Broken", "--out", "$OUT/t.json"};
        // No --out here: the table would go to standard output, which must stay empty after a
        // failed load.
        QTest::newRow("duplicates build to stdout") << "duplicates" << QStringList{"build", "$ROOT", "$BASE/Broken"};
        QTest::newRow("duplicates check") << "duplicates" << QStringList{"check", "--table", "$TABLE", "$ROOT", "$BASE/Broken"};
        QTest::newRow("duplicates sync") << "duplicates" << QStringList{"sync", "--table", "$TABLE", "$ROOT", "$BASE/Broken"};
        // clang-format on
    }

    void exitCodesOfPartialLoad()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, args);
        fresh();
        const mq::Image edited = pattern(2, 2, 2);
        writeImage(m_root + "/Anim/A.png", edited);
        // Both files hold the same pixels, so check finds the group in step and the only cause for
        // exit code 1 is the broken root.
        writeImage(m_root + "/Anim/B.png", edited);
        writeSpriteInfo(m_root,
                        {{.path = "Root/Anim/A.png", .w = 2, .h = 2}, {.path = "Root/Anim/B.png", .w = 2, .h = 2}});
        writeText(m_table, "{\"1\": [\"Root/Anim/A.png\", \"Root/Anim/B.png\"]}");
        // The Broken root has a metadata file and no sprites, so its unreadable JSON is the only
        // thing wrong with it.
        writeText(spriteHandler::metadataPath(m_base + "/Broken"), "{ not json");
        const Run r = run(commandNamed(command), withPaths(args));
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(spriteHandler::metadataPath(m_base + "/Broken")), qPrintable(r.err));
        // Only the build row with --out could create this file; the other rows pass here without
        // testing anything.
        QVERIFY(!QFileInfo::exists(m_out + "/t.json"));
        if (args.first() == "build")
            QVERIFY(r.out.isEmpty());
        // The readable root was still worked on.
        if (command == "fingerprint")
            MQ_VERIFY_CONTAINS(r.out, "Root/Anim/A.png\t");
        if (command == "pack")
            QVERIFY(QFileInfo::exists(m_out + "/Atlas.png"));
        // "1" is the key the table above gives the group, not a fingerprint of its pixels.
        if (args.first() == "check")
            MQ_VERIFY_CONTAINS(r.out, "1\tin step");
    }
};

// Starts the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(TestInputs)
#include "tst_inputs.moc"
