#pragma once
#include <QString>

namespace mq {

// Full Unicode case folding (ICU): "STRASSE" and "straße" fold alike, which
// QString::toCaseFolded's simple folding does not give.
QString foldCase(const QString &text);

} // namespace mq
