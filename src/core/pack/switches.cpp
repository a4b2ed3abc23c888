#include "switches.h"

#include "atomicwrite.h"
#include "bigalloc.h"
#include "cores.h"
#include "pngdirect.h"
#include "spritehandler.h"

namespace mq {

void resetSwitches()
{
    setHugePages(true);
    setPngDecoder(PngDecoder::Direct);
    failNextWriteAfterBytes(-1);
    setAvailableCoresOverride(0);
    spriteHandler::fingerprintThreads = 0;
    spriteHandler::packInParallel = true;
    spriteHandler::forgetFingerprints();
}

} // namespace mq
