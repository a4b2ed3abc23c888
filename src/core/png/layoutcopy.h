#pragma once
// Copying a sprite region into another PNG in that file's own layout: its bit
// depth, colour type, palette and transparency stay, every sample outside the
// region stays as stored, and the chunks that say how to show the pixels
// (gAMA, cHRM, sRGB, iCCP, pHYs) are kept. When the copy cannot be stored
// exactly in that layout, the file is widened to the smallest layout that
// holds both its own pixels and the copy; a copy is never stored lossily.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mq {

// A region as the colours it shows: RGBA, 16 bits a channel (an 8-bit sample
// v is v * 257), a grey or RGB file's transparency key applied. What lies
// outside the file is the zero pixel of its decoded layout (see decodePng).
struct ExactRegion {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> rgba;
    QString layout; // the file's, e.g. "8-bit RGBA"
};

// xr, yr: the region's left and bottom edges, yr counted up from the bottom.
bool readExactRegion(const QString &path, int xr, int yr, int w, int h, ExactRegion &out, QString *error = nullptr);
bool readExactRegionBuffer(const std::uint8_t *png, std::size_t size, int xr, int yr, int w, int h, ExactRegion &out,
                           QString *error = nullptr);

// The layout of the PNG at path, e.g. "8-bit RGBA", from its header chunks
// alone: nothing is inflated.
bool readLayout(const QString &path, QString &layout, QString *error = nullptr);

struct PlaceResult {
    bool changed = false; // false: the file already shows the region; nothing to write
    // Both set when the file had to be widened, e.g. "8-bit palette", "8-bit RGBA".
    QString oldLayout, newLayout;
    QString dropped; // what could not be kept in the wider layout, "" when nothing
    QString layout;  // the file's layout as it was read
    // Pixels of the region that fall outside the file and differ from what
    // the file shows there (its zero pixel): no copy can make them agree.
    long long beyondEdge = 0;
};

// Places region with its top-left corner at x = left, y = fileHeight -
// fromBottom into the PNG png, replacing the covered pixels outright; what
// falls outside the file is dropped. When that changes the pixels, out gets
// the new file. False, with the reason, when png cannot be read or the result
// would be too large.
bool placeRegion(const std::vector<std::uint8_t> &png, const ExactRegion &region, long long left, long long fromBottom,
                 std::vector<std::uint8_t> &out, PlaceResult &result, QString *error = nullptr);

} // namespace mq
