// Our temporary files: created, locked, synced and renamed with the
// system's own calls, so each failure gives the system's reason.
#include "tempfile.h"

#include "inputfiles.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mq {
namespace {

const QLatin1String kPrefix(".mothquill-write-");
const QLatin1String kSuffix(".tmp");

QString systemReason(int code)
{
    return QString::fromStdString(std::generic_category().message(code));
}

QString newName()
{
    const quint64 r = QRandomGenerator::system()->generate64() & 0xffffffffffffULL;
    return kPrefix + QStringLiteral("%1").arg(r, 12, 16, QLatin1Char('0')) + kSuffix;
}

bool isOurName(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^\\.mothquill-write-[0-9a-f]{12}\\.tmp$"));
    return re.match(name).hasMatch();
}

#ifdef Q_OS_WIN
// Whether a refused replace was another program holding the file open:
// access denied also means a read-only file or a folder, so it counts only
// when the file cannot be opened for deletion for want of sharing.
bool heldOpen(const std::filesystem::path &target, DWORD code)
{
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return true;
    HANDLE h = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}
#endif

#ifndef Q_OS_WIN
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

} // namespace

TempFile::~TempFile()
{
    discard();
}

bool TempFile::create(const QString &dir, QString *error)
{
    m_dir = dir;
#ifdef O_TMPFILE
    // Any refusal (a file system without unnamed files, an older kernel)
    // takes the named way, which says what is wrong if anything is.
    m_fd = ::open(fsPath(dir).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
        // Nobody else can reach it yet; held for the moment it has a name.
        (void)::flock(int(m_fd), LOCK_EX | LOCK_NB);
        return true;
    }
#endif
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = dir + QLatin1Char('/') + newName();
        const std::filesystem::path native = fsPath(path);
#ifdef Q_OS_WIN
        const int fd = _wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                              _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = systemReason(errno);
            return false;
        }
#else
        const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = systemReason(errno);
            return false;
        }
        // Held until the file has its final name. Another process's clean-up
        // may have taken the file between the open and the lock; then it is
        // gone (or going), and we start again with a new name.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) != 0 || ::lstat(native.c_str(), &named) != 0 || !sameFile(opened, named)) {
            ::close(fd);
            continue;
        }
#endif
        m_path = path;
        m_fd = fd;
        return true;
    }
    *error = systemReason(EEXIST);
    return false;
}

long long TempFile::write(const char *bytes, long long size, QString *error)
{
    for (;;) {
#ifdef Q_OS_WIN
        const int n = _write(int(m_fd), bytes, unsigned(std::min<long long>(size, 1 << 30)));
#else
        const ssize_t n = ::write(int(m_fd), bytes, size_t(size));
#endif
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        *error = systemReason(errno);
        return -1;
    }
}

bool TempFile::replace(const QString &target, const QString &permissionsFrom, QString *error)
{
    const std::filesystem::path to = fsPath(target);
#ifdef Q_OS_WIN
    const std::filesystem::path from = fsPath(m_path);
    Q_UNUSED(permissionsFrom);
    if (_commit(int(m_fd)) != 0) {
        *error = systemReason(errno);
        return false;
    }
    _close(int(m_fd));
    m_fd = -1;
    // A file another program holds open (an image editor) cannot be
    // replaced; it may be closed in a moment, so try for about two seconds.
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            code = ERROR_SUCCESS;
            break;
        }
        code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION)
            break;
        Sleep(50);
    }
    if (code != ERROR_SUCCESS) {
        *error = heldOpen(to, code) ? QStringLiteral("it is open in another program; close it there and try again")
                                    : QString::fromStdString(std::system_category().message(int(code)));
        return false;
    }
#else
    // The file it replaces keeps its permissions; a new one gets the
    // umask's. Some file systems (FAT) keep none, and refuse: that is fine.
    struct stat old {};
    if (!permissionsFrom.isEmpty() && ::stat(fsPath(permissionsFrom).c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(int(m_fd), old.st_mode & 07777);
    // EINVAL: a file system that has no syncing to do.
    if (::fsync(int(m_fd)) != 0 && errno != EINVAL) {
        *error = systemReason(errno);
        return false;
    }
#ifdef O_TMPFILE
    // Named only now, whole and synced, under the same lock.
    for (int attempt = 0; m_path.isEmpty() && attempt < 16; ++attempt) {
        const QString path = m_dir + QLatin1Char('/') + newName();
        const std::filesystem::path native = fsPath(path);
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        // AT_EMPTY_PATH needs a privilege most users lack; /proc may be missing.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, native.c_str(), AT_SYMLINK_FOLLOW) == 0
            || ::linkat(int(m_fd), "", AT_FDCWD, native.c_str(), AT_EMPTY_PATH) == 0) {
            m_path = path;
        } else if (errno != EEXIST) {
            *error = systemReason(errno);
            return false;
        }
    }
    if (m_path.isEmpty()) {
        *error = systemReason(EEXIST);
        return false;
    }
#endif
    const std::filesystem::path from = fsPath(m_path);
    // rename replaces a link at target itself, never what it points to.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        *error = systemReason(errno);
        return false;
    }
    ::close(int(m_fd));
    m_fd = -1;
#endif
    m_path.clear();
    return true;
}

void TempFile::discard()
{
    if (m_fd >= 0) {
#ifdef Q_OS_WIN
        _close(int(m_fd));
#else
        ::close(int(m_fd));
#endif
        m_fd = -1;
    }
    if (!m_path.isEmpty()) {
        std::error_code ec;
        std::filesystem::remove(fsPath(m_path), ec);
        m_path.clear();
    }
}

int removeLeftoverTempFiles(const QString &dir)
{
    int removed = 0;
    const QStringList names = QDir(dir).entryList({kPrefix + QLatin1Char('*') + kSuffix},
                                                  QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!isOurName(name))
            continue;
        const std::filesystem::path native = fsPath(dir + QLatin1Char('/') + name);
#ifdef Q_OS_WIN
        // A file still open in its writer cannot be removed.
        if (DeleteFileW(native.c_str()))
            ++removed;
#else
        const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened {
        }, named{};
        // Locked: its writer is still at work. Once we hold the lock, the
        // name must still be the file we locked (the writer may have renamed
        // it into place meanwhile).
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(native.c_str(), &named) == 0 && sameFile(opened, named) && ::unlink(native.c_str()) == 0)
            ++removed;
        ::close(fd);
#endif
    }
    return removed;
}

} // namespace mq
