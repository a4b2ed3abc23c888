#pragma once
// The one way this program writes a file: to a temporary file beside the
// target, every byte checked, synced, then renamed over the target. On any
// failure the temporary file is removed, the old file stays byte for byte,
// and the caller gets the system's reason ("No space left on device").
// A killed write leaves its temporary file (see tempfile.h) where the
// system keeps no unnamed ones; removeLeftoverTempFiles clears them.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace mq {

// What a link at the target's name means. Follow: the file it leads to is
// written (a sprite kept elsewhere by the user). Replace: the link itself is
// replaced by a regular file, and what it leads to is left alone (outputs,
// whose folder may hold links planted by an unpacked archive).
enum class LinkAtTarget { Follow, Replace };

bool writeFileAtomic(const QString &path, const std::uint8_t *bytes, std::size_t size, QString *error = nullptr,
                     LinkAtTarget links = LinkAtTarget::Follow);
bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error = nullptr,
                     LinkAtTarget links = LinkAtTarget::Follow);

// The regular file at source (at most maxBytes; links followed) written to
// target the same way: a copy-on-write clone where the file system has them,
// else its bytes. A link at target is replaced. cloned tells which it was.
bool copyFileAtomic(const QString &source, qint64 maxBytes, const QString &target, bool *cloned = nullptr,
                    QString *error = nullptr);

// Test seam: the next atomic write fails after this many bytes (-1 = off).
void failNextWriteAfterBytes(long long bytes);

} // namespace mq
