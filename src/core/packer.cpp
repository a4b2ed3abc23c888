// Atlas packing: one RGBA PNG per enabled category, sprites placed where the
// metadata says, turned back when the atlas stores them on their side.
#include "atlasencoder.h"
#include "parallel.h"
#include "spritehandler.h"

#include <QSet>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

QStringList spriteHandler::packProblems;
std::function<void(const QString &, int, int)> spriteHandler::atlasWritten;
std::function<void(const QString &, int, int)> spriteHandler::packProgress;
bool spriteHandler::packInParallel = true;
std::function<bool()> spriteHandler::packCancelRequested;
bool spriteHandler::packWasCancelled = false;

namespace {

// Metadata can claim any position; an atlas side beyond this is refused
// before anything is allocated.
constexpr long long kMaxAtlasSide = 16384;
// Atlases waiting for their encoding may hold at most this many bytes
// together before placing the next waits for them.
constexpr std::size_t kPipelineBudget = std::size_t(768) << 20;

// Smallest power of two not below extent - 1 (an extent of 1025 gives 1024,
// of 2 gives 1). Only called for extents of 2 or more.
long long atlasSide(long long extent)
{
    long long side = 1;
    while (side < extent - 1)
        side <<= 1;
    return side;
}

// A category name becomes a file name in the output folder; refuse names that
// would leave it or name it.
bool usableAsFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            return false;
    return true;
}

int clampToInt(long long v)
{
    // Any region edge this far out lies outside every decodable file anyway.
    constexpr long long kFar = 1LL << 30;
    return int(std::clamp(v, -kFar, kFar));
}

// One pixel of any layout as RGBA.
template <int C>
inline void toRgbaPixel(const std::uint8_t *s, std::uint8_t *d)
{
    if constexpr (C == 4) {
        std::memcpy(d, s, 4);
    } else if constexpr (C == 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    } else if constexpr (C == 2) {
        d[0] = d[1] = d[2] = s[0];
        d[3] = s[1];
    } else {
        d[0] = d[1] = d[2] = s[0];
        d[3] = 255;
    }
}

// Copies a cut-out into the atlas. Unflipped, sub's pixel (c, r) goes to
// (x + c, y + r). Flipped, sub holds the source columns and rows that land
// in the block's visible part, and the block's pixel (c, r) is sub's
// (sw - 1 - r, sh - 1 - c): the reflection about the anti-diagonal.
template <int C>
void placeAs(mq::Image &atlas, const mq::Image &sub, int x, int y, bool flipped)
{
    if (!flipped) {
        for (int r = 0; r < sub.height; ++r) {
            const std::uint8_t *s = sub.row(r);
            std::uint8_t *d = atlas.row(y + r) + std::size_t(x) * 4;
            if constexpr (C == 4) {
                std::memcpy(d, s, std::size_t(sub.width) * 4);
            } else {
                for (int c = 0; c < sub.width; ++c, s += C, d += 4)
                    toRgbaPixel<C>(s, d);
            }
        }
        return;
    }
    // The block is sub.height wide and sub.width high.
    const std::ptrdiff_t stride = std::ptrdiff_t(sub.stride());
    for (int r = 0; r < sub.width; ++r) {
        // Block row r reads source column sw - 1 - r from the bottom row up.
        const std::uint8_t *s = sub.row(sub.height - 1) + std::size_t(sub.width - 1 - r) * C;
        std::uint8_t *d = atlas.row(y + r) + std::size_t(x) * 4;
        for (int c = 0; c < sub.height; ++c, s -= stride, d += 4)
            toRgbaPixel<C>(s, d);
    }
}

void place(mq::Image &atlas, const mq::Image &sub, int x, int y, bool flipped)
{
    switch (sub.channels) {
    case 4: placeAs<4>(atlas, sub, x, y, flipped); break;
    case 3: placeAs<3>(atlas, sub, x, y, flipped); break;
    case 2: placeAs<2>(atlas, sub, x, y, flipped); break;
    case 1: placeAs<1>(atlas, sub, x, y, flipped); break;
    default: break;
    }
}

struct Encoded {
    std::vector<std::uint8_t> png;
    QString error; // empty when encoding worked
};

Encoded encode(const mq::Image &atlas, const mq::AtlasEncoding &opts)
{
    Encoded result;
    try {
        if (!mq::encodeAtlasPng(atlas, result.png, opts, &result.error) && result.error.isEmpty())
            result.error = QStringLiteral("encoding failed");
    } catch (const std::bad_alloc &) {
        result.png.clear();
        result.error = QStringLiteral("not enough memory to encode it");
    }
    return result;
}

// An atlas handed over for encoding. The file is written on the calling
// thread, in category order, only once every earlier atlas was written.
struct Job {
    QString category;
    QString path;
    int width = 0, height = 0;
    std::size_t bytes = 0;
    QStringList problemsBefore; // met since the previous atlas, reported before this one's outcome
    std::future<Encoded> encoded;
};

} // namespace

bool spriteHandler::packSprites(const QString &outputDir)
{
    packProblems.clear();
    packWasCancelled = false;

    // Enabled categories in map order, and each one's rows in table order,
    // found in one pass over the table.
    QStringList names;
    QHash<QString, int> indexOf;
    for (qsizetype k = 0; k < categories.size(); ++k) {
        if (categories.valueAt(k)) {
            indexOf.insert(categories.keyAt(k), int(names.size()));
            names.append(categories.keyAt(k));
        }
    }
    std::vector<std::vector<int>> rowsOf(std::size_t(names.size()));
    {
        const QString *last = nullptr;
        int lastIndex = -1;
        for (qsizetype i = 0; i < spriteCollection.size(); ++i) {
            const QString &c = spriteCollection[i];
            if (!last || c != *last) {
                last = &c;
                lastIndex = indexOf.value(c, -1);
            }
            if (lastIndex >= 0)
                rowsOf[std::size_t(lastIndex)].push_back(int(i));
        }
    }

    const mq::AtlasEncoding opts = mq::atlasEncoding();
    // Atlases are encoded on worker threads, several at once when there are
    // cores for it, and written here in order, so the files, the problems and
    // the stop at the first failed write are what one thread would give.
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t maxJobs = packInParallel ? std::clamp<std::size_t>(cores, 1, 4) : 0;
    std::deque<Job> jobs;
    std::size_t jobBytes = 0;
    QStringList pending; // problems since the last atlas handed over
    QSet<QString> unreadable;

    // Writes the oldest atlas and reports it. False when it could not be written.
    auto finishOldest = [&]() -> bool {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        jobBytes -= job.bytes;
        const Encoded enc = job.encoded.get();
        packProblems << job.problemsBefore;
        QString error = enc.error;
        if (error.isEmpty() && mq::writeFileAtomic(job.path, enc.png.data(), enc.png.size(), &error)) {
            if (atlasWritten)
                atlasWritten(job.category, job.width, job.height);
            return true;
        }
        packProblems << QStringLiteral("%1: cannot be written (%2)").arg(job.path, error);
        return false;
    };
    auto finishAll = [&]() -> bool {
        while (!jobs.empty())
            if (!finishOldest())
                return false; // later jobs are dropped unwritten
        return true;
    };

    // One decoded cut-out per slot of the decoding pipeline, reused.
    struct Decoded {
        mq::Image sub;
        QString file, error;
        int x = 0, y = 0;
        bool flipped = false, ok = false, skip = true;
    };
    std::vector<Decoded> cutouts(64);
    const int decodeThreads = packInParallel ? mq::coreCount() : 1;
    // Workers read the table only through const references.
    const QList<bool> &flippedCol = spriteFlipped;
    const QList<int> &xCol = spriteX, &yCol = spriteY, &xrCol = spriteXR, &yrCol = spriteYR, &widthCol = spriteW,
                     &heightCol = spriteH;
    const QStringList &pathCol = spritePath;
    for (qsizetype n = 0; n < names.size(); ++n) {
        const QString &category = names[n];
        const std::vector<int> &rows = rowsOf[std::size_t(n)];
        if (packCancelRequested && packCancelRequested()) {
            packWasCancelled = true;
            break;
        }
        if (packProgress)
            packProgress(category, int(n), int(names.size()));

        if (!usableAsFileName(category)) {
            pending << QStringLiteral("Category \"%1\": refused, its name cannot be used as a file name; no atlas "
                                      "written")
                           .arg(category);
            continue;
        }
        // A category remembered from an earlier session that the roots no
        // longer have: nothing to pack, and nothing the user can fix here.
        if (rows.empty())
            continue;

        long long maxW = 0, maxH = 0;
        for (int i : rows) {
            const long long w = spriteFlipped[i] ? spriteH[i] : spriteW[i];
            const long long h = spriteFlipped[i] ? spriteW[i] : spriteH[i];
            maxW = std::max(maxW, (long long)spriteX[i] + w);
            maxH = std::max(maxH, (long long)spriteY[i] + h);
        }
        if (maxW <= 1 || maxH <= 1) {
            pending << QStringLiteral("Category \"%1\": its sprites reach only %2 x %3 pixels, too little for an "
                                      "atlas; no atlas written")
                           .arg(category)
                           .arg(maxW)
                           .arg(maxH);
            continue;
        }
        const long long sideW = atlasSide(maxW), sideH = atlasSide(maxH);
        if (sideW > kMaxAtlasSide || sideH > kMaxAtlasSide) {
            pending << QStringLiteral("Category \"%1\": its sprites reach %2 x %3 pixels, beyond the largest atlas "
                                      "of %4 x %4; no atlas written")
                           .arg(category)
                           .arg(maxW)
                           .arg(maxH)
                           .arg(kMaxAtlasSide);
            continue;
        }
        const int atlasW = int(sideW), atlasH = int(sideH);
        const std::size_t bytes = std::size_t(atlasW) * std::size_t(atlasH) * 4;
        while (!jobs.empty() && jobBytes + bytes > kPipelineBudget)
            if (!finishOldest())
                return false;

        auto atlas = std::make_shared<mq::Image>();
        try {
            *atlas = mq::canvas(atlasW, atlasH);
        } catch (const std::bad_alloc &) {
            pending << QStringLiteral("Category \"%1\": not enough memory for a %2 x %3 atlas; no atlas written")
                           .arg(category)
                           .arg(atlasW)
                           .arg(atlasH);
            continue;
        }

        // Sprite files are decoded on worker threads and placed here in table
        // order, so a later row still overwrites an earlier one.
        mq::orderedParallel(
            int(rows.size()), decodeThreads, int(cutouts.size()),
            [&](int k, int slot) {
                Decoded &d = cutouts[std::size_t(slot)];
                const int i = rows[std::size_t(k)];
                d.skip = true;
                d.flipped = flippedCol.at(i);
                const long long w = widthCol.at(i), h = heightCol.at(i);
                const long long bw = d.flipped ? h : w, bh = d.flipped ? w : h; // the block as placed
                const long long x = xCol.at(i);
                const long long y = (long long)atlasH - yCol.at(i) - bh;
                // The block's visible part, in block coordinates.
                const long long c0 = std::max(0LL, -x), c1 = std::min(bw, (long long)atlasW - x);
                const long long r0 = std::max(0LL, -y), r1 = std::min(bh, (long long)atlasH - y);
                if (c0 >= c1 || r0 >= r1)
                    return;
                d.skip = false;
                // Read only the source rectangle that lands there. Regions count
                // their bottom edge upwards from the file's bottom edge.
                long long sx0, sy0, sw, sh; // left, top (top-down, in the region), size
                if (!d.flipped) {
                    sx0 = c0;
                    sy0 = r0;
                    sw = c1 - c0;
                    sh = r1 - r0;
                } else {
                    sx0 = w - r1;
                    sy0 = h - c1;
                    sw = r1 - r0;
                    sh = c1 - c0;
                }
                const long long xr = (long long)xrCol.at(i) + sx0;
                const long long yr = (long long)yrCol.at(i) + (h - (sy0 + sh));
                d.x = int(x + c0);
                d.y = int(y + r0);
                d.file = fullPath(pathCol.at(i));
                try {
                    d.ok = mq::readRegion(d.file, clampToInt(xr), clampToInt(yr), int(sw), int(sh), d.sub, &d.error,
                                          nullptr, mq::RegionLayout::KeyApplied);
                } catch (const std::bad_alloc &) {
                    d.ok = false;
                    d.error = QStringLiteral("not enough memory to read it");
                }
            },
            [&](int, int slot) {
                const Decoded &d = cutouts[std::size_t(slot)];
                if (d.skip)
                    return;
                if (!d.ok) {
                    if (!unreadable.contains(d.file)) {
                        unreadable.insert(d.file);
                        pending << QStringLiteral("%1: cannot be read (%2); its place in \"%3\" is left transparent")
                                       .arg(d.file, d.error, category);
                    }
                    return;
                }
                place(*atlas, d.sub, d.x, d.y, d.flipped);
            });

        Job job;
        job.category = category;
        job.path = outputDir + QLatin1Char('/') + category + QStringLiteral(".png");
        job.width = atlasW;
        job.height = atlasH;
        job.bytes = bytes;
        job.problemsBefore = std::move(pending);
        pending.clear();
        if (maxJobs == 0) {
            std::promise<Encoded> done;
            done.set_value(encode(*atlas, opts));
            job.encoded = done.get_future();
        } else {
            job.encoded = std::async(std::launch::async, [atlas, opts] { return encode(*atlas, opts); });
        }
        atlas.reset();
        jobs.push_back(std::move(job));
        jobBytes += bytes;
        while (jobs.size() > maxJobs)
            if (!finishOldest())
                return false;
    }
    if (!finishAll())
        return false;
    packProblems << pending;
    return true;
}
