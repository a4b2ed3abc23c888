#include "userfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace mq {

bool isSafeRelativePath(const QString &relativePath)
{
    // The system would read the name only up to the NUL: another file.
    if (relativePath.contains(QChar(0)))
        return false;
    if (relativePath.startsWith(QLatin1Char('/')) || relativePath.startsWith(QLatin1Char('\\')))
        return false;
    if (relativePath.size() >= 2 && relativePath[1] == QLatin1Char(':') && relativePath[0].isLetter())
        return false; // a drive letter
    qsizetype start = 0;
    for (qsizetype i = 0; i <= relativePath.size(); ++i) {
        if (i == relativePath.size() || relativePath[i] == QLatin1Char('/') || relativePath[i] == QLatin1Char('\\')) {
            if (QStringView(relativePath).mid(start, i - start) == QLatin1String(".."))
                return false;
            start = i + 1;
        }
    }
    return true;
}

QString userDataDir()
{
    return QDir::homePath() + QStringLiteral("/Mothquill Creator");
}

QString resourcesDir()
{
    QString dir;
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    else
        dir = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    // Beside the program (build tree, portable folder), else where an
    // install under a prefix puts them: PREFIX/bin and PREFIX/share.
    const QString beside = dir + QStringLiteral("/resources");
    if (QFileInfo(beside).isDir())
        return beside;
    const QString shared = QDir::cleanPath(dir + QStringLiteral("/../share/mothquill-creator"));
    if (QFileInfo(shared).isDir())
        return shared;
    return beside;
}

} // namespace mq
