// Placeholder until the fingerprint lands.
#include "spritehandler.h"

// This and the next give 0 for any input, which fingerprintText writes as "0".
std::int64_t spriteHandler::spriteFingerprint(int) { return 0; }
std::int64_t spriteHandler::fingerprint(const mq::Image &) { return 0; }
QString spriteHandler::fingerprintText(std::int64_t value) { return QString::number(value); }
