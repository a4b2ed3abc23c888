#pragma once
// Windows' own calls behind a file's stamp: NTFS and ReFS keep a change time
// (FILE_BASIC_INFO.ChangeTime) that every write sets and no program can set
// back, and a file id that, with the volume serial number, tells which file
// it is. Times are FILETIME ticks (100 ns since 1601). Empty elsewhere.

#include "inputfiles.h"

#include <QString>

namespace mq::windowsstamps {

#ifdef Q_OS_WIN
// One open of path (following links, sharing everything, reading only its
// attributes): false when it is missing or no regular file on a disk.
bool stampOf(const QString &path, FileStamp &stamp);
// Now, in FILETIME ticks.
qint64 clockNow();
inline constexpr qint64 kTicksPerSecond = 10000000;
// True when the volume holding path is NTFS or ReFS: FAT and exFAT keep no
// change time (Windows reports the modification time in its place).
bool keepsChangeTime(const QString &path);
#endif

} // namespace mq::windowsstamps
