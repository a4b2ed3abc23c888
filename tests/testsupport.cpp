/*
 * Shared helpers for the tests: they run commands with captured output, write and read small dumps
 * and images, start outside tools, and put the model back to a blank state. A global object moves
 * HOME to a temporary folder before main runs. The file helpers check with QtTest macros, so a
 * failure marks the running test as failed but only leaves the helper, and the test's own code
 * goes on.
 */
#include "testsupport.h"
#include "spritehandler.h"
#include "switches.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace mq;

namespace {

// Backups and the saved state live under the home folder, the fingerprint
// cache in its .cache: no test may touch the real ones. Window tests point
// HOME elsewhere again before they start.
struct TemporaryHome {
    QTemporaryDir dir;
    TemporaryHome()
    {
        if (dir.isValid())
            qputenv("HOME", QFile::encodeName(dir.path()));
        // XDG_CACHE_HOME takes precedence over HOME for the cache folder, so leaving it set would
        // lead back to the real cache.
        qunsetenv("XDG_CACHE_HOME");
    }
};
TemporaryHome g_home;

} // namespace

namespace testsupport {

static QByteArray jsonString(const QString &s)
{
    QByteArray out = "\"";
    for (QChar c : s) {
        if (c.unicode() < 0x20) {
            out += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += '\\';
        out += QString(c).toUtf8();
    }
    return out + '"';
}

// Calls the command in this process, with both of its streams writing into the strings of the
// returned Run.
Run run(Command command, const QStringList &args)
{
    Run r;
    QTextStream os(&r.out), es(&r.err);
    CommandIo io{os, es};
    r.status = command(args, io);
    os.flush();
    es.flush();
    return r;
}

void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(text);
}

// Writes the rows as parallel arrays, where index i in every array belongs to row i: sx values 3
// and 7 give [3, 7]. The sid text goes in unquoted, so a row must hold it as a finished JSON
// value.
void writeSpriteInfo(const QString &root, const QList<Row> &rows)
{
    auto join = [&](auto field) {
        QByteArray a = "[";
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (i)
                a += ", ";
            a += field(rows[i]);
        }
        return a + "]";
    };
    auto num = [](int v) { return QByteArray::number(v); };
    QByteArray json = "{";
    json += "\"sid\": " + join([](const Row &r) { return r.sid.toUtf8(); });
    json += ", \"sx\": " + join([&](const Row &r) { return num(r.sx); });
    json += ", \"sy\": " + join([&](const Row &r) { return num(r.sy); });
    json += ", \"sxr\": " + join([&](const Row &r) { return num(r.sxr); });
    json += ", \"syr\": " + join([&](const Row &r) { return num(r.syr); });
    json += ", \"swidth\": " + join([&](const Row &r) { return num(r.w); });
    json += ", \"sheight\": " + join([&](const Row &r) { return num(r.h); });
    json += ", \"sfilpped\": " + join([](const Row &r) { return QByteArray(r.flipped ? "true" : "false"); });
    json += ", \"spath\": " + join([](const Row &r) { return jsonString(r.path); });
    json += ", \"scollectionname\": " + join([](const Row &r) { return jsonString(r.category); });
    json += "}";
    writeText(spriteHandler::metadataPath(root), json);
}

// The number of values in pixel sets the channel count, so {255, 0, 0, 128} gives a four-channel
// image.
mq::Image solid(int w, int h, std::initializer_list<int> pixel)
{
    mq::Image img(w, h, int(pixel.size()));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c = 0;
            for (int v : pixel)
                img.row(y)[x * img.channels + c++] = std::uint8_t(v);
        }
    return img;
}

// Sample k is k * 13 + seed * 71 + 5 modulo 256: seed 1 starts 76, 89, 102. Seeds that differ by a
// multiple of 256 give the same image.
mq::Image pattern(int w, int h, int seed, int channels)
{
    mq::Image img(w, h, channels);
    for (size_t k = 0; k < img.data.size(); ++k)
        img.data[k] = std::uint8_t(k * 13 + size_t(seed) * 71 + 5);
    return img;
}

void writeImage(const QString &path, const mq::Image &img)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString error;
    QVERIFY2(mq::writePng(path, img, {}, &error), qPrintable(path + ": " + error));
}

mq::Image readImage(const QString &path)
{
    mq::Image img;
    QString error;
    // QVERIFY2 expands to a plain return, which a function with a result cannot contain, hence the
    // lambda.
    [&] { QVERIFY2(mq::decodePng(path, img, &error), qPrintable(path + ": " + error)); }();
    return img;
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Changes the pixels but keeps size and channels. The new PNG is encoded beside the file and its
// bytes are then written into the existing file, which is not replaced by another. Since the
// change is an XOR, a second call with the same seed brings the old pixels back.
void repaintInPlace(const QString &path, int seed)
{
    mq::Image img = readImage(path);
    for (auto &byte : img.data)
        byte = std::uint8_t(byte ^ (0x55 + seed));
    const QString encoded = path + QStringLiteral(".tmp-encoded");
    writeImage(encoded, img);
    const QByteArray bytes = readBytes(encoded);
    QVERIFY(QFile::remove(encoded));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
}

// Searches just the four folders named here, not PATH. Success means a normal exit with status 0
// within timeoutMs; otherwise why gets the merged output and out stays untouched.
bool runTool(const QString &program, const QStringList &args, QString *why, QString *out, int timeoutMs)
{
    const QString exe = QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
    if (exe.isEmpty()) {
        *why = QStringLiteral("%1 is not installed (scripts/bootstrap installs it)").arg(program);
        return false;
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, args);
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (p.state() != QProcess::NotRunning)
            p.kill(), p.waitForFinished();
        *why = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAll()).trimmed();
    return true;
}

bool underWine()
{
#ifdef Q_OS_WIN
    // Wine's ntdll exports this function and that of Windows does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// The model lives in static members, so one test's rows, problems and callbacks would otherwise
// reach the next.
void resetModel()
{
    spriteHandler::dataArray.clear();
    spriteHandler::categories.clear();
    spriteHandler::basepath.clear();
    spriteHandler::savedOutputFolder.clear();
    spriteHandler::loadAnimations(QString());
    spriteHandler::loadProblems.clear();
    spriteHandler::duplicatesHashList.clear();
    spriteHandler::duplicatesList.clear();
    spriteHandler::duplicatesTablePath.clear();
    spriteHandler::duplicatesProblems.clear();
    spriteHandler::packProblems.clear();
    spriteHandler::atlasWritten = nullptr;
    spriteHandler::packProgress = nullptr;
    spriteHandler::packCancelRequested = nullptr;
    mq::resetSwitches();
}


#ifdef Q_OS_LINUX
double workersShare(const std::function<void()> &work)
{
    const auto cpu = [](int who) {
        rusage u{};
        getrusage(who, &u);
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    double best = 0;
    for (int attempt = 0; attempt < 5 && best < 0.1; ++attempt) {
        const double self0 = cpu(RUSAGE_SELF), thread0 = cpu(RUSAGE_THREAD);
        work();
        const double self = cpu(RUSAGE_SELF) - self0, thread = cpu(RUSAGE_THREAD) - thread0;
        if (self > 0)
            best = std::max(best, (self - thread) / self);
    }
    return best;
}
#endif
} // namespace testsupport
