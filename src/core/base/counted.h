#pragma once
// Counts in messages agree in number with their noun: "1 file", "2 files".

#include <QString>

namespace mq {

inline QString counted(qint64 n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// The window's form: the words already translated, the number as shown
// (grouped, "5,782", where the line is read by a person).
inline QString counted(qint64 n, const QString &shown, const QString &one, const QString &many)
{
    return shown + QLatin1Char(' ') + (n == 1 ? one : many);
}

} // namespace mq
