/*
 * Opens the untouched copy on demand and keeps the outcome, so later lookups only stamp
 * manifest.json until that stamp or the record changes. keptFile() goes through copy() and hands
 * on its reason when there is none.
 */
#include "untouchedview.h"

#include <QCoreApplication>

using namespace mq;

const mq::UntouchedCopy *UntouchedView::copy(const vanilla::Record *record, QString *why)
{
    mq::FileStamp stamp;
    mq::stampOf(mq::defaultUntouchedFolder() + QStringLiteral("/manifest.json"), stamp);
    const qsizetype recordSize = record ? record->fingerprints.size() : -1;
    // The size is compared too, since a record refilled at the same address passes the pointer
    // test; null counts as -1, apart from an empty record's 0.
    if (!m_read || !(stamp == m_manifest) || record != m_record || recordSize != m_recordSize) {
        QString fault;
        m_open = mq::openUntouchedCopy(mq::defaultUntouchedFolder(), record, m_copy, &fault);
        // Set after a failed open as well, so failure isn't retried until something changes.
        m_read = true;
        m_manifest = stamp;
        m_record = record;
        m_recordSize = recordSize;
    }
    if (!m_open) {
        *why = QCoreApplication::translate("MainWindow",
                                           "No untouched copy is kept: keep one with File, Record Untouched Dump...");
        return nullptr;
    }
    return &m_copy;
}

QString UntouchedView::keptFile(const QString &relativePath, const vanilla::Record *record, QString *why)
{
    const mq::UntouchedCopy *kept = copy(record, why);
    if (!kept)
        return QString();
    const QString file = kept->filePath(relativePath);
    if (file.isEmpty())
        *why = QCoreApplication::translate("MainWindow", "The untouched copy does not hold this frame.");
    return file;
}
