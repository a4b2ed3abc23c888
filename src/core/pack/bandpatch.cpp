// Band digests of an atlas, and which bands a repack must redo.
#include "bandpatch.h"

#include "spritehandler.h"

#include <algorithm>
#include <memory>

namespace mq::packing {

RowSpan paintedRows(const Cut &c, int atlasH)
{
    if (!c.visible)
        return {};
    const long long first = std::clamp<long long>(c.y, 0, atlasH);
    // Using first as the lower bound keeps end from falling below it, so a cut wholly outside the
    // atlas gives an empty span: y = -10 with 6 rows gives [0, 0). A flipped cut is sw rows high,
    // as its sides are swapped.
    const long long end = std::clamp<long long>((long long)c.y + (c.flipped ? c.sw : c.sh), first, atlasH);
    return {int(first), int(end)};
}

std::vector<ContentHash> bandDigests(const CategoryPlan &plan, int bandRows, const HashOf &hashOf)
{
    if (bandRows < 1 || plan.height < 1)
        return {};
    // Rounded up, so a short last band still gets a digest: 100 rows in bands of 32 make 4 bands,
    // the last of 4 rows.
    const int bands = (plan.height + bandRows - 1) / bandRows;
    std::vector<std::unique_ptr<ContentHasher>> hashers(static_cast<std::size_t>(bands));
    for (auto &h : hashers)
        h = std::make_unique<ContentHasher>();
    const QStringList &paths = spriteHandler::spritePath;
    for (int i : *plan.rows) {
        const Cut c = cutFor(i, plan.width, plan.height);
        const RowSpan span = paintedRows(c, plan.height);
        if (span.first >= span.end)
            continue;
        const QString &rel = paths.at(i);
        const ContentHash *hash = hashOf(rel);
        // One unknown hash drops the digests of all bands; planBandPatch then finds no matching
        // count and leaves redo empty.
        if (!hash)
            return {};
        // Band b reads rows [b * bandRows - 1, (b + 1) * bandRows).
        const int firstBand = span.first / bandRows;
        // The band below reads the last painted row when that row ends a band.
        const int lastBand = std::min(bands - 1, span.end / bandRows);
        // With 32-row bands, a span [10, 32) feeds bands 0 and 1, since band 1 also reads row 31;
        // [10, 31) feeds band 0 alone.
        for (int b = firstBand; b <= lastBand; ++b) {
            ContentHasher &h = *hashers[std::size_t(b)];
            // The table row is hashed too, because where sprites overlap the later row wins.
            h.add(std::int64_t(i));
            h.add(std::int64_t(c.x));
            h.add(std::int64_t(c.y));
            h.add(std::int64_t(c.xr));
            h.add(std::int64_t(c.yr));
            h.add(std::int64_t(c.sw));
            h.add(std::int64_t(c.sh));
            h.add(std::int64_t(c.flipped));
            h.add(rel);
            h.add(*hash);
        }
    }
    std::vector<ContentHash> out(static_cast<std::size_t>(bands));
    for (std::size_t b = 0; b < out.size(); ++b)
        out[b] = hashers[b]->result();
    return out;
}

BandPatch planBandPatch(const ManifestEntry &entry, const std::vector<ContentHash> &digests, std::size_t rowBytes)
{
    BandPatch patch;
    if (!entry.hasBands() || digests.size() != entry.bandDigests.size() || entry.runs.empty()
        || std::any_of(entry.runs.begin(), entry.runs.end(), [](const DeflatedRun &r) { return r.firstRow < 0; }))
        return patch;
    patch.changed.assign(digests.size(), 0);
    for (std::size_t b = 0; b < digests.size(); ++b)
        patch.changed[b] = !(digests[b] == entry.bandDigests[b]);
    patch.redo = patch.changed;
    redoWholeRuns(patch.redo, patch.changed, entry.runs, rowBytes, entry.bandRows);
    return patch;
}

bool worthPatching(const BandPatch &patch)
{
    if (patch.redo.empty())
        return false;
    const auto redo = std::count(patch.redo.begin(), patch.redo.end(), std::uint8_t(1));
    // Half is the limit: 3 bands of 6 pass, 4 of 7 do not. No band to redo passes as well.
    return redo * 2 <= std::ptrdiff_t(patch.redo.size());
}

std::vector<std::uint8_t> rowsToPlace(const std::vector<std::uint8_t> &redo, int bandRows, int atlasH)
{
    std::vector<std::uint8_t> rows(std::size_t(std::max(0, atlasH)), 0);
    for (std::size_t b = 0; b < redo.size(); ++b) {
        if (!redo[b])
            continue;
        // Starts one row early to match the reach bandDigests counts: band 2 of 32 rows marks rows
        // 63 to 95. Band 0 has no row above, and a short last band stops at atlasH.
        const int first = std::max(0, int(b) * bandRows - 1), end = std::min(atlasH, (int(b) + 1) * bandRows);
        for (int r = first; r < end; ++r)
            rows[std::size_t(r)] = 1;
    }
    return rows;
}

} // namespace mq::packing
