#include "commands.h"

int runSampleDump(const QStringList &, CommandIo &io)
{
    io.err << "sample-dump: not available yet\n";
    return 2;
}
