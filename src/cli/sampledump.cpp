/*
 * Returns false, giving a reason when error is not null.
 */
#include "sampledump.h"

bool writeSampleDump(const QString &, std::uint64_t, DumpSize, SampleDumpStats *, QString *error)
{
    if (error)
        *error = QStringLiteral("not available yet");
    return false;
}
