// Category names checked as file names before anything is packed.
#include "outputnames.h"

#include "textfold.h"

#include <QMap>

namespace mq {
namespace {

constexpr qsizetype kMaxNameBytes = 255;

// The part of a name Windows matches against its device names: up to the
// first dot, trailing spaces dropped ("NUL.txt", "com1 .png").
bool isWindowsDeviceName(const QString &name, QString *stem)
{
    QString s = name.section(QLatin1Char('.'), 0, 0);
    while (s.endsWith(QLatin1Char(' ')))
        s.chop(1);
    const QString upper = s.toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    bool device = plain.contains(upper);
    if (!device && upper.size() == 4
        && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))) {
        const QChar last = upper.at(3);
        // COM0 to COM9, and the superscript digits Windows also takes.
        device = (last >= QLatin1Char('0') && last <= QLatin1Char('9')) || last == QChar(0x00B9)
                 || last == QChar(0x00B2) || last == QChar(0x00B3);
    }
    if (device)
        *stem = s;
    return device;
}

// Why name cannot be a file name everywhere, or "".
QString fault(const QString &name, const QString &file)
{
    static const QString forbidden = QStringLiteral("<>:\"|?*");
    for (QChar c : name) {
        if (c.unicode() < 0x20)
            return QStringLiteral("its name holds a control character (U+%1), which Windows and FAT do not allow "
                                  "in a file name")
                .arg(c.unicode(), 4, 16, QLatin1Char('0'));
        if (forbidden.contains(c))
            return QStringLiteral("its name holds \"%1\", which Windows and FAT do not allow in a file name").arg(c);
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return QStringLiteral("its name ends in a dot or a space, which Windows and FAT do not keep at the end of "
                              "a name");
    QString stem;
    if (isWindowsDeviceName(name, &stem))
        return QStringLiteral("\"%1\" is a device name on Windows, which no file there may have").arg(stem);
    const qsizetype bytes = file.toUtf8().size();
    if (bytes > kMaxNameBytes)
        return QStringLiteral("\"%1\" is %2 bytes long, more than the %3 a file name may have")
            .arg(file)
            .arg(bytes)
            .arg(kMaxNameBytes);
    return QString();
}

// One key for names that are one file on a file system that folds case
// (and, like macOS, does not tell composed from decomposed letters apart).
QString foldKey(const QString &file)
{
    return foldCase(file.normalized(QString::NormalizationForm_D)).normalized(QString::NormalizationForm_C);
}

QString quotedList(const QStringList &files)
{
    QStringList quoted;
    for (const QString &f : files)
        quoted << QLatin1Char('"') + f + QLatin1Char('"');
    const QString last = quoted.takeLast();
    return quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

OutputNameReport checkOutputNames(const OutputNameCheck &check)
{
    OutputNameReport report;
    QHash<QString, QString> why;
    QMap<QString, QStringList> byKey; // folded file name -> categories, in order
    for (const QString &category : check.categories) {
        const QString file = category + check.suffix;
        const QString f = fault(category, file);
        if (!f.isEmpty())
            why.insert(category, QStringLiteral("Category \"%1\": refused, %2; no atlas written").arg(category, f));
        else
            byKey[foldKey(file)] << category;
    }
    for (const QStringList &same : std::as_const(byKey)) {
        if (same.size() < 2)
            continue;
        QStringList files;
        for (const QString &c : same)
            files << c + check.suffix;
        const QString line = QStringLiteral("%1 are one file where case is not told apart (Windows, macOS, FAT); "
                                            "%2 written")
                                 .arg(quotedList(files), same.size() == 2 ? QStringLiteral("neither atlas is")
                                                                          : QStringLiteral("none of these atlases is"));
        for (const QString &c : same)
            why.insert(c, QStringLiteral("Category \"%1\": refused, %2").arg(c, line));
    }
    for (const QString &category : check.categories) {
        if (why.contains(category) && !report.refused.contains(category)) {
            report.refused.insert(category, why.value(category));
            report.problems << why.value(category);
        }
    }
    return report;
}

} // namespace mq
