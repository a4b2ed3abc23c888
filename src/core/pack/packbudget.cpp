// Sizing a pack's pipeline to the cores and the memory it may take.
#include "packbudget.h"

#include <algorithm>

namespace mq {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
// Strings, the manifest and stamps, hashing: what a pack holds besides its
// atlases and threads.
constexpr std::uint64_t kMargin = 32 * kMiB;
// One thread's decoded sprite files and buffers, or its compressors.
constexpr std::uint64_t kPerThread = 8 * kMiB;
// Its stack, where reserving counts.
constexpr std::uint64_t kStack = 8 * kMiB;
// Decoded cut-outs waiting to be placed hold at most this much together
// (one larger cut-out still goes through on its own).
constexpr std::uint64_t kMostCutouts = 64 * kMiB;
// Atlases encoding at once, beside the one being placed.
constexpr int kMostEncoders = 4;

} // namespace

PipelinePlan planPipeline(const PipelineRequest &request)
{
    PipelinePlan p;
    p.memory = request.memory;
    p.threads = request.parallel ? std::max(1, request.cores) : 1;
    p.encoders = request.parallel ? std::clamp(request.cores, 1, kMostEncoders) : 0;
    const std::uint64_t room = request.memory.bytes;
    const bool unknown = room == MemoryHeadroom::kUnknown;
    const std::uint64_t perThread = kPerThread + (request.memory.countsReserved() ? kStack : 0);
    // Decoding has `threads`, each encoding as many; together they take at
    // most an eighth of the room, the atlases most of the rest.
    const auto threadBytes = [&] { return std::uint64_t(p.threads) * std::uint64_t(1 + p.encoders) * perThread; };
    while (!unknown && (p.threads > 1 || p.encoders > 1) && threadBytes() > room / 8) {
        if (p.encoders > 1)
            --p.encoders;
        else
            --p.threads;
    }
    p.cutoutBytes = std::size_t(unknown ? kMostCutouts : std::clamp<std::uint64_t>(room / 16, 4 * kMiB, kMostCutouts));
    const std::uint64_t reserved = kMargin + threadBytes() + p.cutoutBytes;
    p.atlasBytes = unknown ? MemoryHeadroom::kUnknown : room > reserved ? room - reserved : 0;
    p.oneHeapArena = request.memory.countsReserved();
    return p;
}

std::uint64_t atlasFootprint(const AtlasShape &atlas, const MemoryHeadroom &memory)
{
    const bool all = memory.countsReserved();
    const std::uint64_t stride = std::uint64_t(atlas.width) * 4, line = stride + 1;
    const std::uint64_t painted = all ? std::uint64_t(atlas.height) : std::uint64_t(atlas.paintedRows);
    const std::uint64_t banded = all ? std::uint64_t(atlas.height) : std::uint64_t(atlas.bandRows);
    const std::uint64_t filtered = banded * line;
    // The deflate output and the PNG around it, each at worst a little over
    // the filtered rows (art that does not compress); a stream's pieces
    // each get their own bound.
    const std::uint64_t output = filtered + filtered / 64 + kMiB;
    return painted * stride + filtered + 2 * output + atlas.earlierBytes;
}

} // namespace mq
