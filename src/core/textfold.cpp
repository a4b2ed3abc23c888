#include "textfold.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

QString foldCase(const QString &text)
{
    // Plain ASCII needs no ICU round trip; dumps are mostly ASCII paths.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return text.toLower();
    icu::UnicodeString u(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar *>(u.getBuffer()), u.length());
}
