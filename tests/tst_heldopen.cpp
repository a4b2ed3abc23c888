// A sprite or atlas another program holds open, as an image editor does:
// Windows refuses to replace it. The write tries for a short while, then
// fails that file alone with a message naming it; the old bytes stay, no
// temporary file is left, every other file is written and the backup kept.
#include "backups.h"
#include "commands.h"
#include "spritehandler.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace mq;

using namespace testsupport;

namespace {

// Text expected in the parentheses after "cannot be written"; both tests match it word for word,
// so a reworded message must be changed here too.
const QString kHeldOpen = QStringLiteral("it is open in another program; close it there and try again");

// Its callers are compiled on Windows alone, hence maybe_unused. An empty list means no temporary
// file was left in dir.
[[maybe_unused]] QStringList leftovers(const QString &dir)
{
    // entryList leaves out hidden and system files unless asked, and a name with a leading dot
    // counts as hidden on some platforms.
    return QDir(dir).entryList({".mothquill-write-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

#ifdef Q_OS_WIN
// Open for reading, sharing reading and writing but not deletion: what an
// editor's handle does to a replace.
class Holder {
public:
    // The converted path is a temporary that lives until the full expression ends, so the utf16
    // pointer stays valid for the whole CreateFileW call.
    explicit Holder(const QString &path)
        : m_handle(CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr))
    {
    }
    // The join comes first because the thread uses this object, and destroying a std::thread that
    // is still joinable ends the program.
    ~Holder()
    {
        if (m_closer.joinable())
            m_closer.join();
        close();
    }
    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    // Closes the file after ms from another thread, as the user closing it.
    void closeAfter(int ms)
    {
        // The lambda keeps a pointer to this object, so the Holder must stay where it is until the
        // join. Call it once: assigning over a joinable thread would terminate.
        m_closer = std::thread([this, ms] {
            Sleep(DWORD(ms));
            close();
        });
    }

private:
    void close()
    {
        // The exchange hands the handle to one caller only. After the thread has closed it, the
        // destructor's call gets INVALID_HANDLE_VALUE back and does nothing, so it is not closed
        // twice.
        HANDLE h = InterlockedExchangePointer(&m_handle, INVALID_HANDLE_VALUE);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    HANDLE m_handle;
    std::thread m_closer;
};
#endif

} // namespace

class TestHeldOpen : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;
    // The dump folder, the Root folder inside it and the duplicates table, all under m_tmp; the
    // first is also what spriteHandler::basepath is set to.
    QString m_base, m_root, m_table;

    QString file(const QString &name) const { return m_root + "/Anim/" + name + ".png"; }

private slots:
    void initTestCase()
    {
#ifndef Q_OS_WIN
        // A skip raised in initTestCase skips the test functions as well.
        QSKIP("only Windows refuses to replace a file another program holds open");
#endif
        m_base = m_tmp.path() + "/dump";
        m_root = m_base + "/Root";
        m_table = m_tmp.path() + "/table.json";
    }
    void init()
    {
        resetModel();
    }

    // -1: held for the whole run; otherwise closed that many ms into it.
    void syncSprite_data()
    {
        QTest::addColumn<int>("closeAfterMs");
        QTest::newRow("held throughout") << -1;
        // 400 ms lies well inside the 1500 ms of retrying that the other row demands, so the file
        // comes free while the write is still being tried.
        QTest::newRow("closed while retried") << 400;
    }

    void syncSprite()
    {
#ifdef Q_OS_WIN
        QFETCH(int, closeAfterMs);
        // Both rows reuse the same paths, and the check for exactly one backup needs the previous
        // row's backup gone.
        QDir(m_base).removeRecursively();
        QDir(backups::folder()).removeRecursively();
        // A group of three: A edited and newest, B and C vanilla.
        const mq::Image vanilla = pattern(4, 4, 1);
        QList<Row> rows;
        for (const char *name : {"A", "B", "C"}) {
            writeImage(file(name), vanilla);
            rows.append({.path = QString("Root/Anim/%1.png").arg(name), .w = 4, .h = 4});
        }
        writeSpriteInfo(m_root, rows);
        spriteHandler::basepath = m_base;
        // The key is computed from the vanilla pixels that all three files share at this point; A
        // is edited only afterwards.
        const QString key = spriteHandler::fingerprintText(spriteHandler::fingerprint(vanilla));
        writeText(m_table,
                  "{\"" + key.toUtf8() + "\": [\"Root/Anim/A.png\", \"Root/Anim/B.png\", \"Root/Anim/C.png\"]}");
        writeImage(file("A"), pattern(4, 4, 2));
        {
            QFile a(file("A"));
            QVERIFY(a.open(QIODevice::ReadWrite));
            // Files written moments apart could have nearly equal times; 60 seconds ahead makes A
            // the newest beyond doubt.
            QVERIFY(a.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        const QByteArray a0 = readBytes(file("A")), b0 = readBytes(file("B")), c0 = readBytes(file("C"));

        // Opened after the bytes are read and before the run. Reading stays shared, so B can still
        // be read and backed up while held.
        Holder holder(file("B"));
        QVERIFY(holder.isOpen());
        if (closeAfterMs >= 0)
            holder.closeAfter(closeAfterMs);
        QElapsedTimer timer;
        timer.start();
        const Run r = run(runDuplicates, {"sync", "--table", m_table, m_root});
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        // Checked for both rows: C must receive A's bytes even when B fails.
        QCOMPARE(readBytes(file("C")), a0);
        QCOMPARE(leftovers(m_root + "/Anim"), QStringList());
        const QList<backups::Entry> entries = backups::list();
        QCOMPARE(entries.size(), 1);
        // The backup mirrors the paths below the dump folder and holds the bytes from before the
        // sync, for the file that failed too.
        QCOMPARE(readBytes(entries[0].path + "/Root/Anim/B.png"), b0);
        QCOMPARE(readBytes(entries[0].path + "/Root/Anim/C.png"), c0);
        if (closeAfterMs < 0) {
            QVERIFY2(r.status != 0, qPrintable(r.err));
            QVERIFY2(r.err.contains(file("B") + ": cannot be written (" + kHeldOpen + ")"), qPrintable(r.err));
            QCOMPARE(readBytes(file("B")), b0);
            QVERIFY2(elapsed >= 1500, qPrintable(QString::number(elapsed))); // it was retried
        } else {
            QVERIFY2(r.status == 0, qPrintable(r.err));
            QCOMPARE(readBytes(file("B")), a0);
        }
#endif
    }

    void packAtlas()
    {
#ifdef Q_OS_WIN
        const QString out = m_tmp.path() + "/out";
        QDir(m_base).removeRecursively();
        QDir(out).removeRecursively();
        QVERIFY(QDir().mkpath(out));
        writeImage(m_root + "/Anim/A.png", pattern(8, 8, 3));
        writeSpriteInfo(m_root, {{.path = "Root/Anim/A.png", .w = 8, .h = 8}});
        const QString target = out + "/Atlas.png";
        // Plain text is enough here, since the old atlas is only compared byte for byte.
        writeText(target, "an atlas the editor has open");
        const QByteArray before = readBytes(target);

        spriteHandler::basepath = m_base;
        spriteHandler::loadSpriteInfo({spriteHandler::metadataPath(m_root)});
        spriteHandler::loadAnimations(QString());
        Holder holder(target);
        QVERIFY(holder.isOpen());
        // A single refused atlas makes the whole call return false; the reason for it is collected
        // in packProblems.
        QVERIFY(!spriteHandler::packSprites(out));
        const QString problems = spriteHandler::packProblems.join('\n');
        QVERIFY2(problems.contains("Atlas.png: cannot be written (" + kHeldOpen + ")"), qPrintable(problems));
        QCOMPARE(readBytes(target), before);
        QCOMPARE(leftovers(out), QStringList());
#endif
    }
};

QTEST_GUILESS_MAIN(TestHeldOpen)
#include "tst_heldopen.moc"
