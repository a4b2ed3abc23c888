/*
 * Runs the vanilla build command over a dump's roots when its record file does not exist yet, and
 * ends the process if that fails.
 */
#pragma once
// The vanilla record of a bench sample dump, built once beside it.
#include "benchsupport.h"
#include "commands.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

inline QString benchVanillaRecord(DumpSize size)
{
    // Inside the dump folder, so the record goes when benchDump replaces the dump.
    const QString path = benchDump(size) + QStringLiteral("/vanilla.json");
    if (!QFile::exists(path)) {
        QString outText, errText;
        QTextStream out(&outText), err(&errText);
        CommandIo io{out, err, false};
        if (runVanilla(QStringList{QStringLiteral("build"), QStringLiteral("-o"), path} + benchRoots(size), io) != 0) {
            err.flush();
            std::fprintf(stderr, "vanilla build failed: %s\n", qPrintable(errText));
            std::exit(1);
        }
    }
    return path;
}
