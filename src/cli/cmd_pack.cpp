#include "commands.h"

int runPack(const QStringList &, CommandIo &io)
{
    io.err << "pack: not available yet\n";
    return 2;
}
