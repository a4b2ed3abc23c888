// Usage texts on request: `mothquill help COMMAND`, and -h or --help given to
// any command.
#include "commands.h"

const char *commandUsage(const QString &command)
{
    if (command == QLatin1String("sample-dump"))
        return kSampleDumpUsage;
    if (command == QLatin1String("pack"))
        return kPackUsage;
    if (command == QLatin1String("fingerprint"))
        return kFingerprintUsage;
    if (command == QLatin1String("duplicates"))
        return kDuplicatesUsage;
    if (command == QLatin1String("vanilla"))
        return kVanillaUsage;
    if (command == QLatin1String("status"))
        return kStatusUsage;
    if (command == QLatin1String("backups"))
        return kBackupsUsage;
    if (command == QLatin1String("restore"))
        return kRestoreUsage;
    return nullptr;
}

bool asksForHelp(const QStringList &args)
{
    for (const QString &a : args) {
        if (a == QLatin1String("--"))
            return false; // what follows are names, even "-h"
        if (a == QLatin1String("-h") || a == QLatin1String("--help"))
            return true;
    }
    return false;
}
