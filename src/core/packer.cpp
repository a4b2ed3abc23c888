// Placeholder until the packer lands.
#include "spritehandler.h"

QStringList spriteHandler::packProblems;
std::function<void(const QString &, int, int)> spriteHandler::atlasWritten;

bool spriteHandler::packSprites(const QString &) { return true; }
