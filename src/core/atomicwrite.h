#pragma once
// The one way this program writes a file: to a temporary file beside the
// target, every byte checked, synced, then renamed over the target. On any
// failure the temporary file is removed, the old file stays byte for byte,
// and the caller gets the system's reason ("No space left on device").

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace mq {

bool writeFileAtomic(const QString &path, const std::uint8_t *bytes, std::size_t size, QString *error = nullptr);
bool writeFileAtomic(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Test seam: the next atomic write fails after this many bytes (-1 = off).
void failNextWriteAfterBytes(long long bytes);

} // namespace mq
