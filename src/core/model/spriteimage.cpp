// Reading a row's sprite region from its file.
#include "spritehandler.h"

using namespace mq;

bool spriteHandler::readSprite(int row, mq::Image &out, QString *error)
{
    if (row < 0 || row >= rowCount()) {
        if (error)
            *error = QStringLiteral("no such row");
        return false;
    }
    // Read-only access (at): worker threads call this at the same time.
    return mq::readRegion(fullPath(spritePath.at(row)), spriteXR.at(row), spriteYR.at(row), spriteW.at(row),
                          spriteH.at(row), out, error);
}
