#pragma once
// Every process-wide switch of the core, in one list. Each is set where it
// is declared; a program sets the ones it needs once, before work starts
// (the window keeps huge pages off, as they are by default), and tests and
// benchmarks change them per case. resetSwitches() puts every one back as a
// process starts, but for huge pages, the program's own choice. It sits in
// the top layer that has switches (packing), so it sees them all:
//   huge pages for large blocks   mq::setHugePages                off (kept)
//   the PNG decoder               mq::setPngDecoder               Direct
//   failing an atomic write       mq::failNextWriteAfterBytes     off
//   the cores the process may use mq::setAvailableCoresOverride   the system's
//   fingerprint threads           spriteHandler::fingerprintThreads  one a core
//   packing on every core         spriteHandler::packInParallel   on
//   fingerprints read ahead       mq::PrefetchScope               none

namespace mq {

void resetSwitches();

} // namespace mq
