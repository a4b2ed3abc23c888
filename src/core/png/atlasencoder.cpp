// The atlas encoder: PNG container by hand, filters chosen per band by trial,
// deflate by libdeflate or ISA-L igzip.
#include "atlasencoder.h"

#include "deflatejoin.h"
#include "parallel.h"
#include "scratchbuffer.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace mq {

namespace {
// libdeflate level for painted art by default; see atlasEncoding().
constexpr int kFastPaintedLevel = 4;
} // namespace

AtlasEncoding atlasEncoding(AtlasPriority priority)
{
    // Chosen from the table of bench_pack --benchmark_filter=Encode/ (see the
    // README's Performance section). Per band of 32 rows, no filtering against
    // per-row adaptive filtering, judged by igzip level 0 on two groups of
    // four rows (within 0.12% of judging the whole band on both corpora, at a
    // quarter of the cost); filtering runs on every core. Flat art, where no
    // filtering won most of the bytes, goes to libdeflate level 1: its
    // matches are long and a fast search finds them.
    AtlasEncoding e;
    e.deflater = Deflater::Libdeflate;
    e.candidates = kTryNone | kTryAdaptive;
    e.trialByEntropy = false;
    e.bandRows = 32;
    e.flatLevel = 1;
    e.trialLevel = 0;
    e.trialRows = 8;
    e.threads = 0;
    if (priority == AtlasPriority::Smallest) {
        // Painted art at level 7, the first level to stay below Pillow's bytes
        // (zlib level 6, adaptive filtering) on the painted sample atlases.
        e.level = 7;
        return e;
    }
    // The default: painted art at the fastest level within 5% of Pillow's
    // bytes, and transparent space (three quarters of the painted sample
    // atlases) never searched by the deflater: runs of 64 KiB of zero rows or
    // more are written as blocks of our own, about as small as the
    // deflater's. Painted rows are deflated in chunks of 1 MiB on every core,
    // so one atlas alone (a repack after one repaint) still uses them all and
    // a repaint dirties little: the other chunks' bytes are copied from the
    // atlas written before.
    e.level = kFastPaintedLevel;
    e.emptyRunBytes = std::size_t(64) << 10;
    e.chunkBytes = std::size_t(1) << 20;
    return e;
}

QString settingsKey(const AtlasEncoding &e)
{
    // Raise the revision whenever the encoder's output changes for the same
    // settings. Threads are left out: they never change the bytes.
    constexpr int kRevision = 1;
    return QStringLiteral("atlas encoder %1: %2 level %3, flat %4, filters %5, band %6, trial %7 level %8 rows %9, "
                          "empty runs %10, chunks %11")
        .arg(kRevision)
        .arg(e.deflater == Deflater::Libdeflate ? QStringLiteral("libdeflate") : QStringLiteral("igzip"))
        .arg(e.level)
        .arg(e.flatLevel)
        .arg(e.candidates)
        .arg(e.bandRows)
        .arg(e.trialByEntropy ? QStringLiteral("entropy") : QStringLiteral("igzip"))
        .arg(e.trialLevel)
        .arg(e.trialRows)
        .arg(qulonglong(e.emptyRunBytes))
        .arg(qulonglong(e.chunkBytes));
}

namespace {

// IDAT chunks are kept well below every decoder's chunk limit.
constexpr std::size_t kIdatChunk = std::size_t(1) << 20;

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Branch-free, so the loops below vectorise; ties resolve in the order the
// PNG standard gives (a, then b, then c).
inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return (pa <= pb && pa <= pc) ? a : bc;
}

// The filtered value of byte i (i >= bpp) under filter T.
template <int T>
inline std::uint8_t residual(const std::uint8_t *cur, const std::uint8_t *prev, std::size_t i, std::size_t b)
{
    if constexpr (T == 0)
        return cur[i];
    else if constexpr (T == 1)
        return std::uint8_t(cur[i] - cur[i - b]);
    else if constexpr (T == 2)
        return std::uint8_t(cur[i] - prev[i]);
    else if constexpr (T == 3)
        return std::uint8_t(cur[i] - ((unsigned(cur[i - b]) + prev[i]) >> 1));
    else
        return std::uint8_t(cur[i] - paeth(cur[i - b], prev[i], prev[i - b]));
}

// The first bpp bytes, where the left neighbours are zero.
template <int T>
inline std::uint8_t residualFirst(const std::uint8_t *cur, const std::uint8_t *prev, std::size_t i)
{
    if constexpr (T == 0 || T == 1)
        return cur[i];
    else if constexpr (T == 3)
        return std::uint8_t(cur[i] - (prev[i] >> 1));
    else
        return std::uint8_t(cur[i] - prev[i]); // up; paeth(0, up, 0) is up
}

// Filtering and the adaptive trial are most of a pack's CPU; where the
// toolchain can pick the variant at load time, an AVX2 build of these two
// runs on CPUs that have it. The results are the same bytes either way.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define MQ_ROW_CLONES __attribute__((target_clones("avx2", "default")))
// Inlined into each variant, so they are built for its target too.
#define MQ_ROW_INLINE [[gnu::always_inline]] inline
#else
#define MQ_ROW_CLONES
#define MQ_ROW_INLINE inline
#endif

template <int T>
MQ_ROW_INLINE void filterAs(const std::uint8_t *cur, const std::uint8_t *prev, std::uint8_t *o, std::size_t len, std::size_t b)
{
    const std::size_t head = std::min(b, len);
    for (std::size_t i = 0; i < head; ++i)
        o[i] = residualFirst<T>(cur, prev, i);
    for (std::size_t i = head; i < len; ++i)
        o[i] = residual<T>(cur, prev, i, b);
}

// |v| of a filtered byte read as signed: min(v, 256 - v).
inline unsigned magnitude(std::uint8_t v)
{
    return std::min<unsigned>(v, std::uint8_t(-v));
}

// Sum of |residual| over the row under filter T, without storing it.
template <int T>
MQ_ROW_INLINE std::uint64_t costAs(const std::uint8_t *cur, const std::uint8_t *prev, std::size_t len, std::size_t b)
{
    const std::size_t head = std::min(b, len);
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < head; ++i)
        s += magnitude(residualFirst<T>(cur, prev, i));
    // 32-bit sums vectorise better; a chunk of 2^24 bytes cannot overflow one.
    for (std::size_t start = head; start < len;) {
        const std::size_t end = std::min(len, start + (std::size_t(1) << 24));
        std::uint32_t part = 0;
        for (std::size_t i = start; i < end; ++i)
            part += magnitude(residual<T>(cur, prev, i, b));
        s += part;
        start = end;
    }
    return s;
}


// Writes the filter byte and the filtered row. prev is the row above (all
// zero for the first row).
MQ_ROW_CLONES void filterRow(int type, const std::uint8_t *cur, const std::uint8_t *prev, std::uint8_t *out, std::size_t len,
               int bpp)
{
    out[0] = std::uint8_t(type);
    std::uint8_t *o = out + 1;
    const std::size_t b = std::size_t(bpp);
    switch (type) {
    case 0: std::memcpy(o, cur, len); break;
    case 1: filterAs<1>(cur, prev, o, len, b); break;
    case 2: filterAs<2>(cur, prev, o, len, b); break;
    case 3: filterAs<3>(cur, prev, o, len, b); break;
    default: filterAs<4>(cur, prev, o, len, b); break;
    }
}

// Per row, the filter of least absolute sum; ties keep the lower type. The
// sums are taken without storing, and only the winner is written.
MQ_ROW_CLONES void adaptiveRow(const std::uint8_t *cur, const std::uint8_t *prev, std::uint8_t *out, std::size_t len, int bpp)
{
    const std::size_t b = std::size_t(bpp);
    const std::uint64_t cost[5] = {costAs<0>(cur, prev, len, b), costAs<1>(cur, prev, len, b),
                                   costAs<2>(cur, prev, len, b), costAs<3>(cur, prev, len, b),
                                   costAs<4>(cur, prev, len, b)};
    int best = 0;
    for (int t = 1; t < 5; ++t)
        if (cost[t] < cost[best])
            best = t;
    filterRow(best, cur, prev, out, len, bpp);
}

struct IsalStream {
    isal_zstream s;
    std::vector<std::uint8_t> levelBuf;
};

std::uint32_t levelBufSize(int level)
{
    switch (level) {
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    case 3: return ISAL_DEF_LVL3_DEFAULT;
    default: return 0;
    }
}

std::unique_ptr<IsalStream> newIsal(int level, int gzipFlag)
{
    auto st = std::make_unique<IsalStream>();
    isal_deflate_init(&st->s);
    st->s.level = std::uint32_t(std::clamp(level, 0, int(ISAL_DEF_MAX_LEVEL)));
    st->levelBuf.resize(levelBufSize(int(st->s.level)));
    st->s.level_buf = st->levelBuf.empty() ? nullptr : st->levelBuf.data();
    st->s.level_buf_size = std::uint32_t(st->levelBuf.size());
    st->s.gzip_flag = std::uint16_t(gzipFlag);
    return st;
}

// Compresses in into out (raw deflate). Not last: ends with a full flush so
// the next stripe may follow without history. Returns false on an ISA-L error.
bool isalCompress(IsalStream &st, const std::uint8_t *in, std::size_t n, bool last, std::vector<std::uint8_t> &out)
{
    isal_deflate_reset(&st.s);
    st.s.gzip_flag = IGZIP_DEFLATE;
    st.s.next_in = const_cast<std::uint8_t *>(in);
    st.s.avail_in = std::uint32_t(n);
    st.s.end_of_stream = last ? 1 : 0;
    st.s.flush = last ? NO_FLUSH : FULL_FLUSH;
    out.resize(n + n / 8 + 1024);
    std::size_t used = 0;
    for (;;) {
        st.s.next_out = out.data() + used;
        st.s.avail_out = std::uint32_t(out.size() - used);
        if (isal_deflate(&st.s) != COMP_OK)
            return false;
        used = out.size() - st.s.avail_out;
        const bool done = last ? st.s.internal_state.state == ZSTATE_END
                               : (st.s.avail_in == 0 && st.s.avail_out > 0);
        if (done)
            break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
}

// Size of a band compressed on its own by the trial compressor.
std::size_t trialSize(IsalStream &st, const std::uint8_t *in, std::size_t n, std::vector<std::uint8_t> &out)
{
    if (!isalCompress(st, in, n, true, out))
        return n + 1; // never preferred over a candidate that compressed
    return out.size();
}

// Bits an order-0 coder would spend on the band: what a Huffman coder gets
// close to on filtered image data, where matches are rare.
std::size_t entropyBits(const std::uint8_t *p, std::size_t n)
{
    std::uint32_t counts[4][256] = {}; // four tables break the store-to-load chains
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[0][p[i]];
        ++counts[1][p[i + 1]];
        ++counts[2][p[i + 2]];
        ++counts[3][p[i + 3]];
    }
    for (; i < n; ++i)
        ++counts[0][p[i]];
    double bits = 0;
    const double total = double(n);
    for (int v = 0; v < 256; ++v) {
        const std::uint32_t c = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
        if (c)
            bits += double(c) * std::log2(total / double(c));
    }
    return std::size_t(bits);
}

bool allZero(const std::uint8_t *p, std::size_t n)
{
    // Word at a time: transparent space is most of many atlases.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w)
            return false;
    }
    for (; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

struct Geometry {
    const Image *img;
    std::size_t len;  // bytes per row, unfiltered
    std::size_t line; // bytes per filtered row (filter byte + len)
    int bpp;
    const std::uint8_t *rowInUse; // null: every row may hold pixels
    bool inUse(int r) const { return !rowInUse || rowInUse[r]; }
};

// What the trial found in a stripe: bytes of the bands where no filtering
// won, and of those where a filter won, as the trial measured them.
struct TrialTally {
    std::size_t unfiltered = 0;
    std::size_t filtered = 0;
};

// One filtering thread's own buffers.
struct StripeScratch {
    std::unique_ptr<IsalStream> trial, stripe;
    int trialLevel = -1, stripeLevel = -1;
    std::vector<std::uint8_t> zeroRow, band, bestBand, trialOut, part;
    std::vector<int> sample;
    TrialTally tally;
};

IsalStream &isalAt(std::unique_ptr<IsalStream> &st, int &haveLevel, int level)
{
    if (!st || haveLevel != level) {
        st = newIsal(level, IGZIP_DEFLATE);
        haveLevel = level;
    }
    return *st;
}

// Filters rows [r0, r1) into out (at their place in the whole filtered image),
// choosing per band by trial.
// rowZero, when given, gets per row: 1 when its filtered bytes are all zero,
// 2 when they are zero but left unwritten (leaveEmpty: bands with nothing in
// them are not written at all), else 0.
void filterStripe(const Geometry &g, const AtlasEncoding &enc, int r0, int r1, std::uint8_t *filtered,
                  StripeScratch &s, std::uint8_t *rowZero, bool leaveEmpty)
{
    s.zeroRow.assign(g.len, 0);
    s.tally = TrialTally();
    const int bandRows = std::max(1, enc.bandRows);
    const unsigned candidates = enc.candidates ? enc.candidates : kTryNone;
    // A row known to be empty filters to zeros under any filter; adaptive
    // filtering picks none for it (the least sum, and the first on ties).
    auto fillEmpty = [&](int kind, std::uint8_t *o) {
        o[0] = std::uint8_t(kind == 5 ? 0 : kind);
        std::memset(o + 1, 0, g.len);
    };
    auto fill = [&](int kind, int from, int to, std::uint8_t *out) {
        for (int r = from; r < to; ++r) {
            std::uint8_t *o = out + std::size_t(r - from) * g.line;
            if (!g.inUse(r)) {
                fillEmpty(kind, o);
                continue;
            }
            const std::uint8_t *cur = g.img->row(r);
            const std::uint8_t *prev = r && g.inUse(r - 1) ? g.img->row(r - 1) : s.zeroRow.data();
            if (kind == 5)
                adaptiveRow(cur, prev, o, g.len, g.bpp);
            else
                filterRow(kind, cur, prev, o, g.len, g.bpp);
        }
    };
    for (int b0 = r0; b0 < r1; b0 += bandRows) {
        const int b1 = std::min(r1, b0 + bandRows);
        std::uint8_t *dst = filtered + std::size_t(b0) * g.line;
        // A band with nothing in it, or only one candidate: no trial.
        bool empty = true;
        for (int r = b0; r < b1 && empty; ++r)
            empty = !g.inUse(r) || allZero(g.img->row(r), g.len);
        if (empty) {
            if (!leaveEmpty)
                std::memset(dst, 0, std::size_t(b1 - b0) * g.line);
            if (rowZero)
                std::fill(rowZero + b0, rowZero + b1, leaveEmpty ? 2 : 1);
            continue;
        }
        // Which of the band's filtered rows came out all zero.
        auto markZeroRows = [&] {
            if (!rowZero)
                return;
            for (int r = b0; r < b1; ++r) {
                const std::uint8_t *o = dst + std::size_t(r - b0) * g.line;
                rowZero[r] = o[0] == 0 && (!g.inUse(r) || allZero(o + 1, g.len)) ? 1 : 0;
            }
        };
        if ((candidates & (candidates - 1)) == 0) {
            int kind = 0;
            while (!(candidates & (1u << kind)))
                ++kind;
            fill(kind, b0, b1, dst);
            markZeroRows();
            continue;
        }
        // The trial sees the whole band, or when asked groups of four rows
        // spread evenly over it (runs of rows keep the vertical matches that
        // favour no filtering); the winner is then applied to every row.
        const int rowsHere = b1 - b0;
        std::vector<int> &sample = s.sample;
        sample.clear();
        if (enc.trialRows > 0 && enc.trialRows < rowsHere) {
            const int groups = std::max(1, enc.trialRows / 4);
            for (int k = 0; k < groups; ++k) {
                const int start = b0 + int((long long)rowsHere * k / groups);
                for (int r = start; r < std::min(b1, start + 4); ++r)
                    sample.push_back(r);
            }
        } else {
            for (int r = b0; r < b1; ++r)
                sample.push_back(r);
        }
        const std::size_t trialBytes = sample.size() * g.line;
        std::size_t best = ~std::size_t(0);
        int bestKind = 0;
        s.band.resize(trialBytes);
        s.bestBand.resize(trialBytes);
        for (int kind = 0; kind < 6; ++kind) {
            if (!(candidates & (1u << kind)))
                continue;
            for (std::size_t k = 0; k < sample.size(); ++k)
                fill(kind, sample[k], sample[k] + 1, s.band.data() + k * g.line);
            const std::size_t size =
                enc.trialByEntropy ? entropyBits(s.band.data(), trialBytes) / 8
                                   : trialSize(isalAt(s.trial, s.trialLevel, enc.trialLevel), s.band.data(),
                                               trialBytes, s.trialOut);
            if (size < best) {
                best = size;
                bestKind = kind;
                std::swap(s.band, s.bestBand);
            }
        }
        // Rows the trial filtered already are copied, the rest filtered now.
        std::size_t k = 0;
        for (int r = b0; r < b1; ++r) {
            std::uint8_t *o = dst + std::size_t(r - b0) * g.line;
            if (k < sample.size() && sample[k] == r)
                std::memcpy(o, s.bestBand.data() + k++ * g.line, g.line);
            else
                fill(bestKind, r, r + 1, o);
        }
        markZeroRows();
        (bestKind == 0 ? s.tally.unfiltered : s.tally.filtered) += best;
    }
}

void put32(std::vector<std::uint8_t> &v, std::uint32_t x)
{
    const std::uint8_t b[4] = {std::uint8_t(x >> 24), std::uint8_t(x >> 16), std::uint8_t(x >> 8), std::uint8_t(x)};
    v.insert(v.end(), b, b + 4);
}

void putChunk(std::vector<std::uint8_t> &png, const char type[4], const std::uint8_t *data, std::size_t n)
{
    put32(png, std::uint32_t(n));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    if (n)
        png.insert(png.end(), data, data + n);
    put32(png, std::uint32_t(libdeflate_crc32(0, png.data() + start, png.size() - start)));
}

// Runs work(t) for every t in [0, threads), work(0) on the calling thread.
// A share whose thread cannot be started (a memory or process limit) runs
// here too, after work(0): every share is independent of the others.
template <typename F>
void runOn(int threads, F &&work)
{
    if (threads <= 1) {
        work(0);
        return;
    }
    std::vector<std::thread> pool;
    int started = 1;
    try {
        pool.reserve(std::size_t(threads - 1));
        for (; started < threads; ++started) {
            const int t = started;
            pool.emplace_back([&work, t] {
                const CountedWorker counted;
                work(t);
            });
        }
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
    work(0);
    for (int t = started; t < threads; ++t)
        work(t);
    for (std::thread &th : pool)
        th.join();
}

} // namespace

// A run of rows deflated together, or written as a run of zeros.
struct Piece {
    int r0, r1;
    bool zero;
};

struct AtlasScratch::Impl {
    ScratchBuffer filtered, deflated;
    std::vector<std::uint8_t> rowZero;
    std::vector<Piece> pieces;
    std::vector<StripeScratch> stripes;
    std::vector<std::pair<int, libdeflate_compressor *>> compressors; // by level, several for threads
    std::vector<libdeflate_decompressor *> decompressors;              // one per thread, checking copied runs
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

namespace {

// Room deflatePieces needs.
std::size_t deflatePiecesBound(libdeflate_compressor *c, const Geometry &g, const std::vector<Piece> &pieces)
{
    std::size_t bound = 6;
    for (const Piece &p : pieces) {
        const std::size_t bytes = std::size_t(p.r1 - p.r0) * g.line;
        bound += p.zero ? zeroRunBlockBound(bytes) : libdeflate_deflate_compress_bound(c, bytes) + 5;
    }
    return bound;
}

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

// The filtered image as libdeflate streams for the painted pieces (on up to
// `threads` threads) and blocks of our own for long runs of zero rows, joined
// into one zlib stream at out. Returns its size, or 0 when a stream could not
// be made or joined.
// With reuse, a painted piece met in reuse->before is copied from its stream
// instead, and reuse->after gets every painted piece.
std::size_t deflatePieces(AtlasScratch::Impl &sc, int level, const Geometry &g, const std::uint8_t *filtered,
                          const std::vector<Piece> &pieces, int threads, std::uint8_t *out, RunReuse *reuse)
{
    const std::size_t count = pieces.size();
    threads = std::clamp(threads, 1, int(count));
    std::vector<libdeflate_compressor *> mine(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        if (!(mine[std::size_t(t)] = sc.compressor(level, t)))
            return 0;
    // With reuse, first which painted pieces can be copied: their input's
    // hash is met among the runs before, the recorded bytes are still the
    // ones written (a damaged record means deflating after all), and they
    // decode to this piece's rows (anything else means deflating afresh).
    // Per painted piece with reuse: its input's hash and its bytes' hash.
    std::vector<ContentHash> inputs(reuse ? count : 0), outputs(reuse ? count : 0);
    std::vector<const DeflatedRun *> same(count, nullptr);
    if (reuse) {
        for (int t = 0; t < threads && !reuse->before.empty(); ++t)
            sc.decompressor(std::size_t(t));
        std::atomic<std::size_t> next{0};
        runOn(threads, [&](int t) {
            libdeflate_decompressor *d =
                std::size_t(t) < sc.decompressors.size() ? sc.decompressors[std::size_t(t)] : nullptr;
            std::vector<std::uint8_t> room, decoded;
            for (std::size_t k = next++; k < count; k = next++) {
                const Piece &p = pieces[k];
                if (p.zero)
                    continue;
                const std::size_t bytes = std::size_t(p.r1 - p.r0) * g.line;
                const std::uint8_t *rows = filtered + std::size_t(p.r0) * g.line;
                inputs[k] = hashBytes(rows, bytes);
                const bool last = k + 1 == count;
                for (const DeflatedRun &r : reuse->before) {
                    if (r.input == inputs[k] && r.inputBytes == bytes && r.level == level && r.last == last
                        && r.offset <= reuse->streamSize && r.size <= reuse->streamSize - r.offset && r.size > 0
                        && r.size <= libdeflate_deflate_compress_bound(mine[0], bytes)
                        && hashBytes(reuse->stream.get() + r.offset, std::size_t(r.size)) == r.output) {
                        try {
                            if (decodesTo(d, reuse->stream.get() + r.offset, std::size_t(r.size), last, rows, bytes,
                                          room, decoded))
                                same[k] = &r;
                        } catch (const std::bad_alloc &) {
                            // Deflated afresh instead.
                        }
                        if (same[k])
                            break;
                    }
                }
            }
        });
    }
    // Each piece is made in a place of its own, then moved up behind the
    // last; a copied one takes only its own size, so a repack touches little
    // more memory than its output.
    std::vector<std::size_t> at(count), made(count, 0);
    std::size_t pos = 2;
    for (std::size_t k = 0; k < count; ++k) {
        at[k] = pos;
        const std::size_t bytes = std::size_t(pieces[k].r1 - pieces[k].r0) * g.line;
        pos += same[k]                ? std::size_t(same[k]->size)
            : pieces[k].zero          ? zeroRunBlockBound(bytes)
                                      : libdeflate_deflate_compress_bound(mine[0], bytes) + 5;
    }
    std::atomic<std::size_t> next{0};
    runOn(threads, [&](int t) {
        for (std::size_t k = next++; k < count; k = next++) {
            const Piece &p = pieces[k];
            const bool last = k + 1 == count;
            const std::size_t bytes = std::size_t(p.r1 - p.r0) * g.line;
            if (p.zero) {
                made[k] = zeroRunBlock(out + at[k], bytes, last);
                continue;
            }
            if (same[k]) {
                std::memcpy(out + at[k], reuse->stream.get() + same[k]->offset, std::size_t(same[k]->size));
                made[k] = std::size_t(same[k]->size);
                outputs[k] = same[k]->output;
                continue;
            }
            const std::uint8_t *in = filtered + std::size_t(p.r0) * g.line;
            libdeflate_compressor *c = mine[std::size_t(t)];
            std::size_t n = libdeflate_deflate_compress(c, in, bytes, out + at[k], libdeflate_deflate_compress_bound(c, bytes));
            if (n && !last)
                n = unfinishDeflate(out + at[k], n);
            // Hashed here, on every core, not in the join below.
            if (n && reuse)
                outputs[k] = hashBytes(out + at[k], n);
            made[k] = n;
        }
    });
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
        if (reuse && !pieces[k].zero)
            reuse->after.push_back({inputs[k], std::uint64_t(pieces[k].r1 - pieces[k].r0) * g.line, level,
                                    k + 1 == count, std::uint64_t(pos), std::uint64_t(made[k]), outputs[k]});
        pos += made[k];
        const std::size_t bytes = std::size_t(pieces[k].r1 - pieces[k].r0) * g.line;
        adler = pieces[k].zero ? adler32Zeros(adler, bytes)
                               : libdeflate_adler32(adler, filtered + std::size_t(pieces[k].r0) * g.line, bytes);
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        out[pos++] = std::uint8_t(adler >> shift);
    return pos;
}

} // namespace

AtlasScratch::AtlasScratch() : m_impl(std::make_unique<Impl>()) {}
AtlasScratch::~AtlasScratch() = default;

QString deflaterVersion()
{
    return QStringLiteral("libdeflate " LIBDEFLATE_VERSION_STRING);
}

std::size_t zlibStreamInPlace(std::uint8_t *bytes, std::size_t size)
{
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (size < 8 || std::memcmp(bytes, signature, 8) != 0)
        return 0;
    // Each IDAT's data moves down behind the last; it never lies below it.
    std::size_t joined = 0;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t n = std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16
            | std::size_t(bytes[at + 2]) << 8 | std::size_t(bytes[at + 3]);
        if (n > size - at - 12)
            return 0;
        const std::uint8_t *type = bytes + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            std::memmove(bytes + joined, type + 4, n);
            joined += n;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return joined;
        }
        at += n + 12;
    }
    return 0;
}

bool encodeAtlasPng(const Image &img, std::vector<std::uint8_t> &png, const AtlasEncoding &enc, QString *error,
                    AtlasScratch *scratch, const std::uint8_t *rowInUse, RunReuse *reuse)
{
    png.clear();
    if (reuse) {
        reuse->after.clear();
        reuse->copied = 0;
    }
    if (img.isNull())
        return fail(error, QStringLiteral("cannot write an empty image"));
    static const std::uint8_t colourType[5] = {0, 0, 4, 2, 6};
    if (img.channels < 1 || img.channels > 4)
        return fail(error, QStringLiteral("unsupported pixel layout"));
    std::unique_ptr<AtlasScratch> own;
    if (!scratch) {
        own = std::make_unique<AtlasScratch>();
        scratch = own.get();
    }
    AtlasScratch::Impl &sc = scratch->impl();
    try {
        Geometry g{&img, img.stride(), img.stride() + 1, img.channels, rowInUse};
        const std::size_t total = g.line * std::size_t(img.height);
        // Left uninitialised: every byte is written by the filtering, and
        // zeroing tens of megabytes first costs as much as a trial.
        sc.filtered.ensure(total);
        std::uint8_t *filtered = sc.filtered.get();

        int threads = enc.threads > 0 ? enc.threads : coreCount();
        const int bandRows = std::max(1, enc.bandRows);
        const int bands = (img.height + bandRows - 1) / bandRows;
        threads = std::clamp(threads, 1, std::max(1, bands));
        // Stripes are whole bands, as even as the bands allow.
        std::vector<int> cut(std::size_t(threads) + 1);
        for (int t = 0; t <= threads; ++t)
            cut[std::size_t(t)] = std::min(img.height, int((long long)bands * t / threads) * bandRows);
        cut[std::size_t(threads)] = img.height;

        const bool striped = enc.deflater == Deflater::Igzip;
        // Long runs of zero rows are left for blocks of our own.
        const bool segmented = !striped && enc.emptyRunBytes > 0;
        if (segmented)
            sc.rowZero.assign(std::size_t(img.height), 0);
        std::uint8_t *rowZero = segmented ? sc.rowZero.data() : nullptr;
        if (sc.stripes.size() < std::size_t(threads))
            sc.stripes.resize(std::size_t(threads));
        std::vector<char> ok(std::size_t(threads), 1);
        runOn(threads, [&](int t) {
            StripeScratch &s = sc.stripes[std::size_t(t)];
            try {
                const int r0 = cut[std::size_t(t)], r1 = cut[std::size_t(t) + 1];
                filterStripe(g, enc, r0, r1, filtered, s, rowZero, segmented);
                if (striped)
                    ok[std::size_t(t)] = isalCompress(isalAt(s.stripe, s.stripeLevel, enc.level),
                                                      filtered + std::size_t(r0) * g.line,
                                                      std::size_t(r1 - r0) * g.line, t == threads - 1, s.part);
            } catch (const std::bad_alloc &) {
                ok[std::size_t(t)] = 0;
            }
        });
        if (std::find(ok.begin(), ok.end(), 0) != ok.end())
            return fail(error, QStringLiteral("compression failed"));

        const std::uint8_t *zlib = nullptr;
        std::size_t zlibSize = 0;
        if (striped) {
            std::vector<std::uint8_t> &joined = sc.joined;
            joined.clear();
            joined.push_back(0x78); // deflate, 32 KiB window
            joined.push_back(0x01); // fastest-level hint; 0x7801 is a multiple of 31
            for (int t = 0; t < threads; ++t) {
                const std::vector<std::uint8_t> &p = sc.stripes[std::size_t(t)].part;
                joined.insert(joined.end(), p.begin(), p.end());
            }
            const std::uint32_t adler = isal_adler32(1, filtered, total);
            put32(joined, adler);
            zlib = joined.data();
            zlibSize = joined.size();
        } else {
            // Flat art, where no filtering won most of the trial, goes to the
            // fast level when one is set.
            TrialTally sum;
            for (int t = 0; t < threads; ++t) {
                sum.unfiltered += sc.stripes[std::size_t(t)].tally.unfiltered;
                sum.filtered += sc.stripes[std::size_t(t)].tally.filtered;
            }
            const bool flat = enc.flatLevel >= 0 && sum.unfiltered > sum.filtered;
            const int level = std::clamp(flat ? enc.flatLevel : enc.level, 0, 12);
            libdeflate_compressor *c = sc.compressor(level);
            if (!c)
                return fail(error, QStringLiteral("out of memory"));
            // Runs of zero rows long enough to be their own piece; shorter
            // ones join the painted rows around them (written now if the
            // filtering left them).
            std::vector<Piece> &pieces = sc.pieces;
            pieces.clear();
            for (int r = 0; segmented && r < img.height;) {
                int e = r + 1;
                while (e < img.height && (rowZero[e] != 0) == (rowZero[r] != 0))
                    ++e;
                const bool zero = rowZero[r] != 0 && std::size_t(e - r) * g.line >= enc.emptyRunBytes;
                if (rowZero[r] && !zero)
                    for (int k = r; k < e; ++k)
                        if (rowZero[k] == 2)
                            std::memset(filtered + std::size_t(k) * g.line, 0, g.line);
                if (!zero && !pieces.empty() && !pieces.back().zero)
                    pieces.back().r1 = e;
                else
                    pieces.push_back({r, e, zero});
                r = e;
            }
            if (!segmented && enc.chunkBytes > 0)
                pieces.push_back({0, img.height, false});
            // Painted pieces in chunks of whole rows, deflated side by side.
            if (enc.chunkBytes > 0) {
                const int chunkRows = int(std::max<std::size_t>(1, enc.chunkBytes / g.line));
                std::vector<Piece> chunked;
                for (const Piece &p : pieces)
                    for (int r = p.r0; r < p.r1; r = p.zero ? p.r1 : r + chunkRows)
                        chunked.push_back({r, p.zero ? p.r1 : std::min(p.r1, r + chunkRows), p.zero});
                pieces.swap(chunked);
            }
            // Only the pages the output reaches are ever touched.
            std::size_t bound = libdeflate_zlib_compress_bound(c, total);
            if (pieces.size() > 1)
                bound = std::max(bound, deflatePiecesBound(c, g, pieces));
            sc.deflated.ensure(bound);
            zlibSize = pieces.size() > 1 ? deflatePieces(sc, level, g, filtered, pieces, threads, sc.deflated.get(), reuse)
                                           : 0;
            if (!zlibSize) {
                if (reuse) {
                    reuse->after.clear();
                    reuse->copied = 0;
                }
                // Whole, as a deflater sees it (no pieces, or some that could not be joined).
                if (segmented)
                    for (int r = 0; r < img.height; ++r)
                        if (rowZero[r] == 2)
                            std::memset(filtered + std::size_t(r) * g.line, 0, g.line);
                zlibSize = libdeflate_zlib_compress(c, filtered, total, sc.deflated.get(), bound);
            }
            if (!zlibSize)
                return fail(error, QStringLiteral("compression failed"));
            zlib = sc.deflated.get();
        }

        png.reserve(zlibSize + zlibSize / kIdatChunk * 12 + 64);
        static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        png.insert(png.end(), signature, signature + 8);
        std::vector<std::uint8_t> ihdr;
        put32(ihdr, std::uint32_t(img.width));
        put32(ihdr, std::uint32_t(img.height));
        ihdr.push_back(8);                                 // bit depth
        ihdr.push_back(colourType[img.channels]);
        ihdr.push_back(0);                                 // deflate
        ihdr.push_back(0);                                 // adaptive filtering
        ihdr.push_back(0);                                 // no interlace
        putChunk(png, "IHDR", ihdr.data(), ihdr.size());
        for (std::size_t off = 0; off < zlibSize; off += kIdatChunk)
            putChunk(png, "IDAT", zlib + off, std::min(kIdatChunk, zlibSize - off));
        putChunk(png, "IEND", nullptr, 0);
    } catch (const std::bad_alloc &) {
        png.clear();
        // What was grown for this image goes, so a retry starts from nothing.
        sc.filtered.release();
        sc.deflated.release();
        return fail(error, QStringLiteral("not enough memory to encode it"));
    }
    return true;
}

} // namespace mq
