#pragma once
// Guards for the files we read and write under a dump: only regular files are
// read, every read is bounded, and writes stay inside their own root folder.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <fstream>

namespace mq {

// JSON files (metadata, duplicates tables, backup manifests, saved state)
// larger than this are refused before they are read.
inline constexpr qint64 kMaxJsonBytes = qint64(256) << 20;

// True when path, after following links, is a regular file. Anything else (a
// FIFO, a device, a folder) is refused before it is opened: opening a FIFO
// waits for a writer that may never come, and a device never ends.
bool isRegularFile(const QString &path);

// A name on disk that is not valid UTF-8 (a Latin-1 "d\xe9mo" from an old USB
// stick) reaches Qt with U+FFFD in place of its bytes and cannot be opened by
// that name. When path does not exist as given, the first component holding
// U+FFFD, which is why; otherwise "".
QString undecodableName(const QString &path);
// Why path does not exist: "does not exist", or that a name in it is not
// UTF-8 and must be renamed.
QString missingReason(const QString &path);

// Reads a whole regular file of at most maxBytes. fault, on failure, reads
// after the file's name: "does not exist", "is not a regular file", "is too
// large (...)", "cannot be read (...)".
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray &out, QString *fault);

// A regular file as the file system last saw it change: its size, its
// modification time and, where the system keeps one, the time its inode
// last changed (any write sets it, and no program can set it back). Times
// are the system's own ticks, comparable only with each other and with
// fileClockNow(); a time the ticks cannot hold (on Linux, nanoseconds before
// 1678 or after 2262) reads as the latest tick, so it never settles.
struct FileStamp {
    qint64 size = -1;
    qint64 mtime = 0;
    qint64 ctime = 0; // 0 where the system keeps none
    // Which file it is, so that another one put in its place with the same
    // name, size and times is not taken for it: the device and inode on
    // Linux, the volume serial number and file id on Windows; 0 where the
    // system gives none.
    quint64 device = 0;
    quint64 file = 0;
    bool valid() const { return size >= 0; }
    bool operator==(const FileStamp &) const = default;
};
// One stat, following links: false when path is missing or no regular file.
bool stampOf(const QString &path, FileStamp &stamp);
// Now, in the ticks of FileStamp's times.
qint64 fileClockNow();
// That many seconds in those ticks.
qint64 fileClockSeconds(int seconds);
// True when stamp's times lie before `before` by more than any file system's
// timestamp step (FAT's is two seconds): a write after `before` cannot leave
// such a file with the same stamp.
bool settledBefore(const FileStamp &stamp, qint64 before);

// The quick way into a file read whole, for the tens of thousands of sprite
// files a pack or a fingerprint run reads: one stat (which also gives the
// size), one open, the reads. QFile adds two stats of the open file to every
// open. True, with the file open and size as stat gave it, only when stat
// says it is a regular file and it opens; otherwise the caller takes its
// usual way, which says what is wrong.
// stamp, when given, is the file's stamp from that stat.
bool openRegularQuickly(const QString &path, std::filebuf &file, qint64 &size, FileStamp *stamp = nullptr);

// Before a sprite file is written: basePath/relativePath, with every link
// resolved, must lie inside its own root folder (basePath joined with the
// relative path's first component, resolved too), so a link in the dump
// cannot lead a write elsewhere, while a root folder that is itself a link
// keeps working. The file need not exist yet. fault reads after the file's
// name.
bool staysInsideRoot(const QString &basePath, const QString &relativePath, QString *fault);

// A path as std::filesystem takes it, in the system's own encoding, for the
// calls whose failure must give the system's reason.
std::filesystem::path fsPath(const QString &path);

} // namespace mq
