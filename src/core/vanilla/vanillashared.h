#pragma once
// What the record, the fingerprint cache and the status share: the one
// fingerprint text all three read, and the streamed read of one sprite.

#include "vanilla.h"

#include <QString>

#include <cstdint>
#include <string_view>

namespace mq {

namespace vanilla::detail {

inline QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline bool parseFingerprintText(const QString &text, std::int64_t &value)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    // Only the exact text fingerprintText writes: "+5" or "05" would never
    // compare equal as a key does, and -1 marks unreadable files.
    if (!ok || QString::number(v) != text || v == spriteHandler::kUnreadableFingerprint)
        return false;
    value = std::int64_t(v);
    return true;
}

// Streamed as `status` and `vanilla build` read: no region is ever held whole.
inline bool readFingerprint(const QString &full, const SpriteRef &s, std::int64_t &value, QString *error)
{
    return spriteHandler::fileFingerprint(full, s.xr, s.yr, s.w, s.h, value, error);
}

} // namespace vanilla::detail

} // namespace mq
