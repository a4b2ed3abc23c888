// Checked, synced, atomic file writes.
#include "atomicwrite.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <atomic>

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

// QSaveFile refuses an existing file it may not write with a text of its own
// ("Existing file ... is not writable"), which hides why. Opening the file
// for appending, never creating it, changes no byte and gets the system's own
// reason ("Read-only file system", "Permission denied").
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

bool writeFileAtomic(const QString &path, const std::uint8_t *bytes, std::size_t size, QString *error)
{
    QSaveFile f(path);
    // Unbuffered: every write below reaches the system at once, so a refusal
    // (a full disk, a file size limit) comes back from that very call instead
    // of getting lost in a flush at commit.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, openFailure(path, f.errorString()));
    qint64 allowed = qint64(size);
    const long long failAfter = g_failAfter.exchange(-1);
    if (failAfter >= 0 && failAfter < allowed)
        allowed = failAfter;

    // The system may take fewer bytes than asked; go on until all are in or it
    // refuses.
    constexpr qint64 kChunk = qint64(1) << 20;
    const char *p = reinterpret_cast<const char *>(bytes);
    qint64 done = 0;
    while (done < qint64(size)) {
        if (done >= allowed) {
            f.cancelWriting();
            return fail(error, QStringLiteral("write interrupted"));
        }
        const qint64 n = f.write(p + done, std::min(kChunk, allowed - done));
        if (n <= 0 || f.error() != QFileDevice::NoError) {
            const QString why = f.errorString();
            f.cancelWriting();
            return fail(error, why.isEmpty() ? QStringLiteral("write failed") : why);
        }
        done += n;
    }
    // commit flushes, syncs the data to the disk and renames; it removes the
    // temporary file itself when any of that fails.
    if (!f.commit())
        return fail(error, f.errorString());
    return true;
}

bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error)
{
    return writeFileAtomic(path, reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()),
                           error);
}

} // namespace mq
