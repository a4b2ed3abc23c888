// Atlas packing: one RGBA PNG per enabled category, sprites placed where the
// metadata says, turned back when the atlas stores them on their side; with a
// manifest, only the atlases whose inputs changed.
#include "packer.h"

#include "bigalloc.h"
#include "changetimetrust.h"
#include "contenthash.h"
#include "inputfiles.h"
#include "inputstamps.h"
#include "outputnames.h"
#include "packbudget.h"
#include "packmanifest.h"
#include "parallel.h"
#include "spritehandler.h"
#include "tempfile.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

QStringList spriteHandler::packProblems;
std::function<void(const QString &, int, int)> spriteHandler::atlasWritten;
std::function<void(const QString &, int, int)> spriteHandler::packProgress;
bool spriteHandler::packInParallel = true;
std::function<bool()> spriteHandler::packCancelRequested;
bool spriteHandler::packWasCancelled = false;

namespace mq {

namespace {

// Metadata can claim any position; an atlas side beyond this is refused
// before anything is allocated.
constexpr long long kMaxAtlasSide = 16384;
// Atlases waiting for their encoding may hold at most this many bytes of
// canvas together before placing the next waits for them (the memory the
// process may take can hold it lower still; see packbudget.h).
constexpr std::size_t kPipelineBudget = std::size_t(768) << 20;
// A placed cut-out's buffer above this size is freed rather than kept for
// the next sprite decoded into its slot.
constexpr std::size_t kKeptCutoutBytes = std::size_t(256) << 10;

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

// One enabled category: its rows, and its atlas or why it gets none.
struct CategoryPlan {
    QString category;
    const std::vector<int> *rows = nullptr;
    QString refused; // a problem line: no atlas for this category
    bool refusedUpFront = false; // refused already told, before packing began
    int width = 0, height = 0;
    bool packable() const { return refused.isEmpty() && !rows->empty(); }
};

CategoryPlan planFor(const QString &category, const std::vector<int> &rows)
{
    CategoryPlan p;
    p.category = category;
    p.rows = &rows;
    if (!usableAsFileName(category)) {
        p.refused = QStringLiteral("Category \"%1\": refused, its name cannot be used as a file name; no atlas "
                                   "written")
                        .arg(category);
        return p;
    }
    // A category remembered from an earlier session that the roots no
    // longer have: nothing to pack, and nothing the user can fix here.
    if (rows.empty())
        return p;
    const QList<bool> &flipped = spriteHandler::spriteFlipped;
    const QList<int> &xs = spriteHandler::spriteX, &ys = spriteHandler::spriteY, &ws = spriteHandler::spriteW,
                     &hs = spriteHandler::spriteH;
    long long maxW = 0, maxH = 0;
    for (int i : rows) {
        const long long w = flipped.at(i) ? hs.at(i) : ws.at(i);
        const long long h = flipped.at(i) ? ws.at(i) : hs.at(i);
        maxW = std::max(maxW, (long long)xs.at(i) + w);
        maxH = std::max(maxH, (long long)ys.at(i) + h);
    }
    if (maxW <= 1 || maxH <= 1) {
        p.refused = QStringLiteral("Category \"%1\": its sprites reach only %2 x %3 pixels, too little for an "
                                   "atlas; no atlas written")
                        .arg(category)
                        .arg(maxW)
                        .arg(maxH);
        return p;
    }
    const long long sideW = atlasSide(maxW), sideH = atlasSide(maxH);
    if (sideW > kMaxAtlasSide || sideH > kMaxAtlasSide) {
        p.refused = QStringLiteral("Category \"%1\": its sprites reach %2 x %3 pixels, beyond the largest atlas "
                                   "of %4 x %4; no atlas written")
                        .arg(category)
                        .arg(maxW)
                        .arg(maxH)
                        .arg(kMaxAtlasSide);
        return p;
    }
    p.width = int(sideW);
    p.height = int(sideH);
    return p;
}

// Where row i's sprite lands in a w x h atlas, and the part of its region
// that lands there: only that is read.
struct Cut {
    bool visible = false, flipped = false;
    int x = 0, y = 0;                          // the visible part's top-left in the atlas
    long long xr = 0, yr = 0, sw = 0, sh = 0; // the source rectangle (yr up from the file's bottom)
};

// Reads the table through const references only: safe on worker threads.
Cut cutFor(int i, int atlasW, int atlasH)
{
    Cut c;
    c.flipped = std::as_const(spriteHandler::spriteFlipped).at(i);
    const long long w = std::as_const(spriteHandler::spriteW).at(i), h = std::as_const(spriteHandler::spriteH).at(i);
    const long long bw = c.flipped ? h : w, bh = c.flipped ? w : h; // the block as placed
    const long long x = std::as_const(spriteHandler::spriteX).at(i);
    const long long y = (long long)atlasH - std::as_const(spriteHandler::spriteY).at(i) - bh;
    // The block's visible part, in block coordinates.
    const long long c0 = std::max(0LL, -x), c1 = std::min(bw, (long long)atlasW - x);
    const long long r0 = std::max(0LL, -y), r1 = std::min(bh, (long long)atlasH - y);
    if (c0 >= c1 || r0 >= r1)
        return c;
    c.visible = true;
    long long sx0, sy0; // left, top (top-down, in the region)
    if (!c.flipped) {
        sx0 = c0;
        sy0 = r0;
        c.sw = c1 - c0;
        c.sh = r1 - r0;
    } else {
        sx0 = w - r1;
        sy0 = h - c1;
        c.sw = r1 - r0;
        c.sh = c1 - c0;
    }
    // Regions count their bottom edge upwards from the file's bottom edge.
    c.xr = (long long)std::as_const(spriteHandler::spriteXR).at(i) + sx0;
    c.yr = (long long)std::as_const(spriteHandler::spriteYR).at(i) + (h - (sy0 + c.sh));
    c.x = int(x + c0);
    c.y = int(y + r0);
    return c;
}

// The category's metadata rows, in table order: anything in them may change
// the atlas.
ContentHash rowsDigest(const CategoryPlan &p)
{
    ContentHasher h;
    h.add(p.category);
    for (int i : *p.rows) {
        h.add(std::as_const(spriteHandler::spriteIDs).value(i));
        h.add(std::as_const(spriteHandler::spritePath).at(i));
        for (const QList<int> *col : {&spriteHandler::spriteX, &spriteHandler::spriteY, &spriteHandler::spriteXR,
                                      &spriteHandler::spriteYR, &spriteHandler::spriteW, &spriteHandler::spriteH})
            h.add(std::int64_t(col->at(i)));
        h.add(std::int64_t(std::as_const(spriteHandler::spriteFlipped).at(i)));
    }
    return h.result();
}

// The files an atlas is made of, each once, in the order first read, with
// their content hashes.
class InputDigest {
public:
    // False when the same file gave two hashes (it changed while read).
    void add(const QString &relativePath, const ContentHash &hash)
    {
        const auto it = m_seen.constFind(relativePath);
        if (it == m_seen.cend()) {
            m_seen.insert(relativePath, hash);
            m_order << relativePath;
        } else if (*it != hash) {
            m_consistent = false;
        }
    }
    bool consistent() const { return m_consistent; }
    ContentHash result() const
    {
        ContentHasher h;
        for (const QString &p : m_order) {
            h.add(p);
            h.add(m_seen.value(p));
        }
        return h.result();
    }

private:
    QHash<QString, ContentHash> m_seen;
    QStringList m_order;
    bool m_consistent = true;
};

// Decoded cut-outs in flight share a byte budget, taken in index order so a
// later sprite can never hold what an earlier one waits for. Only the
// waiter whose turn it is gets woken: each index waits on its own of a ring
// of conditions (workers are never more than the ring's size apart).
class InOrderBudget {
public:
    explicit InOrderBudget(std::size_t cap) : m_cap(cap) {}
    void reset()
    {
        std::lock_guard lock(m_m);
        m_next = 0;
        m_inUse = 0;
    }
    void acquire(int index, std::size_t bytes)
    {
        std::unique_lock lock(m_m);
        turnOf(index).wait(lock, [&] { return m_next == index && (m_inUse == 0 || m_inUse + bytes <= m_cap); });
        m_inUse += bytes;
        ++m_next;
        turnOf(m_next).notify_all(); // only that index (or one a ring apart) waits there
    }
    void release(std::size_t bytes)
    {
        std::lock_guard lock(m_m);
        m_inUse -= bytes;
        turnOf(m_next).notify_all();
    }

private:
    std::condition_variable &turnOf(int index) { return m_turns[std::size_t(index) % m_turns.size()]; }

    std::mutex m_m;
    std::array<std::condition_variable, 64> m_turns;
    std::size_t m_cap, m_inUse = 0;
    int m_next = 0;
};

// A canvas with what encoding it needs, kept from one atlas to the next so
// their pages are touched once. Free slots hold an all-zero canvas.
struct Slot {
    Image canvas;
    std::vector<std::uint8_t> rowInUse;
    AtlasScratch scratch;
    std::vector<std::uint8_t> png;
    RunReuse runs;
    // The largest atlasFootprint it served: its buffers keep that much.
    std::uint64_t held = 0;

    // Shapes the (all-zero) canvas for the next atlas without touching it.
    void shape(int w, int h)
    {
        canvas.width = w;
        canvas.height = h;
        canvas.channels = 4;
        canvas.data.resize(std::size_t(w) * std::size_t(h) * 4);
        rowInUse.assign(std::size_t(h), 0);
    }
    // Back to all zero, clearing only the rows that were painted.
    void clear()
    {
        for (int r = 0; r < canvas.height; ++r)
            if (rowInUse[std::size_t(r)])
                std::memset(canvas.row(r), 0, canvas.stride());
        std::fill(rowInUse.begin(), rowInUse.end(), 0);
    }
};

struct Encoded {
    QString error; // empty when encoding worked; the bytes are in the slot
    ContentHash hash;
};

// The atlas file an earlier pack wrote, as its manifest entry has it: its
// runs may be copied, once the file is found to be still what was written.
struct Earlier {
    QString file;
    std::int64_t size = -1;
    ContentHash hash;
    std::vector<DeflatedRun> runs;
};

// Offers the earlier atlas's runs to the encoding; none when the file is no
// longer the one written.
void offerRuns(RunReuse &reuse, const Earlier &earlier, std::size_t canvasBytes)
{
    reuse.before.clear();
    reuse.streamSize = 0;
    // No deflate stream of this canvas comes near this size: a larger file
    // is not the one written, and is not read.
    const std::int64_t most = std::int64_t(canvasBytes + canvasBytes / 8 + (std::size_t(1) << 20));
    if (earlier.runs.empty() || earlier.size <= 0 || earlier.size > most || QFileInfo(earlier.file).isSymLink())
        return;
    std::filebuf file;
    qint64 size = 0;
    if (!openRegularQuickly(earlier.file, file, size) || size != earlier.size)
        return;
    // Kept from one atlas to the next, as the slot's other buffers are.
    reuse.stream.ensure(std::size_t(size));
    std::uint8_t *bytes = reuse.stream.get();
    if (file.sgetn(reinterpret_cast<char *>(bytes), std::streamsize(size)) != size
        || !(hashBytes(bytes, std::size_t(size)) == earlier.hash))
        return;
    reuse.streamSize = zlibStreamInPlace(bytes, std::size_t(size));
    if (reuse.streamSize)
        reuse.before = earlier.runs;
}

// keep: another atlas will use the slot, so its canvas goes back to all zero.
Encoded encode(Slot &slot, const AtlasEncoding &opts, const Earlier &earlier, bool keep)
{
    Encoded result;
    try {
        // Only a shortcut: without the memory for it, the atlas is deflated whole.
        offerRuns(slot.runs, earlier, slot.canvas.data.size());
    } catch (const std::bad_alloc &) {
        slot.runs.before.clear();
        slot.runs.streamSize = 0;
    }
    try {
        if (!encodeAtlasPng(slot.canvas, slot.png, opts, &result.error, &slot.scratch, slot.rowInUse.data(),
                            &slot.runs)
            && result.error.isEmpty())
            result.error = QStringLiteral("encoding failed");
        result.hash = hashBytes(slot.png.data(), slot.png.size());
    } catch (const std::bad_alloc &) {
        slot.png.clear();
        result.error = QStringLiteral("not enough memory to encode it");
    }
    if (keep)
        slot.clear();
    return result;
}

// An atlas handed over for encoding, or found unchanged. The file is written
// on the calling thread, in category order, only once every earlier atlas was
// written.
struct Job {
    PackedAtlas atlas;
    std::size_t bytes = 0;
    QStringList problemsBefore; // met since the previous atlas, reported before this one's outcome
    Slot *slot = nullptr;       // null: unchanged, nothing to write
    std::future<Encoded> encoded;
    ManifestEntry entry; // what the manifest records when it is written whole
    bool recordable = false;
};

} // namespace

int PackReport::count(AtlasOutcome outcome) const
{
    return int(std::count_if(atlases.cbegin(), atlases.cend(),
                             [&](const PackedAtlas &a) { return a.outcome == outcome; }));
}

PackReport packAtlases(const PackOptions &options)
{
    PackReport report;
    const QString &outputDir = options.outputDir;

    // Enabled categories in map order, and each one's rows in table order,
    // found in one pass over the table.
    const CategoryMap &categories = spriteHandler::categories;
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
        const QStringList &collection = spriteHandler::spriteCollection;
        for (qsizetype i = 0; i < collection.size(); ++i) {
            const QString &c = collection[i];
            if (!last || c != *last) {
                last = &c;
                lastIndex = indexOf.value(c, -1);
            }
            if (lastIndex >= 0)
                rowsOf[std::size_t(lastIndex)].push_back(int(i));
        }
    }
    std::vector<CategoryPlan> plans;
    plans.reserve(std::size_t(names.size()));
    for (qsizetype n = 0; n < names.size(); ++n)
        plans.push_back(planFor(names[n], rowsOf[std::size_t(n)]));
    // Names that cannot all be files wherever the folder goes are told
    // before anything is written, and neither of two names that fold alike
    // is written over the other.
    OutputNameCheck nameCheck;
    for (const CategoryPlan &p : plans)
        if (p.packable())
            nameCheck.categories << p.category;
    const OutputNameReport nameReport = checkOutputNames(nameCheck);
    for (CategoryPlan &p : plans) {
        if (const auto it = nameReport.refused.constFind(p.category); it != nameReport.refused.cend()) {
            p.refused = *it;
            p.refusedUpFront = true;
        }
    }
    auto atlasPath = [&](const QString &category) { return outputDir + QLatin1Char('/') + category + QStringLiteral(".png"); };

    // Temporary files of writes killed before they were done: where the
    // system keeps no unnamed ones (FAT, exFAT, FUSE, network shares), they
    // stay until someone removes them. A pack at work now keeps its own.
    removeLeftoverTempFiles(outputDir);

    // Threads, atlases in flight and their memory, for the whole pack.
    const PipelinePlan pipeline = planPipeline({options.parallel, coreCount(), memoryHeadroom()});
    if (pipeline.oneHeapArena)
        keepHeapToOneArena();
    const int threads = pipeline.threads;
    AtlasEncoding opts = atlasEncoding(options.priority);
    opts.threads = threads; // never changes the bytes
    const QString settings = settingsKey(opts);

    // The last pack's manifest; what this one writes starts from it, so
    // atlases not packed now keep their entries.
    PackManifest manifest;
    QByteArray manifestBefore;
    // What the inputs held by their stamps, from the last pack (stampsBefore)
    // and from this one (stamps, only files read or trusted now).
    InputStamps stampsBefore, stamps;
    // Only files whose file system keeps a true change time are taken, or
    // kept, by their stamps.
    ChangeTimeTrust trust;
    // Stamps older than this are kept: every file is stamped after it.
    const qint64 packStart = options.stampClock ? options.stampClock : fileClockNow();
    if (options.useManifest) {
        QString fault;
        if (readPackManifest(outputDir, manifest, &fault) == ManifestState::Damaged)
            report.notes << QStringLiteral("%1 %2: packing every atlas.").arg(packManifestPath(outputDir), fault);
        else
            manifestBefore = manifest.toJson();
        fault.clear();
        stampsBefore = readInputStamps(outputDir, &fault);
        if (!fault.isEmpty())
            report.notes << QStringLiteral("%1 %2: reading every input file again.")
                                .arg(inputStampsPath(outputDir), fault);
    }

    // Which atlases are still what packing would write: entry, settings,
    // rows and the atlas file's size first (cheap), then the content of every
    // input file and of the atlas, on every core. An input whose stamp is the
    // one recorded with its hash is taken at that hash; the rest are read.
    std::vector<char> unchanged(plans.size(), 0);
    std::vector<ContentHash> rowHashes(plans.size());
    if (options.useManifest && !options.full && !manifest.entries.isEmpty()) {
        std::vector<std::size_t> candidates;
        for (std::size_t n = 0; n < plans.size(); ++n) {
            const CategoryPlan &p = plans[n];
            const ManifestEntry *e = p.packable() ? manifest.find(p.category) : nullptr;
            if (!e || e->settings != settings || e->width != p.width || e->height != p.height)
                continue;
            rowHashes[n] = rowsDigest(p);
            const QFileInfo atlasFile(atlasPath(p.category));
            // A link is never an atlas we wrote: it is replaced.
            if (e->rows == rowHashes[n] && !atlasFile.isSymLink() && atlasFile.isFile()
                && atlasFile.size() == e->size)
                candidates.push_back(n);
        }
        // Every file to hash once: the candidates' inputs (by their relative
        // paths; the full ones are made on the workers), then their atlases.
        QStringList files;
        QHash<QString, int> fileIndex;
        files.reserve(spriteHandler::spritePath.size());
        fileIndex.reserve(spriteHandler::spritePath.size());
        std::vector<std::vector<int>> filesOf(plans.size()); // in first-read order, visible rows only
        std::vector<std::size_t> lastListedIn; // by file: the candidate that last listed it, plus one
        for (std::size_t n : candidates) {
            const CategoryPlan &p = plans[n];
            for (int i : *p.rows) {
                if (!cutFor(i, p.width, p.height).visible)
                    continue;
                const QString &rel = std::as_const(spriteHandler::spritePath).at(i);
                auto it = fileIndex.constFind(rel);
                if (it == fileIndex.cend()) {
                    it = fileIndex.insert(rel, int(files.size()));
                    files << rel;
                    lastListedIn.push_back(0);
                }
                if (lastListedIn[std::size_t(*it)] == n + 1)
                    continue;
                lastListedIn[std::size_t(*it)] = n + 1;
                filesOf[n].push_back(*it);
            }
        }
        const int inputCount = int(files.size());
        for (std::size_t n : candidates)
            files << atlasPath(plans[n].category);
        std::vector<ContentHash> hashes(std::size_t(files.size()));
        std::vector<char> read(std::size_t(files.size()), 0);
        std::vector<std::int64_t> sizes(std::size_t(files.size()), 0);
        std::vector<FileStamp> fileStamps(static_cast<std::size_t>(inputCount));
        std::vector<ContentHash> fileKeys(static_cast<std::size_t>(inputCount));
        std::vector<char> trusted(static_cast<std::size_t>(inputCount), 0);
        // The atlases first: the largest files, so that no core is left
        // with one at the end.
        const int atlasCount = int(files.size()) - inputCount;
        parallelFor(int(files.size()), threads, [&](int order) {
            const int k = order < atlasCount ? inputCount + order : order - atlasCount;
            const std::size_t u = std::size_t(k);
            try {
                if (k >= inputCount) {
                    read[u] = hashFile(files[k], hashes[u], sizes[u]);
                    return;
                }
                const QString file = spriteHandler::fullPath(files[k]);
                fileKeys[u] = InputStamps::keyOf(file);
                if (stampOf(file, fileStamps[u]) && trust.trusts(file, fileStamps[u])) {
                    if (const ContentHash *known = stampsBefore.find(fileKeys[u], fileStamps[u])) {
                        hashes[u] = *known;
                        sizes[u] = fileStamps[u].size;
                        read[u] = 1;
                        trusted[u] = 1;
                        return;
                    }
                }
                read[u] = hashFile(file, hashes[u], sizes[u], nullptr, &fileStamps[u]);
                trusted[u] = read[u] && trust.trusts(file, fileStamps[u]);
            } catch (const std::bad_alloc &) {
                read[u] = 0;
            }
        });
        for (int k = 0; k < inputCount; ++k) {
            const std::size_t u = std::size_t(k);
            if (read[u] && trusted[u] && settledBefore(fileStamps[u], packStart))
                stamps.put(fileKeys[u], fileStamps[u], hashes[u]);
        }
        parallelFor(int(candidates.size()), threads, [&](int ci) {
            const std::size_t c = std::size_t(ci);
            const std::size_t n = candidates[c];
            const ManifestEntry *e = manifest.find(plans[n].category);
            const std::size_t atlasAt = std::size_t(inputCount) + c;
            bool same = read[atlasAt] && hashes[atlasAt] == e->hash && sizes[atlasAt] == e->size;
            InputDigest digest;
            for (int k : filesOf[n]) {
                same = same && read[std::size_t(k)];
                digest.add(files[k], hashes[std::size_t(k)]);
            }
            unchanged[n] = same && digest.result() == e->inputs;
        });
    }

    // An atlas to encode that cannot fit in the memory the pack may take,
    // even alone, is refused now, before anything is allocated for it.
    std::vector<std::uint64_t> footprints(plans.size(), 0);
    for (std::size_t n = 0; n < plans.size(); ++n) {
        CategoryPlan &p = plans[n];
        if (!p.packable() || unchanged[n])
            continue;
        const std::uint64_t canvas = std::uint64_t(p.width) * std::uint64_t(p.height) * 4;
        const ManifestEntry *e = options.useManifest ? manifest.find(p.category) : nullptr;
        // Its runs are offered by reading the earlier file back (no larger than offerRuns reads).
        const std::uint64_t earlier = e && !e->runs.empty() && e->size > 0
                                          ? std::min<std::uint64_t>(std::uint64_t(e->size), canvas + canvas / 8 + (1 << 20))
                                          : 0;
        // Rows its sprites reach, and those of the trial's bands holding any.
        std::vector<char> painted(std::size_t(p.height), 0);
        for (int i : *p.rows) {
            const Cut c = cutFor(i, p.width, p.height);
            if (c.visible)
                std::fill_n(painted.begin() + c.y, c.flipped ? c.sw : c.sh, 1);
        }
        AtlasShape shape{p.width, p.height, 0, 0, earlier};
        const int band = std::max(1, opts.bandRows);
        for (int b0 = 0; b0 < p.height; b0 += band) {
            const int b1 = std::min(p.height, b0 + band);
            const int here = int(std::count(painted.begin() + b0, painted.begin() + b1, 1));
            shape.paintedRows += here;
            shape.bandRows += here ? b1 - b0 : 0;
        }
        footprints[n] = atlasFootprint(shape, pipeline.memory);
        if (footprints[n] > pipeline.atlasBytes)
            p.refused = QStringLiteral("Category \"%1\": not enough memory for a %2 x %3 atlas (it needs about %4 MiB; "
                                       "%5 leaves %6 MiB for atlases); no atlas written")
                            .arg(p.category)
                            .arg(p.width)
                            .arg(p.height)
                            .arg(qulonglong((footprints[n] + (1 << 20) - 1) >> 20))
                            .arg(describeMemoryBound(pipeline.memory.bound))
                            .arg(qulonglong(pipeline.atlasBytes >> 20));
    }

    // Atlases are encoded on worker threads, several at once when there are
    // cores and memory for it, and written here in order, so the files, the
    // problems and the stop at the first failed write are what one thread
    // would give.
    const std::size_t maxJobs = options.parallel ? std::size_t(pipeline.encoders) : 0;
    std::vector<std::unique_ptr<Slot>> slotPool; // outlive the jobs that use them
    std::vector<Slot *> freeSlots;
    std::deque<Job> jobs;
    std::size_t jobBytes = 0;
    QStringList pending; // problems since the last atlas handed over
    QSet<QString> unreadable;
    auto flushProblems = [&](const QStringList &lines) {
        for (const QString &line : lines) {
            report.problems << line;
            if (options.problem)
                options.problem(line);
        }
    };
    flushProblems(nameReport.problems);

    // Writes the oldest atlas and reports it. False when it could not be written.
    auto finishOldest = [&]() -> bool {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        jobBytes -= job.bytes;
        flushProblems(job.problemsBefore);
        if (!job.slot) {
            report.atlases << job.atlas;
            if (options.atlasDone)
                options.atlasDone(job.atlas);
            return true;
        }
        const Encoded enc = job.encoded.get();
        QString error = enc.error;
        const std::vector<std::uint8_t> &png = job.slot->png;
        const bool ok = error.isEmpty()
                        && writeFileAtomic(job.atlas.file, png.data(), png.size(), &error, LinkAtTarget::Replace);
        job.entry.size = std::int64_t(png.size());
        job.entry.hash = enc.hash;
        job.atlas.runsCopied = job.slot->runs.copied;
        job.atlas.runs = int(job.slot->runs.after.size());
        if (!job.slot->runs.after.empty()) {
            job.entry.deflater = deflaterVersion();
            job.entry.runs = job.slot->runs.after;
        }
        freeSlots.push_back(job.slot);
        manifest.remove(job.atlas.category);
        if (!ok) {
            flushProblems({QStringLiteral("%1: cannot be written (%2)").arg(job.atlas.file, error)});
            return false;
        }
        if (job.recordable)
            manifest.put(job.entry);
        report.atlases << job.atlas;
        if (options.atlasDone)
            options.atlasDone(job.atlas);
        return true;
    };

    // One decoded cut-out per slot of the decoding pipeline.
    struct Decoded {
        Image sub;
        Cut cut;
        QString file;
        QString error;
        ContentHash hash;
        FileStamp stamp;
        ContentHash fileKey;
        std::size_t budget = 0;
        bool ok = false;
        bool trusted = false; // whether stamp may vouch for hash
    };
    std::vector<Decoded> cutouts(64);
    InOrderBudget cutoutBudget(pipeline.cutoutBytes);
    bool stopped = false;
    // Atlases still to encode: the last one's canvas is not cleared for nothing.
    std::size_t toEncode = 0;
    for (std::size_t n = 0; n < plans.size(); ++n)
        toEncode += plans[n].refused.isEmpty() && plans[n].packable() && !unchanged[n];
    for (std::size_t n = 0; n < plans.size() && !stopped; ++n) {
        const CategoryPlan &plan = plans[n];
        const QString &category = plan.category;
        if (options.cancelRequested && options.cancelRequested()) {
            report.cancelled = true;
            break;
        }
        if (options.progress)
            options.progress(category, int(n), int(plans.size()));
        if (!plan.refused.isEmpty()) {
            if (!plan.refusedUpFront)
                pending << plan.refused;
            manifest.remove(category);
            continue;
        }
        if (!plan.packable())
            continue;

        Job job;
        job.atlas.category = category;
        job.atlas.file = atlasPath(category);
        job.atlas.width = plan.width;
        job.atlas.height = plan.height;
        if (unchanged[n]) {
            job.atlas.outcome = AtlasOutcome::Unchanged;
            job.problemsBefore = std::move(pending);
            pending.clear();
            jobs.push_back(std::move(job));
            while (jobs.size() > maxJobs && !stopped)
                stopped = !finishOldest();
            continue;
        }

        const int atlasW = plan.width, atlasH = plan.height;
        const std::size_t bytes = std::size_t(atlasW) * std::size_t(atlasH) * 4;
        while (!stopped && !jobs.empty() && jobBytes + bytes > kPipelineBudget)
            stopped = !finishOldest();
        // The slots kept and this atlas within the plan's memory: earlier
        // atlases are written first, and then slots no atlas needs now give
        // their memory back. An atlas alone fits (refused above otherwise).
        while (!stopped) {
            Slot *reuse = freeSlots.empty() ? nullptr : freeSlots.back();
            std::uint64_t total = reuse ? 0 : footprints[n];
            for (const std::unique_ptr<Slot> &s : slotPool)
                total += s.get() == reuse ? std::max(s->held, footprints[n]) : s->held;
            if (total <= pipeline.atlasBytes)
                break;
            if (!jobs.empty()) {
                stopped = !finishOldest();
                continue;
            }
            const auto spare = std::find_if(freeSlots.begin(), freeSlots.end(), [&](Slot *s) { return s != reuse; });
            if (spare == freeSlots.end())
                break;
            Slot *const drop = *spare;
            freeSlots.erase(spare);
            slotPool.erase(std::find_if(slotPool.begin(), slotPool.end(),
                                        [&](const std::unique_ptr<Slot> &s) { return s.get() == drop; }));
        }
        if (stopped)
            break;

        Slot *slot = nullptr;
        try {
            if (freeSlots.empty()) {
                slotPool.push_back(std::make_unique<Slot>());
                freeSlots.push_back(slotPool.back().get());
            }
            slot = freeSlots.back();
            slot->shape(atlasW, atlasH);
            slot->held = std::max(slot->held, footprints[n]);
            freeSlots.pop_back();
        } catch (const std::bad_alloc &) {
            pending << QStringLiteral("Category \"%1\": not enough memory for a %2 x %3 atlas; no atlas written")
                           .arg(category)
                           .arg(atlasW)
                           .arg(atlasH);
            manifest.remove(category);
            continue;
        }

        // Sprite files are decoded on worker threads and placed here in table
        // order, so a later row still overwrites an earlier one.
        const std::vector<int> &rows = *plan.rows;
        const QStringList &pathCol = spriteHandler::spritePath;
        InputDigest inputs;
        bool clean = true;
        cutoutBudget.reset();
        orderedParallel(
            int(rows.size()), threads, int(cutouts.size()),
            [&](int k, int slotIndex) {
                Decoded &d = cutouts[std::size_t(slotIndex)];
                const int i = rows[std::size_t(k)];
                d.cut = cutFor(i, atlasW, atlasH);
                d.budget = d.cut.visible ? std::size_t(d.cut.sw) * std::size_t(d.cut.sh) * 4 : 0;
                cutoutBudget.acquire(k, d.budget);
                if (!d.cut.visible)
                    return;
                const Cut &c = d.cut;
                try {
                    d.file = spriteHandler::fullPath(pathCol.at(i));
                    d.fileKey = InputStamps::keyOf(d.file);
                    RegionResult got;
                    d.ok = readRegion({.path = d.file, .xr = clampToInt(c.xr), .yr = clampToInt(c.yr), .w = int(c.sw),
                                       .h = int(c.sh), .layout = RegionLayout::KeyApplied, .hashAndStamp = true},
                                      d.sub, got);
                    d.error = got.error;
                    d.hash = got.hash;
                    d.stamp = got.stamp;
                    d.trusted = d.ok && trust.trusts(d.file, d.stamp);
                } catch (const std::bad_alloc &) {
                    d.ok = false;
                    d.error = QStringLiteral("not enough memory to read it");
                }
            },
            [&](int k, int slotIndex) {
                Decoded &d = cutouts[std::size_t(slotIndex)];
                if (d.cut.visible) {
                    const QString &rel = pathCol.at(rows[std::size_t(k)]);
                    if (!d.ok) {
                        clean = false;
                        const QString file = spriteHandler::fullPath(rel);
                        if (!unreadable.contains(file)) {
                            unreadable.insert(file);
                            pending << QStringLiteral("%1: cannot be read (%2); its place in \"%3\" is left "
                                                      "transparent")
                                           .arg(file, d.error, category);
                        }
                    } else {
                        inputs.add(rel, d.hash);
                        if (d.trusted && settledBefore(d.stamp, packStart))
                            stamps.put(d.fileKey, d.stamp, d.hash);
                        place(slot->canvas, d.sub, d.cut.x, d.cut.y, d.cut.flipped);
                        std::fill_n(slot->rowInUse.begin() + d.cut.y, d.cut.flipped ? d.sub.width : d.sub.height, 1);
                    }
                    // Placed: a large cut-out's memory goes now, not when its slot is next used.
                    if (d.sub.data.capacity() > kKeptCutoutBytes)
                        d.sub = Image();
                }
                cutoutBudget.release(d.budget);
            });

        // Runs of the atlas last written here, when the manifest vouches for them.
        Earlier earlier;
        if (const ManifestEntry *e = options.useManifest ? manifest.find(category) : nullptr;
            e && e->settings == settings && e->deflater == deflaterVersion() && e->width == atlasW
            && e->height == atlasH) {
            earlier.file = job.atlas.file;
            earlier.size = e->size;
            earlier.hash = e->hash;
            earlier.runs = e->runs;
        }
        const bool keep = --toEncode > 0;
        job.slot = slot;
        job.bytes = bytes;
        job.problemsBefore = std::move(pending);
        pending.clear();
        job.recordable = options.useManifest && clean && inputs.consistent();
        if (job.recordable) {
            job.entry.category = category;
            job.entry.settings = settings;
            job.entry.rows = rowsDigest(plan);
            job.entry.inputs = inputs.result();
            job.entry.width = atlasW;
            job.entry.height = atlasH;
        }
        if (maxJobs == 0) {
            std::promise<Encoded> done;
            done.set_value(encode(*slot, opts, earlier, keep));
            job.encoded = done.get_future();
        } else {
            try {
                job.encoded = std::async(std::launch::async,
                                         [slot, opts, earlier, keep] {
                                             const CountedWorker counted;
                                             return encode(*slot, opts, earlier, keep);
                                         });
            } catch (const std::system_error &) {
                // No thread to be had (a memory or process limit): encoded
                // here, as on one thread.
                std::promise<Encoded> done;
                done.set_value(encode(*slot, opts, earlier, keep));
                job.encoded = done.get_future();
            }
        }
        jobs.push_back(std::move(job));
        jobBytes += bytes;
        while (!stopped && jobs.size() > maxJobs)
            stopped = !finishOldest();
    }
    while (!stopped && !jobs.empty())
        stopped = !finishOldest();
    if (stopped) {
        report.writeFailed = true;
        // Atlases after the failed one are dropped unwritten; their encoding
        // must end before the slots go.
        for (Job &job : jobs)
            if (job.encoded.valid())
                job.encoded.wait();
        jobs.clear();
    } else {
        flushProblems(pending);
    }

    if (options.useManifest) {
        const QByteArray json = manifest.toJson();
        QString error;
        if (json != manifestBefore
            && !writeFileAtomic(packManifestPath(outputDir), json, &error, LinkAtTarget::Replace))
            flushProblems({QStringLiteral("%1: cannot be written (%2); the next pack repacks the atlases written "
                                          "now")
                               .arg(packManifestPath(outputDir), error)});
        // Only a shortcut: when it cannot be written, the next pack reads
        // every input again.
        if (!(stamps == stampsBefore)
            && !writeFileAtomic(inputStampsPath(outputDir), stamps.toBytes(), &error, LinkAtTarget::Replace))
            report.notes << QStringLiteral("%1: cannot be written (%2); the next pack reads every input file again")
                                .arg(inputStampsPath(outputDir), error);
    }
    return report;
}

} // namespace mq

bool spriteHandler::packSprites(const QString &outputDir)
{
    packProblems.clear();
    packWasCancelled = false;
    mq::PackOptions options;
    options.outputDir = outputDir;
    options.useManifest = false;
    options.parallel = packInParallel;
    options.progress = packProgress;
    options.cancelRequested = packCancelRequested;
    options.problem = [](const QString &line) { packProblems << line; };
    options.atlasDone = [](const mq::PackedAtlas &a) {
        if (atlasWritten)
            atlasWritten(a.category, a.width, a.height);
    };
    const mq::PackReport report = mq::packAtlases(options);
    packWasCancelled = report.cancelled;
    return !report.writeFailed;
}
