// `mothquill fingerprint`: the fingerprint of one region of a file, or of
// every sprite of some roots.
#include "commands.h"
#include "counted.h"
#include "spritehandler.h"

#include <new>

using namespace mq;

// clang-format off
const CommandDef kFingerprintCommand{
    "fingerprint",
    runFingerprint,
    "usage: mothquill fingerprint --region XR,YR,W,H FILE\n"
    "       mothquill fingerprint [ROOT...]\n"
    "Prints the fingerprint of one region of a PNG file, or of every sprite of\n"
    "the roots as PATH<tab>FINGERPRINT, in the order of the sprite table. A\n"
    "sprite that cannot be read is named on stderr and left out.\n"
    "\n",
    {{"fingerprint",
      {{"--region", nullptr, "XR,YR,W,H", false,
        "the region: its left edge XR, its bottom edge YR\n"
        "counted up from the file's bottom edge, its width W\n"
        "and height H"}}}},
    "exit status: 0 every sprite could be read, 1 otherwise, 2 usage error\n"
    "\n"
    "example: mothquill fingerprint --region 0,0,64,64 ~/dump/Knight/Idle/001.png\n"};
// clang-format on

namespace {

// Splits at the commas and wants exactly four whole numbers; spaces around each are allowed. The
// first two may be negative, the last two may not: "-4,0,8,8" passes, "0,0,-1,8" does not.
// "0,0,64," fails as well, because its empty fourth part is no number. After a failure v may be
// partly filled and must not be used.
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

// Works in two ways that share only the option parsing. With --region it reads part of one file
// and prints a bare fingerprint; without it, it loads the roots and prints a line for each
// readable sprite.
int runFingerprint(const QStringList &args, CommandIo &io)
{
    const QString command = QStringLiteral("fingerprint");
    ParsedArgs parsed;
    if (const std::optional<int> done = parseArgs(kFingerprintCommand.forms[0], args, parsed, io))
        return *done;
    // The option was given, so args has at least one entry and args[0] may be read. Both "--region
    // 0,0,8,8" and "--region=0,0,8,8" are accepted in first place, while a path ahead of the
    // option is refused.
    if (parsed.has("--region")) {
        // One file, named after the region: ROOTs are for the other form.
        if (args[0] != QLatin1String("--region") && !args[0].startsWith(QLatin1String("--region=")))
            return usageError(io, command, QStringLiteral("'--region' goes first and takes no ROOT"));
        const QString text = parsed.value("--region");
        int r[4];
        if (!parseRegion(text, r))
            return usageError(io, command,
                              QStringLiteral("'--region' needs XR,YR,W,H (W and H not negative), not '%1'").arg(text));
        if (parsed.words.isEmpty())
            return usageError(io, command, QStringLiteral("no file given"));
        if (parsed.words.size() > 1)
            return usageError(io, command, unexpected(parsed.words[1]));
        const QString file = parsed.words[0];
        mq::Image region;
        QString error;
        bool read = false;
        // The size comes straight from the user, so a huge region can ask for more memory than
        // there is. The exception is caught here and told like any other read error; read is still
        // false then.
        try {
            read = mq::readRegion(file, r[0], r[1], r[2], r[3], region, &error);
        } catch (const std::bad_alloc &) {
            error = QStringLiteral("not enough memory to read it");
        }
        if (!read) {
            io.err << file << ": cannot be read (" << error << ")\n";
            return 1;
        }
        io.out << spriteHandler::fingerprintText(spriteHandler::fingerprint(region)) << '\n';
        return 0;
    }
    QStringList roots = parsed.words;
    expandRoots(roots, io);
    if (roots.isEmpty())
        return usageError(io, command, QStringLiteral("no root folder given"));
    if (!loadRoots(roots, io))
        return 1;
    spriteHandler::loadAnimations(QString());
    int unreadable = 0;
    const int rows = int(spriteHandler::rowCount());
    // Every core decodes; the lines come out in table order all the same.
    QList<int> all(rows);
    // Asks for every row in order, so row numbers and positions agree: values[i], errors[i] and
    // spritePath[i] all concern the same sprite.
    for (int i = 0; i < rows; ++i)
        all[i] = i;
    QList<std::int64_t> values;
    QStringList errors;
    spriteHandler::fingerprintRows(all, values, &errors);
    for (int i = 0; i < rows; ++i) {
        const std::int64_t value = values[i];
        // One reserved value marks a sprite that could not be read, so it has to be tested before
        // the value is turned into text.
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
        io.err << mq::counted(unreadable, "sprite", "sprites") << " could not be read\n";
    // A root whose metadata loaded only in part gives status 1 too, even when every sprite listed
    // was readable, since the list may then lack some.
    return unreadable || !spriteHandler::loadProblems.isEmpty() ? 1 : 0;
}
