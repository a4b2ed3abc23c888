// Checked, synced, atomic file writes.
#include "atomicwrite.h"

#include "fileclone.h"
#include "inputfiles.h"
#include "tempfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace mq {
namespace {

// Atomic because files may be written from worker threads.
std::atomic<long long> g_failAfter{-1};

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Why an existing file may not be written: opening it for appending, never
// creating it, changes no byte and gets the system's own reason
// ("Read-only file system", "Permission denied").
QString openFailure(const QString &path, const QString &qtText)
{
    QFile existing(path);
    if (existing.exists() && !existing.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        return existing.errorString();
    return qtText;
}

} // namespace

void failNextWriteAfterBytes(long long bytes)
{
    g_failAfter = bytes;
}

bool writeFileAtomic(const QString &path, const std::uint8_t *bytes, std::size_t size, QString *error,
                     LinkAtTarget links)
{
    // The file that gets the new bytes: with Follow, where the links lead.
    QString target = path;
    QFileInfo info(target);
    if (links == LinkAtTarget::Follow) {
        for (int hops = 0; hops < 64 && info.isSymLink(); ++hops) {
            target = info.symLinkTarget();
            info.setFile(target);
        }
    }
    const bool isLink = info.isSymLink();
    if (!isLink && info.isDir())
        return fail(error, QString::fromStdString(std::generic_category().message(EISDIR)));
    // An existing file we may not write is refused, as a save in place would be.
    if (!isLink && info.exists() && !info.isWritable())
        return fail(error, openFailure(target, QStringLiteral("Permission denied")));

    TempFile temp;
    QString why;
    if (!temp.create(info.absolutePath(), &why))
        return fail(error, why);
    qint64 allowed = qint64(size);
    const long long failAfter = g_failAfter.exchange(-1);
    if (failAfter >= 0 && failAfter < allowed)
        allowed = failAfter;

    // The system may take fewer bytes than asked; go on until all are in or it
    // refuses. Every call goes straight to the system, so a refusal (a full
    // disk, a file size limit) comes back from that very call.
    constexpr qint64 kChunk = qint64(1) << 20;
    const char *p = reinterpret_cast<const char *>(bytes);
    qint64 done = 0;
    while (done < qint64(size)) {
        if (done >= allowed)
            return fail(error, QStringLiteral("write interrupted"));
        const long long n = temp.write(p + done, std::min(kChunk, allowed - done), &why);
        if (n < 0)
            return fail(error, why);
        if (n == 0)
            return fail(error, QStringLiteral("write failed"));
        done += n;
    }
    // Synced to the disk before it takes the name; the temporary file goes
    // when any of that fails.
    if (!temp.replace(info.absoluteFilePath(), isLink ? QString() : info.absoluteFilePath(), &why))
        return fail(error, why);
    return true;
}

bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error, LinkAtTarget links)
{
    return writeFileAtomic(path, reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()),
                           error, links);
}

bool copyFileAtomic(const QString &source, qint64 maxBytes, const QString &target, bool *cloned, QString *error)
{
    if (cloned)
        *cloned = false;
    const QFileInfo info(target);
    if (!info.isSymLink() && info.isDir())
        return fail(error, QString::fromStdString(std::generic_category().message(EISDIR)));
    // The seam fails the byte copy, so a clone must not slip past it.
    if (g_failAfter < 0) {
        TempFile temp;
        QString why;
        if (!temp.create(info.absolutePath(), &why))
            return fail(error, why);
        if (cloneFileInto(temp.handle(), source, maxBytes)) {
            if (!temp.replace(info.absoluteFilePath(), QString(), &why))
                return fail(error, why);
            if (cloned)
                *cloned = true;
            return true;
        }
    }
    QByteArray bytes;
    QString fault;
    if (!readRegularFile(source, maxBytes, bytes, &fault))
        return fail(error, QStringLiteral("%1 %2").arg(QDir::toNativeSeparators(source), fault));
    return writeFileAtomic(target, bytes, error, LinkAtTarget::Replace);
}

} // namespace mq
