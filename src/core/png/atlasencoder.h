#pragma once
// The atlas encoder: 8-bit PNGs written by hand (signature, IHDR, IDAT, IEND)
// around a deflate stream from libdeflate or ISA-L's igzip. The filter of each
// band of rows is chosen by trial: every candidate filtering of the band is
// compressed with a very fast compressor and the smallest kept. Atlases are
// mostly sprites with transparent space around them, where no filtering at all
// often wins; smooth full-colour art can go the other way, so no fixed rule.

#include "contenthash.h"
#include "image.h"
#include "scratchbuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mq {

enum class Deflater {
    Libdeflate, // whole buffer, ratio at least zlib's at the same level
    Igzip,      // ISA-L, levels 0-3, far faster; stripes join into one stream
};

// Candidate filterings of a band, as a mask.
enum FilterCandidate : unsigned {
    kTryNone = 1u << 0,
    kTrySub = 1u << 1,
    kTryUp = 1u << 2,
    kTryAverage = 1u << 3,
    kTryPaeth = 1u << 4,
    // Per row, the filter with the least sum of absolute values (zlib's and
    // Pillow's heuristic).
    kTryAdaptive = 1u << 5,
};

// Defaults are plain; atlasEncoding() holds the settings in use.
struct AtlasEncoding {
    Deflater deflater = Deflater::Igzip;
    int level = 1; // the back end's own level
    unsigned candidates = kTryNone;
    int bandRows = 32; // rows judged together
    // How candidates are compared: by the size igzip gives the band,
    // or by the band's order-0 entropy (a byte histogram: far cheaper).
    bool trialByEntropy = true;
    // igzip level of the trial.
    int trialLevel = 1;
    // Rows of each band the trial looks at, from the band's top (0 = all):
    // fewer rows, cheaper trial.
    int trialRows = 0;
    // libdeflate level for an image where no filtering won most of the
    // trial's bytes (flat, hand-drawn art: long matches that a fast search
    // finds); -1 = level. Painted art keeps level.
    int flatLevel = -1;
    // Threads for one image: bands are filtered and compressed in stripes on
    // this many threads (igzip joins them with full flushes; libdeflate
    // compresses the filtered image whole afterwards). 0 = one per core.
    int threads = 1;
    // libdeflate only: runs of all-zero filtered rows (transparent space) of
    // at least this many bytes are written as deflate blocks of our own, and
    // the deflater sees only the rows between them; 0 = off (the whole image
    // goes through the deflater).
    std::size_t emptyRunBytes = 0;
    // libdeflate only: painted rows are deflated in independent chunks of
    // whole rows, about this many bytes each, on `threads` threads (the
    // bytes do not depend on the threads); 0 = in one piece.
    std::size_t chunkBytes = 0;
};

// Which end of the speed/size trade atlases are written at.
enum class AtlasPriority {
    Fast,     // the default: within a few percent of a plain encoder's bytes
    Smallest, // the smallest files, at many times the encoding time
};

// The settings atlases are written with (measured in bench_pack, Encode/).
// Every setting lives here.
AtlasEncoding atlasEncoding(AtlasPriority priority = AtlasPriority::Fast);

// Names every setting that can change the bytes written, and the encoder's
// own revision: an atlas written under another key may differ.
QString settingsKey(const AtlasEncoding &enc);

// Buffers kept from one atlas to the next (the filtered image, the deflate
// output, the compressors), so a run of atlases touches fresh memory once.
// One scratch serves one encoding at a time.
class AtlasScratch {
public:
    AtlasScratch();
    ~AtlasScratch();
    AtlasScratch(const AtlasScratch &) = delete;
    AtlasScratch &operator=(const AtlasScratch &) = delete;
    struct Impl;
    Impl &impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// A run of painted rows deflated on its own into an atlas's zlib stream:
// what went in (the filtered rows, by hash and length), how, and where its
// bytes lie in the stream. An encoding that meets the same run again copies
// those bytes instead of deflating it, so repacking after a repaint deflates
// only the runs the repaint touched; the bytes are what deflating gives.
struct DeflatedRun {
    ContentHash input;
    std::uint64_t inputBytes = 0;
    int level = 0;
    bool last = false;                  // ends the stream (its final block is marked so)
    std::uint64_t offset = 0, size = 0; // in the zlib stream
    ContentHash output;                 // of those bytes: a copy is checked against it
    // Where its rows start, and the Adler-32 of its input on its own: what an
    // encoding that never filters these rows again needs to copy it. -1: unknown.
    int firstRow = -1;
    std::uint32_t adler = 1;
    bool operator==(const DeflatedRun &) const = default;
};

// How one band of rows came out of the filtering: what an encoding that
// redoes only some bands takes for the others.
struct BandFilter {
    std::uint64_t zeroRows = 0;   // bit k: the band's row k filtered to all zeros
    std::uint64_t trialBytes = 0; // the trial's size for the winner
    std::uint8_t trial = 0;       // 0: no filtering won, 1: a filter won, 2: no trial was held
    bool operator==(const BandFilter &) const = default;
};

// What an encoding that redoes only some bands came to.
enum class PatchOutcome {
    None,       // not asked for
    Done,       // written: the other bands' runs copied
    NeedsBands, // RunReuse::need lists the bands it must have on the image as well
    NeedsWhole, // the whole image is needed (the level changed, or the records do not fit)
};

struct RunReuse {
    // In: the runs of an earlier encoding and its zlib stream. Only give
    // runs whose stream is known to be the one written with them, by the
    // same deflater (deflaterVersion()).
    std::vector<DeflatedRun> before;
    ScratchBuffer stream; // its first streamSize bytes
    std::size_t streamSize = 0;
    // In, to redo only some bands: one flag per band of enc.bandRows rows.
    // Only the rows of the bands to redo, and the row above each, are read
    // from the image; every other band is taken to be what bandsBefore and
    // the runs before record. A run none of whose bands changed (the rows,
    // or the row above them) is copied, checked against its bytes' hash but
    // not decoded: the caller vouches for the unchanged rows being the ones
    // the runs were made from. changed is within redo (empty: redo). redo
    // empty: every row is read.
    std::vector<std::uint8_t> redo, changed;
    std::vector<BandFilter> bandsBefore;
    // Out: this encoding's runs (none when it was not made in runs), and
    // how many of them were copied; every band's filtering when made in
    // runs; and with redo, whether it was written.
    std::vector<DeflatedRun> after;
    int copied = 0;
    std::vector<BandFilter> bandsAfter;
    PatchOutcome patch = PatchOutcome::None;
    std::vector<std::uint8_t> need; // NeedsBands: the bands to redo (redo and more)
};

// Widens the bands to redo (one flag per band of bandRows rows) to every
// band of each run that holds a changed one: a run is copied whole or made
// anew. rowBytes: the bytes of a filtered row (stride + 1).
void redoWholeRuns(std::vector<std::uint8_t> &redo, const std::vector<std::uint8_t> &changed,
                   const std::vector<DeflatedRun> &runs, std::size_t rowBytes, int bandRows);

// The deflater and its version, e.g. "libdeflate 1.14": runs made by another
// may differ in their bytes.
QString deflaterVersion();

// Turns the PNG in bytes into its zlib stream (its IDAT chunks' data, joined)
// in place, and returns the stream's length: 0 when bytes hold no PNG this
// encoder could have written.
std::size_t zlibStreamInPlace(std::uint8_t *bytes, std::size_t size);

// Encodes any 8-bit layout (1 to 4 channels). False when the image is empty,
// memory runs out, or an encoding of some bands (reuse->redo) needs more of
// the image (reuse->patch says which). rowInUse, when given, has one flag per row; a
// row flagged 0 is known to be all zero, so it is neither read, filtered nor
// tried (the bytes written are the same as without the flags). reuse, when
// given, offers runs to copy and receives this encoding's runs.
bool encodeAtlasPng(const Image &img, std::vector<std::uint8_t> &png, const AtlasEncoding &enc,
                    QString *error = nullptr, AtlasScratch *scratch = nullptr, const std::uint8_t *rowInUse = nullptr,
                    RunReuse *reuse = nullptr);

} // namespace mq
