/*
 * Builds a FAT or exFAT image in a temporary folder, mounts it through FUSE and hands the caller
 * an object that owns the mount. Each step that fails gives its reason in whyNot and returns null,
 * and the half-made object's destructor then undoes what was already done. Outside Linux it
 * refuses at once.
 */
#include "fuseimage.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#ifdef Q_OS_LINUX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

#ifdef Q_OS_LINUX
// A mounted folder lies on another device than its parent, so the two st_dev values differ. A path
// that stat rejects, such as an empty one, counts as not mounted.
bool isMountPoint(const QString &dir)
{
    struct stat here {
    }, parent{};
    return ::stat(QFile::encodeName(dir).constData(), &here) == 0
           && ::stat(QFile::encodeName(dir + "/..").constData(), &parent) == 0 && here.st_dev != parent.st_dev;
}
#endif

} // namespace

std::unique_ptr<FuseImage> FuseImage::mount(Kind kind, int sizeMiB, QString *whyNot)
{
#ifndef Q_OS_LINUX
    Q_UNUSED(kind);
    Q_UNUSED(sizeMiB);
    *whyNot = QStringLiteral("FAT and exFAT images are mounted through Linux's FUSE only");
    return nullptr;
#else
    if (geteuid() != 0) {
        *whyNot = QStringLiteral("mounting a file system image needs root");
        return nullptr;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        *whyNot = QStringLiteral("/dev/fuse is not available");
        return nullptr;
    }
    std::unique_ptr<FuseImage> fs(new FuseImage);
    if (!fs->m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return nullptr;
    }
    const QString image = fs->m_dir.filePath("fs.img");
    fs->m_mountPoint = fs->m_dir.filePath("mnt");
    QDir().mkpath(fs->m_mountPoint);
    {
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(sizeMiB) << 20)) {
            *whyNot = QStringLiteral("cannot make the image file");
            return nullptr;
        }
    }
    QString mountPoint = fs->m_mountPoint;
    if (kind == Kind::Fat) {
        if (!runTool("mkfs.vfat", {image}, whyNot) || !runTool("fusefat", {"-o", "rw+", image, mountPoint}, whyNot))
            return nullptr;
    } else {
        // exfat-fuse wants a block device.
        QString device;
        if (!runTool("mkfs.exfat", {image}, whyNot) || !runTool("losetup", {"-f", "--show", image}, whyNot, &device))
            return nullptr;
        // Stored before the mount is tried, so that the destructor detaches the loop device even
        // when mounting fails.
        fs->m_loopDevice = device;
        if (!runTool("mount.exfat-fuse", {device, mountPoint}, whyNot))
            return nullptr;
    }
    // The mount may appear only after the tool has returned: look up to 100 times, 50 ms apart,
    // about five seconds.
    for (int i = 0; i < 100 && !isMountPoint(mountPoint); ++i)
        QThread::msleep(50);
    if (!isMountPoint(mountPoint)) {
        *whyNot = QStringLiteral("the image did not mount");
        return nullptr;
    }
    return fs;
#endif
}

// This body runs before m_dir is destroyed, so the image is unmounted before the temporary folder
// is deleted; otherwise the deletion would reach into the mounted file system.
FuseImage::~FuseImage()
{
#ifdef Q_OS_LINUX
    QString ignored;
    if (isMountPoint(m_mountPoint)) {
        ::sync();
        if (!runTool("fusermount", {"-u", m_mountPoint}, &ignored))
            runTool("umount", {"-l", m_mountPoint}, &ignored);
    }
    for (int i = 0; i < 100 && isMountPoint(m_mountPoint); ++i)
        QThread::msleep(50);
    if (!m_loopDevice.isEmpty())
        runTool("losetup", {"-d", m_loopDevice}, &ignored);
#endif
}

} // namespace testsupport
