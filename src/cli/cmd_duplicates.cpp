#include "commands.h"

int runDuplicates(const QStringList &, CommandIo &io)
{
    io.err << "duplicates: not available yet\n";
    return 2;
}
