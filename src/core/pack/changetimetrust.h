#pragma once
// Whether a file's stamp can vouch for its bytes. That rests on the change
// time: every write sets it and no program can set it back, so a rewrite
// that keeps the size and modification time still shows. Not every file
// system keeps one: FAT and exFAT report the modification time in its place
// (touch -r, cp -p and rsync -t set that back), and FUSE and network file
// systems report whatever their driver or server says. So only the file
// systems known to keep a true change time are trusted; on Linux ext2/3/4,
// XFS, Btrfs, F2FS, bcachefs, ZFS, tmpfs, ramfs and overlayfs; on Windows
// NTFS and ReFS (FAT and exFAT keep none there either). Files on any other
// are read on every pack.

#include "inputfiles.h"

#include <QString>

#include <mutex>
#include <utility>
#include <vector>

namespace mq {

// What the system says of the file system holding path: true only for one
// known to keep a change time that every write sets.
bool fileSystemKeepsChangeTime(const QString &path);

class ChangeTimeTrust {
public:
    // True when stamp, just taken of path, can vouch for the file's bytes.
    // The file system is asked once per device: make one for each pack, as a
    // device number can come back as another file system (a stick swapped
    // for another) once its own is unmounted. Safe on several threads.
    bool trusts(const QString &path, const FileStamp &stamp);

private:
    std::mutex m_lock;
    std::vector<std::pair<quint64, bool>> m_devices;
};

} // namespace mq
