#pragma once
// Fingerprints read ahead (spriteHandler::prefetchFingerprints) answer
// fingerprintOf until they are forgotten. A scope forgets them when it ends,
// by return or by an exception, so no later read is answered with the bytes
// a file held before it was rewritten.

#include "spritehandler.h"

namespace mq {

class PrefetchScope {
public:
    PrefetchScope() = default;
    ~PrefetchScope() { spriteHandler::forgetFingerprints(); }
    PrefetchScope(const PrefetchScope &) = delete;
    PrefetchScope &operator=(const PrefetchScope &) = delete;
};

} // namespace mq
