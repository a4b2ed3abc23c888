#include "commands.h"

int runFingerprint(const QStringList &, CommandIo &io)
{
    io.err << "fingerprint: not available yet\n";
    return 2;
}
