#pragma once
// The atlas encoder's parts, shared by its files: the PNG container and the
// run of threads (atlasencoder.cpp), the filtering and its band trials
// (atlasfilter.cpp), and the pieces deflated and joined (atlasdeflate.cpp).

#include "atlasencoder.h"
#include "parallel.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace mq {

namespace atlasparts {

inline bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

struct IsalStream {
    isal_zstream s;
    std::vector<std::uint8_t> levelBuf;
};

// Compresses in into out (raw deflate). Not last: ends with a full flush so
// the next stripe may follow without history. Returns false on an ISA-L error.
bool isalCompress(IsalStream &st, const std::uint8_t *in, std::size_t n, bool last, std::vector<std::uint8_t> &out);

struct Geometry {
    const Image *img;
    std::size_t len;  // bytes per row, unfiltered
    std::size_t line; // bytes per filtered row (filter byte + len)
    int bpp;
    const std::uint8_t *rowInUse; // null: every row may hold pixels
    bool inUse(int r) const { return !rowInUse || rowInUse[r]; }
};

// One filtering thread's own buffers.
struct StripeScratch {
    std::unique_ptr<IsalStream> trial, stripe;
    int trialLevel = -1, stripeLevel = -1;
    std::vector<std::uint8_t> zeroRow, band, bestBand, trialOut, part;
    std::vector<std::uint8_t> rowKind, rowZero; // filterStripe's plan, by row
    std::vector<int> sample;
};

IsalStream &isalAt(std::unique_ptr<IsalStream> &st, int &haveLevel, int level);

// Filters rows [r0, r1) into out (at their place in the whole filtered image),
// choosing per band by trial; r0 starts a band.
// rowZero, when given, gets per row: 1 when its filtered bytes are all zero,
// 2 when they are zero but left unwritten (leaveEmpty: bands with nothing in
// them are not written at all), else 0. bands gets each band's trial, by the
// band's index in the image (its zeroRows are left for the caller).
void filterStripe(const Geometry &g, const AtlasEncoding &enc, int r0, int r1, std::uint8_t *filtered, StripeScratch &s,
                  std::uint8_t *rowZero, bool leaveEmpty, BandFilter *bands);

// How rows [r0, r1) filter, decided without writing them (r0 starts a
// band): per row the filter type its filtered row starts with (rowKind, 0-4)
// and rowZero as filterStripe gives it with leaveEmpty (bands with nothing in
// them get 2 and type 0); bands gets each band's trial. The rows are written
// by filterPlanned, or piece by piece into small buffers of their own.
void planStripe(const Geometry &g, const AtlasEncoding &enc, int r0, int r1, StripeScratch &s, std::uint8_t *rowKind,
                std::uint8_t *rowZero, BandFilter *bands);

// Rows [r0, r1) filtered as planned, at out (row r0 first): zeros under no
// filtering for the rows of empty bands.
// zeroRow: grown to a row of zeros.
void filterPlanned(const Geometry &g, const std::uint8_t *rowKind, int r0, int r1, std::uint8_t *out,
                   std::vector<std::uint8_t> &zeroRow);

// Runs work(t) for every t in [0, threads): independent shares, so the pool
// runs each once on the threads it can start (the calling one at least).
template <typename F>
void runOn(int threads, F &&work)
{
    if (threads <= 1) {
        work(0);
        return;
    }
    parallelFor(threads, threads, work);
}

// A run of rows deflated together, or written as a run of zeros.
struct Piece {
    int r0, r1;
    bool zero;
};

} // namespace atlasparts

struct AtlasScratch::Impl {
    using Piece = atlasparts::Piece;
    using StripeScratch = atlasparts::StripeScratch;

    ScratchBuffer filtered, deflated;
    std::vector<std::uint8_t> rowZero, rowKind;
    std::vector<Piece> pieces;
    // Per deflating thread: the piece it filters, and a row of zeros.
    std::vector<std::vector<std::uint8_t>> pieceRows, zeroRows;
    std::vector<BandFilter> bands;
    std::vector<StripeScratch> stripes;
    std::vector<std::pair<int, libdeflate_compressor *>> compressors; // by level, several for threads
    std::vector<libdeflate_decompressor *> decompressors;             // one per thread, checking copied runs
    std::vector<std::uint8_t> joined;

    // The index-th compressor of a level (a compressor serves one thread).
    libdeflate_compressor *compressor(int level, int index = 0)
    {
        for (const auto &c : compressors)
            if (c.first == level && index-- == 0)
                return c.second;
        libdeflate_compressor *c = nullptr;
        for (; index >= 0; --index) {
            c = libdeflate_alloc_compressor(level);
            if (!c)
                return nullptr;
            compressors.emplace_back(level, c);
        }
        return c;
    }
    // The index-th decompressor, or null when there is no memory for it.
    libdeflate_decompressor *decompressor(std::size_t index)
    {
        while (decompressors.size() <= index) {
            libdeflate_decompressor *d = libdeflate_alloc_decompressor();
            if (!d)
                return nullptr;
            decompressors.push_back(d);
        }
        return decompressors[index];
    }
    ~Impl()
    {
        for (const auto &c : compressors)
            libdeflate_free_compressor(c.second);
        for (libdeflate_decompressor *d : decompressors)
            libdeflate_free_decompressor(d);
    }
};

namespace atlasparts {

// Room deflatePieces needs.
std::size_t deflatePiecesBound(libdeflate_compressor *c, const Geometry &g, const std::vector<Piece> &pieces);

// The filtered image as libdeflate streams for the painted pieces (on up to
// `threads` threads) and blocks of our own for long runs of zero rows, joined
// into one zlib stream at out. Returns its size, or 0 when a stream could not
// be made or joined.
// With reuse, a painted piece met in reuse->before is copied from its stream
// instead, and reuse->after gets every painted piece.
// copies, when given, has per piece the run to copy (chosen by the caller,
// whose rows may not be in filtered at all: its recorded Adler-32 is taken);
// no other piece is copied then.
// rowKind, when given, says how each row is filtered (planStripe), and each
// piece is filtered into a buffer of its thread's own as it is deflated:
// filtered is not read then.
std::size_t deflatePieces(AtlasScratch::Impl &sc, int level, const Geometry &g, const std::uint8_t *filtered,
                          const std::vector<Piece> &pieces, int threads, std::uint8_t *out, RunReuse *reuse,
                          const std::vector<const DeflatedRun *> *copies = nullptr,
                          const std::uint8_t *rowKind = nullptr);

} // namespace atlasparts

} // namespace mq
