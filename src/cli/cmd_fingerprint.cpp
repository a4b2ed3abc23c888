// `mothquill fingerprint`: the fingerprint of one region of a file, or of
// every sprite of some roots.
#include "commands.h"
#include "spritehandler.h"

#include <new>

const char *const kFingerprintUsage = "usage: mothquill fingerprint --region XR,YR,W,H FILE\n"
                                      "       mothquill fingerprint ROOT...\n";

namespace {

bool parseRegion(const QString &text, int v[4])
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    for (int k = 0; k < 4; ++k) {
        bool ok = false;
        v[k] = parts[k].trimmed().toInt(&ok);
        if (!ok || (k >= 2 && v[k] < 0))
            return false;
    }
    return true;
}

} // namespace

int runFingerprint(const QStringList &args, CommandIo &io)
{
    if (!args.isEmpty() && args[0] == QLatin1String("--help")) {
        io.out << kFingerprintUsage;
        return 0;
    }
    if (!args.isEmpty() && args[0] == QLatin1String("--region")) {
        int r[4];
        if (args.size() != 3 || !parseRegion(args[1], r)) {
            io.err << "fingerprint: --region takes XR,YR,W,H (YR counted up from the bottom edge, W and H not "
                      "negative) and one file\n"
                   << kFingerprintUsage;
            return 2;
        }
        mq::Image region;
        QString error;
        bool read = false;
        try {
            read = mq::readRegion(args[2], r[0], r[1], r[2], r[3], region, &error);
        } catch (const std::bad_alloc &) {
            error = QStringLiteral("not enough memory to read it");
        }
        if (!read) {
            io.err << args[2] << ": cannot be read (" << error << ")\n";
            return 1;
        }
        io.out << spriteHandler::fingerprintText(spriteHandler::fingerprint(region)) << '\n';
        return 0;
    }
    for (const QString &a : args) {
        if (a.startsWith(QLatin1String("--"))) {
            io.err << "fingerprint: unknown option " << a << '\n' << kFingerprintUsage;
            return 2;
        }
    }
    QStringList roots = args;
    expandRoots(roots, io);
    if (roots.isEmpty()) {
        io.err << "fingerprint: no root folder given\n" << kFingerprintUsage;
        return 2;
    }
    if (!loadRoots(roots, io))
        return 1;
    spriteHandler::loadAnimations(QString());
    int unreadable = 0;
    const int rows = int(spriteHandler::rowCount());
    // Every core decodes; the lines come out in table order all the same.
    QList<int> all(rows);
    for (int i = 0; i < rows; ++i)
        all[i] = i;
    QList<std::int64_t> values;
    QStringList errors;
    spriteHandler::fingerprintRows(all, values, &errors);
    for (int i = 0; i < rows; ++i) {
        const std::int64_t value = values[i];
        if (value == spriteHandler::kUnreadableFingerprint) {
            // Left out of the list rather than printed as a number that could be taken for one.
            io.err << spriteHandler::fullPath(spriteHandler::spritePath[i]) << ": cannot be read (" << errors[i]
                   << ")\n";
            ++unreadable;
            continue;
        }
        io.out << spriteHandler::spritePath[i] << '\t' << spriteHandler::fingerprintText(value) << '\n';
    }
    if (unreadable)
        io.err << unreadable << " sprite(s) could not be read\n";
    return unreadable || !spriteHandler::loadProblems.isEmpty() ? 1 : 0;
}
