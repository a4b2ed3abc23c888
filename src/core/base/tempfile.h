#pragma once
// The temporary file an atomic write fills before it takes the target's
// name. Its name is short and our own (".mothquill-write-<12 hex>.tmp"), so
// a target name of up to 255 bytes still leaves room for it, and so what a
// killed process left behind can be told from anyone else's file. While it
// is being written the file is locked; a file of that name nobody holds
// locked is a leftover, safe to remove (removeLeftoverTempFiles).
//
// Where Linux can make a file without a name (O_TMPFILE), it gets one only
// once it is whole and synced, so a killed write leaves nothing at all.
//
// The platform calls (open, lock, sync, rename) live here only. On Windows
// an open file cannot be removed, which keeps a live one safe; there is no
// lock of its own.

#include <QString>

#include <cstdint>

namespace mq {

class TempFile {
public:
    TempFile() = default;
    ~TempFile(); // discards the file unless it was moved into place
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // Creates and locks a new file in dir. error: the system's reason.
    bool create(const QString &dir, QString *error);
    // Writes at most size bytes; the count written, or -1 with error set.
    long long write(const char *bytes, long long size, QString *error);
    // Gives the file the permissions of the regular file at from (none when
    // from is no regular file), flushes it to the disk and renames it over
    // target; a link at target is replaced, never followed. On Windows a
    // target another program holds open is tried for about two seconds.
    bool replace(const QString &target, const QString &permissionsFrom, QString *error);
    // Closes and removes the file.
    void discard();

    const QString &path() const { return m_path; }
    // The open file's descriptor (a C runtime one on Windows), for a clone.
    std::intptr_t handle() const { return m_fd; }

private:
    QString m_path; // empty while the file has no name yet
    QString m_dir;
    std::intptr_t m_fd = -1;
};

// Removes from dir every temporary file of ours that no running process
// still writes; the count removed. Nothing else is touched.
int removeLeftoverTempFiles(const QString &dir);

} // namespace mq
