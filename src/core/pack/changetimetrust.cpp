// Which file systems keep a change time the stamps can rest on.
#include "changetimetrust.h"

#include <QFile>

#include <algorithm>
#include <iterator>

#ifdef Q_OS_LINUX
#include <sys/vfs.h>
#endif
#ifdef Q_OS_WIN
#include "windowsstamps.h"
#endif

namespace mq {

bool fileSystemKeepsChangeTime(const QString &path)
{
#ifdef Q_OS_LINUX
    struct statfs fs;
    if (::statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return false;
    // The values of <linux/magic.h>, and ZFS's and bcachefs's own.
    static constexpr quint32 kKept[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // XFS
        0x9123683E, // Btrfs
        0xF2F52010, // F2FS
        0xCA451A4E, // bcachefs
        0x2FC12FC1, // ZFS
        0x01021994, // tmpfs
        0x858458F6, // ramfs
        0x794C7630, // overlayfs
    };
    const auto type = quint32(fs.f_type);
    return std::find(std::begin(kKept), std::end(kKept), type) != std::end(kKept);
#elif defined(Q_OS_WIN)
    return windowsstamps::keepsChangeTime(path);
#else
    Q_UNUSED(path);
    return true;
#endif
}

bool ChangeTimeTrust::trusts(const QString &path, const FileStamp &stamp)
{
    if (!stamp.valid())
        return false;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (const auto &[device, kept] : m_devices)
            if (device == stamp.device)
                return kept;
    }
    // Asked outside the lock: a slow network mount must not hold up the
    // other threads. Two asking at once get the same answer.
    const bool kept = fileSystemKeepsChangeTime(path);
    const std::lock_guard<std::mutex> hold(m_lock);
    m_devices.emplace_back(stamp.device, kept);
    return kept;
}

} // namespace mq
