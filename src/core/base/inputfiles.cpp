// Regular-file checks, bounded reads and the write-inside-the-root check.
#include "inputfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <limits>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#endif
#ifdef Q_OS_WIN
#include "windowsstamps.h"
#endif

namespace mq {

bool isRegularFile(const QString &path)
{
    // QFileInfo follows links; isFile() is false for FIFOs, sockets and devices.
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString undecodableName(const QString &path)
{
    constexpr QChar kReplacement(0xFFFD);
    if (!path.contains(kReplacement) || QFileInfo::exists(path))
        return QString();
    const QStringList parts = QDir::fromNativeSeparators(path).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.contains(kReplacement))
            return part;
    return QString();
}

QString missingReason(const QString &path)
{
    const QString name = undecodableName(path);
    if (name.isEmpty())
        return QStringLiteral("does not exist");
    return QStringLiteral("cannot be opened: the name \"%1\" in its path is not UTF-8 text; rename it, for "
                          "instance with convmv")
        .arg(name);
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray &out, QString *fault)
{
    out.clear();
    const QFileInfo info(path);
    if (!info.exists()) {
        *fault = missingReason(path);
        return false;
    }
    if (!info.isFile()) {
        *fault = QStringLiteral("is not a regular file");
        return false;
    }
    if (info.size() > maxBytes) {
        *fault = QStringLiteral("is too large (%1 bytes; at most %2 are read)").arg(info.size()).arg(maxBytes);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *fault = QStringLiteral("cannot be read (%1)").arg(f.errorString());
        return false;
    }
    // Sized by what the file holds, not by the cap; it may have grown since
    // it was measured, so read on to its end, never past the cap.
    out = f.read(std::min(info.size(), maxBytes) + 1);
    while (f.error() == QFileDevice::NoError && out.size() <= maxBytes) {
        const QByteArray more = f.read(std::min<qint64>(qint64(1) << 20, maxBytes + 1 - out.size()));
        if (more.isEmpty())
            break;
        out += more;
    }
    if (f.error() != QFileDevice::NoError) {
        *fault = QStringLiteral("cannot be read (%1)").arg(f.errorString());
        out.clear();
        return false;
    }
    if (out.size() > maxBytes) {
        *fault = QStringLiteral("is too large (more than %1 bytes)").arg(maxBytes);
        out.clear();
        return false;
    }
    return true;
}

namespace {

// The real path of path, or of its nearest existing ancestor with the rest
// appended, so a file about to be created can be checked too.
QString realPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return QString();
        rest = QFileInfo(existing).fileName() + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        existing = parent;
    }
    // A dangling link has no real path: refuse rather than guess where it leads.
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    return rest.isEmpty() ? canonical : canonical + QLatin1Char('/') + rest;
}

} // namespace

bool staysInsideRoot(const QString &basePath, const QString &relativePath, QString *fault)
{
    QString rel = relativePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = rel.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? rel : rel.left(slash);
    // A sprite straight in the base folder has the base folder as its root.
    const QString root = QFileInfo(slash < 0 ? basePath : basePath + QLatin1Char('/') + first).canonicalFilePath();
    const QString file = realPath(basePath + QLatin1Char('/') + rel);
    if (root.isEmpty() || file.isEmpty()) {
        *fault = QStringLiteral("cannot be resolved to a real path inside its root folder");
        return false;
    }
    if (!file.startsWith(root + QLatin1Char('/'))) {
        *fault = QStringLiteral("leads outside its root folder (to %1)").arg(file);
        return false;
    }
    return true;
}

#ifdef Q_OS_LINUX
namespace {

// Nanoseconds in 64 signed bits reach from 1678 to 2262; a file dated outside
// them (touch -d 2300 works) takes the latest tick, which never settles.
qint64 ticksOf(const struct timespec &t)
{
    constexpr qint64 kPerSecond = 1000000000;
    constexpr qint64 kLatest = std::numeric_limits<qint64>::max();
    if (t.tv_sec >= kLatest / kPerSecond || t.tv_sec <= -(kLatest / kPerSecond))
        return kLatest;
    return qint64(t.tv_sec) * kPerSecond + t.tv_nsec;
}

} // namespace
#endif

bool stampOf(const QString &path, FileStamp &stamp)
{
    stamp = FileStamp();
#ifdef Q_OS_LINUX
    // One stat gives all three, to the nanosecond; QFileInfo's times cost a
    // time zone conversion each, and packing stamps tens of thousands.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.size = qint64(st.st_size);
    stamp.mtime = ticksOf(st.st_mtim);
    stamp.ctime = ticksOf(st.st_ctim);
    stamp.device = quint64(st.st_dev);
    stamp.file = quint64(st.st_ino);
    return true;
#elif defined(Q_OS_WIN)
    return windowsstamps::stampOf(path, stamp);
#else
    std::error_code ec;
    const std::filesystem::path p = fsPath(path);
    if (!std::filesystem::is_regular_file(p, ec) || ec)
        return false;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return false;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec)
        return false;
    stamp.size = qint64(size);
    stamp.mtime = qint64(mtime.time_since_epoch().count());
    return true;
#endif
}

qint64 fileClockNow()
{
#ifdef Q_OS_LINUX
    return qint64(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
#elif defined(Q_OS_WIN)
    return windowsstamps::clockNow();
#else
    return qint64(std::filesystem::file_time_type::clock::now().time_since_epoch().count());
#endif
}

qint64 fileClockSeconds(int seconds)
{
#ifdef Q_OS_LINUX
    return qint64(seconds) * 1000000000;
#elif defined(Q_OS_WIN)
    return qint64(seconds) * windowsstamps::kTicksPerSecond;
#else
    return qint64(
        std::chrono::duration_cast<std::filesystem::file_time_type::duration>(std::chrono::seconds(seconds)).count());
#endif
}

bool settledBefore(const FileStamp &stamp, qint64 before)
{
    const qint64 step = fileClockSeconds(3);
    return stamp.valid() && stamp.mtime < before - step && stamp.ctime < before - step;
}

bool openRegularQuickly(const QString &path, std::filebuf &file, qint64 &size, FileStamp *stamp)
{
    // Follows links: a FIFO, a device or a folder is refused before it is
    // opened (opening a FIFO waits for a writer).
#ifdef Q_OS_LINUX
    FileStamp st;
    if (!stampOf(path, st))
        return false;
    size = st.size;
#else
    // Elsewhere the stamp costs more calls than QFileInfo: only when asked for.
    FileStamp st;
    if (stamp) {
        if (!stampOf(path, st))
            return false;
        size = st.size;
    } else {
        const QFileInfo info(path);
        if (!info.isFile())
            return false;
        size = info.size();
    }
#endif
    // Unbuffered: reads go straight into the caller's buffer.
    file.pubsetbuf(nullptr, 0);
    if (!file.open(fsPath(path), std::ios::in | std::ios::binary))
        return false;
    if (stamp)
        *stamp = st;
    return true;
}

std::filesystem::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace mq
