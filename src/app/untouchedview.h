#pragma once
// The window's side of the untouched copy: which frames it keeps, whether
// the preview shows the untouched frame (while Space is held on the frame
// list) or both side by side (View > Compare), and why those are off when
// there is no copy.

#include "inputfiles.h"
#include "untouchedcopy.h"

#include <QString>

class UntouchedView {
public:
    // The copy as its folder holds it now, read again only when its manifest
    // or the record changed; null, with why set, when there is none.
    const mq::UntouchedCopy *copy(const mq::vanilla::Record *record, QString *why);
    // The kept file of a sprite's relative path; "" with why set when it has none.
    QString keptFile(const QString &relativePath, const mq::vanilla::Record *record, QString *why);

    bool held = false;    // the untouched frame alone
    bool compare = false; // both side by side

private:
    mq::UntouchedCopy m_copy;
    bool m_open = false;
    bool m_read = false;
    mq::FileStamp m_manifest;
    const mq::vanilla::Record *m_record = nullptr;
    qsizetype m_recordSize = -1;
};
