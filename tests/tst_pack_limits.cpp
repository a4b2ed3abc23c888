// `mothquill pack` run as its own process under real limits: a pids cgroup
// that lets no more threads start, a memory cgroup far below what the pack
// takes unbounded, and address-space limits. The pack must end on its own
// with 0, or with 1 naming what it had no memory for; every atlas it wrote is
// whole and the one an unlimited pack writes, and nothing else is left.
#include "sampledump.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#endif

#include <functional>
#include <memory>

using namespace mq;

using testsupport::Row;

namespace {

#ifdef Q_OS_LINUX
// A cgroup of its own for a child process, under the test's own cgroup of
// that controller (v1) or of the unified hierarchy (v2); why says what the
// machine does not allow when there is none.
class ChildCgroup {
public:
    ChildCgroup(const QString &controller, const QString &v1File, const QString &v2File, const QByteArray &value)
    {
        QString own, file;
        const QStringList lines = QString::fromLatin1(testsupport::readBytes("/proc/self/cgroup")).split('\n');
        for (const QString &line : lines) {
            const QStringList f = line.split(':');
            if (f.size() >= 3 && f[1].split(',').contains(controller)
                && QFileInfo(QStringLiteral("/sys/fs/cgroup/%1/cgroup.procs").arg(controller)).exists()) {
                own = QStringLiteral("/sys/fs/cgroup/%1%2").arg(controller, f.mid(2).join(':'));
                file = v1File;
            }
        }
        if (own.isEmpty()) {
            for (const QString &line : lines)
                if (line.startsWith("0::"))
                    own = QStringLiteral("/sys/fs/cgroup") + line.mid(3);
            file = v2File;
            if (own.isEmpty() || !testsupport::readBytes(own + "/cgroup.controllers").contains(controller.toLatin1())) {
                m_why = QStringLiteral("no %1 cgroup controller here").arg(controller);
                return;
            }
        }
        while (own.endsWith('/'))
            own.chop(1);
        const QString dir = QStringLiteral("%1/mq-test-%2-%3").arg(own).arg(getpid()).arg(++s_made);
        if (!QDir().mkdir(dir)) {
            m_why = QStringLiteral("cannot make a %1 cgroup under %2 (not root?)").arg(controller, own);
            return;
        }
        m_dir = dir;
        QFile limit(dir + "/" + file);
        if (!limit.open(QIODevice::WriteOnly) || limit.write(value) != value.size() || !limit.flush()) {
            m_why = QStringLiteral("cannot set %1 of a cgroup of its own").arg(file);
            return;
        }
        m_procs = QFile::encodeName(dir + "/cgroup.procs");
        // A child must be able to join it, or the run would test nothing.
        const pid_t pid = fork();
        if (pid == 0)
            _exit(join() ? 0 : 1);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            m_why = QStringLiteral("a process cannot join a %1 cgroup of its own").arg(controller);
            m_procs.clear();
        }
    }
    ~ChildCgroup()
    {
        if (!m_dir.isEmpty())
            ::rmdir(QFile::encodeName(m_dir).constData());
    }
    bool usable() const { return !m_procs.isEmpty(); }
    QString why() const { return m_why; }
    QString dir() const { return m_dir; }
    // Moves the calling process in; for a child between fork and exec.
    bool join() const
    {
        const int fd = ::open(m_procs.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char text[24];
        const int n = std::snprintf(text, sizeof text, "%d\n", int(getpid()));
        const bool ok = ::write(fd, text, size_t(n)) == n;
        ::close(fd);
        return ok;
    }

private:
    static inline int s_made = 0;
    QString m_dir, m_why;
    QByteArray m_procs;
};

struct Outcome {
    bool normalExit = false;
    int code = -1;
    QString err;
};

Outcome runPack(const QStringList &args, const std::function<void()> &inChild,
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (inChild)
        p.setChildProcessModifier(inChild);
    p.start(QCoreApplication::applicationDirPath() + "/mothquill", QStringList{"pack"} + args);
    Outcome o;
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        o.err = "timed out";
        return o;
    }
    o.normalExit = p.exitStatus() == QProcess::NormalExit;
    o.code = p.exitCode();
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

QStringList pngsIn(const QString &dir)
{
    return QDir(dir).entryList({"*.png"}, QDir::Files, QDir::Name);
}
#endif

} // namespace

class TestPackLimits : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_dump, m_reference;

    QString freshOut(const QString &name)
    {
        const QString out = m_tmp.path() + "/" + name;
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        return out;
    }

private slots:
    void initTestCase()
    {
#ifndef Q_OS_LINUX
        QSKIP("cgroups and these limits are Linux's");
#else
        QVERIFY(m_tmp.isValid());
        m_dump = m_tmp.path() + "/dump";
        QString error;
        QVERIFY2(writeSampleDump(m_dump, 1, DumpSize::Standard, nullptr, &error), qPrintable(error));
        m_reference = freshOut("reference");
        const Outcome o = runPack({"-o", m_reference, m_dump}, {});
        QVERIFY2(o.normalExit && o.code == 0, qPrintable(o.err));
        QVERIFY(pngsIn(m_reference).size() >= 10);
#endif
    }

    // Threads that cannot start, memory the pack may not pass: it packs
    // within what it has, more slowly, or names what it could not pack.
    void endsWithWholeAtlases_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<int>("megabytes");
        QTest::addColumn<bool>("packsAll");
        // Two tasks: the main thread and one more (the leak checker's, at exit).
        QTest::newRow("pids cgroup of 2 tasks") << "pids" << 0 << true;
        // Unbounded, this pack takes more on several cores (on 15: 480 MB
        // Release, 720 MB with the sanitizers).
        QTest::newRow("memory cgroup of 400 MB") << "memory" << 400 << true;
        for (int mb : {200, 300, 400, 600})
            QTest::addRow("address space %d MB", mb) << "as" << mb << false;
    }
    void endsWithWholeAtlases()
    {
#ifdef Q_OS_LINUX
        QFETCH(QString, limit);
        QFETCH(int, megabytes);
        QFETCH(bool, packsAll);
        const QString out = freshOut("out");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        std::function<void()> inChild;
        std::unique_ptr<ChildCgroup> group;
        if (limit == "as") {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            QSKIP("the sanitizers reserve address space and abort on a failed allocation");
#endif
            inChild = [megabytes] {
                rlimit rl{};
                getrlimit(RLIMIT_AS, &rl);
                rl.rlim_cur = rlim_t(megabytes) << 20;
                if (setrlimit(RLIMIT_AS, &rl) != 0)
                    std::abort();
            };
        } else {
            const QByteArray value = limit == "pids" ? QByteArray("2") : QByteArray::number(qint64(megabytes) << 20);
            group = std::make_unique<ChildCgroup>(limit, limit == "pids" ? "pids.max" : "memory.limit_in_bytes",
                                                  limit == "pids" ? "pids.max" : "memory.max", value);
            if (!group->usable())
                QSKIP(qPrintable(group->why()));
            const ChildCgroup *g = group.get();
            inChild = [g] {
                if (!g->join())
                    std::abort();
            };
            // The address sanitizer's quarantine of freed blocks (256 MB) is
            // not the pack's memory.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=32");
        }
        const Outcome o = runPack({"-o", out, m_dump}, inChild, env);
        if (limit == "memory") {
            const QByteArray peak = testsupport::readBytes(group->dir() + "/memory.max_usage_in_bytes");
            if (!peak.isEmpty())
                qInfo("the cgroup's peak, page cache included: %lld MiB", peak.trimmed().toLongLong() >> 20);
        }
        QVERIFY2(o.normalExit, qPrintable("the pack did not end on its own: " + o.err));
        QVERIFY2(o.code == 0 || o.code == 1, qPrintable(QString::number(o.code) + ": " + o.err));
        if (packsAll)
            QVERIFY2(o.code == 0, qPrintable(o.err));
        const QStringList reference = pngsIn(m_reference);
        for (const QString &name : reference) {
            if (!QFileInfo::exists(out + "/" + name)) {
                QCOMPARE(o.code, 1);
                const QString category = name.chopped(4);
                QVERIFY2(o.err.contains("\"" + category + "\": not enough memory")
                             || o.err.contains("not enough memory to go on"),
                         qPrintable(name + " is missing, and not named:\n" + o.err));
                continue;
            }
            QVERIFY2(testsupport::readBytes(out + "/" + name) == testsupport::readBytes(m_reference + "/" + name),
                     qPrintable(name + " is not the atlas an unlimited pack writes"));
        }
        // Nothing torn and nothing left over: atlases and the pack's own records only.
        for (const QString &name : QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QVERIFY2(reference.contains(name) || name.startsWith(".mothquill-pack"), qPrintable(name));
#endif
    }

    // An atlas that cannot fit in the memory the pack may take, even alone
    // (a 16384 x 16384 atlas every row of which holds a sprite), is named
    // before anything is allocated for it, and the others still pack.
    void atlasBeyondTheLimitIsRefused()
    {
#ifdef Q_OS_LINUX
        const QString base = m_tmp.path() + "/tall", root = base + "/Tall";
        testsupport::writeImage(root + "/column.png", testsupport::solid(16, 16384, {200, 10, 10, 255}));
        testsupport::writeImage(root + "/dot.png", testsupport::solid(4, 4, {1, 2, 3, 255}));
        testsupport::writeSpriteInfo(root, {Row{"Tall/column.png", "Column", 16000, 0, 0, 0, 16, 16384}, Row {
                                                "Tall/dot.png",
                                                "Small",
                                                0,
                                                0,
                                                0,
                                                0,
                                                4,
                                                4
                                            }});
        ChildCgroup group("memory", "memory.limit_in_bytes", "memory.max", QByteArray::number(qint64(400) << 20));
        if (!group.usable())
            QSKIP(qPrintable(group.why()));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=32");
        const QString out = freshOut("tall-out");
        // clang-format off
        const Outcome o = runPack({"-o", out, root}, [&group] {
            if (!group.join())
                std::abort();
        }, env);
        // clang-format on
        QVERIFY2(o.normalExit, qPrintable("the pack did not end on its own: " + o.err));
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.contains("Category \"Column\": not enough memory for a 16384 x 16384 atlas (it needs about "),
                 qPrintable(o.err));
        QVERIFY2(o.err.contains("the memory limit of the cgroup leaves "), qPrintable(o.err));
        QCOMPARE(pngsIn(out), QStringList({"Small.png"}));
#endif
    }
};

QTEST_GUILESS_MAIN(TestPackLimits)
#include "tst_pack_limits.moc"
