// Composing an atlas: sprites decoded on worker threads, placed in order.
#include "atlascompose.h"

#include "bandpatch.h"

#include "parallel.h"
#include "spritehandler.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mq::packing {

namespace {

// A placed cut-out's buffer above this size is freed rather than kept for
// the next sprite decoded into its slot.
constexpr std::size_t kKeptCutoutBytes = std::size_t(256) << 10;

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

} // namespace

ComposeReport composeAtlas(const ComposeRequest &request, Image &canvas, std::vector<std::uint8_t> &rowInUse,
                           ComposeState &state, InputStamps &stamps, QStringList &pending)
{
    const std::vector<int> &rows = *request.plan->rows;
    const QString &category = request.plan->category;
    const int atlasW = request.plan->width, atlasH = request.plan->height;
    const QStringList &pathCol = spriteHandler::spritePath;
    ComposeReport report;
    InputDigest &inputs = report.inputs;
    bool &clean = report.clean;
    // With rows wanted, only the sprites that may paint one go through the
    // pipeline (each item is handed on in order, which costs a wake-up even
    // for one that is not read); the others count in the inputs at their
    // place in table order.
    std::vector<int> order; // indices into rows, in table order
    enum : char { Invisible, Wanted, Skipped };
    std::vector<char> fate;
    if (request.rowsWanted) {
        const auto &wanted = *request.rowsWanted;
        fate.assign(rows.size(), Invisible);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Cut c = cutFor(rows[k], atlasW, atlasH);
            if (!c.visible)
                continue;
            const RowSpan span = paintedRows(c, atlasH);
            fate[k] = std::any_of(wanted.begin() + span.first, wanted.begin() + span.end,
                                  [](std::uint8_t f) { return f != 0; })
                          ? Wanted
                          : Skipped;
            if (fate[k] == Wanted)
                order.push_back(int(k));
        }
    }
    std::size_t counted = 0; // rows before this one are in the inputs
    auto countSkippedBefore = [&](std::size_t end) {
        for (; counted < end; ++counted) {
            if (fate[counted] != Skipped)
                continue;
            const QString &rel = pathCol.at(rows[counted]);
            const auto it = request.known->constFind(rel);
            if (it == request.known->cend())
                report.knownDiffers = true;
            else
                inputs.add(rel, *it);
        }
    };
    const int count = request.rowsWanted ? int(order.size()) : int(rows.size());
    auto rowOf = [&](int j) { return request.rowsWanted ? order[std::size_t(j)] : j; };
    state.budget.reset();
    orderedParallel(
        count, request.threads, int(state.cutouts.size()),
        [&](int j, int slotIndex) {
            Decoded &d = state.cutouts[std::size_t(slotIndex)];
            const int i = rows[std::size_t(rowOf(j))];
            d.cut = cutFor(i, atlasW, atlasH);
            d.budget = d.cut.visible ? std::size_t(d.cut.sw) * std::size_t(d.cut.sh) * 4 : 0;
            state.budget.acquire(j, d.budget);
            if (!d.cut.visible)
                return;
            const Cut &c = d.cut;
            try {
                d.file = spriteHandler::fullPath(pathCol.at(i));
                d.fileKey = InputStamps::keyOf(d.file);
                RegionResult got;
                d.ok = readRegion({.path = d.file,
                                   .xr = clampToInt(c.xr),
                                   .yr = clampToInt(c.yr),
                                   .w = int(c.sw),
                                   .h = int(c.sh),
                                   .layout = RegionLayout::KeyApplied,
                                   .hashAndStamp = true},
                                  d.sub, got);
                d.error = got.error;
                d.hash = got.hash;
                d.stamp = got.stamp;
                d.trusted = d.ok && request.trust->trusts(d.file, d.stamp);
            } catch (const std::bad_alloc &) {
                d.ok = false;
                d.error = QStringLiteral("not enough memory to read it");
            }
        },
        [&](int j, int slotIndex) {
            Decoded &d = state.cutouts[std::size_t(slotIndex)];
            const int k = rowOf(j);
            if (request.rowsWanted) {
                countSkippedBefore(std::size_t(k));
                counted = std::size_t(k) + 1;
            }
            if (d.cut.visible) {
                const QString &rel = pathCol.at(rows[std::size_t(k)]);
                if (d.ok && request.known) {
                    const auto it = request.known->constFind(rel);
                    report.knownDiffers = report.knownDiffers || it == request.known->cend() || !(*it == d.hash);
                }
                report.read += d.ok;
                if (!d.ok) {
                    clean = false;
                    const QString file = spriteHandler::fullPath(rel);
                    if (!state.unreadable.contains(file)) {
                        state.unreadable.insert(file);
                        pending << QStringLiteral("%1: cannot be read (%2); its place in \"%3\" is left "
                                                  "transparent")
                                       .arg(file, d.error, category);
                    }
                } else {
                    inputs.add(rel, d.hash);
                    if (d.trusted && settledBefore(d.stamp, request.packStart))
                        stamps.put(d.fileKey, d.stamp, d.hash);
                    place(canvas, d.sub, d.cut.x, d.cut.y, d.cut.flipped);
                    std::fill_n(rowInUse.begin() + d.cut.y, d.cut.flipped ? d.sub.width : d.sub.height, 1);
                }
                // Placed: a large cut-out's memory goes now, not when its slot is next used.
                if (d.sub.data.capacity() > kKeptCutoutBytes)
                    d.sub = Image();
            }
            state.budget.release(d.budget);
        });
    if (request.rowsWanted)
        countSkippedBefore(rows.size());
    return report;
}

} // namespace mq::packing
