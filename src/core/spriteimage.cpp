// Reading a row's sprite region from its file.
#include "spritehandler.h"

bool spriteHandler::readSprite(int row, mq::Image &out, QString *error)
{
    if (row < 0 || row >= rowCount()) {
        if (error)
            *error = QStringLiteral("no such row");
        return false;
    }
    return mq::readRegion(fullPath(spritePath[row]), spriteXR[row], spriteYR[row], spriteW[row], spriteH[row], out,
                          error);
}
