#pragma once
// Counts in the user's language through a translation's numerus forms
// ("%n file(s)"), while the English texts stay as mq::counted() builds them.

#include "counted.h"

#include <QCoreApplication>

#include <climits>

namespace numerus {

// source is marked for lupdate with QT_TRANSLATE_N_NOOP(context, ...).
inline QString counted(const char *context, const char *source, qint64 n, const char *one, const char *many)
{
    if (n < 0 || n > INT_MAX)
        return mq::counted(n, one, many);
    const QString translated = QCoreApplication::translate(context, source, nullptr, int(n));
    const QString untranslated = QString::fromUtf8(source).replace(QLatin1String("%n"), QString::number(n));
    return translated == untranslated ? mq::counted(n, one, many) : translated;
}

} // namespace numerus
