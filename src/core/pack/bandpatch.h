#pragma once
// Repacking an atlas by its bands of rows: a digest of what lands on each
// band, so that a repack after a repaint decodes, places and filters only
// the bands whose digest changed and copies every other run of the atlas it
// replaces (see RunReuse::redo).

#include "atlasencoder.h"
#include "contenthash.h"
#include "packmanifest.h"
#include "packplan.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace mq::packing {

// The atlas rows [first, end) that row i's sprite may paint (its region as
// asked: the file may give less); empty when it is not visible.
struct RowSpan {
    int first = 0, end = 0;
};
RowSpan paintedRows(const Cut &c, int atlasH);

// The content hash of an input by its relative path, or null when unknown.
using HashOf = std::function<const ContentHash *(const QString &relativePath)>;

// Per band of bandRows rows of the plan's atlas: a digest of every visible
// sprite that may paint its rows or the row above them (the row above is
// filtered against), each with its table row, where it lands, its file and
// the file's hash, in table order. Empty when a visible sprite's hash is
// unknown.
std::vector<ContentHash> bandDigests(const CategoryPlan &plan, int bandRows, const HashOf &hashOf);

struct BandPatch {
    std::vector<std::uint8_t> changed; // per band: its digest differs
    std::vector<std::uint8_t> redo;    // per band: placed and filtered again
};

// The bands an atlas recorded as entry must redo to take digests: those
// whose digest changed, widened to whole runs. Empty redo when the record
// does not fit (other band rows or band count, runs without rows).
BandPatch planBandPatch(const ManifestEntry &entry, const std::vector<ContentHash> &digests, std::size_t rowBytes);

// Whether redoing these bands costs clearly less than the whole atlas.
bool worthPatching(const BandPatch &patch);

// Per atlas row: whether a band to redo reads it (its rows and the row
// above them).
std::vector<std::uint8_t> rowsToPlace(const std::vector<std::uint8_t> &redo, int bandRows, int atlasH);

} // namespace mq::packing
