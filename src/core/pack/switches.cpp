#include "switches.h"

#include "atomicwrite.h"
#include "cores.h"
#include "pngdirect.h"
#include "spritehandler.h"

namespace mq {

void resetSwitches()
{
    // Huge pages stay as the program chose: the window turns them off, and
    // a test that turned them back on would run it as no user does.
    setPngDecoder(PngDecoder::Direct);
    failNextWriteAfterBytes(-1);
    setAvailableCoresOverride(0);
    spriteHandler::fingerprintThreads = 0;
    spriteHandler::packInParallel = true;
    spriteHandler::forgetFingerprints();
}

} // namespace mq
