// The atlas encoder's deflating by pieces: painted runs deflated side by
// side (or copied from an earlier stream), zero runs as blocks of our own,
// joined into one zlib stream.
#include "atlasparts.h"

#include "deflatejoin.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace mq::atlasparts {

std::size_t deflatePiecesBound(libdeflate_compressor *c, const Geometry &g, const std::vector<Piece> &pieces)
{
    std::size_t bound = 6;
    for (const Piece &p : pieces) {
        const std::size_t bytes = std::size_t(p.r1 - p.r0) * g.line;
        bound += p.zero ? zeroRunBlockBound(bytes) : libdeflate_deflate_compress_bound(c, bytes) + 5;
    }
    return bound;
}

namespace {

// Whether run, copied from an earlier stream, decodes on its own to exactly
// the n bytes at expect and ends where the next piece may start: its record
// in the manifest proves nothing by itself (the file can be edited, runs
// swapped), and an atlas must never be written that does not decode to its
// canvas. A run that is not last gets an empty final block appended (in
// room) for the decoder.
bool decodesTo(libdeflate_decompressor *d, const std::uint8_t *run, std::size_t size, bool last,
               const std::uint8_t *expect, std::size_t n, std::vector<std::uint8_t> &room,
               std::vector<std::uint8_t> &decoded)
{
    if (!d || (!last && !isUnfinishedDeflate(run, size)))
        return false;
    const std::uint8_t *in = run;
    std::size_t inSize = size;
    if (!last) {
        static const std::uint8_t finalEmpty[5] = {0x01, 0x00, 0x00, 0xff, 0xff};
        room.assign(run, run + size);
        room.insert(room.end(), finalEmpty, finalEmpty + 5);
        in = room.data();
        inSize = room.size();
    }
    decoded.resize(n);
    std::size_t inUsed = 0, outUsed = 0;
    return libdeflate_deflate_decompress_ex(d, in, inSize, decoded.data(), n, &inUsed, &outUsed) == LIBDEFLATE_SUCCESS
           && inUsed == inSize && outUsed == n && std::memcmp(decoded.data(), expect, n) == 0;
}

} // namespace

// The filtered image as libdeflate streams for the painted pieces (on up to
// `threads` threads) and blocks of our own for long runs of zero rows, joined
// into one zlib stream at out. Returns its size, or 0 when a stream could not
// be made or joined.
// With reuse, a painted piece met in reuse->before is copied from its stream
// instead, and reuse->after gets every painted piece.
std::size_t deflatePieces(AtlasScratch::Impl &sc, int level, const Geometry &g, const std::uint8_t *filtered,
                          const std::vector<Piece> &pieces, int threads, std::uint8_t *out, RunReuse *reuse,
                          const std::vector<const DeflatedRun *> *copies, const std::uint8_t *rowKind)
{
    const std::size_t count = pieces.size();
    threads = std::clamp(threads, 1, int(count));
    std::vector<libdeflate_compressor *> mine(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        if (!(mine[std::size_t(t)] = sc.compressor(level, t)))
            return 0;
    const bool matching = reuse && !copies && !reuse->before.empty();
    if (matching)
        for (int t = 0; t < threads; ++t)
            sc.decompressor(std::size_t(t));
    if (rowKind) {
        if (sc.pieceRows.size() < std::size_t(threads))
            sc.pieceRows.resize(std::size_t(threads));
        if (sc.zeroRows.size() < std::size_t(threads))
            sc.zeroRows.resize(std::size_t(threads));
    }
    // Per painted piece with reuse: its input's hash and its bytes' hash.
    std::vector<ContentHash> inputs(reuse ? count : 0), outputs(reuse ? count : 0);
    std::vector<const DeflatedRun *> same = copies ? *copies : std::vector<const DeflatedRun *>(count, nullptr);
    // Each piece is made in a place of its own, then moved up behind the
    // last; only what is written there is touched, so a repack touches
    // little more memory than its output.
    std::vector<std::size_t> at(count), made(count, 0);
    // Each piece's own Adler-32 (of its filtered rows), joined below.
    std::vector<std::uint32_t> adlers(count, 1);
    std::size_t pos = 2;
    for (std::size_t k = 0; k < count; ++k) {
        at[k] = pos;
        const std::size_t bytes = std::size_t(pieces[k].r1 - pieces[k].r0) * g.line;
        pos += same[k]          ? std::size_t(same[k]->size)
               : pieces[k].zero ? zeroRunBlockBound(bytes)
                                : libdeflate_deflate_compress_bound(mine[0], bytes) + 5;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    runOn(threads, [&](int t) {
        libdeflate_decompressor *d = matching && std::size_t(t) < sc.decompressors.size()
                                         ? sc.decompressors[std::size_t(t)]
                                         : nullptr;
        std::vector<std::uint8_t> room, decoded;
        for (std::size_t k = next++; k < count; k = next++) {
            const Piece &p = pieces[k];
            const bool last = k + 1 == count;
            const std::size_t bytes = std::size_t(p.r1 - p.r0) * g.line;
            if (p.zero) {
                made[k] = zeroRunBlock(out + at[k], bytes, last);
                adlers[k] = adler32Zeros(1, bytes);
                continue;
            }
            // Chosen by the caller, whose rows may not be here: the record
            // holds what the join needs.
            if (copies && same[k]) {
                std::memcpy(out + at[k], reuse->stream.get() + same[k]->offset, std::size_t(same[k]->size));
                made[k] = std::size_t(same[k]->size);
                outputs[k] = same[k]->output;
                adlers[k] = same[k]->adler;
                continue;
            }
            const std::uint8_t *in = filtered + std::size_t(p.r0) * g.line;
            if (rowKind) {
                try {
                    std::vector<std::uint8_t> &rows = sc.pieceRows[std::size_t(t)];
                    if (rows.size() < bytes)
                        rows.resize(bytes);
                    filterPlanned(g, rowKind, p.r0, p.r1, rows.data(), sc.zeroRows[std::size_t(t)]);
                    in = rows.data();
                } catch (const std::bad_alloc &) {
                    failed = true;
                    continue;
                }
            }
            adlers[k] = libdeflate_adler32(1, in, bytes);
            if (reuse)
                inputs[k] = hashBytes(in, bytes);
            // A copy needs its input's hash met among the runs before, the
            // recorded bytes still the ones written (a damaged record means
            // deflating after all), and its bytes decoding to this piece's
            // rows (anything else means deflating afresh).
            if (matching) {
                for (const DeflatedRun &r : reuse->before) {
                    if (r.input == inputs[k] && r.inputBytes == bytes && r.level == level && r.last == last
                        && r.offset <= reuse->streamSize && r.size <= reuse->streamSize - r.offset && r.size > 0
                        && r.size <= libdeflate_deflate_compress_bound(mine[0], bytes)
                        && hashBytes(reuse->stream.get() + r.offset, std::size_t(r.size)) == r.output) {
                        try {
                            if (decodesTo(d, reuse->stream.get() + r.offset, std::size_t(r.size), last, in, bytes, room,
                                          decoded))
                                same[k] = &r;
                        } catch (const std::bad_alloc &) {
                            // Deflated afresh instead.
                        }
                        if (same[k])
                            break;
                    }
                }
                if (same[k]) {
                    std::memcpy(out + at[k], reuse->stream.get() + same[k]->offset, std::size_t(same[k]->size));
                    made[k] = std::size_t(same[k]->size);
                    outputs[k] = same[k]->output;
                    continue;
                }
            }
            libdeflate_compressor *c = mine[std::size_t(t)];
            std::size_t n = libdeflate_deflate_compress(c, in, bytes, out + at[k],
                                                        libdeflate_deflate_compress_bound(c, bytes));
            if (n && !last)
                n = unfinishDeflate(out + at[k], n);
            // Hashed here, on every core, not in the join below.
            if (n && reuse)
                outputs[k] = hashBytes(out + at[k], n);
            made[k] = n;
        }
    });
    if (failed)
        return 0;
    // The zlib header as libdeflate writes it: 32 KiB window, a level hint.
    const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned header = 0x7800u | hint << 6;
    out[0] = std::uint8_t(header >> 8);
    out[1] = std::uint8_t((header + (31 - header % 31) % 31) & 0xff);
    pos = 2;
    std::uint32_t adler = 1;
    if (reuse) {
        reuse->after.clear();
        reuse->copied = int(std::count_if(same.begin(), same.end(), [](const DeflatedRun *r) { return r != nullptr; }));
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (!made[k])
            return 0;
        std::memmove(out + pos, out + at[k], made[k]);
        const std::size_t bytes = std::size_t(pieces[k].r1 - pieces[k].r0) * g.line;
        if (reuse && !pieces[k].zero)
            reuse->after.push_back({copies && same[k] ? same[k]->input : inputs[k], std::uint64_t(bytes), level,
                                    k + 1 == count, std::uint64_t(pos), std::uint64_t(made[k]), outputs[k],
                                    pieces[k].r0, adlers[k]});
        pos += made[k];
        // The join depends on the length only modulo 65521, which fits any z_off_t.
        adler = std::uint32_t(adler32_combine(adler, adlers[k], z_off_t(bytes % 65521)));
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        out[pos++] = std::uint8_t(adler >> shift);
    return pos;
}

} // namespace mq::atlasparts
