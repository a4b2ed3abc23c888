// The 64-bit pixel fingerprint. The shipped duplicates table is keyed by these
// values, so the arithmetic below is fixed bit for bit: any change to a
// constant, the lane order or the pixel order makes every stored key
// unreachable.
//
// Layouts: each pixel is the tuple of its decoded channel values, so
//   RGBA, RGB, grey+alpha hash 4, 3, 2 lanes per pixel;
//   plain grey hashes 1 lane (its one value), which keeps it distinct from
//     grey+alpha with opaque alpha, as RGB is distinct from RGBA;
//   palette files hash the colours they show (RGB, or RGBA with tRNS), so a
//     sprite re-saved as a palette PNG keeps its fingerprint;
//   16-bit files hash the high byte of each sample: an 8-bit sample v widened
//     to 16 bits is v * 257, whose high byte is v again, so an editor that
//     widens a vanilla sprite does not make it look modified. Edits that touch
//     only the low bytes go unseen.
#include "spritehandler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

using namespace mq;

namespace {

constexpr std::uint64_t P1 = 11400714785074694791ULL;
constexpr std::uint64_t P2 = 14029467366897019727ULL;
constexpr std::uint64_t P5 = 2870177450012600261ULL;
constexpr std::uint64_t kLengthSalt = P5 ^ 3527539ULL;
constexpr std::int64_t kAllOnesStandIn = 1546275796;

constexpr std::uint64_t rotl31(std::uint64_t x)
{
    return (x << 31) | (x >> 33);
}

constexpr std::uint64_t step(std::uint64_t acc, std::uint64_t lane)
{
    return rotl31(acc + lane * P2) * P1;
}

constexpr std::int64_t finish(std::uint64_t acc, std::uint64_t lanes)
{
    acc += lanes ^ kLengthSalt;
    // All bits set never comes out: it is replaced by a fixed value. That
    // leaves -1 free as a mark no real fingerprint can equal.
    return acc == ~std::uint64_t(0) ? kAllOnesStandIn : std::int64_t(acc);
}

// The multiplier is the bottleneck of the loop below, so every product of a
// channel value is looked up: each pixel hash starts with step(P5, first
// channel), and a channel value v enters later steps as v * P2.
template <bool First>
constexpr std::array<std::uint64_t, 256> makeLaneTable()
{
    std::array<std::uint64_t, 256> t{};
    for (std::uint64_t v = 0; v < 256; ++v)
        t[v] = First ? step(P5, v) : v * P2;
    return t;
}
constexpr std::array<std::uint64_t, 256> kFirstLane = makeLaneTable<true>();
constexpr std::array<std::uint64_t, 256> kLaneTimesP2 = makeLaneTable<false>();

inline std::uint64_t stepTable(std::uint64_t acc, std::uint8_t v)
{
    return rotl31(acc + kLaneTimesP2[v]) * P1;
}

template <int C>
inline std::uint64_t pixelHash(const std::uint8_t *p)
{
    std::uint64_t acc = kFirstLane[p[0]];
    if constexpr (C > 1)
        acc = stepTable(acc, p[1]);
    if constexpr (C > 2)
        acc = stepTable(acc, p[2]);
    if constexpr (C > 3)
        acc = stepTable(acc, p[3]);
    return std::uint64_t(finish(acc, C));
}

template <int C>
inline std::uint32_t pixelKey(const std::uint8_t *p)
{
    std::uint32_t k = 0;
    std::memcpy(&k, p, C);
    return k;
}

// Sprites are mostly runs of one value (transparent margins, flat paint), so a
// pixel equal to the one before reuses its lane and only the running
// accumulator moves.
template <int C>
std::uint64_t hashPixels(const std::uint8_t *p, std::size_t count, std::uint64_t acc)
{
    std::uint32_t key = pixelKey<C>(p);
    std::uint64_t lane = pixelHash<C>(p) * P2;
    for (std::size_t i = 0; i < count; ++i, p += C) {
        const std::uint32_t k = pixelKey<C>(p);
        if (k != key) {
            key = k;
            lane = pixelHash<C>(p) * P2;
        }
        acc = rotl31(acc + lane) * P1;
    }
    return acc;
}

// A run of `count` pixels whose channels are all zero: the part of a region
// outside its file.
template <int C>
std::uint64_t hashZeros(std::size_t count, std::uint64_t acc)
{
    static constexpr std::uint8_t zero[4] = {0, 0, 0, 0};
    const std::uint64_t lane = pixelHash<C>(zero) * P2;
    for (std::size_t i = 0; i < count; ++i)
        acc = rotl31(acc + lane) * P1;
    return acc;
}

// One region row; nullptr is a row of zero pixels.
std::uint64_t hashRow(const std::uint8_t *line, int width, int channels, std::uint64_t acc)
{
    const std::size_t n = std::size_t(width);
    if (!n)
        return acc;
    switch (channels) {
    case 4: return line ? hashPixels<4>(line, n, acc) : hashZeros<4>(n, acc);
    case 3: return line ? hashPixels<3>(line, n, acc) : hashZeros<3>(n, acc);
    case 2: return line ? hashPixels<2>(line, n, acc) : hashZeros<2>(n, acc);
    case 1: return line ? hashPixels<1>(line, n, acc) : hashZeros<1>(n, acc);
    default: return acc;
    }
}

static_assert(finish(P5, 0) == 5740354900026072187LL, "empty region");

} // namespace

std::int64_t spriteHandler::fingerprint(const mq::Image &region)
{
    const std::size_t count = std::size_t(region.width > 0 ? region.width : 0)
                              * std::size_t(region.height > 0 ? region.height : 0);
    std::uint64_t acc = P5;
    const std::uint8_t *p = region.data.data();
    // Rows are stored top-down and left to right without padding, which is
    // exactly the pixel order the fingerprint takes.
    if (count && region.data.size() >= count * std::size_t(region.channels)) {
        switch (region.channels) {
        case 4: acc = hashPixels<4>(p, count, acc); break;
        case 3: acc = hashPixels<3>(p, count, acc); break;
        case 2: acc = hashPixels<2>(p, count, acc); break;
        case 1: acc = hashPixels<1>(p, count, acc); break;
        default: return kUnreadableFingerprint;
        }
    }
    return finish(acc, count);
}

bool spriteHandler::fingerprintOf(int row, std::int64_t &value, QString *error)
{
    if (prefetchedFingerprint(row, value, error))
        return value != kUnreadableFingerprint;
    return readFingerprint(row, value, error);
}

bool spriteHandler::readFingerprint(int row, std::int64_t &value, QString *error)
{
    value = kUnreadableFingerprint;
    if (row < 0 || row >= rowCount()) {
        if (error)
            *error = QStringLiteral("no such row");
        return false;
    }
    // at() only: worker threads share the table.
    return fileFingerprint(fullPath(spritePath.at(row)), spriteXR.at(row), spriteYR.at(row), spriteW.at(row),
                           spriteH.at(row), value, error);
}

bool spriteHandler::fileFingerprint(const QString &file, int xr, int yr, int w, int h, std::int64_t &value,
                                    QString *error)
{
    value = kUnreadableFingerprint;
    // Streamed a row at a time: memory stays one row whatever size the
    // metadata claims, and rows outside the file are hashed without being
    // stored.
    w = std::max(w, 0);
    h = std::max(h, 0);
    std::uint64_t acc = P5;
    int channels = 0;
    const auto sink = [&](const std::uint8_t *line) { acc = hashRow(line, w, channels, acc); };
    // Runs on worker threads: a file too large for the memory left is this
    // file's problem, not the end of the program.
    try {
        if (!mq::forEachRegionRow(file, xr, yr, w, h, channels, sink, error))
            return false;
    } catch (const std::bad_alloc &) {
        if (error)
            *error = QStringLiteral("not enough memory to read it");
        return false;
    }
    if (channels < 1 || channels > 4)
        return false;
    value = finish(acc, std::uint64_t(w) * std::uint64_t(h));
    return true;
}

std::int64_t spriteHandler::spriteFingerprint(int i)
{
    std::int64_t value = kUnreadableFingerprint;
    fingerprintOf(i, value);
    return value;
}

QString spriteHandler::fingerprintText(std::int64_t value)
{
    return QString::number(value);
}
