#pragma once
// Writing JSON text by hand, where key order and layout are ours to keep.

#include <QByteArray>
#include <QString>

namespace mq {

// A JSON string literal in UTF-8, with quotes: quotes, backslashes and control
// characters escaped, everything else as it is.
QByteArray jsonString(const QString &s);

} // namespace mq
