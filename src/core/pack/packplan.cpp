// Planning a pack: categories, atlas sizes, where each sprite lands.
#include "packplan.h"

#include "spritehandler.h"

#include <algorithm>

namespace mq::packing {

namespace {

// Metadata can claim any position; an atlas side beyond this is refused
// before anything is allocated.
constexpr long long kMaxAtlasSide = 16384;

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

} // namespace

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

void planCategories(CategoryPlans &out)
{
    const CategoryMap &categories = spriteHandler::categories;
    QStringList names;
    QHash<QString, int> indexOf;
    for (qsizetype k = 0; k < categories.size(); ++k) {
        if (categories.valueAt(k)) {
            indexOf.insert(categories.keyAt(k), int(names.size()));
            names.append(categories.keyAt(k));
        }
    }
    out.rowsOf.assign(std::size_t(names.size()), {});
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
                out.rowsOf[std::size_t(lastIndex)].push_back(int(i));
        }
    }
    out.plans.reserve(std::size_t(names.size()));
    for (qsizetype n = 0; n < names.size(); ++n)
        out.plans.push_back(planFor(names[n], out.rowsOf[std::size_t(n)]));
    // Names that cannot all be files wherever the folder goes are told
    // before anything is written, and neither of two names that fold alike
    // is written over the other.
    OutputNameCheck nameCheck;
    for (const CategoryPlan &p : out.plans)
        if (p.packable())
            nameCheck.categories << p.category;
    out.names = checkOutputNames(nameCheck);
    for (CategoryPlan &p : out.plans) {
        if (const auto it = out.names.refused.constFind(p.category); it != out.names.refused.cend()) {
            p.refused = *it;
            p.refusedUpFront = true;
        }
    }
}

QString atlasFilePath(const QString &outputDir, const QString &category)
{
    return outputDir + QLatin1Char('/') + category + QStringLiteral(".png");
}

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

std::vector<std::uint64_t> measureFootprints(std::vector<CategoryPlan> &plans, const std::vector<char> &unchanged,
                                             const PackManifest *manifest, const AtlasEncoding &opts,
                                             const PipelinePlan &pipeline)
{
    std::vector<std::uint64_t> footprints(plans.size(), 0);
    for (std::size_t n = 0; n < plans.size(); ++n) {
        CategoryPlan &p = plans[n];
        if (!p.packable() || unchanged[n])
            continue;
        const std::uint64_t canvas = std::uint64_t(p.width) * std::uint64_t(p.height) * 4;
        const ManifestEntry *e = manifest ? manifest->find(p.category) : nullptr;
        // Its runs are offered by reading the earlier file back (no larger than offerRuns reads).
        const std::uint64_t earlier = e && !e->runs.empty() && e->size > 0 ? std::min<std::uint64_t>(
                                          std::uint64_t(e->size), canvas + canvas / 8 + (1 << 20))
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
    return footprints;
}

} // namespace mq::packing
