#pragma once
// Counts in messages agree in number with their noun: "1 file", "2 files".

#include <QString>

namespace mq {

inline QString counted(qint64 n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace mq
