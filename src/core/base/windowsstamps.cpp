// Stamps and file system names through Windows' file handles.
#include "windowsstamps.h"

#ifdef Q_OS_WIN
#include <QDir>

#include <windows.h>

#include <cstring>
#include <string>

namespace mq::windowsstamps {
namespace {

// A handle for reading attributes only, so a file another program holds open
// for writing is still stamped; no FILE_FLAG_BACKUP_SEMANTICS, so a folder
// does not open.
HANDLE openForAttributes(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    return ::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

struct Handle {
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
};

qint64 ticksOf(const LARGE_INTEGER &t)
{
    return qint64(t.QuadPart);
}

} // namespace

bool stampOf(const QString &path, FileStamp &stamp)
{
    const Handle file{openForAttributes(path)};
    if (file.h == INVALID_HANDLE_VALUE || ::GetFileType(file.h) != FILE_TYPE_DISK)
        return false;
    FILE_STANDARD_INFO standard;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(file.h, FileStandardInfo, &standard, sizeof standard) || standard.Directory
        || !::GetFileInformationByHandleEx(file.h, FileBasicInfo, &basic, sizeof basic))
        return false;
    // ReFS's ids take 128 bits; NTFS's fit the low 64, which are kept as
    // they are. Where FileIdInfo is missing (before Windows 8), the 64-bit
    // index of GetFileInformationByHandle.
    FILE_ID_INFO id;
    if (::GetFileInformationByHandleEx(file.h, FileIdInfo, &id, sizeof id)) {
        quint64 low = 0, high = 0;
        static_assert(sizeof id.FileId.Identifier == 16);
        memcpy(&low, id.FileId.Identifier, 8);
        memcpy(&high, id.FileId.Identifier + 8, 8);
        stamp.device = quint64(id.VolumeSerialNumber);
        stamp.file = low ^ (high * 0x9E3779B97F4A7C15ull);
    } else {
        BY_HANDLE_FILE_INFORMATION info;
        if (!::GetFileInformationByHandle(file.h, &info))
            return false;
        stamp.device = quint64(info.dwVolumeSerialNumber);
        stamp.file = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    stamp.size = qint64(standard.EndOfFile.QuadPart);
    stamp.mtime = ticksOf(basic.LastWriteTime);
    stamp.ctime = ticksOf(basic.ChangeTime);
    return stamp.size >= 0;
}

qint64 clockNow()
{
    FILETIME now;
    ::GetSystemTimePreciseAsFileTime(&now);
    return qint64((quint64(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

bool keepsChangeTime(const QString &path)
{
    const Handle file{openForAttributes(path)};
    if (file.h == INVALID_HANDLE_VALUE)
        return false;
    wchar_t name[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationByHandleW(file.h, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
        return false;
    const QString fs = QString::fromWCharArray(name);
    return fs.compare(QLatin1String("NTFS"), Qt::CaseInsensitive) == 0
           || fs.compare(QLatin1String("ReFS"), Qt::CaseInsensitive) == 0;
}

} // namespace mq::windowsstamps
#endif
