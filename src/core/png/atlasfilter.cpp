// The atlas encoder's filtering: each band of rows filtered as the trial
// finds smallest, and the fast compressor the trial and igzip stripes use.
#include "atlasparts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mq::atlasparts {

namespace {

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
MQ_ROW_INLINE void filterAs(const std::uint8_t *cur, const std::uint8_t *prev, std::uint8_t *o, std::size_t len,
                            std::size_t b)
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
MQ_ROW_CLONES void filterRow(int type, const std::uint8_t *cur, const std::uint8_t *prev, std::uint8_t *out,
                             std::size_t len, int bpp)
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
// sums are taken without storing.
MQ_ROW_CLONES int adaptiveType(const std::uint8_t *cur, const std::uint8_t *prev, std::size_t len, int bpp)
{
    const std::size_t b = std::size_t(bpp);
    const std::uint64_t cost[5] = {costAs<0>(cur, prev, len, b), costAs<1>(cur, prev, len, b),
                                   costAs<2>(cur, prev, len, b), costAs<3>(cur, prev, len, b),
                                   costAs<4>(cur, prev, len, b)};
    int best = 0;
    for (int t = 1; t < 5; ++t)
        if (cost[t] < cost[best])
            best = t;
    return best;
}

// Only the winner is written.
void adaptiveRow(const std::uint8_t *cur, const std::uint8_t *prev, std::uint8_t *out, std::size_t len, int bpp)
{
    filterRow(adaptiveType(cur, prev, len, bpp), cur, prev, out, len, bpp);
}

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

} // namespace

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
        const bool done = last ? st.s.internal_state.state == ZSTATE_END : (st.s.avail_in == 0 && st.s.avail_out > 0);
        if (done)
            break;
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return true;
}

namespace {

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

} // namespace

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
namespace {

// Rows [from, to) filtered by kind (0-4, or 5: adaptive) at out. A row known
// to be empty filters to zeros under no filtering and sub, and under every
// filter when the row above is empty too; adaptive filtering picks none for
// it (the least sum, and the first on ties). Up, average and paeth below a
// painted row subtract that row. zeroRow: len zero bytes.
void fillRows(const Geometry &g, int kind, int from, int to, std::uint8_t *out, const std::uint8_t *zeroRow)
{
    for (int r = from; r < to; ++r) {
        std::uint8_t *o = out + std::size_t(r - from) * g.line;
        const bool aboveInUse = r && g.inUse(r - 1);
        if (!g.inUse(r) && (kind <= 1 || kind == 5 || !aboveInUse)) {
            o[0] = std::uint8_t(kind == 5 ? 0 : kind);
            std::memset(o + 1, 0, g.len);
            continue;
        }
        const std::uint8_t *cur = g.inUse(r) ? g.img->row(r) : zeroRow;
        const std::uint8_t *prev = aboveInUse ? g.img->row(r - 1) : zeroRow;
        if (kind == 5)
            adaptiveRow(cur, prev, o, g.len, g.bpp);
        else
            filterRow(kind, cur, prev, o, g.len, g.bpp);
    }
}

// The trial's choice for one band: the candidate whose filtering of the
// sampled rows came out smallest, those rows filtered so in s.bestBand (in
// the order of s.sample). Returns the candidate (0-5) and its size.
std::pair<int, std::size_t> trialOf(const Geometry &g, const AtlasEncoding &enc, unsigned candidates, int b0, int b1,
                                    StripeScratch &s)
{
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
            fillRows(g, kind, sample[k], sample[k] + 1, s.band.data() + k * g.line, s.zeroRow.data());
        const std::size_t size = enc.trialByEntropy ? entropyBits(s.band.data(), trialBytes) / 8
                                                    : trialSize(isalAt(s.trial, s.trialLevel, enc.trialLevel),
                                                                s.band.data(), trialBytes, s.trialOut);
        if (size < best) {
            best = size;
            bestKind = kind;
            std::swap(s.band, s.bestBand);
        }
    }
    return {bestKind, best};
}

bool bandIsEmpty(const Geometry &g, int b0, int b1)
{
    for (int r = b0; r < b1; ++r)
        if (g.inUse(r) && !allZero(g.img->row(r), g.len))
            return false;
    return true;
}

} // namespace

void filterPlanned(const Geometry &g, const std::uint8_t *rowKind, int r0, int r1, std::uint8_t *out,
                   std::vector<std::uint8_t> &zeroRow)
{
    if (zeroRow.size() < g.len)
        zeroRow.assign(g.len, 0);
    for (int r = r0; r < r1; ++r)
        fillRows(g, rowKind[r], r, r + 1, out + std::size_t(r - r0) * g.line, zeroRow.data());
}

void planStripe(const Geometry &g, const AtlasEncoding &enc, int r0, int r1, StripeScratch &s, std::uint8_t *rowKind,
                std::uint8_t *rowZero, BandFilter *bands)
{
    s.zeroRow.assign(g.len, 0);
    const int bandRows = std::max(1, enc.bandRows);
    const unsigned candidates = enc.candidates ? enc.candidates : kTryNone;
    // What filling row r by kind writes, without writing it: the filter type
    // its row starts with, and whether it is all zero (type 0 and nothing in
    // the row), as fillRows writes it.
    auto plan = [&](int kind, int r) {
        const bool inUse = g.inUse(r);
        int type = kind;
        if (kind == 5) {
            const bool aboveInUse = r && g.inUse(r - 1);
            type = !inUse
                       ? 0
                       : adaptiveType(g.img->row(r), aboveInUse ? g.img->row(r - 1) : s.zeroRow.data(), g.len, g.bpp);
        }
        rowKind[r] = std::uint8_t(type);
        rowZero[r] = type == 0 && (!inUse || allZero(g.img->row(r), g.len)) ? 1 : 0;
    };
    for (int b0 = r0; b0 < r1; b0 += bandRows) {
        const int b1 = std::min(r1, b0 + bandRows);
        BandFilter &band = bands[b0 / bandRows];
        band = BandFilter{0, 0, 2};
        if (bandIsEmpty(g, b0, b1)) {
            // Zeros under no filtering, left for the pieces to write.
            std::fill(rowKind + b0, rowKind + b1, 0);
            std::fill(rowZero + b0, rowZero + b1, 2);
            continue;
        }
        if ((candidates & (candidates - 1)) == 0) {
            int kind = 0;
            while (!(candidates & (1u << kind)))
                ++kind;
            for (int r = b0; r < b1; ++r)
                plan(kind, r);
            continue;
        }
        const auto [bestKind, best] = trialOf(g, enc, candidates, b0, b1, s);
        // The rows the trial filtered say what they became.
        std::size_t k = 0;
        for (int r = b0; r < b1; ++r) {
            if (k < s.sample.size() && s.sample[std::size_t(k)] == r) {
                const std::uint8_t *o = s.bestBand.data() + k++ * g.line;
                rowKind[r] = o[0];
                rowZero[r] = o[0] == 0 && (!g.inUse(r) || allZero(o + 1, g.len)) ? 1 : 0;
            } else {
                plan(bestKind, r);
            }
        }
        band.trial = bestKind == 0 ? 0 : 1;
        band.trialBytes = best;
    }
}

void filterStripe(const Geometry &g, const AtlasEncoding &enc, int r0, int r1, std::uint8_t *filtered, StripeScratch &s,
                  std::uint8_t *rowZero, bool leaveEmpty, BandFilter *bands)
{
    // What each row becomes, then the rows written so.
    s.rowKind.resize(std::size_t(r1));
    if (!rowZero) {
        s.rowZero.resize(std::size_t(r1));
        rowZero = s.rowZero.data();
    }
    planStripe(g, enc, r0, r1, s, s.rowKind.data(), rowZero, bands);
    for (int r = r0; r < r1; ++r) {
        if (rowZero[r] == 2) {
            // A row of an empty band: zeros under no filtering, when written.
            if (leaveEmpty)
                continue;
            rowZero[r] = 1;
        }
        fillRows(g, s.rowKind[std::size_t(r)], r, r + 1, filtered + std::size_t(r) * g.line, s.zeroRow.data());
    }
}

} // namespace mq::atlasparts
