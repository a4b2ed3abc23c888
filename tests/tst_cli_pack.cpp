// `mothquill pack`, run in-process.
#include "commands.h"
#include "fuseimage.h"
#include "sampledump.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace mq;

namespace {

// The code starts at -1, which is none of the statuses 0, 1 and 2 the tests expect, so a result
// that was never filled in cannot pass for a real one.
struct Run {
    int code = -1;
    QString out, err;
};

// Calls runPack() directly, with two strings standing in for stdout and stderr. The streams are
// flushed before the result is returned, so their destructors have nothing left to add. The model
// is left as the command loaded it: packsTheSampleDump() reads the sprite tables afterwards, and a
// test that needs a clean model between two runs has to call resetModel() itself.
Run pack(const QStringList &args, bool terminal = false)
{
    Run r;
    QTextStream out(&r.out), err(&r.err);
    CommandIo io{out, err, terminal};
    r.code = runPack(args, io);
    out.flush();
    err.flush();
    return r;
}

// Empty parts are dropped, so the newline that ends the last line does not count as a further
// line.
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// The sample dump is written once and its statistics are the expected result: which atlases come
// out, in which order and at which size. Tests read the dump but do not change it; one that needs
// broken input builds its own root beside it. The output folder and the loaded model are made new
// before each test and each data row.
class TestCliPack : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_dump, m_out;
    QStringList m_roots;
    // Filled by writeSampleDump(). The order of its atlases is also the order in which the tests
    // expect the lines on stdout.
    SampleDumpStats m_stats;

    // Removes the whole folder, not just the pictures, so the manifest of an earlier test goes too
    // and cannot make an atlas count as unchanged.
    void freshOut()
    {
        QDir(m_out).removeRecursively();
        QVERIFY(QDir().mkpath(m_out));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        m_dump = m_tmp.path() + "/dump";
        m_out = m_tmp.path() + "/out";
        QString error;
        QVERIFY2(writeSampleDump(m_dump, 7, DumpSize::Small, &m_stats, &error), qPrintable(error));
        // disableSkipsCategories() and stopsWhenAnAtlasCannotBeWritten() use atlases[1] without
        // asking again.
        QVERIFY(m_stats.atlases.size() >= 2);
        for (const QString &name : std::as_const(m_stats.roots))
            m_roots << m_dump + "/" + name;
    }
    // QTest calls this before each test function and, for a test with data, before each of its
    // rows.
    void init()
    {
        testsupport::resetModel();
        freshOut();
    }

    void usageErrors_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // QTest asks for the rows after initTestCase(), so both members are set by now. value(0)
        // would give an empty string for an empty list, where operator[] would assert.
        const QString out = m_out, root = m_roots.value(0);
        QTest::newRow("nothing") << QStringList() << "no output folder";
        QTest::newRow("no roots") << QStringList({"--out", out}) << "no root folder";
        QTest::newRow("--out without value") << QStringList({root, "--out"}) << "'--out' needs a value";
        QTest::newRow("unknown option") << QStringList({"--out", out, "--fast", root}) << "unknown option '--fast'";
        // freshOut() makes the output folder itself but nothing in it, so this subfolder does not
        // exist.
        QTest::newRow("missing output folder") << QStringList({"--out", out + "/none", root}) << "does not exist";
        QTest::newRow("unknown category") << QStringList({"--out", out, "--disable", "NoSuchAtlas", root})
                                          << "no category named 'NoSuchAtlas'";
        QTest::newRow("--watch with --edited-only")
            << QStringList({"--out", out, "--watch", "--edited-only", root})
            << "'--watch' does not go with '--edited-only'";
        // clang-format on
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const Run r = pack(args);
        // Status 2 is kept for a command line that cannot be carried out; a run that starts and
        // then meets trouble ends with 1, as nothingLoaded() and problemsAreReported() check.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // The hint has to be the last line, after the message, with nothing behind it.
        QVERIFY2(r.err.endsWith("\nTry 'mothquill help pack'.\n"), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY(QDir(m_out).isEmpty());
    }

    void packsTheSampleDump()
    {
        const Run r = pack(QStringList{"--out", m_out} + m_roots);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QStringList expected;
        for (const SampleDumpAtlas &a : std::as_const(m_stats.atlases))
            expected << QStringLiteral("%1.png %2x%3").arg(a.category).arg(a.width).arg(a.height);
        QCOMPARE(lines(r.out), expected);
        for (const SampleDumpAtlas &a : std::as_const(m_stats.atlases)) {
            const mq::Image img = testsupport::readImage(m_out + "/" + a.category + ".png");
            QCOMPARE(img.width, a.width);
            QCOMPARE(img.height, a.height);
            QCOMPARE(img.channels, 4);
        }

        // One upright and one flipped sprite hold their files' pixels in place.
        bool seen[2] = {false, false};
        // Walks the table until one sprite of each orientation has been compared. The flag itself
        // is the index into seen: 0 for upright, 1 for flipped.
        for (int i = 0; i < spriteHandler::rowCount() && !(seen[0] && seen[1]); ++i) {
            const bool flipped = spriteHandler::spriteFlipped[i];
            // Sprites under two pixels either way are passed over, as they show little about
            // placement: a 1x1 block looks the same reflected.
            if (seen[flipped] || spriteHandler::spriteW[i] < 2 || spriteHandler::spriteH[i] < 2)
                continue;
            seen[flipped] = true;
            const mq::Image file = testsupport::readImage(spriteHandler::fullPath(spriteHandler::spritePath[i]));
            const int w = spriteHandler::spriteW[i], h = spriteHandler::spriteH[i];
            // The region's y counts from the bottom of the file, while image rows count from the
            // top. With a file 10 rows high, y 2 and h 3, the cut starts at row 10 - 2 - 3 = 5 and
            // takes rows 5 to 7, leaving two below.
            mq::Image block = mq::toRgba(
                mq::cut(file, spriteHandler::spriteXR[i], file.height - spriteHandler::spriteYR[i] - h, w, h));
            // The reflection swaps width and height, so from here on the block's own size counts,
            // not w and h.
            if (flipped)
                block = mq::reflectAntiDiagonal(block);
            const mq::Image atlas = testsupport::readImage(m_out + "/" + spriteHandler::spriteCollection[i] + ".png");
            const int x0 = spriteHandler::spriteX[i];
            // The same turn from bottom to top as in the file, with the block's height after
            // reflection. In an atlas 64 high, a block of 8 rows at y 10 starts at row 64 - 10 - 8
            // = 46.
            const int y0 = atlas.height - spriteHandler::spriteY[i] - block.height;
            int compared = 0;
            // This r is a row of the block and hides the Run of the same name.
            for (int r = 0; r < block.height; ++r)
                for (int c = 0; c < block.width; ++c) {
                    // Parts of a sprite that reach over the atlas edge have no pixel to compare
                    // with.
                    if (x0 + c < 0 || y0 + r < 0 || x0 + c >= atlas.width || y0 + r >= atlas.height)
                        continue;
                    QVERIFY2(
                        !std::memcmp(atlas.pixel(x0 + c, y0 + r), block.pixel(c, r), 4),
                        qPrintable(QStringLiteral("%1, pixel %2,%3").arg(spriteHandler::spritePath[i]).arg(c).arg(r)));
                    ++compared;
                }
            // Without this, a sprite lying wholly outside the atlas would pass with nothing
            // compared.
            QVERIFY(compared > 0);
        }
        QVERIFY(seen[0] && seen[1]);
    }

    // A second pack into the same folder leaves every atlas as it is;
    // --full writes them all again; a damaged manifest is said once.
    void unchangedAtlasesAreLeftAlone()
    {
        // Both lists name the atlases in the same order; only the ending differs, so one list or
        // the other matches the whole of stdout.
        QStringList written, unchanged;
        for (const SampleDumpAtlas &a : std::as_const(m_stats.atlases)) {
            written << QStringLiteral("%1.png %2x%3").arg(a.category).arg(a.width).arg(a.height);
            unchanged << a.category + ".png unchanged";
        }
        QCOMPARE(lines(pack(QStringList{"--out", m_out} + m_roots).out), written);
        const QString firstAtlas = m_out + "/" + m_stats.atlases[0].category + ".png";
        // The raw bytes tell whether the file was touched; the decoded pixels serve the last
        // check, where the bytes are meant to differ.
        const QByteArray before = testsupport::readBytes(firstAtlas);
        const mq::Image fastPixels = testsupport::readImage(firstAtlas);
        const Run second = pack(QStringList{"--out", m_out} + m_roots);
        QCOMPARE(second.code, 0);
        QVERIFY2(second.err.isEmpty(), qPrintable(second.err));
        QCOMPARE(lines(second.out), unchanged);
        QCOMPARE(testsupport::readBytes(firstAtlas), before);

        const Run full = pack(QStringList{"--full", "--out", m_out} + m_roots);
        QCOMPARE(full.code, 0);
        QCOMPARE(lines(full.out), written);

        // The atlases on disk are still good here and only the manifest is spoilt. That all of
        // them are written again shows that the files alone do not make an atlas count as
        // unchanged.
        testsupport::writeText(m_out + "/.mothquill-pack.json", "not a manifest");
        const Run damaged = pack(QStringList{"--out", m_out} + m_roots);
        QCOMPARE(damaged.code, 0);
        QCOMPARE(lines(damaged.out), written);
        // One line for the whole run, not one for each atlas.
        QCOMPARE(lines(damaged.err).size(), 1);
        QVERIFY2(damaged.err.contains(".mothquill-pack.json is not valid JSON")
                     && damaged.err.contains("packing every atlas."),
                 qPrintable(damaged.err));

        // The smallest setting repacks all, and decodes to the same pixels.
        const Run smallest = pack(QStringList{"--smallest", "--out", m_out} + m_roots);
        QCOMPARE(smallest.code, 0);
        QCOMPARE(lines(smallest.out), written);
        // Different bytes with equal pixels: the file was encoded anew, and nothing was lost by
        // it.
        QVERIFY(testsupport::readBytes(firstAtlas) != before);
        QVERIFY(testsupport::readImage(firstAtlas).data == fastPixels.data);
    }

    void disableSkipsCategories()
    {
        const QString skipped = m_stats.atlases[0].category;
        // The last argument makes the run believe stderr is a terminal, which the progress check
        // below needs.
        const Run r = pack(QStringList{"--disable", skipped, "--out", m_out} + m_roots, true);
        QCOMPARE(r.code, 0);
        QCOMPARE(lines(r.out).size(), m_stats.atlases.size() - 1);
        QVERIFY(!QFile::exists(m_out + "/" + skipped + ".png"));
        QVERIFY(QFile::exists(m_out + "/" + m_stats.atlases[1].category + ".png"));
        // On a terminal, a progress line that is cleared again.
        MQ_VERIFY_CONTAINS(r.err, "packing 1/");
        // The carriage return goes back to the first column and the escape sequence clears to the
        // end of the line, so no remnant of the progress line stays behind.
        QVERIFY(r.err.endsWith("\r\x1b[K"));
    }

    void stopsWhenAnAtlasCannotBeWritten()
    {
        const QString blocked = m_stats.atlases[1].category;
        // A folder under the atlas's own name keeps a file from being made there, even for root,
        // whom a read-only folder would not stop. The second atlas is blocked so that the first
        // shows what is kept and the third that the run stopped.
        QVERIFY(QDir().mkpath(m_out + "/" + blocked + ".png"));
        const Run r = pack(QStringList{"--out", m_out} + m_roots);
        QCOMPARE(r.code, 1);
        QCOMPARE(lines(r.out), QStringList({QStringLiteral("%1.png %2x%3")
                                                .arg(m_stats.atlases[0].category)
                                                .arg(m_stats.atlases[0].width)
                                                .arg(m_stats.atlases[0].height)}));
        QVERIFY2(r.err.contains(blocked + ".png: cannot be written"), qPrintable(r.err));
        // The dump is only checked for two atlases, so a third is looked at just when there is
        // one.
        if (m_stats.atlases.size() > 2)
            QVERIFY(!QFile::exists(m_out + "/" + m_stats.atlases[2].category + ".png"));
    }

    void nothingLoaded()
    {
        // The folder exists but holds no metadata. The command line is well formed, so this is
        // status 1 and not 2.
        QVERIFY(QDir().mkpath(m_tmp.path() + "/empty/Root"));
        const Run r = pack({"--out", m_out, m_tmp.path() + "/empty/Root"});
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains("not a root folder: " + m_tmp.path() + "/empty/Root (no 0.Atlases/SpriteInfo.json)"),
                 qPrintable(r.err));
    }

    // Problems are printed and make the exit status 1, but every atlas that
    // can be made is still written.
    void problemsAreReported()
    {
        const QString base = m_tmp.path() + "/broken";
        testsupport::writeImage(base + "/Root/a/ok.png", testsupport::solid(4, 4, {1, 2, 3, 255}));
        // lost.png is listed but never written. Holed still comes out 8x4: its sprites sit at 0
        // and 4 and are 4 wide, 4 + 4 = 8, so the lost one keeps its place.
        testsupport::writeSpriteInfo(base + "/Root", {testsupport::Row{"Root/a/ok.png", "Good", 0, 0, 0, 0, 4, 4},
                                                      testsupport::Row{"Root/a/lost.png", "Holed", 0, 0, 0, 0, 4, 4},
                                                      testsupport::Row{"Root/a/ok.png", "Holed", 4, 0, 0, 0, 4, 4}});
        const Run r = pack({"--out", m_out, base + "/Root"});
        QCOMPARE(r.code, 1);
        QCOMPARE(lines(r.out), QStringList({"Good.png 4x4", "Holed.png 8x4"}));
        QVERIFY2(r.err.contains("lost.png: cannot be read"), qPrintable(r.err));
    }

    // Names that cannot be files everywhere an output folder may be copied
    // to are named, neither of two names that fold alike is written over
    // the other, and every other category still packs, here and on FAT.
    void namesThatCannotBeFilesAreRefused_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::newRow("here") << "here";
        QTest::newRow("FAT") << "FAT";
        QTest::newRow("exFAT") << "exFAT";
    }
    void namesThatCannotBeFilesAreRefused()
    {
        QFETCH(QString, fileSystem);
        // Held to the end of the test, because out names a folder inside the mounted image.
        std::unique_ptr<testsupport::FuseImage> fs;
        QString out = m_out;
        if (fileSystem != "here") {
            using Kind = testsupport::FuseImage::Kind;
            QString whyNot;
            fs = testsupport::FuseImage::mount(fileSystem == "FAT" ? Kind::Fat : Kind::ExFat, 8, &whyNot);
            // Where no image can be mounted, the row is skipped with the reason instead of
            // failing.
            if (!fs)
                QSKIP(qPrintable(whyNot));
            out = fs->path();
        }
        const QString longest = QString(246, QLatin1Char('M')); // 250 bytes with ".png"
        // With ".png" this makes 304 bytes, the number the message has to give.
        const QString tooLong = QString(300, QLatin1Char('L'));
        // clang-format off
        const QStringList refused = {"Knight Main", "knight main", "Straße", "STRASSE", "a:b", "Why?", "a<b",
                                     "CON", "com1.old", "Trail.", tooLong};
        // clang-format on
        const QString base = m_tmp.path() + "/names";
        testsupport::writeImage(base + "/Root/a/s.png", testsupport::solid(4, 4, {1, 2, 3, 255}));
        QList<testsupport::Row> rows;
        // All rows share one picture, so nothing but the names can cause a refusal. The refused
        // ones come first and in list order, which lets line k of stderr be compared with
        // refused[k] below.
        for (const QString &category : refused + QStringList{longest, "Good"})
            rows.append(testsupport::Row{"Root/a/s.png", category, 0, 0, 0, 0, 4, 4});
        testsupport::writeSpriteInfo(base + "/Root", rows);

        // --full makes the second pass write again instead of finding the atlases unchanged, now
        // with the first pass's files in the folder. The model is reset here because init() runs
        // once for the row, not for each pass.
        for (const char *pass : {"first", "again"}) {
            testsupport::resetModel();
            const Run r = pack({"--full", "--out", out, base + "/Root"});
            QCOMPARE(r.code, 1);
            QCOMPARE(lines(r.out), QStringList({longest + ".png 4x4", "Good.png 4x4"}));
            const QStringList err = lines(r.err);
            // Both names of a clashing pair get their own line, so the counts agree.
            QCOMPARE(err.size(), refused.size());
            for (qsizetype k = 0; k < refused.size(); ++k)
                QVERIFY2(err[k].startsWith(QStringLiteral("Category \"%1\": refused, ").arg(refused[k])),
                         qPrintable(QString(pass) + ": " + err[k]));
            QCOMPARE(err[0], QStringLiteral("Category \"Knight Main\": refused, \"Knight Main.png\" and \"knight "
                                            "main.png\" are one file where case is not told apart (Windows, macOS, "
                                            "FAT); neither atlas is written"));
            // Folding case turns "ß" into "ss", so both names become "strasse" although their
            // lengths differ.
            QVERIFY2(err[2].contains("\"Straße.png\" and \"STRASSE.png\" are one file"), qPrintable(err[2]));
            QVERIFY2(err[4].contains("its name holds \":\""), qPrintable(err[4]));
            // The part before the dot decides, in any case: "com1.old" is refused for its "com1".
            QVERIFY2(err[8].contains("\"com1\" is a device name on Windows"), qPrintable(err[8]));
            QVERIFY2(err[10].contains("is 304 bytes long, more than the 255"), qPrintable(err[10]));
            // entryList() sorts by name, so "Good.png" comes before the row of M's, though it was
            // packed after it.
            QCOMPARE(QDir(out).entryList({"*.png"}, QDir::Files), QStringList({"Good.png", longest + ".png"}));
        }
    }
};

// No GUI application is made, so the test needs no display. The moc output is included below
// because the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TestCliPack)
#include "tst_cli_pack.moc"
