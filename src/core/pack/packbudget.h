#pragma once
// How much of a pack runs at once: the threads that decode and encode, the
// atlases encoding while the next is placed, and the memory all of that may
// hold, decided here and nowhere else from the cores and the memory the
// process may still take (memorylimit.h). A tighter limit means fewer
// threads and one atlas at a time, so the pack is slower, never killed; an
// atlas that cannot fit even alone is refused before anything is allocated.

#include "memorylimit.h"

#include <cstddef>
#include <cstdint>

namespace mq {

struct PipelineRequest {
    bool parallel = true; // false: everything on the calling thread
    int cores = 1;        // coreCount()
    MemoryHeadroom memory;
};

struct PipelinePlan {
    int threads = 1;          // decoding, and each atlas's encoding
    int encoders = 0;         // atlases encoding beside the one being placed; 0: on the calling thread
    std::uint64_t atlasBytes; // what the atlases in flight may hold together (atlasFootprint)
    std::size_t cutoutBytes;  // decoded cut-outs waiting to be placed
    MemoryHeadroom memory;    // what the plan was made for
    // Address space is short: the heap keeps to one arena, since each
    // thread's own would reserve 64 MiB of it.
    bool oneHeapArena = false;
};

PipelinePlan planPipeline(const PipelineRequest &request);

// What one w x h RGBA atlas holds while placed and encoded: the canvas, the
// filtered image, room for the deflate output and the PNG, and the earlier
// file read back (earlierBytes, 0 when none); its threads' share is the
// plan's. Where memory counts when touched, only the rows that sprites
// reach count (paintedRows, and bandRows: those of the trial's bands that
// hold any of them); where reserving counts, every row does.
struct AtlasShape {
    int width = 0, height = 0;
    int paintedRows = 0, bandRows = 0;
    std::uint64_t earlierBytes = 0;
};
std::uint64_t atlasFootprint(const AtlasShape &atlas, const MemoryHeadroom &memory);

} // namespace mq
