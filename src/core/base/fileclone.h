#pragma once
// Copy-on-write clones: where the file system shares the blocks of a file
// between two names (btrfs, XFS with reflinks), a copy costs no space until
// one of them is written. The one platform call for it lives here.

#include <QString>

#include <cstdint>

namespace mq {

// Makes the open, empty file at targetFd share the blocks of the regular file
// at source, of at most maxBytes. False when the system cannot (another file
// system, another device, Windows, a source too large or no regular file):
// the caller then copies the bytes, which says what is wrong if anything is.
bool cloneFileInto(std::intptr_t targetFd, const QString &source, qint64 maxBytes);

} // namespace mq
