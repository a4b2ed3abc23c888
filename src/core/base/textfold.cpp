/*
 * Folds ASCII text to lower case in one pass and, at the first character outside ASCII, gives up
 * that result and has ICU fold the whole string.
 */
#include "textfold.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace mq {

QString foldCase(const QString &text)
{
    // Plain ASCII needs no ICU round trip; dumps are mostly ASCII paths.
    QString out(text.size(), Qt::Uninitialized);
    const auto *src = reinterpret_cast<const char16_t *>(text.utf16());
    char16_t *dst = reinterpret_cast<char16_t *>(out.data());
    qsizetype i = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = src[i];
        if (c >= 0x80)
            break;
        dst[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }
    if (i == text.size())
        return out;
    // Starts over from the full text, since folding can change the length: "ß" becomes "ss".
    icu::UnicodeString u(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar *>(u.getBuffer()), u.length());
}

} // namespace mq
