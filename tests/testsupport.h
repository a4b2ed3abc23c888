#pragma once
// Small helpers for building fixtures in temporary folders.

#include "commands.h"
#include "image.h"

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <initializer_list>
#include <type_traits>

namespace testsupport {

struct Row {
    QString path;
    QString category = QStringLiteral("Atlas");
    int sx = 0, sy = 0, sxr = 0, syr = 0, w = 1, h = 1;
    bool flipped = false;
    QString sid = QStringLiteral("0"); // JSON text
};

// Writes root/0.Atlases/SpriteInfo.json for these rows.
void writeSpriteInfo(const QString &root, const QList<Row> &rows);
// Writes text to a file, making its folder.
void writeText(const QString &path, const QByteArray &text);
// An image filled with one pixel value.
mq::Image solid(int w, int h, std::initializer_list<int> pixel);
// An image whose pixels all differ, varied by seed.
mq::Image pattern(int w, int h, int seed, int channels = 4);
// Writes a PNG (making its folder); fails the test on error.
void writeImage(const QString &path, const mq::Image &img);
mq::Image readImage(const QString &path);
QByteArray readBytes(const QString &path);
// Writes the PNG's pixels changed (every byte flipped by a pattern of seed)
// over it in place, as an image editor saves: the same file, truncated and
// written again.
void repaintInPlace(const QString &path, int seed);
// A subcommand run in-process, with what it printed.
struct Run {
    int status = -1;
    QString out, err;
};
using Command = int (*)(const QStringList &, CommandIo &);
Run run(Command command, const QStringList &args);

// Runs a program to its end; false with *why set when it cannot be found, fails
// or takes longer than timeoutMs.
bool runTool(const QString &program, const QStringList &args, QString *why, QString *out = nullptr,
             int timeoutMs = 30000);

// Whether this Windows program runs under Wine, whose ntdll has a function
// Windows' lacks; false elsewhere.
bool underWine();

// Empties every field of spriteHandler.
void resetModel();

#ifdef Q_OS_LINUX
// The share of work's CPU time that threads other than the calling one
// spent; a machine busy elsewhere may start the workers late, so the best of
// a few runs.
double workersShare(const std::function<void()> &work);
#endif

// A searched text as it reads: texts whole, lists a line an entry.
inline QString searchedText(const QString &text)
{
    return text;
}
inline QString searchedText(const QByteArray &text)
{
    return QString::fromUtf8(text);
}
inline QString searchedText(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n'));
}
template <typename T>
QString searchedText(const T &value)
{
    QString shown;
    QDebug(&shown).nospace() << value;
    return shown;
}

// The part looked for, quoted so that spaces and control characters show.
template <typename T>
QString searchedPart(const T &part)
{
    QString shown;
    if constexpr (std::is_same_v<T, char>)
        QDebug(&shown) << QChar::fromLatin1(part);
    else if constexpr (std::is_convertible_v<const T &, QString>)
        QDebug(&shown) << QString(part);
    else
        QDebug(&shown) << part;
    return shown.trimmed();
}

// What a failed contains-check prints: the part and the whole text searched.
template <typename Text, typename Part>
QByteArray containsFailure(const Text &text, const Part &part, bool wanted)
{
    return QStringLiteral("%1 %2\nin:\n%3")
        .arg(QLatin1String(wanted ? "not found:" : "found, and should not be:"), searchedPart(part), searchedText(text))
        .toUtf8();
}

} // namespace testsupport

// QVERIFY(text.contains(part)) that, failing, prints the text it searched.
#define MQ_VERIFY_CONTAINS(text, part) MQ_CONTAINS_CHECK_(text, part, true, #text ".contains(" #part ")")
#define MQ_VERIFY_NOT_CONTAINS(text, part) MQ_CONTAINS_CHECK_(text, part, false, "!" #text ".contains(" #part ")")
// clang-format off
#define MQ_CONTAINS_CHECK_(text, part, wanted, statement)                                                     \
    do {                                                                                                       \
        const auto &mqText_ = (text);                                                                          \
        const auto &mqPart_ = (part);                                                                          \
        const bool mqHeld_ = bool(mqText_.contains(mqPart_)) == (wanted);                                      \
        if (!QTest::qVerify(mqHeld_, statement,                                                                \
                            mqHeld_ ? nullptr : testsupport::containsFailure(mqText_, mqPart_, wanted).constData(), \
                            __FILE__, __LINE__))                                                               \
            return;                                                                                            \
    } while (false)
// clang-format on
