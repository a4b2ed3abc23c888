#pragma once
#include "sampledump.h"

#include <QString>
#include <QStringList>

// The sample dump of this size, made once under the system's temporary
// folder and reused by later runs (same seed, same files).
QString benchDump(DumpSize size);
// Its root folders, as absolute paths in load order.
QStringList benchRoots(DumpSize size);
// Loads the roots into spriteHandler as Load Categories does.
void benchLoad(DumpSize size);

// The real-art corpus made by bench/make_realart_corpus.py, or "" when it was
// not made on this machine.
QString realArtDump();
// Loads every root folder of a dump into spriteHandler as Load Categories does.
void benchLoadDir(const QString &base);

// The load average of the last minute, printed beside figures taken on a
// shared machine; -1 where the system does not tell.
double loadAverage();
