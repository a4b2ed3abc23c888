// The atlas encoder: PNG container by hand, filters chosen per band by trial,
// deflate by libdeflate or ISA-L igzip.
#include "atlasencoder.h"
#include "atlasparts.h"

#include "deflatejoin.h"
#include "parallel.h"
#include "scratchbuffer.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace mq {

namespace {
// libdeflate level for painted art by default; see atlasEncoding().
constexpr int kFastPaintedLevel = 4;
// libdeflate's strongest level, for --smallest.
constexpr int kSmallestLevel = 12;
} // namespace

AtlasEncoding atlasEncoding(AtlasPriority priority)
{
    // Chosen from the table of bench_pack --benchmark_filter=Encode/ (see the
    // docs/performance.md). Per band of 32 rows, no filtering against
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
        // Every image at libdeflate's strongest level: flat art gains most
        // from it (a quarter smaller than level 1 on real sprites, within 3%
        // of zopflipng -m), painted art 8% against level 7. Each band of 16
        // rows tries no filtering, each of the four filters and per-row
        // adaptive filtering, judged on all its rows by igzip level 1 (level
        // 0 misses the repeats of animation frames side by side and filters
        // them away; the whole band 0.2-1.4% smaller than the default's
        // sampled trial of two). Zero runs by hand and chunks
        // of 4 MiB on every core, since level 12 is slow: the chunks cost
        // 0.2%, 1 MiB ones 0.8%.
        e.level = kSmallestLevel;
        e.flatLevel = -1;
        e.candidates = kTryNone | kTrySub | kTryUp | kTryAverage | kTryPaeth | kTryAdaptive;
        e.bandRows = 16;
        e.trialRows = 0;
        e.trialLevel = 1;
        e.emptyRunBytes = std::size_t(64) << 10;
        e.chunkBytes = std::size_t(4) << 20;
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


using atlasparts::fail;
using atlasparts::filterPlanned;
using atlasparts::Geometry;
using atlasparts::isalAt;
using atlasparts::isalCompress;
using atlasparts::Piece;
using atlasparts::planStripe;
using atlasparts::runOn;
using atlasparts::StripeScratch;

namespace {

// IDAT chunks are kept well below every decoder's chunk limit.
constexpr std::size_t kIdatChunk = std::size_t(1) << 20;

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

} // namespace

AtlasScratch::AtlasScratch() : m_impl(std::make_unique<Impl>()) {}
AtlasScratch::~AtlasScratch() = default;

void redoWholeRuns(std::vector<std::uint8_t> &redo, const std::vector<std::uint8_t> &changed,
                   const std::vector<DeflatedRun> &runs, std::size_t rowBytes, int bandRows)
{
    if (rowBytes == 0 || bandRows < 1 || changed.size() != redo.size())
        return;
    const std::vector<std::uint8_t> &asked = changed;
    for (const DeflatedRun &r : runs) {
        if (r.firstRow < 0 || r.inputBytes == 0)
            continue;
        const std::uint64_t rows = r.inputBytes / rowBytes;
        const std::size_t first = std::size_t(r.firstRow) / std::size_t(bandRows);
        const std::size_t last = std::min<std::uint64_t>(
            asked.size(), (std::uint64_t(r.firstRow) + rows + std::uint64_t(bandRows) - 1) / std::uint64_t(bandRows));
        if (first >= last
            || std::none_of(asked.begin() + std::ptrdiff_t(first), asked.begin() + std::ptrdiff_t(last),
                            [](std::uint8_t f) { return f != 0; }))
            continue;
        std::fill(redo.begin() + std::ptrdiff_t(first), redo.begin() + std::ptrdiff_t(last), 1);
    }
}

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

namespace {

// Whether an encoding may redo only some bands: made in pieces, with the
// records of every band and of every run, all at one level.
bool canPatch(const AtlasEncoding &enc, const RunReuse &reuse, int bands, bool segmented)
{
    if (!segmented || enc.chunkBytes == 0 || enc.bandRows < 1 || enc.bandRows > 64 || reuse.streamSize == 0
        || reuse.before.empty() || reuse.redo.size() != std::size_t(bands)
        || reuse.bandsBefore.size() != std::size_t(bands)
        || (!reuse.changed.empty() && reuse.changed.size() != std::size_t(bands)))
        return false;
    for (std::size_t b = 0; b < reuse.changed.size(); ++b)
        if (reuse.changed[b] && !reuse.redo[b])
            return false;
    return std::all_of(reuse.before.begin(), reuse.before.end(),
                       [&](const DeflatedRun &r) { return r.firstRow >= 0 && r.level == reuse.before.front().level; });
}

// The run before that holds exactly rows [r0, r1) as they were, when its
// recorded bytes are still those in the stream.
const DeflatedRun *recordedRun(const RunReuse &reuse, const Piece &p, std::size_t line, bool last, int level,
                               libdeflate_compressor *c)
{
    const std::uint64_t bytes = std::uint64_t(p.r1 - p.r0) * line;
    for (const DeflatedRun &r : reuse.before)
        if (r.firstRow == p.r0 && r.inputBytes == bytes && r.last == last && r.level == level
            && r.offset <= reuse.streamSize && r.size <= reuse.streamSize - r.offset && r.size > 0
            && r.size <= libdeflate_deflate_compress_bound(c, std::size_t(bytes))
            && hashBytes(reuse.stream.get() + r.offset, std::size_t(r.size)) == r.output)
            return &r;
    return nullptr;
}

} // namespace

bool encodeAtlasPng(const Image &img, std::vector<std::uint8_t> &png, const AtlasEncoding &enc, QString *error,
                    AtlasScratch *scratch, const std::uint8_t *rowInUse, RunReuse *reuse)
{
    png.clear();
    const bool asked = reuse && !reuse->redo.empty();
    if (reuse) {
        reuse->after.clear();
        reuse->copied = 0;
        reuse->bandsAfter.clear();
        reuse->need.clear();
        reuse->patch = asked ? PatchOutcome::NeedsWhole : PatchOutcome::None;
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

        int threads = enc.threads > 0 ? enc.threads : coreCount();
        const int bandRows = std::max(1, enc.bandRows);
        const int bands = (img.height + bandRows - 1) / bandRows;
        threads = std::clamp(threads, 1, std::max(1, bands));

        const bool striped = enc.deflater == Deflater::Igzip;
        // Long runs of zero rows are left for blocks of our own.
        const bool segmented = !striped && enc.emptyRunBytes > 0;
        if (asked && !canPatch(enc, *reuse, bands, segmented))
            return fail(error, QStringLiteral("the records do not allow redoing some bands"));
        // Made in chunks: each row's filter is chosen first, and the rows are
        // filtered chunk by chunk as they are deflated, into small buffers
        // kept from one atlas to the next, instead of into a whole filtered
        // image of fresh pages.
        const bool planned = segmented && enc.chunkBytes > 0;
        // Otherwise left uninitialised: every byte is written by the
        // filtering, and zeroing tens of megabytes first costs as much as a
        // trial.
        std::uint8_t *filtered = nullptr;
        if (!planned) {
            sc.filtered.ensure(total);
            filtered = sc.filtered.get();
        }
        if (segmented)
            sc.rowZero.assign(std::size_t(img.height), 0);
        std::uint8_t *rowZero = segmented ? sc.rowZero.data() : nullptr;
        if (planned)
            sc.rowKind.assign(std::size_t(img.height), 0);
        std::uint8_t *rowKind = planned ? sc.rowKind.data() : nullptr;
        sc.bands.assign(std::size_t(bands), BandFilter());
        if (sc.stripes.size() < std::size_t(threads))
            sc.stripes.resize(std::size_t(threads));
        std::vector<char> ok(std::size_t(threads), 1);
        if (asked) {
            // Only the bands to redo, one at a time to whichever thread is free;
            // the others as they were recorded.
            std::vector<int> todo;
            for (int b = 0; b < bands; ++b) {
                if (reuse->redo[std::size_t(b)]) {
                    todo.push_back(b);
                    continue;
                }
                const BandFilter &before = reuse->bandsBefore[std::size_t(b)];
                sc.bands[std::size_t(b)] = before;
                for (int r = b * bandRows; r < std::min(img.height, (b + 1) * bandRows); ++r)
                    rowZero[r] = (before.zeroRows >> (r - b * bandRows)) & 1;
            }
            const int workers = std::clamp(threads, 1, std::max(1, int(todo.size())));
            std::atomic<std::size_t> next{0};
            runOn(workers, [&](int t) {
                StripeScratch &s = sc.stripes[std::size_t(t)];
                try {
                    for (std::size_t k = next++; k < todo.size(); k = next++) {
                        const int b0 = todo[k] * bandRows;
                        planStripe(g, enc, b0, std::min(img.height, b0 + bandRows), s, rowKind, rowZero,
                                   sc.bands.data());
                    }
                } catch (const std::bad_alloc &) {
                    ok[std::size_t(t)] = 0;
                }
            });
        } else {
            // Stripes are whole bands, as even as the bands allow.
            std::vector<int> cut(std::size_t(threads) + 1);
            for (int t = 0; t <= threads; ++t)
                cut[std::size_t(t)] = std::min(img.height, int((long long)bands * t / threads) * bandRows);
            cut[std::size_t(threads)] = img.height;
            runOn(threads, [&](int t) {
                StripeScratch &s = sc.stripes[std::size_t(t)];
                try {
                    const int r0 = cut[std::size_t(t)], r1 = cut[std::size_t(t) + 1];
                    if (planned)
                        planStripe(g, enc, r0, r1, s, rowKind, rowZero, sc.bands.data());
                    else
                        filterStripe(g, enc, r0, r1, filtered, s, rowZero, segmented, sc.bands.data());
                    if (striped)
                        ok[std::size_t(t)] = isalCompress(isalAt(s.stripe, s.stripeLevel, enc.level),
                                                          filtered + std::size_t(r0) * g.line,
                                                          std::size_t(r1 - r0) * g.line, t == threads - 1, s.part);
                } catch (const std::bad_alloc &) {
                    ok[std::size_t(t)] = 0;
                }
            });
        }
        if (std::find(ok.begin(), ok.end(), 0) != ok.end())
            return fail(error, QStringLiteral("compression failed"));
        // Which rows of each band filtered to zeros, for the next encoding.
        if (segmented && bandRows <= 64)
            for (int b = 0; b < bands; ++b) {
                std::uint64_t zero = 0;
                for (int r = b * bandRows; r < std::min(img.height, (b + 1) * bandRows); ++r)
                    zero |= std::uint64_t(rowZero[r] != 0) << (r - b * bandRows);
                sc.bands[std::size_t(b)].zeroRows = zero;
            }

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
            std::uint64_t unfiltered = 0, filteredBytes = 0;
            for (const BandFilter &b : sc.bands) {
                if (b.trial == 0)
                    unfiltered += b.trialBytes;
                else if (b.trial == 1)
                    filteredBytes += b.trialBytes;
            }
            const bool flat = enc.flatLevel >= 0 && unfiltered > filteredBytes;
            const int level = std::clamp(flat ? enc.flatLevel : enc.level, 0, 12);
            // Another level gives other bytes for every run: none can be copied.
            if (asked && level != reuse->before.front().level)
                return fail(error, QStringLiteral("the level changed"));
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
                if (rowZero[r] && !zero && !planned)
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
            // With some bands redone: a painted piece among the others only is
            // copied from its run, one that reaches a redone band is deflated
            // anew, and needs all its bands redone.
            std::vector<const DeflatedRun *> copies;
            if (asked) {
                copies.assign(pieces.size(), nullptr);
                const std::vector<std::uint8_t> &changed = reuse->changed.empty() ? reuse->redo : reuse->changed;
                std::vector<std::uint8_t> need = reuse->redo;
                bool more = pieces.size() < 2;
                for (std::size_t k = 0; k < pieces.size(); ++k) {
                    const Piece &p = pieces[k];
                    if (p.zero)
                        continue;
                    const int first = p.r0 / bandRows, lastBand = (p.r1 - 1) / bandRows;
                    bool any = false, all = true;
                    for (int b = first; b <= lastBand; ++b) {
                        any = any || changed[std::size_t(b)];
                        all = all && reuse->redo[std::size_t(b)];
                    }
                    if (!any && (copies[k] = recordedRun(*reuse, p, g.line, k + 1 == pieces.size(), level, c)))
                        continue;
                    if (!all) {
                        more = true;
                        std::fill(need.begin() + first, need.begin() + lastBand + 1, 1);
                    }
                }
                if (more) {
                    if (pieces.size() >= 2) {
                        reuse->patch = PatchOutcome::NeedsBands;
                        reuse->need = std::move(need);
                    }
                    return fail(error, QStringLiteral("more bands are needed"));
                }
            }
            // Only the pages the output reaches are ever touched.
            std::size_t bound = libdeflate_zlib_compress_bound(c, total);
            if (pieces.size() > 1)
                bound = std::max(bound, deflatePiecesBound(c, g, pieces));
            sc.deflated.ensure(bound);
            zlibSize = pieces.size() > 1 ? deflatePieces(sc, level, g, filtered, pieces, threads, sc.deflated.get(),
                                                         reuse, asked ? &copies : nullptr, rowKind)
                                         : 0;
            if (!zlibSize && asked)
                return fail(error, QStringLiteral("the runs could not be joined"));
            if (!zlibSize) {
                if (reuse) {
                    reuse->after.clear();
                    reuse->copied = 0;
                }
                // Whole, as a deflater sees it (no pieces, or some that could not be joined).
                if (planned) {
                    sc.filtered.ensure(total);
                    filtered = sc.filtered.get();
                    std::vector<std::uint8_t> zeroRow;
                    filterPlanned(g, rowKind, 0, img.height, filtered, zeroRow);
                } else if (segmented) {
                    for (int r = 0; r < img.height; ++r)
                        if (rowZero[r] == 2)
                            std::memset(filtered + std::size_t(r) * g.line, 0, g.line);
                }
                zlibSize = libdeflate_zlib_compress(c, filtered, total, sc.deflated.get(), bound);
            }
            if (!zlibSize)
                return fail(error, QStringLiteral("compression failed"));
            zlib = sc.deflated.get();
            if (reuse && !reuse->after.empty())
                reuse->bandsAfter = sc.bands;
        }

        png.reserve(zlibSize + zlibSize / kIdatChunk * 12 + 64);
        static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
        png.insert(png.end(), signature, signature + 8);
        std::vector<std::uint8_t> ihdr;
        put32(ihdr, std::uint32_t(img.width));
        put32(ihdr, std::uint32_t(img.height));
        ihdr.push_back(8); // bit depth
        ihdr.push_back(colourType[img.channels]);
        ihdr.push_back(0); // deflate
        ihdr.push_back(0); // adaptive filtering
        ihdr.push_back(0); // no interlace
        putChunk(png, "IHDR", ihdr.data(), ihdr.size());
        for (std::size_t off = 0; off < zlibSize; off += kIdatChunk)
            putChunk(png, "IDAT", zlib + off, std::min(kIdatChunk, zlibSize - off));
        putChunk(png, "IEND", nullptr, 0);
        if (asked)
            reuse->patch = PatchOutcome::Done;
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
