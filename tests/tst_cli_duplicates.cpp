// `mothquill duplicates` end to end on the small sample dump: build a table
// from the untouched dump, check it, edit one copy, sync, check again.
#include "backups.h"
#include "commands.h"
#include "sampledump.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace mq;

using namespace testsupport;

namespace {

// Binds runDuplicates, so tests pass only the words that follow `duplicates`; the Run that comes
// back holds the exit status and the text of both streams.
Run duplicates(const QStringList &args)
{
    return run(runDuplicates, args);
}

// Inverts the red of member's region and makes it the newest file.
void repaint(const QStringList &roots, const QString &member)
{
    // CommandIo needs two streams. Both write into one string that is never read, which keeps the
    // messages of this load out of the output a test checks.
    QString sink;
    QTextStream quiet(&sink);
    CommandIo io{quiet, quiet};
    QVERIFY(loadRoots(roots, io));
    // The row, region and path lookups below read shared spriteHandler state, so the roots have to
    // be loaded before them.
    spriteHandler::loadAnimations(QString());
    const int row = spriteHandler::firstRowOf(member);
    QVERIFY(row >= 0);
    const QString file = spriteHandler::fullPath(member);
    mq::Image img = readImage(file);
    // spriteYR counts up from the bottom edge while image rows count down from the top. In a file
    // 10 high, a region 8 high at spriteYR 1 starts at row 10 - 1 - 8 = 1.
    const int top = img.height - spriteHandler::spriteYR[row] - spriteHandler::spriteH[row];
    // Both ends are clamped to the file: with height 4, spriteYR 2 and spriteH 4, top is -2 and
    // only rows 0 and 1 are touched. XOR with 0xff changes every red value, as no byte equals its
    // own inverse, and a second repaint of the same member would bring the old pixels back.
    for (int y = std::max(top, 0); y < std::min(top + spriteHandler::spriteH[row], img.height); ++y)
        for (int x = spriteHandler::spriteXR[row];
             x < std::min(spriteHandler::spriteXR[row] + spriteHandler::spriteW[row], img.width); ++x)
            img.row(y)[x * img.channels] ^= 0xff;
    writeImage(file, img);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // The minute ahead rules out a tie with copies written in the same moment. It has to come
    // after writeImage, because writing the file sets a new modification time.
    QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
}

} // namespace

// Qt Test runs the slots in the order they are declared. The dump written in initTestCase is
// shared by the tests that use m_roots, and buildCheckSync edits it, so later tests must not
// expect untouched files there. The tests that need particular files make their own temporary
// folder.
class TestCliDuplicates : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    QString m_dump;
    // Full paths, ready to pass as command arguments; the names in m_stats.roots are relative to
    // m_dump.
    QStringList m_roots;
    // What the generator says it wrote. The expected groups and the sprite count come from here,
    // not from the commands under test.
    SampleDumpStats m_stats;

private slots:
    void initTestCase()
    {
        m_dump = m_tmp.path() + "/dump";
        QString error;
        QVERIFY2(writeSampleDump(m_dump, 7, DumpSize::Small, &m_stats, &error), qPrintable(error));
        for (const QString &root : std::as_const(m_stats.roots))
            m_roots << m_dump + "/" + root;
        // buildCheckSync takes the first planted group without checking, so an empty list has to
        // stop the run here.
        QVERIFY(!m_stats.duplicateGroups.isEmpty());
    }
    // Qt Test calls this before each test and each data row, so one row does not start with the
    // model another row loaded from a different dump.
    void init() { resetModel(); }

    // Each step works on the files the step before it left behind, so the steps cannot be
    // reordered or run alone.
    void buildCheckSync()
    {
        const QString table = m_tmp.path() + "/table.json";
        Run r = duplicates(QStringList{"build"} + m_roots + QStringList{"--out", table});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // Compared byte for byte with the next run, which requires two builds of the same files to
        // give the same text and stdout to carry nothing but the table.
        const QByteArray json = readBytes(table);
        // The same table on stdout with --out -.
        r = duplicates(QStringList{"build", "-o", "-"} + m_roots);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.toUtf8(), json);

        // Every planted group of identical sprites lies whole in one built group.
        const QJsonObject groups = QJsonDocument::fromJson(json).object();
        // Unparsable JSON also ends up as an empty object, and the loop over the groups would then
        // pass without checking anything.
        QVERIFY(!groups.isEmpty());
        // The table turned round, from member path to group key. Filling it also shows that no
        // path belongs to two groups.
        QHash<QString, QString> keyOf;
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            QVERIFY(it.value().toArray().size() >= 2);
            for (const QJsonValue &member : it.value().toArray()) {
                QVERIFY2(!keyOf.contains(member.toString()), "a path in two built groups");
                keyOf.insert(member.toString(), it.key());
            }
        }
        // Only the keys are compared, so a built group may hold more members than were planted.
        for (const QStringList &planted : std::as_const(m_stats.duplicateGroups))
            for (const QString &member : planted)
                QCOMPARE(keyOf.value(member), keyOf.value(planted.first()));

        // Untouched: every group is all vanilla, counted but not listed.
        r = duplicates(QStringList{"check", "--table", table} + m_roots);
        QCOMPARE(r.status, 0);
        // One arg() call replaces both %1 markers, so 5 groups give "5 groups: 5 untouched, ...".
        // Comparing the whole output also proves that no group was listed.
        QCOMPARE(r.out, QString("%1 groups: %1 untouched, 0 in step, 0 out of step\n").arg(groups.size()));

        // Edit one copy of a planted group and make it the newest file.
        const QStringList planted = m_stats.duplicateGroups.first();
        // The key is looked up through the first member and the edit goes to the last; the loop
        // above has shown that both have the same key.
        const QString key = keyOf.value(planted.first());
        const QString edited = planted.last();
        repaint(m_roots, edited);
        const QString file = spriteHandler::fullPath(edited);
        // The newest copy is the source of the sync, so its own file must come through with the
        // same bytes.
        const QByteArray editedBytes = readBytes(file);

        r = duplicates(QStringList{"sync", "--table", table} + m_roots);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // Only one group was edited, so a second such line would mean that sync had touched an
        // untouched group.
        QCOMPARE(r.out.count("\tcopied from "), 1);
        QVERIFY2(r.out.contains(key + "\tcopied from " + edited + "\n"), qPrintable(r.out));
        QCOMPARE(readBytes(file), editedBytes);

        // That group is now in step; every copy shows the edit, so the
        // review order is group order again.
        r = duplicates(QStringList{"check", "--table", table} + m_roots);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out.count("\tin step\n"), 1);
        QVERIFY2(r.out.contains(key + "\tin step\n\t" + groups.value(key).toArray().first().toString() + "\n"),
                 qPrintable(r.out));

        // Only the groups of one animation.
        const QString animation = spriteHandler::animationName(edited);
        r = duplicates(QStringList{"check", "--table", table, "--animation", animation} + m_roots);
        // Looks for the one line instead of comparing the whole output, since the same animation
        // may hold other groups too.
        MQ_VERIFY_CONTAINS(r.out, key + "\tin step\n");
        QCOMPARE(r.status, 0);

        // A second sync finds that group in step: it rewrites nothing, makes
        // no backup folder and says so, never "copied".
        const QStringList backupsBefore = QDir(backups::folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The first sync must have left something here; two empty listings would be equal at the
        // end and prove nothing.
        QVERIFY(!backupsBefore.isEmpty());
        // A rewrite with identical bytes would not show in the content, but it would change the
        // modification time.
        QHash<QString, QDateTime> times;
        for (const QString &member : planted)
            times.insert(member, QFileInfo(spriteHandler::fullPath(member)).lastModified());
        r = duplicates(QStringList{"sync", "--table", table} + m_roots);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(r.out.count("\tcopied from "), 0);
        QVERIFY2(r.out.contains(key + "\tin step\n"), qPrintable(r.out));
        QCOMPARE(r.out.count("\tin step\n"), 1);
        // The noun follows the count, so a single group reads "1 group, 0 copied, 1 in step".
        QVERIFY2(r.out.endsWith(QString("%1 %2, 0 copied, 1 in step\n")
                                    .arg(groups.size())
                                    .arg(groups.size() == 1 ? "group" : "groups")),
                 qPrintable(r.out));
        // Both streams are joined so that the word is caught on either one.
        MQ_VERIFY_NOT_CONTAINS(r.out + r.err, "rewritten");
        QCOMPARE(readBytes(file), editedBytes);
        for (const QString &member : planted)
            QCOMPARE(QFileInfo(spriteHandler::fullPath(member)).lastModified(), times.value(member));
        QCOMPARE(QDir(backups::folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), backupsBefore);
    }

    // The three states on a fresh dump: untouched, partly synced (one group
    // synced, another repainted after), fully synced; and one group alone.
    void states_data()
    {
        // The numbers in both lists are indexes into stats.duplicateGroups, and no row goes beyond
        // 1.
        QTest::addColumn<QList<int>>("synced");   // planted groups repainted, then synced
        QTest::addColumn<QList<int>>("unsynced"); // planted groups repainted after the sync
        QTest::addColumn<bool>("all");
        QTest::addColumn<bool>("firstOnly"); // a table of the first planted group alone
        // 3 as soon as one group is out of step, otherwise 0; untouched and in step both count as
        // success.
        QTest::addColumn<int>("status");
        QTest::newRow("untouched") << QList<int>{} << QList<int>{} << false << false << 0;
        QTest::newRow("untouched, --all") << QList<int>{} << QList<int>{} << true << false << 0;
        QTest::newRow("partly synced") << QList<int>{0} << QList<int>{1} << false << false << 3;
        QTest::newRow("partly synced, --all") << QList<int>{0} << QList<int>{1} << true << false << 3;
        QTest::newRow("fully synced") << QList<int>{0, 1} << QList<int>{} << false << false << 0;
        // The table is cut to group 0 and that group is repainted, so the summary must use the
        // singular: "1 group: 0 untouched, 0 in step, 1 out of step".
        QTest::newRow("one group, out of step") << QList<int>{} << QList<int>{0} << false << true << 3;
        QTest::newRow("one group, untouched") << QList<int>{} << QList<int>{} << true << true << 0;
    }
    void states()
    {
        QFETCH(QList<int>, synced);
        QFETCH(QList<int>, unsynced);
        QFETCH(bool, all);
        QFETCH(bool, firstOnly);
        QFETCH(int, status);

        // A fresh dump for each row, because the rows repaint files and sync rewrites them.
        QTemporaryDir tmp;
        const QString dump = tmp.path() + "/dump";
        SampleDumpStats stats;
        QString error;
        QVERIFY2(writeSampleDump(dump, 7, DumpSize::Small, &stats, &error), qPrintable(error));
        // The rows use planted groups 0 and 1.
        QVERIFY(stats.duplicateGroups.size() >= 2);
        QStringList roots;
        for (const QString &root : std::as_const(stats.roots))
            roots << dump + "/" + root;
        const QString table = tmp.path() + "/table.json";
        Run r = duplicates(QStringList{"build"} + roots + QStringList{"--out", table});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QJsonObject groups = QJsonDocument::fromJson(readBytes(table)).object();
        // Captures groups by reference, so once the table is cut down it searches the smaller set.
        // A planted group that is not in the table gives an empty string.
        auto keyOf = [&](int planted) {
            const QString member = stats.duplicateGroups[planted].first();
            for (auto it = groups.begin(); it != groups.end(); ++it)
                if (it.value().toArray().contains(member))
                    return it.key();
            return QString();
        };
        // If both planted groups fell into one built group, repainting them separately would not
        // give the separate states that are counted below.
        QVERIFY(!keyOf(0).isEmpty() && keyOf(0) != keyOf(1));
        if (firstOnly) {
            // The file is replaced before any command reads it, and groups is replaced with it so
            // that the expected counts match the table.
            groups = QJsonObject{{keyOf(0), groups.value(keyOf(0))}};
            writeText(table, QJsonDocument(groups).toJson());
        }

        // Only the last copy of each group changes here; the sync that follows has to carry the
        // edit to the others.
        for (int g : synced)
            repaint(roots, stats.duplicateGroups[g].last());
        if (!synced.isEmpty()) {
            r = duplicates(QStringList{"sync", "--table", table} + roots);
            QVERIFY2(r.status == 0, qPrintable(r.err));
        }
        // Has to come after the sync: the other copies keep the old pixels, which is what puts
        // these groups out of step.
        for (int g : unsynced)
            repaint(roots, stats.duplicateGroups[g].last());

        r = duplicates(QStringList{"check", "--table", table} + roots + (all ? QStringList{"--all"} : QStringList{}));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        QCOMPARE(r.status, status);
        for (int g : synced)
            QVERIFY2(r.out.contains(keyOf(g) + "\tin step\n"), qPrintable(r.out));
        for (int g : unsynced)
            QVERIFY2(r.out.contains(keyOf(g) + "\tout of step\n"), qPrintable(r.out));
        const int n = int(groups.size());
        const int inStep = int(synced.size()), outOfStep = int(unsynced.size());
        // What remains after the edited groups. With 5 groups, "partly synced" leaves 5 - 1 - 1 =
        // 3 untouched.
        const int untouched = n - inStep - outOfStep;
        QCOMPARE(r.out.count("\tin step\n"), inStep);
        QCOMPARE(r.out.count("\tout of step\n"), outOfStep);
        // Untouched groups are counted, and listed only with --all.
        QCOMPARE(r.out.count("\tuntouched\n"), all ? untouched : 0);
        const QString summary = QString("%1: %2 untouched, %3 in step, %4 out of step\n")
                                    .arg(n == 1 ? QString("1 group") : QString("%1 groups").arg(n))
                                    .arg(untouched)
                                    .arg(inStep)
                                    .arg(outOfStep);
        // Prints only the tail on failure, since the list under --all can be long and the summary
        // stands at the end.
        QVERIFY2(r.out.endsWith(summary), qPrintable(r.out.right(200)));
        // MultilineOption lets ^ match at the start of each line, so this counts summary lines
        // over the whole output and wants exactly one, singular or plural.
        QCOMPARE(r.out.count(QRegularExpression("^[0-9]+ groups?:", QRegularExpression::MultilineOption)), 1);
    }

    // One copy saved in another layout than the others: check and sync
    // agree on the group, and say the layouts differ. Three 4x4 sprites, each
    // its whole file.
    void otherLayouts_data()
    {
        // The channel count is the layout: 1 is grey, 2 grey with alpha, 3 RGB and 4 RGBA.
        QTest::addColumn<int>("channels");     // of the untouched copies
        QTest::addColumn<int>("editChannels"); // of the copy saved last
        QTest::addColumn<bool>("repainted");   // false: the same pixels, re-saved
        QTest::addColumn<QString>("state");
        QTest::newRow("RGB repaint among RGBA") << 4 << 3 << true << "in step";
        QTest::newRow("grey repaint among grey with alpha") << 2 << 1 << true << "in step";
        QTest::newRow("RGBA repaint among grey") << 1 << 4 << true << "in step";
        QTest::newRow("untouched copy re-saved as RGB") << 4 << 3 << false << "untouched";
    }
    void otherLayouts()
    {
        QFETCH(int, channels);
        QFETCH(int, editChannels);
        QFETCH(bool, repainted);
        QFETCH(QString, state);
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/Hero";
        // Opaque grey pixels: every layout here holds them exactly.
        auto image = [](int c, int seed) {
            // Pixel i gets i * 13 + seed. The largest value is 15 * 13 + 50 = 245, so nothing
            // wraps, and seeds 1 and 50 differ in all 16 pixels. All channels get the same value,
            // then alpha, where there is one, is set to 255.
            mq::Image img(4, 4, c);
            for (int i = 0; i < 16; ++i) {
                std::uint8_t *p = img.data.data() + size_t(i) * size_t(c);
                std::fill(p, p + c, std::uint8_t(i * 13 + seed));
                if (c == 2 || c == 4)
                    p[c - 1] = 255;
            }
            return img;
        };
        QList<Row> rows;
        QStringList members;
        for (int k = 0; k < 3; ++k) {
            members << QString("Hero/A%1/1.png").arg(k);
            rows.append({.path = members.last(), .w = 4, .h = 4});
            writeImage(tmp.path() + "/" + members.last(), image(channels, 1));
        }
        // A folder without this file is refused as a root, as the errors test shows.
        writeSpriteInfo(root, rows);
        const QString table = tmp.path() + "/table.json";
        // Built while the three copies are still identical in pixels and layout, so they form one
        // group.
        Run r = duplicates({"build", root, "--out", table});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QString edited = tmp.path() + "/" + members.last();
        // Seed 50 gives new pixels; seed 1 gives the old pixels again, so that only the layout of
        // the file changes.
        writeImage(edited, image(editChannels, repainted ? 50 : 1));
        QFile f(edited);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        f.close();

        const QString line = "the copies show the same pixels but are stored in different layouts (";
        // The second pass runs on what the first one left, to show that the result is stable and
        // that a copied group is then reported as in step.
        for (int pass = 0; pass < 2; ++pass) {
            r = duplicates({"sync", "--table", table, root});
            QVERIFY2(r.status == 0, qPrintable(r.err));
            // A repainted copy gives 1 copied, 0 in step on the first pass and 0 copied, 1 in step
            // on the second. A copy that was only re-saved gives 0 and 0 both times, as the group
            // still counts as untouched.
            const int copied = repainted && pass == 0 ? 1 : 0, inStep = repainted && pass == 1 ? 1 : 0;
            QVERIFY2(r.out.endsWith(QString("1 group, %1 copied, %2 in step\n").arg(copied).arg(inStep)),
                     qPrintable(r.out));
            // Sync mentions the layouts only when it finds the group already in step, not on the
            // pass that copies.
            QCOMPARE(r.err.contains(line), inStep == 1);
            r = duplicates({"check", "--all", "--table", table, root});
            QVERIFY2(r.status == 0, qPrintable(r.out + r.err));
            QVERIFY2(r.out.contains("\t" + state + "\n"), qPrintable(r.out));
            // Check reports the layouts on both passes, so they still differ after the sync:
            // copying carries over the pixels and not the layout.
            QCOMPARE(r.err.count(line), 1);
            QVERIFY2(r.err.contains("; the group counts as " + state
                                    + " and needs no copy. To make the files "
                                      "agree too, save every copy as "),
                     qPrintable(r.err));
        }
    }

    // A copy whose region reaches past its file's edge shows the zero pixel
    // there, which no sync can change: sync called such a group in step
    // while check called it out of step. Now both say out of step, and sync
    // names the file. A's 4x4 region is its whole file, right half empty; B's
    // file is only its left half.
    void regionPastTheEdge()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/Hero";
        const QString a = "Hero/A0/1.png", b = "Hero/A1/1.png";
        mq::Image left = solid(2, 4, {90, 90, 90, 255});
        // A new image is all zero, so after the paste the right half is empty, just like the part
        // of B's region that lies outside its file.
        mq::Image whole(4, 4, 4);
        mq::paste(whole, left, 0, 0);
        writeImage(tmp.path() + "/" + a, whole);
        writeImage(tmp.path() + "/" + b, left);
        writeSpriteInfo(root, {{.path = a, .w = 4, .h = 4}, {.path = b, .w = 4, .h = 4}});
        const QString table = tmp.path() + "/table.json";
        Run r = duplicates({"build", root, "--out", table});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        // The missing pixels read as zero, so A and B show the same picture and are built into one
        // group.
        QCOMPARE(QJsonDocument::fromJson(readBytes(table)).object().size(), 1);

        // The right half repainted: B has no pixels there to take it.
        mq::paste(whole, solid(2, 4, {250, 0, 0, 255}), 2, 0);
        writeImage(tmp.path() + "/" + a, whole);
        QFile f(tmp.path() + "/" + a);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        f.close();
        const QByteArray before = readBytes(tmp.path() + "/" + b);
        // The 8 pixels are columns 2 and 3 over 4 rows, the part of A that B's file of width 2 has
        // no room for.
        const QString line = tmp.path() + "/" + b
                             + ": not copied, its region reaches past the file's edge, where 8 pixels of " + a
                             + " cannot be stored; enlarge the file to hold its whole region";
        // Run twice because the first sync cannot resolve the group, so the second must fail in
        // the same way instead of calling it in step.
        for (int pass = 0; pass < 2; ++pass) {
            r = duplicates({"sync", "--table", table, root});
            QCOMPARE(r.status, 1);
            MQ_VERIFY_CONTAINS(r.err, line);
            // B is left exactly as it was; the left half is not rewritten either.
            QCOMPARE(readBytes(tmp.path() + "/" + b), before);
            r = duplicates({"check", "--all", "--table", table, root});
            QCOMPARE(r.status, 3);
            MQ_VERIFY_CONTAINS(r.out, "\tout of step\n");
        }
    }

    // Empty frames of 2 x 8 and 8 x 2 share a fingerprint. build never
    // groups them; a table that does has the odd shape left out and named
    // (exit 1), and sync never writes into it. Each is an empty region at
    // sxr 1, syr 1 of a 10x10 file that is not empty.
    void shapesLeftOut()
    {
        QTemporaryDir tmp;
        const QString root = tmp.path() + "/Hero";
        const QStringList shapes{"2x8", "8x2", "2x8"};
        QList<Row> rows;
        QStringList members;
        for (qsizetype k = 0; k < shapes.size(); ++k) {
            // Splits "2x8" at the x into width 2 and height 8.
            const int w = shapes[k].section('x', 0, 0).toInt(), h = shapes[k].section('x', 1, 1).toInt();
            mq::Image img = solid(10, 10, {30, 60, 90, 255});
            // syr 1 counts from the bottom, so the top row is 10 - 1 - h: row 1 for height 8 and
            // row 7 for height 2.
            mq::paste(img, mq::Image(w, h, 4), 1, 10 - 1 - h);
            members << QString("Hero/A%1/1.png").arg(k);
            writeImage(tmp.path() + "/" + members.last(), img);
            rows.append({.path = members.last(), .sxr = 1, .syr = 1, .w = w, .h = h});
        }
        writeSpriteInfo(root, rows);
        // Worked out from an empty image, so the expected key does not depend on the table that
        // build writes.
        const QString key = spriteHandler::fingerprintText(spriteHandler::fingerprint(mq::Image(2, 8, 4)));
        const QString leftOut = members[1] + ": left out of duplicate group " + key
                                + ", its region is 8 x 2 pixels and the group's 2 x 8; keep it in step by hand\n";

        const QString table = tmp.path() + "/table.json";
        Run r = duplicates({"build", root, "--out", table});
        QCOMPARE(r.status, 0);
        // For build, leaving a member out is only a notice and the exit status stays 0; sync and
        // check below return 1 for the same message.
        QVERIFY2(r.err.startsWith(leftOut), qPrintable(r.err));
        // The outer parentheses keep the macro from splitting the braced list at its comma.
        QCOMPARE(QJsonDocument::fromJson(readBytes(table)).object().value(key).toArray(),
                 (QJsonArray{members[0], members[2]}));

        // Written by hand with all three members, a table that build itself does not produce.
        writeText(table, "{\"" + key.toUtf8() + "\": [\"" + members.join("\", \"").toUtf8() + "\"]}");
        mq::Image painted = readImage(tmp.path() + "/" + members[0]);
        // Covers exactly the 2 x 8 region of the first member, whose top left pixel is at column
        // 1, row 1.
        mq::paste(painted, solid(2, 8, {250, 0, 0, 255}), 1, 1);
        writeImage(tmp.path() + "/" + members[0], painted);
        QFile f(tmp.path() + "/" + members[0]);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        f.close();
        const QByteArray other = readBytes(tmp.path() + "/" + members[1]);
        r = duplicates({"sync", "--table", table, root});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith(leftOut), qPrintable(r.err));
        QVERIFY2(r.out.contains(key + "\tcopied from " + members[0] + "\n"), qPrintable(r.out));
        QCOMPARE(readBytes(tmp.path() + "/" + members[1]), other);
        // Whole files can be compared because both had the same size, layout and surroundings
        // before the region was copied.
        QCOMPARE(readBytes(tmp.path() + "/" + members[2]), readBytes(tmp.path() + "/" + members[0]));
        r = duplicates({"check", "--table", table, root});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith(leftOut), qPrintable(r.err));
        // The list goes straight from the first member to the third, so the one left out is not
        // shown as part of the group.
        QVERIFY2(r.out.contains(key + "\tin step\n\t" + members[0] + "\n\t" + members[2] + "\n"), qPrintable(r.out));
    }

    void fingerprintRoots()
    {
        const Run r = run(runFingerprint, m_roots);
        QCOMPARE(r.status, 0);
        // One line per sprite. The edits made earlier in the shared dump do not matter, as they
        // change pixels and not the number of sprites.
        QCOMPARE(r.out.count('\n'), m_stats.sprites);
    }

    void errors_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("args");
        // 2 stands for a wrong command line and 1 for a well-formed command that fails when it
        // runs.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no subcommand") << QStringList{} << 2 << "no command given";
        QTest::newRow("unknown subcommand") << QStringList{"merge", "x"} << 2 << "unknown command 'merge'";
        QTest::newRow("no roots") << QStringList{"check"} << 2 << "no root folder";
        // --table belongs to check and sync; build has to reject it instead of ignoring it.
        QTest::newRow("option of another subcommand") << QStringList{"build", "--table", "t", "x"} << 2
                                                      << "unknown option '--table'";
        // --table is the last word, so nothing is left to serve as its value.
        QTest::newRow("option without value") << QStringList{"check", "x", "--table"} << 2 << "needs a value";
        QTest::newRow("root not a folder") << QStringList{"check", "/nonexistent/Root"} << 1 << "not a root folder: /nonexistent/Root (no 0.Atlases/SpriteInfo.json)";
        // clang-format on
    }
    void errors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const Run r = duplicates(args);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }

    // Without -o the user's own table is written once; after that only
    // --force replaces it, keeping the old table as a backup.
    void userTableNeedsForce()
    {
        const QString table = spriteHandler::userDuplicatesTablePath();
        // A table left by an earlier run would make the first build refuse. The result is ignored,
        // since the file may not exist.
        QFile::remove(table);
        Run r = duplicates(QStringList{"build"} + m_roots);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        const QByteArray built = readBytes(table);
        QVERIFY(!built.isEmpty());

        // Differs from anything built from the sample dump, so the later comparisons can tell
        // whether the file was replaced.
        const QByteArray handMade = R"({"1": ["a/0.png", "b/0.png"]})";
        writeText(table, handMade);
        const qsizetype backupsBefore = backups::list().size();
        r = duplicates(QStringList{"build"} + m_roots);
        QCOMPARE(r.status, 1);
        // The message shows the path in the platform's own form, with backslashes on Windows, so
        // the expected text is converted as well.
        QVERIFY2(r.err.contains(QDir::toNativeSeparators(table)) && r.err.contains("--force"), qPrintable(r.err));
        QCOMPARE(readBytes(table), handMade);
        // A refused build must not leave a backup behind either.
        QCOMPARE(backups::list().size(), backupsBefore);
        // --out names its own file: no refusal there.
        QCOMPARE(duplicates(QStringList{"build", "--out", m_tmp.path() + "/other.json"} + m_roots).status, 0);

        r = duplicates(QStringList{"build", "--force"} + m_roots);
        QVERIFY2(r.status == 0, qPrintable(r.err));
        QCOMPARE(readBytes(table), built);
        const QList<backups::Entry> kept = backups::list();
        // Exactly one new backup, and the checks below expect it at index 0.
        QCOMPARE(kept.size(), backupsBefore + 1);
        QCOMPARE(kept[0].action, QStringLiteral("duplicates build"));
        // The backup is a folder, and the table keeps its file name inside it.
        QCOMPARE(readBytes(kept[0].path + "/" + QFileInfo(table).fileName()), handMade);
        QVERIFY2(r.err.contains("the old table was kept in " + QDir::toNativeSeparators(kept[0].path)),
                 qPrintable(r.err));
        // Leaves no table behind at the user's path for later tests or the next run.
        QFile::remove(table);
    }

    void missingTable()
    {
        // A table that is named but absent is an error and does not count as an empty table.
        const Run r = duplicates(QStringList{"check", "--table", m_tmp.path() + "/none.json"} + m_roots);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("does not exist"), qPrintable(r.err));
        // build does not create missing parent folders for its output; it fails with 1.
        const Run w = duplicates(QStringList{"build", "--out", m_tmp.path() + "/no/such/dir/t.json"} + m_roots);
        QCOMPARE(w.status, 1);
    }
};

// Runs on QCoreApplication, so no display is needed. The .moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCliDuplicates)
#include "tst_cli_duplicates.moc"
